/*
 * Walks the onboarding sheet through its pages, as a first run and as a re-check, and checks page
 * order, texts, the stored key and the settings it opens. Most tests share a fixture that hosts
 * the view in a plain window and hands it scripted input checks, recording openers and a manual
 * clock. Such a test sets the key, the notes and the probe's answers first, then opens the sheet,
 * moves by page steps or button presses and finds widgets by object name. Others put real parts in
 * place of the doubles: a Secret Service, a settings program on the PATH, a sound server, or the
 * whole application window.
 */
#include "views/onboarding/onboarding_view.h"

#include "app/content_view.h"
#include "app/sheets/sheet_host.h"
#include "app/toolbar/window_toolbar.h"
#include "base/user_defaults.h"
#include "platform/desktop_sound_settings_opener.h"
#include "platform/system_appearance.h"
#include "platform/qt_keychain_backend.h"
#include "session/core/secret_store.h"
#include "session/core/settings_persistence.h"
#include "session/core/translator_view_model.h"
#include "session/view_model_fixture.h"
#include "support/await_task.h"
#include "support/fake_secret_service.h"
#include "support/qstring_printer.h"
#include "support/recording_sound_settings_opener.h"
#include "support/scoped_environment.h"
#include "support/test_paths.h"
#include "support/test_sound.h"
#include "support/wait.h"
#include "views/app_icon.h"
#include "views/design/sheet_chrome.h"
#include "views/design/skin_scope.h"
#include "views/design/window_painter.h"
#include "views/materials/materials_view.h"
#include "views/onboarding/input_access_probe.h"
#include "views/onboarding/permissions_page.h"
#include "views/recording_url_opener.h"
#include "views/scripted_file_picker.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace aurelin;
using namespace aurelin::testing;

namespace {

using Page = OnboardingView::Page;
using Stage = OnboardingView::ScreenGrantStage;
using States = OnboardingView::States;
using Step = Readiness::Step;
using State = Readiness::State;
using Pane = SoundSettingsOpener::Pane;

const QString openAIAccount = QStringLiteral("openai-api-key-v2");

// Answers the two checks as the test scripts them: the answer of the moment of the call, given
// after `delay` seconds of the manual clock (at once without one).
class ScriptedProbe final : public InputAccessProbe {
public:
    explicit ScriptedProbe(Clock& clock) : clock_(clock) {}

    QCoro::Task<bool> microphone() override
    {
        // Counted before the wait, so a check that has been asked but not yet answered is already
        // in the number.
        ++microphoneCalls;
        QCoro::Task<bool> answering = answer(microphoneAvailable);
        const bool available = co_await std::move(answering);
        co_return available;
    }
    QCoro::Task<bool> systemAudio() override
    {
        ++systemAudioCalls;
        QCoro::Task<bool> answering = answer(systemAudioAvailable);
        const bool available = co_await std::move(answering);
        co_return available;
    }

    bool microphoneAvailable = true;
    bool systemAudioAvailable = true;
    // Applies to each check on its own. A refresh asks for the microphone and then for the
    // computer's sound, so a delay of 3 makes it take 6 seconds of the manual clock.
    double delay = 0;
    int microphoneCalls = 0;
    int systemAudioCalls = 0;

private:
    // The value is taken by copy when the check is called. A pending answer therefore keeps the
    // old script even if the test changes the flags while the clock stands still, which the
    // late-result test depends on.
    QCoro::Task<bool> answer(bool value)
    {
        if (delay <= 0) {
            co_return value;
        }
        // Nobody else holds this token, so the sleep is not cancelled from here and its result can
        // be dropped.
        QCoro::Task<bool> sleeping = clock_.sleep(delay, CancelToken());
        const bool slept = co_await std::move(sleeping);
        static_cast<void>(slept);
        co_return value;
    }

    Clock& clock_;
};

// Returns an empty string for other kinds of widget and for null, since each of the casts turns
// null into null. Callers can pass the result of a failed lookup directly.
QString textOf(const QWidget* widget)
{
    if (const auto* label = qobject_cast<const QLabel*>(widget)) {
        return label->text();
    }
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
        return button->text();
    }
    if (const auto* spaced = dynamic_cast<const SpacedText*>(widget)) {
        return spaced->text();
    }
    return {};
}

// Every text the widget's visible children show.
QStringList textsIn(const QWidget* widget)
{
    QStringList texts;
    // A missing page gives an empty list, so the caller's contains() check fails instead of
    // crashing.
    if (!widget) {
        return texts;
    }
    for (const QWidget* child : widget->findChildren<QWidget*>()) {
        const QString text = textOf(child);
        // Visibility is asked relative to the given widget, so this also works for a block that
        // was built but never shown itself.
        if (!text.isEmpty() && child->isVisibleTo(widget)) {
            texts << text;
        }
    }
    return texts;
}

