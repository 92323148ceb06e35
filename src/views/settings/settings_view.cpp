#include "views/settings/settings_view.h"

#include "clients/local/corvane_hub_status_client.h"
#include "clients/openai_client.h"
#include "platform/calendar_store.h"
#include "session/core/calendar_naming.h"
#include "session/core/translator_view_model.h"
#include "views/design/sheet_chrome.h"
#include "views/design/skin_scope.h"
#include "views/design/window_painter.h"

#include <QDialog>
#include <QEvent>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace aurelin {

namespace {

// One console request. The sheet is held weakly: a reply that arrives after the sheet went
// writes nothing; a cancelled request writes nothing either, so the status stays `checking`.
QCoro::Task<> fetchConsoleState(QPointer<SettingsView> view, CorvaneHubStatusClient client, CancelToken token)
{
    std::optional<CorvaneHubStatus> status;
    try {
        auto fetched = co_await client.fetch(token);
        status = std::move(fetched);
    } catch (...) {
        // Unreachable, a status outside 2xx or an unreadable state: all read as offline.
    }
    if (token.isCancelled() || !view) {
        co_return;
    }
    view->state().setCorvaneHubStatus(status ? SettingsView::CorvaneHubDisplayStatus::connected(std::move(*status))
                                             : SettingsView::CorvaneHubDisplayStatus::offline());
}

} // namespace

// The form's scroll area, frameless, on the palette's `ground`.
class SettingsView::Ground : public QScrollArea {
public:
    explicit Ground(QWidget* parent)
        : QScrollArea(parent)
    {
        setFrameShape(QFrame::NoFrame);
        setWidgetResizable(true);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        viewport()->setAutoFillBackground(false);
    }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        QPainter painter(viewport());
        painter.fillRect(viewport()->rect(), designPalette(this).ground);
        QScrollArea::paintEvent(event);
    }

    void changeEvent(QEvent* event) override
    {
        if (event->type() == QEvent::PaletteChange) {
            viewport()->update();
        }
        QScrollArea::changeEvent(event);
    }
};

SettingsView::SettingsView(TranslatorViewModel& viewModel, SettingsFormFactory formFactory,
                           VoiceStudioFactory voiceStudioFactory, QWidget* parent)
    : QWidget(parent)
    , viewModel_(viewModel)
    , voiceStudioFactory_(std::move(voiceStudioFactory))
    , lastAPIKey_(viewModel.settings().apiKey)
{
    auto* ground = new Ground(nullptr);
    chrome_ = new SheetChrome(QStringLiteral("设置"), std::nullopt, QStringLiteral("完成"), true, [this] { done(); },
                              ground, nullptr, this);
    chrome_->setFixedSize(sheetWidth, sheetHeight);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(chrome_);
    if (formFactory) {
        form_ = formFactory(*this);
        ground->setWidget(form_);
        // The scroll area would fill it with the window colour; the ground shows through instead.
        form_->setAutoFillBackground(false);
    }

    // A key check's result belongs to the key it checked: any change of the key clears it.
    viewModel_.observe(TranslatorViewModel::Field::settings, this, [this] {
        const QString& key = viewModel_.settings().apiKey;
        if (key == lastAPIKey_) {
            return;
        }
        lastAPIKey_ = key;
        state_.setOpenAIKeyCheck(std::nullopt);
        state_.setOpenAIKeyCheckPassed(false);
    });
    connect(&state_, &SettingsSheetState::changed, this, [this](SettingsSheetState::Field field) {
        if (field == SettingsSheetState::Field::showingVoiceStudio) {
            updateVoiceStudio();
        }
    });
}

SettingsView::~SettingsView()
{
    for (const TaskRef& refresh : refreshes_) {
        refresh.cancel();
    }
    // The dialog and the form go while the state they read is still here.
    if (voiceStudio_) {
        voiceStudio_->disconnect(this);
        delete voiceStudio_.data();
    }
    delete chrome_;
}

QDialog* SettingsView::voiceStudioDialog() const
{
    return voiceStudio_.data();
}

void SettingsView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (shown_) {
        return;
    }
    shown_ = true;
    attachToSheet();
    refreshCorvaneHubStatus();
}

