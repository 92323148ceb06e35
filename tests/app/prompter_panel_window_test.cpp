/*
 * Drives a shown window in assist mode through importing material and through hiding and reshowing
 * the assistant panel. The user's part is scripted: a picker returns chosen paths and a fake
 * lark-cli answers for links, while the tests call the real widgets. Imports finish
 * asynchronously, so the tests wait for the sheet or busy state to change before they read the
 * view model's library. Layout changes need a turn of the event loop before the side panel is
 * looked up again.
 */
#include "app/detail/detail_pane.h"
#include "app/detail/side_panel.h"
#include "app/sheets/sheet_host.h"
#include "app/window_state.h"
#include "support/fake_lark_cli.h"
#include "support/wait.h"
#include "views/assist/assist_preflight.h"
#include "views/design/sheet_chrome.h"
#include "views/materials/import_guide.h"
#include "views/materials/materials_section.h"
#include "views/materials/outline_section.h"
#include "views/materials/prompter_panel.h"
#include "views/scripted_file_picker.h"
#include "window_scene.h"

#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace aurelin;
using namespace aurelin::testing;

namespace {

const QString prompterPanelWindowLarkLink = QStringLiteral("https://example.feishu.cn/docx/AbCd123");

// A shown window in assist mode whose file panels answer from a script.
struct GuideScene : WindowScene {
    GuideScene()
        : WindowScene([](TranslatorViewModel& vm) {
            vm.setMode(AppMode::assist);
            vm.editSettings([](TranslatorSettings& settings) { settings.apiKey = QStringLiteral("sk-test"); });
        })
    {
        auto scripted = std::make_unique<ScriptedFilePicker>();
        // The raw pointer is taken before the move, since the window owns the picker afterwards;
        // it is valid only while the window keeps that picker.
        picker = scripted.get();
        window->setFilePicker(std::move(scripted));
        // Set before the window is shown, so that the first-run sheet does not take the place of
        // the sheets under test.
        state().setShowOnboarding(false);
        showAndSettle();
    }

    // The guide the pre-start sheet's "add material" opens.
    ImportGuide* openGuide()
    {
        window->onAddMaterial();
        // EXPECT rather than ASSERT, because a fatal assertion cannot return from a function with
        // a result; callers check the pointer for null instead.
        EXPECT_EQ(window->sheets().openSheet(), Sheet::importGuide);
        return window->sheets().dialog() ? window->sheets().dialog()->findChild<ImportGuide*>() : nullptr;
    }