// The dots as drawn: the widths of the runs of painted pixels along the middle row.
std::vector<int> paintedDots(QWidget& dots)
{
    QImage image(dots.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // Only the children are drawn, without the window background, so the gaps between the dots
    // stay fully transparent and can end a run.
    dots.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    std::vector<int> runs;
    int run = 0;
    for (int x = 0; x < image.width(); ++x) {
        // A pixel that is only partly covered by an antialiased edge counts as painted too.
        if (qAlpha(image.pixel(x, image.height() / 2)) > 0) {
            ++run;
        } else if (run > 0) {
            runs.push_back(run);
            run = 0;
        }
    }
    // A dot that touches the right edge has no clear pixel after it to close its run.
    if (run > 0) {
        runs.push_back(run);
    }
    return runs;
}

// Each call makes a new id, so a caller has to keep the note in order to name it among the enabled
// ids.
MaterialNote onboardingViewNote(const QString& title, const QString& text)
{
    MaterialNote result;
    result.id = QUuid::createUuid();
    result.title = title;
    result.text = text;
    result.updatedAt = Date{1};
    return result;
}

class OnboardingViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fixture.processEnvironment.insert(QStringLiteral("VLM_KEYCHAIN_TESTS"), QStringLiteral("1"));
        vm = fixture.makeViewModel();
        // The load is over before the test body starts, so it cannot come in after a test has set
        // a key of its own.
        awaitTask(vm->loadStoredKey());
    }

    // The sheet in a window of the skin, shown (its first refresh starts). settings: the sound
    // settings it opens; the recording opener without one.
    OnboardingView& open(bool isRecheck, Skin skin = Skin::indigo, SoundSettingsOpener* settings = nullptr)
    {
        // Replaces the previous window, which deletes its view with it, so references and widgets
        // from an earlier open() are dead afterwards. The view model, the probe and the recorded
        // openings carry over into the new sheet.
        host = std::make_unique<QWidget>();
        WindowPainter::apply(host.get(), skin, Appearance::light);
        auto* layout = new QVBoxLayout(host.get());
        layout->setContentsMargins(0, 0, 0, 0);
        view = new OnboardingView(*vm, [this] { ++dismissals; }, isRecheck, probe, settings ? *settings : opener, urls,
                                  picker);
        layout->addWidget(view);
        host->resize(640, 620);
        host->show();
        // With a probe delay of 0 the first refresh is through by the time open() returns, which
        // lets the re-check tests read the page directly.
        QCoreApplication::processEvents();
        return *view;
    }
    void go(Page page)
    {
        awaitTask(view->step(page));
        QCoreApplication::processEvents(); // the new page shows
    }
    void press(QAbstractButton& button)
    {
        // click() does nothing on a disabled button but works on a hidden one, so both are checked
        // first. A failed assertion leaves only press(); the calling test goes on.
        ASSERT_TRUE(button.isVisibleTo(view)) << button.text().toStdString();
        ASSERT_TRUE(button.isEnabled()) << button.text().toStdString();
        button.click();
        QCoreApplication::processEvents();
    }
    template <class Widget = QWidget>
    [[nodiscard]] Widget* inPage(const char* name) const
    {
        // Null both before the first page exists and when the page has no such widget. Look the
        // widget up again after anything that may rebuild the page.
        return view->pageBody() ? view->pageBody()->findChild<Widget*>(QString::fromLatin1(name)) : nullptr;
    }
    // Needs a page: unlike inPage(), it does not check for a null page body. The number says which
    // block of the permissions page is shown, and 0 means the property is not set.
    [[nodiscard]] int row() const { return view->pageBody()->property("row").toInt(); }
    [[nodiscard]] std::optional<QString> counter() const
    {
        // No counter at all is told apart from a counter with an empty text.
        auto* label = inPage<QLabel>("counter");
        return label ? std::optional(label->text()) : std::nullopt;
    }
    [[nodiscard]] std::optional<QString> skip() const
    {
        return view->skipButton().isVisibleTo(view) ? std::optional(view->skipButton().text()) : std::nullopt;
    }
    // The stored OpenAI key once the saves so far have reached the key store.
    [[nodiscard]] std::optional<QByteArray> storedKey() const
    {
        awaitTask(vm->settingsPersistence().keysSettled());
        return fixture.keychain.item(SecretStore::service(), openAIAccount);
    }
    void putNotes(std::vector<MaterialNote> notes, std::vector<QUuid> used)
    {
        // Both lists are replaced in one edit, not added to. The enabled ids are not checked
        // against the notes, and one case below passes an id that has none.
        vm->editLibrary([&](PrompterLibrary& library) {
            library.notes = std::move(notes);
            library.enabledNoteIDs = std::move(used);
        });
    }
    void setKey(const QString& key)
    {
        // Edits the settings as typed, without trimming. A test that needs the key in the key
        // store as well calls saveSettings() after this.
        vm->editSettings([&](TranslatorSettings& settings) { settings.apiKey = key; });
    }

    // The order of the members matters: the view model and the probe are built from the fixture,
    // so it comes first. The window comes after everything its view refers to, so it is destroyed
    // before them.
    ViewModelFixture fixture;
    std::unique_ptr<TranslatorViewModel> vm;
    ScriptedProbe probe{fixture.clock};
    RecordingSoundSettingsOpener opener;
    RecordingUrlOpener urls;
    ScriptedFilePicker picker;
    int dismissals = 0;
    std::unique_ptr<QWidget> host;
    // Owned by the host window through its layout; it points into the latest open() only.
    OnboardingView* view = nullptr;
};

TEST_F(OnboardingViewTest, RefreshReadsTheKeyAtOnceAndTheInputsWhenTheSoundServerAnswers)
{
    probe.delay = 3;
    open(false);
    EXPECT_EQ(view->states(), (States{{Step::apiKey, State::notAsked}})) << "the key before any input";
    // At 3 seconds the microphone has answered and the check of the computer's sound starts its
    // own wait until 6. Until then the state map holds the key alone.
    fixture.clock.advance(3);
    EXPECT_EQ(view->states().count(Step::microphone), 0u) << "both inputs are written together";
    fixture.clock.advance(3);
    EXPECT_EQ(view->states().size(), 3u);

    probe.delay = 0;
    // The two inputs fail differently: a missing microphone counts as denied, while missing
    // computer sound counts as not asked, which leaves the page something to ask for.
    const std::tuple<bool, bool, State, State> cases[] = {
        {true, true, State::satisfied, State::satisfied},
        {false, true, State::denied, State::satisfied},
        {true, false, State::satisfied, State::notAsked},
        {false, false, State::denied, State::notAsked},
    };
    for (const auto& [microphone, systemAudio, microphoneState, systemAudioState] : cases) {
        probe.microphoneAvailable = microphone;
        probe.systemAudioAvailable = systemAudio;
        awaitTask(view->refresh());
        EXPECT_EQ(view->states(), (States{{Step::apiKey, State::notAsked},
                                          {Step::microphone, microphoneState},
                                          {Step::systemAudio, systemAudioState}}))
            << microphone << systemAudio;
    }
    // The key is judged without its surrounding blanks: a space and a line break are no key, while
    // " sk-x " is one.
    setKey(QStringLiteral(" \n"));
    awaitTask(view->refresh());
    EXPECT_EQ(view->states().at(Step::apiKey), State::notAsked) << "a blank key";
    setKey(QStringLiteral(" sk-x "));
    awaitTask(view->refresh());
    EXPECT_EQ(view->states().at(Step::apiKey), State::satisfied);
}