void SettingsView::attachToSheet()
{
    // A replacement key left empty would delete the stored key at the next save anywhere, so a
    // sheet closed other than by "完成" (Escape, the close button) puts the old keys back too.
    if (auto* sheet = qobject_cast<QDialog*>(window())) {
        connect(sheet, &QDialog::finished, this, [this] {
            if (!closingByDone_) {
                restoreUntypedKeys();
            }
        });
    }
}

void SettingsView::done()
{
    restoreUntypedKeys();
    viewModel_.saveSettings();
    closingByDone_ = true;
    if (auto* sheet = qobject_cast<QDialog*>(window())) {
        sheet->accept();
    } else {
        close();
    }
}

void SettingsView::editSettings(const std::function<void(TranslatorSettings&)>& change)
{
    TranslatorSettings settings = viewModel_.settings();
    change(settings);
    viewModel_.setSettings(std::move(settings));
}

void SettingsView::restoreUntypedKeys()
{
    const std::map<KeyField, QString> replaced = state_.keysBeingReplaced();
    for (const auto& [field, previous] : replaced) {
        // Exactly empty: a field holding blanks was typed into and stays as it is.
        if (SettingsSheetState::keyField(viewModel_.settings(), field).isEmpty()) {
            editSettings([&](TranslatorSettings& settings) { SettingsSheetState::keyField(settings, field) = previous; });
        }
    }
    state_.setKeysBeingReplaced({});
}

void SettingsView::refreshCorvaneHubStatus()
{
    state_.setCorvaneHubStatus(CorvaneHubDisplayStatus::checking());
    std::erase_if(refreshes_, [](const TaskRef& refresh) { return refresh.isFinished(); });
    CorvaneHubStatusClient client(viewModel_.client().session(), viewModel_.environment().endpoints.corvaneHub);
    refreshes_.push_back(startTask([view = QPointer<SettingsView>(this), client](CancelToken token) {
        return fetchConsoleState(view, client, std::move(token));
    }));
}

bool SettingsView::calendarNaming() const
{
    return viewModel_.settings().nameFromCalendar;
}

void SettingsView::setCalendarNaming(bool on)
{
    calendarCheck_.cancel();
    const std::shared_ptr<CalendarStore> store = viewModel_.environment().calendarStore;
    if (!on || !store) {
        if (!on) {
            editSettings([](TranslatorSettings& settings) { settings.nameFromCalendar = false; });
        }
        state_.setCalendarPermissionRefused(on);
        return;
    }
    // The calendars are the user's own files: access is there when one of them can be read, and
    // no one is asked. A refusal shown before goes while they are looked for again.
    state_.setCalendarPermissionRefused(false);
    calendarCheck_.start([view = QPointer<SettingsView>(this), store](CancelToken token) -> QCoro::Task<> {
        QCoro::Task<bool> asking = CalendarAccess::requestAccess(*store);
        const bool readable = co_await std::move(asking);
        if (!view || token.isCancelled()) {
            co_return;
        }
        view->calendarCheck_.finish(token);
        if (readable) {
            view->editSettings([](TranslatorSettings& settings) { settings.nameFromCalendar = true; });
        }
        view->state_.setCalendarPermissionRefused(!readable);
    });
}

QString SettingsView::currentVoiceSummary() const
{
    const TranslatorSettings& settings = viewModel_.settings();
    if (settings.effectiveSpeechVendor() == SpeechVendor::google) {
        return settings.googleJapaneseVoice + QStringLiteral(" / ") + settings.googleChineseVoice;
    }
    return settings.japaneseVoice + QStringLiteral(" / ") + settings.chineseVoice;
}

void SettingsView::updateVoiceStudio()
{
    if (!state_.showingVoiceStudio()) {
        if (voiceStudio_) {
            voiceStudio_->reject();
        }
        return;
    }
    if (voiceStudio_ || !voiceStudioFactory_) {
        return;
    }
    auto* dialog = new QDialog(this);
    dialog->setWindowModality(Qt::WindowModal);
    // A window of its own: it takes the sheet's skin, which a parent window does not pass on.
    WindowPainter::apply(dialog, skinOf(this), appearanceOf(this));
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(voiceStudioFactory_(viewModel_));
    dialog->adjustSize();
    voiceStudio_ = dialog;
    // Closed by any means: the flag follows.
    connect(dialog, &QDialog::finished, this, [this, dialog] {
        dialog->disconnect(this);
        dialog->deleteLater();
        voiceStudio_.clear();
        state_.setShowingVoiceStudio(false);
    });
    dialog->open();
}

} // namespace aurelin
