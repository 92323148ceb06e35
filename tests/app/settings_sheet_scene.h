#pragma once

// The real settings sheet with its form and its teacher-voice dialog in a window's sheet host,
// over a view model of the fixture whose OpenAI and Google speech services are fakes on
// 127.0.0.1.

#include "app/sheets/sheet_host.h"
#include "app/window_state.h"
#include "session/core/secret_store.h"
#include "session/core/settings_persistence.h"
#include "session/view_model_fixture.h"
#include "support/await_task.h"
#include "support/fake_google_speech_service.h"
#include "support/fake_openai_service.h"
#include "support/wait.h"
#include "views/design/sheet_chrome.h"
#include "views/design/skin_scope.h"
#include "views/settings/settings_form.h"
#include "views/settings/settings_view.h"
#include "views/settings/voice_studio.h"
#include "../views/recording_url_opener.h"

#include <QColor>
#include <QCoreApplication>
#include <QDialog>
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace aurelin::testing {

// The real settings sheet and its form in a window's sheet host, over a view model of the
// fixture. A scene points the fixture's endpoints at its fakes first, then builds.
struct SettingsSheetRig {
    SettingsSheetRig() = default;
    SettingsSheetRig(const SettingsSheetRig&) = delete;
    SettingsSheetRig& operator=(const SettingsSheetRig&) = delete;
    virtual ~SettingsSheetRig() { tearDown(); }

    // withVoiceStudio: the sheet gets the teacher-voice dialog as the window builds it.
    // loadKeys: the stored keys have loaded, as a moment after the window's start.
    void build(const std::function<void(ViewModelFixture&)>& prepare, bool withVoiceStudio, bool loadKeys = true)
    {
        if (prepare) {
            prepare(fixture);
        }
        vm = fixture.makeViewModel();
        if (loadKeys) {
            awaitTask(vm->loadStoredKey());
        }
        windowState = std::make_unique<WindowState>(*vm);
        window.resize(900, 760);
        window.show();
        host = std::make_unique<SheetHost>(*vm, *windowState, window);
        host->registerFactory(Sheet::settings, [this, withVoiceStudio](const SheetContext& context) {
            auto sheet = std::make_shared<QPointer<SettingsView>>();
            auto* built = new SettingsView(
                context.viewModel,
                [this](SettingsView& frame) {
                    form = new SettingsForm(frame, urls);
                    return form;
                },
                withVoiceStudio ? voiceStudioFactory(sheet) : VoiceStudioFactory{});
            *sheet = built;
            view = built;
            return built;
        });
    }

    // The sheet goes before the view model it shows, and both before a scene's fakes.
    void tearDown()
    {
        host.reset();
        windowState.reset();
        vm.reset();
    }

    void openSheet()
    {
        windowState->setShowSettings(true);
        ASSERT_EQ(host->openSheet(), Sheet::settings);
        ASSERT_TRUE(view && form);
    }

    // The console's status has settled: nothing later comes from it.
    [[nodiscard]] bool consoleSettled() const
    {
        return waitUntil([&] {
            return view && view->state().corvaneHubStatus().kind() != SettingsView::CorvaneHubDisplayStatus::Kind::checking;
        });
    }

    // The dialog is gone and its deletion done.
    void settle() const
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }

    void sheetDone()
    {
        view->chrome().doneButton().click();
        settle();
    }

    // The stored Google key, as the key store holds it once the saves so far have reached it.
    [[nodiscard]] std::optional<QByteArray> storedGoogle() const
    {
        awaitTask(vm->settingsPersistence().keysSettled());
        return fixture.keychain.item(SecretStore::service(), SecretStore::Location::google().account);
    }

    ViewModelFixture fixture;
    RecordingUrlOpener urls;
    std::unique_ptr<TranslatorViewModel> vm;
    std::unique_ptr<WindowState> windowState;
    QWidget window;
    std::unique_ptr<SheetHost> host;
    QPointer<SettingsView> view;
    QPointer<SettingsForm> form;
};

// The sheet with the teacher-voice dialog, whose OpenAI and Google speech services are fakes on
// 127.0.0.1.
struct SettingsSheetScene : SettingsSheetRig {
    explicit SettingsSheetScene(const std::function<void(ViewModelFixture&)>& prepare = {})
    {
        EXPECT_TRUE(openAI.listen());
        EXPECT_TRUE(google.listen());
        fixture.endpoints.openAI = ServiceEndpoint::fromUrl(openAI.baseUrl());
        fixture.endpoints.googleTextToSpeech = ServiceEndpoint::fromUrl(google.baseUrl());
        build(prepare, true);
        vm->editSettings([&](TranslatorSettings& settings) { settings.apiKey = openAI.apiKey(); });
    }
    ~SettingsSheetScene() override { tearDown(); }

    void open()
    {
        openSheet();
        ASSERT_TRUE(consoleSettled());
    }

    // Opens the teacher-voice dialog as its button does.
    [[nodiscard]] VoiceStudio* openStudio()
    {
        view->state().setShowingVoiceStudio(true);
        QDialog* dialog = view->voiceStudioDialog();
        if (!dialog) {
            return nullptr;
        }
        auto* studio = dialog->findChild<VoiceStudio*>();
        QCoreApplication::processEvents();
        return studio;
    }

    FakeOpenAIService openAI;
    FakeGoogleSpeechService google;
};

// The colour a pixel shows where colour is drawn over an opaque base.
inline QColor over(const QColor& colour, const QColor& base)
{
    const double a = colour.alphaF();
    return QColor::fromRgbF(float(colour.redF() * a + base.redF() * (1 - a)),
                            float(colour.greenF() * a + base.greenF() * (1 - a)),
                            float(colour.blueF() * a + base.blueF() * (1 - a)));
}

// Equal up to the rounding of blending.
inline ::testing::AssertionResult near(const QColor& actual, const QColor& expected)
{
    const int worst = std::max({std::abs(actual.red() - expected.red()), std::abs(actual.green() - expected.green()),
                                std::abs(actual.blue() - expected.blue())});
    if (worst <= 2) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << actual.name().toStdString() << " is not " << expected.name().toStdString();
}

// A part of the sheet drawn at device pixel ratio 2 on the ground colour of the form's skin, as
// the screenshots keep it.
inline QImage renderOnGround(QWidget& widget, const QWidget& form)
{
    QImage image(widget.size() * 2, QImage::Format_ARGB32);
    image.setDevicePixelRatio(2);
    image.fill(designPalette(&form).ground);
    QPainter painter(&image);
    widget.render(&painter, {}, {}, QWidget::DrawChildren);
    painter.end();
    return image;
}

// A click as a user gives it: laid out and scrolled so that the point shows, then pressed.
inline void press(QWidget& widget, std::optional<QPoint> at = std::nullopt)
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QCoreApplication::processEvents();
    for (QWidget* parent = widget.parentWidget(); parent; parent = parent->parentWidget()) {
        if (auto* area = qobject_cast<QScrollArea*>(parent)) {
            area->ensureWidgetVisible(&widget);
            break;
        }
    }
    QCoreApplication::processEvents();
    QTest::mouseClick(&widget, Qt::LeftButton, {}, at.value_or(widget.rect().center()));
}

} // namespace aurelin::testing