TEST_F(OnboardingViewTest, ALateResultDoesNotOverwriteANewerOneAndTheReCheckWaitsForItsFirstRefresh)
{
    // The first refresh starts inside open() and takes these refusals with it, so its microphone
    // answer is still "no" when it arrives ten seconds later.
    probe.delay = 10;
    probe.microphoneAvailable = false;
    probe.systemAudioAvailable = false;
    setKey(QStringLiteral("sk-abc"));
    open(true);
    EXPECT_EQ(view->pageBody(), nullptr) << "no page, not even the welcome page, before the first refresh";
    EXPECT_FALSE(view->primaryButton().isVisibleTo(view));

    // The second refresh overtakes the first: it needs no clock and finishes with both inputs
    // there while the first still sleeps.
    probe.delay = 0;
    probe.microphoneAvailable = true;
    probe.systemAudioAvailable = true;
    awaitTask(view->refresh());
    EXPECT_EQ(view->states().at(Step::microphone), State::satisfied);

    // One advance of 10 is enough here. The old microphone answer arrives, and the sound check
    // that follows it is called with the delay now at 0. The finished refresh must leave the newer
    // states alone but still bring up the first page.
    fixture.clock.advance(10); // the first refresh's answer comes in late
    EXPECT_EQ(view->states().at(Step::microphone), State::satisfied);
    EXPECT_EQ(view->states().at(Step::systemAudio), State::satisfied);
    ASSERT_NE(view->pageBody(), nullptr);
    EXPECT_EQ(view->page(), Page::material) << "the first refresh returned: the first unfinished page";
}

TEST_F(OnboardingViewTest, TheReCheckOpensOnTheFirstUnfinishedPageAndTheFirstRunOnWelcome)
{
    struct Case {
        const char* name;
        QString key;
        bool inputs;
        bool material;
        bool isRecheck;
        Page expected;
    };
    // The re-check takes the first unfinished page in the order account, permissions, material,
    // and done if nothing is left. The third case has material in use and still lands on account,
    // because the key comes first. A first run ignores all of this and starts at welcome.
    const Case cases[] = {
        {"everything and material", QStringLiteral("sk-a"), true, true, true, Page::done},
        {"everything, no material", QStringLiteral("sk-a"), true, false, true, Page::material},
        {"no key, no inputs", QString(), false, true, true, Page::account},
        {"key, no inputs", QStringLiteral("sk-a"), false, false, true, Page::permissions},
        {"first run with everything", QStringLiteral("sk-a"), true, true, false, Page::welcome},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Key, inputs and notes have to be in place before open(), since the first refresh decides
        // the page.
        setKey(c.key);
        probe.microphoneAvailable = c.inputs;
        probe.systemAudioAvailable = c.inputs;
        const MaterialNote used = onboardingViewNote(QStringLiteral("简历"), QStringLiteral("经历"));
        // The note is in the library in every case; only whether it is enabled differs, and that
        // is what finishes the material page.
        putNotes({used}, c.material ? std::vector{used.id} : std::vector<QUuid>{});
        open(c.isRecheck);
        EXPECT_EQ(view->page(), c.expected);
        ASSERT_NE(view->pageBody(), nullptr);
        EXPECT_EQ(view->pageBody()->objectName(), QStringLiteral("page-") + toRaw(c.expected));
    }
}

TEST_F(OnboardingViewTest, BeforeAnyCheckThePermissionsBlockAsksForTheMicrophone)
{
    open(false);
    // The block is built alone with an empty state map, and the open sheet only lends its palette
    // and label colours. It has no parent, so the pointer owns it.
    std::unique_ptr<QWidget> body(PermissionsPage::build({}, Stage::none, {designPalette(view), labelColors(view)}));
    EXPECT_EQ(body->property("row").toInt(), 5);
    auto* count = body->findChild<QLabel*>(QStringLiteral("counter"));
    ASSERT_NE(count, nullptr);
    EXPECT_EQ(count->text(), QStringLiteral("0 / 2"));
    EXPECT_TRUE(textsIn(body.get()).contains(QStringLiteral("现场说话和免提通话都从这里进来。")));
}

TEST_F(OnboardingViewTest, ARefusedMicrophoneSendsTheUserToTheInputDevicesUntilTheNextPageStep)
{
    probe.microphoneAvailable = false;
    open(false);
    go(Page::permissions);
    EXPECT_EQ(row(), 4);
    EXPECT_EQ(counter(), QStringLiteral("1 / 2")) << "the computer's sound is there";
    EXPECT_EQ(view->primaryButton().text(), QStringLiteral("打开声音设置"));
    EXPECT_EQ(skip(), QStringLiteral("稍后再说"));
    // Taken after go(), because opening the sheet and stepping to the page have already run checks
    // of their own.
    const int checks = probe.microphoneCalls;

    // Changed before the presses, so that any check they made would show up as a higher count and
    // as row 7.
    probe.microphoneAvailable = true; // fixed in the sound settings
    press(view->primaryButton());
    press(view->primaryButton());
    EXPECT_EQ(opener.opened, (std::vector{Pane::inputDevices, Pane::inputDevices}));
    EXPECT_EQ(probe.microphoneCalls, checks) << "nothing watches the sound settings";
    EXPECT_EQ(row(), 4);

    press(view->backButton());
    EXPECT_EQ(view->page(), Page::account);
    // Coming back to the page runs the checks again, and this is where the repaired microphone is
    // noticed. With both inputs there the counter and the skip button go.
    go(Page::permissions);
    EXPECT_EQ(row(), 7);
    EXPECT_EQ(counter(), std::nullopt);
    EXPECT_EQ(skip(), std::nullopt);
    EXPECT_EQ(view->primaryButton().text(), QStringLiteral("继续"));
    EXPECT_TRUE(textsIn(view->pageBody()).contains(QStringLiteral("允许使用麦克风、允许收录电脑里的声音")));
    press(view->primaryButton());
    EXPECT_EQ(view->page(), Page::material);
}