    ScriptedFilePicker* picker = nullptr;
};

TEST(PrompterPanelWindowTest, TheGuideOfAddMaterialImportsAPickedFileAndLeadsBackToThePreStartSheet)
{
    GuideScene scene;
    ImportGuide* guide = scene.openGuide();
    ASSERT_NE(guide, nullptr);
    EXPECT_TRUE(scene.state().startPendingAfterGuide());
    const QString path = scene.fixture.temp.path(QStringLiteral("简历.md"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("十年后端开发");
    file.close();
    scene.picker->multipleAnswers = {QStringList{path}};

    guide->pick();
    // The file is read on a worker thread; the note and the closing follow.
    ASSERT_TRUE(waitUntil([&] { return scene.window->sheets().openSheet() == Sheet::assistPreflight; }));
    // Fatal on a wrong count, because front() on an empty list is undefined.
    ASSERT_EQ(scene.vm().library().enabledNotes().size(), 1u);
    EXPECT_EQ(scene.vm().library().enabledNotes().front().title, QStringLiteral("简历"));
    EXPECT_EQ(scene.window->sheets().openSheet(), Sheet::assistPreflight) << "the guide closed and the handler ran";
    EXPECT_TRUE(scene.state().showAssistPreflight());
    EXPECT_FALSE(scene.state().startPendingAfterGuide());
    EXPECT_NE(scene.window->sheets().dialog()->findChild<AssistPreflight*>(), nullptr);
}

TEST(PrompterPanelWindowTest, AFailingLinkInTheWindowsGuideShowsItsMessageAndAddsNothing)
{
    // The fake cannot stand in for a tool installed at the fixed place, so the outcome would
    // depend on the machine.
    if (const auto fixed = FakeLarkCli::installedAtFixedPlace()) {
        GTEST_SKIP() << "a real lark-cli is installed at " << fixed->toStdString();
    }
    FakeLarkCli lark;
    lark.install(R"(echo '{"error":{"message":"no permission"}}'; exit 1)");
    GuideScene scene;
    // The guide can be destroyed when its sheet closes; the QPointer then turns null, and the wait
    // below fails instead of reading a dead widget.
    QPointer<ImportGuide> guide = scene.openGuide();
    ASSERT_NE(guide, nullptr);
    guide->larkField().setText(prompterPanelWindowLarkLink);
    guide->larkButton().click();
    ASSERT_TRUE(waitUntil([&] { return guide && !guide->larkBusy(); }));
    ASSERT_TRUE(guide->larkError());
    EXPECT_TRUE(guide->larkError()->startsWith(QStringLiteral("飞书文档读取失败：")));
    EXPECT_FALSE(guide->errorLine().isHidden());
    EXPECT_TRUE(scene.vm().library().notes.empty());
    EXPECT_EQ(scene.window->sheets().openSheet(), Sheet::importGuide);

    // A link that works adds the note and closes the guide.
    lark.setOutput(R"({"data":{"markdown":"# 周报"}})");
    lark.install(R"(cat "$HOME/out.json")");
    // The link is still in the field, so this retries in the same guide after the failure.
    guide->larkButton().click();
    ASSERT_TRUE(waitUntil([&] { return scene.window->sheets().openSheet() == Sheet::assistPreflight; }));
    ASSERT_EQ(scene.vm().library().enabledNotes().size(), 1u);
    // The title is the general one, although the markdown's own heading is 周报.
    EXPECT_EQ(scene.vm().library().enabledNotes().front().title, QStringLiteral("飞书文档"));
    EXPECT_EQ(scene.vm().library().enabledNotes().front().source, MaterialSource::lark(prompterPanelWindowLarkLink));
}

TEST(PrompterPanelWindowTest, ThePanelStandsInTheWorkLayoutAndStartsAfreshWhenShownAgain)
{
    GuideScene scene;
    scene.state().setShowAssistant(true);
    QCoreApplication::processEvents();
    SidePanelCard* card = scene.window->detailPane().sidePanel();
    ASSERT_NE(card, nullptr);
    auto* panel = qobject_cast<PrompterPanel*>(card->content());
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_TRUE(panel->materialsSection().isVisible()) << "assist mode";

    SessionSummary summary;
    summary.topics = {{QStringLiteral("交期"), {QStringLiteral("三月底")}}};
    summary.basedOnSentenceCount = 21;
    scene.vm().setLatestSummary(summary);
    // The scene's clock moves by hand, so the leaves become known without a real wait.
    scene.fixture.clock.advance(2.6);
    EXPECT_FALSE(panel->knownLeaves().isEmpty());
    const MaterialNote note = scene.vm().addNote(QStringLiteral("简历"), QStringLiteral("正文"), MaterialSource::manual());
    panel->setReadingNote(note);
    ASSERT_NE(panel->readerDialog(), nullptr);

    // Hiding the panel leaves the raw pointer dangling; this one tells whether the object is gone.
    QPointer<PrompterPanel> old(panel);
    scene.state().setShowAssistant(false);
    QCoreApplication::processEvents();
    EXPECT_EQ(scene.window->detailPane().sidePanel(), nullptr);
    scene.state().setShowAssistant(true);
    QCoreApplication::processEvents();
    // Outside a running event loop processEvents leaves deferred deletions pending, so they are
    // delivered explicitly before the check.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(old.isNull()) << "the hidden panel went, and its reader with it";
    card = scene.window->detailPane().sidePanel();
    ASSERT_NE(card, nullptr);
    panel = qobject_cast<PrompterPanel*>(card->content());
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->knownLeaves().isEmpty());
    EXPECT_EQ(panel->readingNote(), std::nullopt);
    EXPECT_EQ(panel->readerDialog(), nullptr);
    // The 21 comes from the summary set before the hiding: it outlives the panel in the view
    // model, while known leaves, the note being read and its dialog go with the panel.
    EXPECT_EQ(panel->outlineSection().countLabel().text(), QStringLiteral("已听 21 句"));

    // Record mode shows no panel.
    scene.vm().setMode(AppMode::record);
    QCoreApplication::processEvents();
    // The assistant is still switched on here, so the mode alone removes the panel.
    EXPECT_EQ(scene.window->detailPane().sidePanel(), nullptr);
}

} // namespace