// With no settings program on the PATH the page no longer speaks of settings just opened alone:
// it says which program to install. One that appears later is started and the line goes.
TEST_F(OnboardingViewTest, WithoutASettingsProgramThePageSaysWhichToInstall)
{
    QTemporaryDir bin;
    // Hides the settings programs of the machine the test runs on, so the result does not depend
    // on what is installed there.
    ScopedEnvironment path("PATH", QByteArray());
    DesktopSoundSettingsOpener desktop;
    probe.microphoneAvailable = false;
    open(false, Skin::indigo, &desktop);
    go(Page::permissions);
    ASSERT_EQ(row(), 4);
    EXPECT_EQ(inPage<QLabel>("soundSettingsNotice"), nullptr);

    press(view->primaryButton());
    auto* notice = inPage<QLabel>("soundSettingsNotice");
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->text(), SoundSettingsOpener::missingProgramText());
    EXPECT_TRUE(notice->text().contains(QStringLiteral("pavucontrol")));
    EXPECT_EQ(row(), 4) << "the page itself stays";

    // GNOME's settings installed meanwhile: its sound panel opens.
    const QString program = QDir(bin.path()).filePath(QStringLiteral("gnome-control-center"));
    {
        // The script writes its arguments to a .tmp file and renames it to .seen when done. The
        // wait below therefore cannot find a half-written file.
        QFile script(program);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        // Nothing but this program is on the PATH: the script names its tools in full.
        script.write("#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.tmp\"\n/bin/mv \"$0.tmp\" \"$0.seen\"\n");
        // Closed before the press, so that the buffered text is in the file when the program is
        // run.
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // The opener object is still the same one, so this passes only if it searches the PATH at each
    // press and not once when it is made.
    ScopedEnvironment withPanel("PATH", bin.path().toUtf8());
    press(view->primaryButton());
    EXPECT_EQ(inPage<QLabel>("soundSettingsNotice"), nullptr);
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(program + QStringLiteral(".seen")); }));
    QFile seen(program + QStringLiteral(".seen"));
    ASSERT_TRUE(seen.open(QIODevice::ReadOnly));
    EXPECT_EQ(seen.readAll(), QByteArray("sound\n"));
}

TEST_F(OnboardingViewTest, TheComputersSoundStagesOpenTheOutputDevicesOnARefusalAndOnAskingAgainOnly)
{
    probe.systemAudioAvailable = false;
    open(false);
    go(Page::permissions);
    ASSERT_EQ(row(), 6);
    EXPECT_EQ(counter(), QStringLiteral("1 / 2"));

    struct Press {
        const char* label;    // the primary button pressed
        bool soundThere;      // what the sound server says from now on
        Stage stage;          // afterwards
        int row;
        std::vector<Pane> opened;
    };
    // The list of opened panes grows over the whole run because nothing clears the recorder. The
    // first press asks, finds no sound and opens the output devices. The second only checks again,
    // so the list stays at one entry. The third opens them a second time, and the last finds the
    // sound and opens nothing.
    const Press presses[] = {
        {"允许", false, Stage::needsSettings, 1, {Pane::outputDevices}},
        {"我已设好，重新检查", false, Stage::stillMissing, 3, {Pane::outputDevices}},
        {"再打开一次声音设置", false, Stage::needsSettings, 1, {Pane::outputDevices, Pane::outputDevices}},
        {"我已设好，重新检查", true, Stage::none, 7, {Pane::outputDevices, Pane::outputDevices}},
    };
    for (const Press& p : presses) {
        SCOPED_TRACE(p.label);
        EXPECT_EQ(view->primaryButton().text(), QString::fromUtf8(p.label));
        // Set before the press, because the press itself asks the probe.
        probe.systemAudioAvailable = p.soundThere;
        press(view->primaryButton());
        EXPECT_EQ(view->screenStage(), p.stage);
        EXPECT_EQ(row(), p.row);
        EXPECT_EQ(opener.opened, p.opened);
        if (p.stage != Stage::none) {
            EXPECT_EQ(skip(), QStringLiteral("稍后再说"));
        }
    }
}

TEST_F(OnboardingViewTest, ASoundThatIsThereWhenAskedRefreshesWithoutAStageAndSkipAndBackKeepTheStage)
{
    probe.systemAudioAvailable = false;
    open(false);
    go(Page::permissions);
    // The page was drawn while the sound was missing, so its button still offers to ask. The press
    // has to check afresh before it opens any settings, otherwise a pane would be recorded here.
    probe.systemAudioAvailable = true; // the user started playing something meanwhile
    press(view->primaryButton());
    EXPECT_EQ(view->screenStage(), Stage::none);
    EXPECT_EQ(row(), 7);
    EXPECT_TRUE(opener.opened.empty());

    // A new sheet starts without a stage; skip and back leave the one reached.
    probe.systemAudioAvailable = false;
    open(false);
    go(Page::permissions);
    press(view->primaryButton());
    ASSERT_EQ(view->screenStage(), Stage::needsSettings);
    press(view->skipButton());
    EXPECT_EQ(view->page(), Page::material);
    press(view->backButton());
    EXPECT_EQ(view->page(), Page::permissions);
    // The stage belongs to the sheet and not to the page, so leaving the page and returning shows
    // row 1 again, although the steps in between refreshed the states.
    EXPECT_EQ(view->screenStage(), Stage::needsSettings);
    EXPECT_EQ(row(), 1);
}

TEST_F(OnboardingViewTest, TheAccountPageStoresTheKeyAsTypedAndTheKeyringTrimmed)
{
    open(false);
    press(view->primaryButton());
    ASSERT_EQ(view->page(), Page::account);
    auto* field = inPage<QLineEdit>("keyField");
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->echoMode(), QLineEdit::Password);
    EXPECT_EQ(field->placeholderText(), QStringLiteral("sk-…"));
    EXPECT_EQ(skip(), std::nullopt) << "the first run cannot pass without a key";

    // Return in an empty field.
    QTest::keyClick(field, Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_EQ(vm->settings().apiKey, QString());
    EXPECT_EQ(view->page(), Page::account);
    ASSERT_NE(inPage<QLineEdit>("keyField"), nullptr);

    // Blanks only: nothing to press.
    field = inPage<QLineEdit>("keyField");
    QTest::keyClicks(field, QStringLiteral("  "));
    EXPECT_EQ(view->primaryButton().text(), QStringLiteral("保存并继续"));
    EXPECT_FALSE(view->primaryButton().isEnabled());
    EXPECT_FALSE(view->primaryButton().isDefault());

    field->clear();
    // The draft is kept by the view apart from the field. Both are emptied, so the text typed next
    // is the whole draft.
    view->setKeyDraft(QString());
    QTest::keyClicks(field, QStringLiteral(" sk-abc "));
    EXPECT_EQ(view->keyDraft(), QStringLiteral(" sk-abc "));
    EXPECT_TRUE(view->primaryButton().isEnabled());
    EXPECT_TRUE(view->primaryButton().isDefault());
    QTest::keyClick(field, Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_EQ(vm->settings().apiKey, QStringLiteral(" sk-abc "));
    // The settings keep the blanks around the key while the key store gets it trimmed: " sk-abc "
    // is stored as "sk-abc".
    EXPECT_EQ(storedKey(), QByteArray("sk-abc"));
    EXPECT_EQ(view->keyDraft(), QString());
    EXPECT_EQ(view->page(), Page::account) << "Return stores and stays";
    EXPECT_EQ(inPage<QLineEdit>("keyField"), nullptr);
    EXPECT_TRUE(textsIn(view->pageBody()).contains(QStringLiteral("已经连上了")));
    EXPECT_EQ(view->primaryButton().text(), QStringLiteral("继续"));

    // Another key: the stored one goes, the field comes back with the draft as it was.
    view->setKeyDraft(QStringLiteral("sk-half"));
    auto* replace = inPage<QPushButton>("replaceKey");
    ASSERT_NE(replace, nullptr);
    EXPECT_EQ(replace->text(), QStringLiteral("换一个 Key"));
    press(*replace);
    // Replacing drops the old key from the settings and from the key store at once, before a new
    // one has been entered.
    EXPECT_EQ(vm->settings().apiKey, QString());
    EXPECT_EQ(storedKey(), std::nullopt);
    ASSERT_NE(inPage<QLineEdit>("keyField"), nullptr);
    EXPECT_EQ(inPage<QLineEdit>("keyField")->text(), QStringLiteral("sk-half"));
    EXPECT_EQ(view->keyDraft(), QStringLiteral("sk-half"));

    auto* link = inPage<QPushButton>("createKey");
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->text(), QStringLiteral("还没有 Key？去 OpenAI 创建一个"));
    press(*link);
    EXPECT_EQ(urls.opened, QList<QUrl>{QUrl(QStringLiteral("https://platform.openai.com/api-keys"))});

    // The footer's button stores and moves on.
    press(view->primaryButton());
    // Shows the difference between the two ways to save: Return stores and stays on the page, the
    // footer's button stores and steps to the permissions.
    EXPECT_EQ(vm->settings().apiKey, QStringLiteral("sk-half"));
    EXPECT_EQ(view->page(), Page::permissions);
}

TEST_F(OnboardingViewTest, TheReCheckCanSkipTheAccountPageWithoutSavingTheDraft)
{
    setKey(QStringLiteral("sk-old"));
    // Puts the old key into the key store, so the last check can tell an untouched key from one
    // that was never written.
    vm->saveSettings();
    open(true);
    go(Page::account);
    view->setKeyDraft(QStringLiteral("sk-new"));
    // The label follows the key already in the settings and not the draft, so the button offers to
    // continue and has nothing to save.
    EXPECT_EQ(view->primaryButton().text(), QStringLiteral("继续"));
    ASSERT_EQ(skip(), QStringLiteral("稍后再说"));
    press(view->skipButton());
    EXPECT_EQ(view->page(), Page::permissions);
    EXPECT_EQ(vm->settings().apiKey, QStringLiteral("sk-old"));

    press(view->backButton());
    press(view->primaryButton()); // "继续" with a key: the draft is not saved either
    EXPECT_EQ(view->page(), Page::permissions);
    EXPECT_EQ(storedKey(), QByteArray("sk-old"));
}

// The account page says where the key really is, as the key store last found or put it: nothing
// before the keyring has answered, the keyring once it has, and the owner-only key file once the
// keyring (a real Secret Service on a bus of the test's own) has refused the key.
TEST_F(OnboardingViewTest, TheAccountSubtitleSaysWhereTheKeyReallyIs)
{
    FakeSecretService& secrets = FakeSecretService::ofThisProcess();
    ASSERT_TRUE(secrets.isRunning()) << secrets.failure().toStdString();
    // Set before the backend and the second view model are made, so that they reach the test's own
    // bus and not the user's.
    const ScopedEnvironment bus{"DBUS_SESSION_BUS_ADDRESS", secrets.address()};
    // QtKeychain chooses its store by the desktop these variables name, so they are overridden to
    // keep the machine's desktop out of the choice.
    const ScopedEnvironment desktop{"XDG_CURRENT_DESKTOP", {}};
    const ScopedEnvironment session{"DESKTOP_SESSION", {}};
    secrets.setRefusesWrites(true);
    // Static, because the fixture and the view model are destroyed after the test body and still
    // point to the backend until then.
    static QtKeychainBackend keyring;
    fixture.keychainInUse = &keyring;
    // The view model made in SetUp() was built with the fixture's own key store. It can be
    // replaced here because no sheet refers to it yet.
    vm = fixture.makeViewModel();
    // Finds the label anew at each call, so it does not hold on to a page that has been rebuilt in
    // between.
    const auto subtitle = [&] { return textOf(view->pageBody()->findChild<QWidget*>(QStringLiteral("subtitle"))); };
    const QString first = QStringLiteral("识别和翻译都走你自己的账号，费用记在你名下。");

    open(false);
    go(Page::account);
    EXPECT_EQ(subtitle(), first);

    // The load is started only now, so that the check above sees the page before the keyring has
    // answered. The load in SetUp() belonged to the view model that was replaced.
    awaitTask(vm->loadStoredKey());
    QCoreApplication::processEvents();
    EXPECT_EQ(subtitle(), first + QStringLiteral("Key 存在系统密钥环里，不会明文留在硬盘上。"));

    auto* field = inPage<QLineEdit>("keyField");
    ASSERT_NE(field, nullptr);
    QTest::keyClicks(field, QStringLiteral("sk-file"));
    QTest::keyClick(field, Qt::Key_Return);
    // The keyring has to refuse and the file has to be written before either can be checked. The
    // events processed after it bring the subtitle up to date.
    awaitTask(vm->settingsPersistence().keysSettled());
    QCoreApplication::processEvents();
    EXPECT_GE(secrets.createRequests(), 1) << "the keyring was asked first";
    EXPECT_EQ(secrets.secret(SecretStore::service(), openAIAccount), std::nullopt);
    EXPECT_EQ(fixture.supportFile(QStringLiteral("openai.key")), QByteArray("sk-file"));
    const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther;
    // None of the read and write bits for group and others may be set: mode 0600 passes, 0640 does
    // not.
    EXPECT_FALSE(QFile::permissions(fixture.supportPath(QStringLiteral("openai.key"))) & others);
    // Falling back to the file is told in the subtitle and not reported as an error.
    EXPECT_FALSE(vm->lastError());
    EXPECT_EQ(subtitle(), first + QStringLiteral("系统密钥环没能收下 Key，它存在一个只有你能读的文件里，在硬盘上是明文。"));
}

TEST_F(OnboardingViewTest, TheMaterialAndDonePagesCountTheNotesInUse)
{
    const MaterialNote a = onboardingViewNote(QStringLiteral("A"), QStringLiteral("甲"));
    const MaterialNote b = onboardingViewNote(QStringLiteral("B"), QStringLiteral("乙"));
    const MaterialNote empty = onboardingViewNote(QStringLiteral("C"), QString());
    const QString ready = QStringLiteral("电脑声音和麦克风都能用，助答资料已就绪。");
    const QString none = QStringLiteral("电脑声音和麦克风都能用。助答还没有资料，随时可以在「我的资料」里补。");
    struct Case {
        const char* name;
        std::vector<MaterialNote> notes;
        std::vector<QUuid> used;
        std::optional<QString> line; // the done row of the material page
        QString summary;
    };
    // A note is in use when its id is enabled and the note exists. The second case enables two
    // ids, one of them unknown, and counts 1. An empty text does not matter: C is counted and
    // named as well.
    const Case cases[] = {
        {"two in use", {a, b}, {a.id, b.id}, QStringLiteral("已启用 2 份：A、B"), ready},
        {"an id without a note", {a}, {QUuid::createUuid(), a.id}, QStringLiteral("已启用 1 份：A"), ready},
        {"one with an empty text", {empty}, {empty.id}, QStringLiteral("已启用 1 份：C"), ready},
        {"none in use", {a, b}, {}, std::nullopt, none},
    };
    // The summary does not follow the inputs: both are missing here.
    probe.microphoneAvailable = false;
    probe.systemAudioAvailable = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        putNotes(c.notes, c.used);
        open(false);
        go(Page::material);
        auto* line = inPage<QLabel>("doneText");
        EXPECT_EQ(line ? std::optional(line->text()) : std::nullopt, c.line);
        // The page offers one button or the other: adding more once something is in use, importing
        // while nothing is.
        EXPECT_EQ(inPage("addMaterial") != nullptr, c.line.has_value());
        EXPECT_EQ(inPage("importMaterial") != nullptr, !c.line.has_value());
        EXPECT_EQ(skip(), c.line ? std::nullopt : std::optional(QStringLiteral("暂时不用")));
        go(Page::done);
        ASSERT_NE(inPage<QLabel>("summary"), nullptr);
        EXPECT_EQ(inPage<QLabel>("summary")->text(), c.summary);
    }
}

TEST_F(OnboardingViewTest, BothMaterialButtonsOpenTheMaterialsSheetWhoseNotesShowAtOnce)
{
    putNotes({}, {});
    open(false);
    go(Page::material);
    // The order of the names matters. The first pass starts with nothing in use, where only the
    // import button exists, and the note it adds makes the page show the add button for the second
    // pass.
    for (const char* button : {"importMaterial", "addMaterial"}) {
        SCOPED_TRACE(button);
        ASSERT_NE(inPage<QPushButton>(button), nullptr);
        press(*inPage<QPushButton>(button));
        EXPECT_TRUE(view->showMaterials());
        QDialog* sheet = view->materialsDialog();
        ASSERT_NE(sheet, nullptr);
        EXPECT_TRUE(sheet->isVisible());
        EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
        EXPECT_EQ(sheet->parentWidget()->window(), host.get()) << "over the onboarding sheet";
        ASSERT_NE(sheet->findChild<MaterialsView*>(), nullptr);

        // A note added there shows on the page below at once.
        const MaterialNote added = vm->addNote(QStringLiteral("简历%1").arg(vm->library().notes.size()),
                                               QStringLiteral("经历"), MaterialSource::manual());
        // Enabling the note is what puts it on the page's line. The titles are numbered by the
        // notes already there, 简历0 and then 简历1, so the end of the line tells whether the newest
        // one arrived.
        vm->setNote(added.id, true);
        ASSERT_NE(inPage<QLabel>("doneText"), nullptr);
        EXPECT_TRUE(inPage<QLabel>("doneText")->text().endsWith(added.title));

        sheet->findChild<MaterialsView*>()->chrome().doneButton().click();
        QCoreApplication::processEvents();
        EXPECT_FALSE(view->showMaterials());
        // Closing has to clear both the flag and the dialog, because the second pass opens the
        // sheet again.
        EXPECT_EQ(view->materialsDialog(), nullptr);
    }
}

TEST_F(OnboardingViewTest, TheFooterStepsThroughThePagesWithThreeDotsBetweenTheEnds)
{
    // With the key set and both inputs there, no page holds the walk up, and only the material
    // page still has something to skip.
    setKey(QStringLiteral("sk-a"));
    putNotes({}, {});
    open(false);
    struct Stop {
        Page page;
        bool back;
        std::vector<int> dots; // the widths of the painted dots
        QString primary;
        std::optional<QString> skip;
    };
    // The dot of the current page is 7 pixels wide and the others 5, so the 7 moves from left to
    // right over the three middle pages. Welcome and done paint no dots.
    const Stop stops[] = {
        {Page::welcome, false, {}, QStringLiteral("开始设置"), std::nullopt},
        {Page::account, true, {7, 5, 5}, QStringLiteral("继续"), std::nullopt},
        {Page::permissions, true, {5, 7, 5}, QStringLiteral("继续"), std::nullopt},
        {Page::material, true, {5, 5, 7}, QStringLiteral("继续"), QStringLiteral("暂时不用")},
        {Page::done, true, {}, QStringLiteral("开始使用"), std::nullopt},
    };
    for (const Stop& stop : stops) {
        SCOPED_TRACE(toRaw(stop.page).toStdString());
        ASSERT_EQ(view->page(), stop.page);
        EXPECT_EQ(view->backButton().isVisibleTo(view), stop.back);
        EXPECT_EQ(paintedDots(view->dots()), stop.dots);
        EXPECT_EQ(view->primaryButton().text(), stop.primary);
        EXPECT_EQ(skip(), stop.skip);
        // On the last page the same button would dismiss the sheet, so the walk stops there and
        // the dismissal is checked on its own below.
        if (stop.page != Page::done) {
            press(view->primaryButton());
        }
    }
    press(view->backButton());
    EXPECT_EQ(view->page(), Page::material);
    press(view->skipButton());
    EXPECT_EQ(view->page(), Page::done) << "skipping the material";
    EXPECT_EQ(dismissals, 0);
    press(view->primaryButton());
    EXPECT_EQ(dismissals, 1);

    // The callback here only counts, so the view is still there after the dismissal and can be
    // stepped further.
    go(Page::account);
    press(view->backButton());
    EXPECT_EQ(view->page(), Page::welcome);
    EXPECT_FALSE(view->backButton().isVisibleTo(view));
}

TEST_F(OnboardingViewTest, ThePagesLookTheSameInBothSheets)
{
    setKey(QStringLiteral("sk-a"));
    const MaterialNote used = onboardingViewNote(QStringLiteral("简历"), QStringLiteral("经历"));
    putNotes({used}, {used.id});
    for (const Page page : {Page::account, Page::permissions, Page::material, Page::done}) {
        SCOPED_TRACE(toRaw(page).toStdString());
        // Indexed by isRecheck: 0 holds the first run's picture and 1 that of the re-check.
        QImage images[2];
        for (const bool isRecheck : {false, true}) {
            open(isRecheck);
            go(page);
            // Only the page body is compared. The footer does differ: on the account page the
            // re-check offers to skip and the first run does not.
            images[isRecheck] = view->pageBody()->grab().toImage();
        }
        EXPECT_EQ(images[0], images[1]);
    }
}

TEST_F(OnboardingViewTest, TheSoundServersChecksGiveTheInputStates)
{
    AURELIN_SKIP_WITHOUT_SOUND_SERVER();
    ReadinessInputAccessProbe production;
    // This view gets no window and is never shown. The refresh is called directly, and the states
    // are read from it afterwards.
    OnboardingView reachable(*vm, {}, false, production, opener, urls, picker);
    awaitTask(reachable.refresh());
    EXPECT_EQ(reachable.states().at(Step::microphone), State::satisfied);
    EXPECT_EQ(reachable.states().at(Step::systemAudio), State::satisfied);

    QTemporaryDir dir;
    // PulseAudio clients take the server's address from this variable. The path lies in a fresh,
    // empty folder, so the connection fails and both inputs count as missing, each with its own
    // state.
    ScopedEnvironment server("PULSE_SERVER", "unix:" + dir.filePath(QStringLiteral("nothing-listens")).toUtf8());
    OnboardingView unreachable(*vm, {}, false, production, opener, urls, picker);
    awaitTask(unreachable.refresh());
    EXPECT_EQ(unreachable.states().at(Step::microphone), State::denied);
    EXPECT_EQ(unreachable.states().at(Step::systemAudio), State::notAsked);
}

using OnboardingViewPictures = OnboardingViewTest;

// Every page and every block of the permissions page, in two skins.
TEST_F(OnboardingViewPictures, Screenshots)
{
    const QString folder = aurelin::testing::testArtefactsFolder();
    ASSERT_TRUE(QDir().mkpath(folder));
    QGuiApplication::setWindowIcon(applicationIcon());
    const MaterialNote used = onboardingViewNote(QStringLiteral("简历"), QStringLiteral("经历"));
    const auto save = [&](const QString& name, Skin skin) {
        // Lets pending layout and painting finish first, so the picture shows the page just
        // reached.
        QCoreApplication::processEvents();
        EXPECT_TRUE(host->grab().save(QDir(folder).filePath(QStringLiteral("onboarding-%1-%2.png").arg(name, toRaw(skin)))));
    };
    // The rows as the sheet reaches them: what the sound server says, then primary presses.
    struct Row {
        int number;
        bool microphone;
        bool systemAudio;
        int presses;
    };
    // Rows 7, 4 and 6 follow from the two answers alone. Row 1 takes one press, where asking finds
    // no sound, and row 3 a second one, where the check still finds none. Row 5 cannot be reached
    // this way and is made further down.
    const Row rows[] = {{7, true, true, 0}, {4, false, true, 0}, {6, true, false, 0}, {1, true, false, 1},
                        {3, true, false, 2}};
    for (const Skin skin : {Skin::indigo, Skin::night}) {
        // Empties the library again, since the round for the previous skin left a note in use.
        putNotes({}, {});
        open(false, skin);
        for (const Page page : {Page::welcome, Page::account, Page::permissions, Page::material, Page::done}) {
            go(page);
            save(toRaw(page), skin);
        }
        putNotes({used}, {used.id});
        go(Page::material);
        save(QStringLiteral("material-in-use"), skin);
        go(Page::done);
        save(QStringLiteral("done-in-use"), skin);

        for (const Row& r : rows) {
            probe.microphoneAvailable = r.microphone;
            probe.systemAudioAvailable = r.systemAudio;
            // Each row needs a new sheet, because the stage reached by the presses would otherwise
            // carry over to the next row.
            open(false, skin);
            go(Page::permissions);
            for (int i = 0; i < r.presses; ++i) {
                press(view->primaryButton());
            }
            // Stops before a picture is saved under the number of a block it does not show.
            ASSERT_EQ(row(), r.number);
            save(QStringLiteral("permissions-row%1").arg(r.number), skin);
        }
        // Before any check has answered, the block asks for the microphone; the sheet itself
        // reaches no page before its first check, so the block is shown in the page's place.
        QWidget* body = view->pageBody();
        std::unique_ptr<QWidget> block(PermissionsPage::build({}, Stage::none, {designPalette(view), labelColors(view)}));
        ASSERT_EQ(block->property("row").toInt(), 5);
        // The parent now owns the block as well as the pointer. That works because the pointer
        // goes first, at the end of this round, and a deleted child takes itself off its parent's
        // list.
        block->setParent(body->parentWidget());
        // No layout places the block, so it takes over the geometry of the page it covers for.
        block->setGeometry(body->geometry());
        body->hide();
        // setParent() leaves a widget hidden, so the block has to be shown explicitly.
        block->show();
        save(QStringLiteral("permissions-row5"), skin);
    }
}

// The window of a user who has not finished setup, on the test sound server.
class OnboardingWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fixture.processEnvironment.insert(QStringLiteral("VLM_KEYCHAIN_TESTS"), QStringLiteral("1"));
        // The window takes over the view model, so tests reach it through window->viewModel(). It
        // is declared last and so destroyed before the fixture and the appearance it was made
        // from.
        window = std::make_unique<ContentView>(fixture.makeViewModel(), appearance);
    }
    // Null while no sheet is open. The view belongs to the current dialog, so fetch it again after
    // another sheet has opened.
    [[nodiscard]] OnboardingView* sheet() const
    {
        QDialog* dialog = window->sheets().dialog();
        return dialog ? dialog->findChild<OnboardingView*>() : nullptr;
    }

    ViewModelFixture fixture;
    FixedAppearance appearance;
    std::unique_ptr<ContentView> window;
};

TEST_F(OnboardingWindowTest, TheFirstRunSheetLeadsToAStoredKeyAndTheReCheckOpensWhereAttentionIsNeeded)
{
    AURELIN_SKIP_WITHOUT_SOUND_SERVER();
    window->show();
    // Whether a sheet is due is checked only once the stored key has been loaded.
    ASSERT_TRUE(waitUntil([&] { return !window->viewModel().isLoadingStoredKey(); }));
    ASSERT_EQ(window->sheets().openSheet(), Sheet::onboarding);
    OnboardingView* view = sheet();
    ASSERT_NE(view, nullptr);
    EXPECT_FALSE(view->isRecheck());
    EXPECT_EQ(view->page(), Page::welcome);
    // Waits for the sound server's answer to the sheet's first check.
    ASSERT_TRUE(waitUntil([&] { return view->states().size() == 3; }));

    // Escape and the window manager's close do nothing here.
    QTest::keyClick(window->sheets().dialog(), Qt::Key_Escape);
    window->sheets().dialog()->close();
    QCoreApplication::processEvents();
    ASSERT_EQ(window->sheets().openSheet(), Sheet::onboarding);

    EXPECT_EQ(view->primaryButton().text(), QStringLiteral("开始设置"));
    view->primaryButton().click();
    // The click starts the page step without handing back a task to await, so the test waits for
    // the page itself. The same goes for the steps below.
    ASSERT_TRUE(waitUntil([&] { return view->page() == Page::account; }));
    auto* field = view->pageBody()->findChild<QLineEdit*>(QStringLiteral("keyField"));
    ASSERT_NE(field, nullptr);
    // The blanks around the key are there on purpose: the key store must end up with "sk-window"
    // alone, as checked further down.
    QTest::keyClicks(field, QStringLiteral("  sk-window  "));
    EXPECT_EQ(view->primaryButton().text(), QStringLiteral("保存并继续"));
    view->primaryButton().click();
    ASSERT_TRUE(waitUntil([&] { return view->page() == Page::permissions; }));
    EXPECT_EQ(view->pageBody()->property("row").toInt(), 7) << "both inputs on the test sound server";
    EXPECT_EQ(view->primaryButton().text(), QStringLiteral("继续"));
    view->primaryButton().click();
    ASSERT_TRUE(waitUntil([&] { return view->page() == Page::material; }));
    ASSERT_TRUE(view->skipButton().isVisibleTo(view));
    EXPECT_EQ(view->skipButton().text(), QStringLiteral("暂时不用"));
    view->skipButton().click();
    ASSERT_TRUE(waitUntil([&] { return view->page() == Page::done; }));
    EXPECT_EQ(view->primaryButton().text(), QStringLiteral("开始使用"));
    view->primaryButton().click();
    QCoreApplication::processEvents();

    EXPECT_EQ(window->sheets().openSheet(), std::nullopt);
    // The flag is read through reopened defaults, so it has to be written by the time the sheet
    // has closed.
    EXPECT_EQ(fixture.temp.reopenDefaults().boolValue(QStringLiteral("finished_onboarding")), true);
    awaitTask(window->viewModel().settingsPersistence().keysSettled());
    EXPECT_EQ(fixture.keychain.item(SecretStore::service(), openAIAccount), QByteArray("sk-window"));
    // Clearing the flag makes setup look unfinished again, yet the sheet must not come back in a
    // window that has already shown it.
    window->windowState().setHasFinishedOnboarding(false);
    QCoreApplication::processEvents();
    EXPECT_EQ(window->sheets().openSheet(), std::nullopt) << "not again in this window";

    // The toolbar's re-check opens directly on its first unfinished page: the material.
    QAction* recheck = window->toolbar().action(ToolbarItem::Id::readiness);
    ASSERT_NE(recheck, nullptr);
    EXPECT_EQ(recheck->text(), QStringLiteral("权限与准备"));
    // Clicks the button in the toolbar instead of triggering the action, so the way from the
    // button to the sheet is covered too.
    qobject_cast<QToolButton*>(window->toolbar().widgetForAction(recheck))->click();
    ASSERT_EQ(window->sheets().openSheet(), Sheet::readiness);
    view = sheet();
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->isRecheck());
    // A re-check has no page until its first refresh has the sound server's answers, so the page
    // cannot be read right after opening.
    ASSERT_TRUE(waitUntil([&] { return view->pageBody() != nullptr; }));
    // The key was stored above and the test server has both inputs, but the material page was
    // skipped, so it is the first one left.
    EXPECT_EQ(view->page(), Page::material);
    // Unlike in the first run, Escape closes this sheet, and the window state's flag has to go
    // back with it.
    QTest::keyClick(window->sheets().dialog(), Qt::Key_Escape);
    QCoreApplication::processEvents();
    EXPECT_EQ(window->sheets().openSheet(), std::nullopt);
    EXPECT_FALSE(window->windowState().showReadiness());
}

} // namespace
