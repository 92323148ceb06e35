/*
 * Drives the settings sheet the way a user would and compares what its widgets say with what ends
 * up in the settings, the key store and the recorded requests. Most tests build a FormScene, put
 * stored values in through the view model or the fixture, open the sheet, and then press, type or
 * feed in an answer. What is set before open() plays the part of stored data; what is typed
 * afterwards counts as an entry in progress until done() closes the sheet. Network, clock and
 * keychain answers arrive through the event loop, so the checks on them wait for a state instead
 * of reading it right after the click. References to rows belong to one sheet and have to be
 * fetched again after reopening.
 */
#include "views/settings/settings_form.h"

#include "../views/recording_url_opener.h"
#include "app/sheets/sheet_host.h"
#include "app/toolbar/window_toolbar.h"
#include "app/window_state.h"
#include "base/text.h"
#include "base/user_defaults.h"
#include "platform/desktop_sound_settings_opener.h"
#include "platform/qt_keychain_backend.h"
#include "session/core/secret_store.h"
#include "session/core/settings_persistence.h"
#include "session/view_model_fixture.h"
#include "settings_sheet_scene.h"
#include "support/await_task.h"
#include "support/closed_port.h"
#include "support/fake_openai_service.h"
#include "support/fake_secret_service.h"
#include "support/qstring_printer.h"
#include "support/test_paths.h"
#include "support/scoped_environment.h"
#include "support/wait.h"
#include "views/design/fonts.h"
#include "views/design/link_button.h"
#include "views/design/segmented_picker.h"
#include "views/design/sheet_chrome.h"
#include "views/design/skin_scope.h"
#include "views/design/toggle_switch.h"
#include "views/design/window_painter.h"
#include "views/settings/engine_sections.h"
#include "views/settings/form_label.h"
#include "views/settings/input_diagnostics_badge.h"
#include "views/settings/key_check.h"
#include "views/settings/key_sections.h"
#include "views/settings/outside_pages.h"
#include "views/settings/preference_sections.h"
#include "views/settings/settings_view.h"
#include "views/settings/voice_studio.h"
#include "window_scene.h"

#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollArea>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace aurelin;
using namespace Qt::Literals::StringLiterals;
namespace support = aurelin::testing;
using Group = SettingsForm::Group;
using SettingsFormResponse = support::FakeHttpServer::Response;
using SettingsFormEndpoint = support::FakeOpenAIService::Endpoint;
using Status = InputDiagnosticsReport::Status;

namespace {

const QString testKey = u"sk-test"_s;
const QString storedGoogleKey = u"AIza-stored"_s;

// The sheet over a view model of the fixture whose OpenAI API is a fake on 127.0.0.1 that
// accepts testKey.
struct FormScene : support::SettingsSheetRig {
    // prepare is handed to build() after the fake's address is in the fixture, so a prepare that
    // sets endpoints.openAI itself replaces the fake; the file and closed-port tests rely on that.
    // With loadKeys false the test calls loadStoredKey() itself and so decides when the keys
    // arrive.
    explicit FormScene(const std::function<void(support::ViewModelFixture&)>& prepare = {}, bool loadKeys = true)
    {
        // The fake listens before its address is read, and the endpoint is set before build()
        // makes use of the fixture.
        EXPECT_TRUE(openAI.listen());
        fixture.endpoints.openAI = ServiceEndpoint::fromUrl(openAI.baseUrl());
        build(prepare, false, loadKeys);
    }
    // Called here although the base has it, because openAI is a member of this class and is
    // destroyed before the base destructor runs. In this body the fake still exists while the
    // sheet and the view model are taken down.
    ~FormScene() override { tearDown(); }

    void open()
    {
        // An ASSERT inside this helper returns from open() only, not from the test that called it;
        // the test is marked failed but runs on.
        openSheet();
        ASSERT_TRUE(consoleSettled());
    }

    void done() { sheetDone(); }

    void setKey(const QString& key) const
    {
        // Goes straight to the view model and not through the key row, so before open() it stands
        // for a key that was already there, not for one being typed.
        vm->editSettings([&](TranslatorSettings& settings) { settings.apiKey = key; });
    }

    // These accessors reach into the form of the sheet now open. After done() and another open() a
    // row held from before belongs to the old sheet, so ask again.
    [[nodiscard]] GettingStartedRows& start() const { return form->gettingStarted(); }
    [[nodiscard]] OptionalServiceRows& optional() const { return form->optionalServices(); }
    [[nodiscard]] EngineRows& engine() const { return form->engineRows(); }
    [[nodiscard]] const SettingsSheetState& state() const { return view->state(); }

    // Presses the key check and waits until it has ended.
    void check() const
    {
        // The sheet must be open and the key must not be blank, otherwise the button is disabled
        // and a click would do nothing.
        ASSERT_TRUE(start().checkButton().isEnabled());
        start().checkButton().click();
        // With no view the condition stays false and the wait fails instead of dereferencing null.
        // A check that has already ended by the time of the first look passes at once.
        ASSERT_TRUE(support::waitUntil([&] { return view && !view->state().isCheckingOpenAIKey(); }));
    }


    support::FakeOpenAIService openAI{testKey};
};

// Every text a widget of the sheet shows or holds.
QStringList sheetTexts(const QWidget& sheet)
{
    // findChildren searches the whole tree and returns hidden widgets too, so a key left in a
    // field that is merely not shown is found as well.
    QStringList texts;
    for (const QLabel* label : sheet.findChildren<QLabel*>()) {
        texts << label->text();
    }
    // text() is the real content even when the echo mode shows dots, which is what makes this list
    // fit for proving that a stored key is not in the sheet at all.
    for (const QLineEdit* field : sheet.findChildren<QLineEdit*>()) {
        texts << field->text();
    }
    for (const QAbstractButton* button : sheet.findChildren<QAbstractButton*>()) {
        texts << button->text();
    }
    return texts;
}

bool anyContains(const QStringList& texts, const QString& needle)
{
    // Matches inside a longer text, so a key embedded in a sentence or only partly masked still
    // counts. An empty list gives false.
    return std::any_of(texts.begin(), texts.end(), [&](const QString& text) { return text.contains(needle); });
}

using support::press;

// The section lists are compared as whole QStringLists, so the order counts as much as the titles.
// With everything open the sum is 2 + 1 + 7 + 4 = 14.
const QStringList alwaysShown{u"开始使用"_s, u"更多设置"_s};
const QStringList optionalSection{u"可选服务 · 不填也能开始"_s};
const QStringList advancedSections{u"模型"_s, u"本地模型"_s, u"现在谁在干什么"_s, u"后台管线"_s,
                                   u"同传引擎"_s, u"费用估算"_s, u"调试"_s};
const QStringList preferenceSections{u"外观"_s, u"字幕"_s, u"老师的声音"_s, u"记录命名"_s};

// Walks the three groups through open and closed combinations on one sheet. Each step depends on
// the state the press before it left, so a press added or removed in the middle shifts every list
// after it.
TEST(SettingsFormTest, GroupsOpenAndCloseTheirSectionsInTheFormsOrder)
{
    FormScene scene;
    scene.open();
    SettingsForm& form = *scene.form;
    EXPECT_EQ(form.shownSectionTitles(), alwaysShown);

    CategoryButton& advanced = form.categoryButton(Group::advanced);
    EXPECT_EQ(advanced.text(), u"高级设置"_s);
    EXPECT_EQ(advanced.detail(), u"模型、同传引擎、费用与调试"_s);
    EXPECT_EQ(advanced.accessibleDescription(), u"展开"_s);
    // The empty space between the texts and the chevron takes the click too.
    const QPoint between(advanced.width() - 30, advanced.height() / 2);
    press(advanced, between);
    EXPECT_TRUE(scene.state().showingAdvanced());
    EXPECT_TRUE(advanced.isOpen());
    EXPECT_EQ(advanced.accessibleDescription(), u"收起"_s);
    EXPECT_EQ(form.shownSectionTitles(), alwaysShown + advancedSections);

    // The flags combine freely; the optional services come right under the headers.
    press(form.categoryButton(Group::optionalServices));
    // With this press all three groups are open, which is the one combination where the order of
    // preference and advanced sections relative to each other can be seen.
    press(form.categoryButton(Group::preferences));
    // All fourteen sections: the preference sections interleave with the advanced ones.
    const QStringList interleaved{u"模型"_s,       u"本地模型"_s,   u"现在谁在干什么"_s, u"外观"_s,
                                  u"字幕"_s,       u"后台管线"_s,   u"老师的声音"_s,     u"记录命名"_s,
                                  u"同传引擎"_s,   u"费用估算"_s,   u"调试"_s};
    EXPECT_EQ(form.shownSectionTitles(), alwaysShown + optionalSection + interleaved);
    // Closing the advanced group takes its 7 sections out from between the others; the 4
    // preference sections have to close ranks in their own order, giving 2 + 1 + 4 = 7 titles.
    press(advanced, between);
    EXPECT_EQ(form.shownSectionTitles(), alwaysShown + optionalSection + preferenceSections);
    press(form.categoryButton(Group::optionalServices));
    EXPECT_EQ(form.shownSectionTitles(), alwaysShown + preferenceSections);
    press(form.categoryButton(Group::optionalServices));
    // At this point two groups are open and the advanced one is closed, so the loop compares both
    // wordings of the hint with the button's own state.
    for (const Group group : {Group::optionalServices, Group::preferences, Group::advanced}) {
        const CategoryButton& button = form.categoryButton(group);
        EXPECT_EQ(button.accessibleDescription(), CategoryButton::expansionHint(button.isOpen())) << button.text().toStdString();
    }
    EXPECT_FALSE(advanced.isOpen());
    EXPECT_EQ(advanced.accessibleDescription(), u"展开"_s);

    // A new sheet starts collapsed.
    press(advanced);
    // All three groups are open when the sheet goes, so a flag that outlived it would show up
    // below. From here on form and advanced refer to the old sheet, which is why the last checks
    // go through scene.form.
    scene.host->dialog()->reject();
    // Deferred deletions wait for an event loop, and none is running in the test body. Sending
    // them by hand gets rid of the closed sheet before the next one opens.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    scene.open();
    EXPECT_EQ(scene.form->shownSectionTitles(), alwaysShown);
    EXPECT_FALSE(scene.state().showingOptionalServices() || scene.state().showingPreferences()
                 || scene.state().showingAdvanced());
}

// Uses the whole window instead of FormScene to show that the button, the sheet host, the form and
// the window's opener are really connected to each other.
TEST(SettingsFormTest, TheToolbarsSettingsButtonOpensTheRealSheet)
{
    support::WindowScene scene;
    scene.showAndSettle();
    WindowToolbar& toolbar = scene.window->toolbar();
    QAction* settings = toolbar.action(ToolbarItem::Id::settings);
    ASSERT_NE(settings, nullptr);
    // The action is clicked through its tool button, so a toolbar that shows the action without a
    // working button would fail here too.
    qobject_cast<QToolButton*>(toolbar.widgetForAction(settings))->click();
    ASSERT_EQ(scene.window->sheets().openSheet(), Sheet::settings);
    auto* view = scene.window->sheets().dialog()->findChild<SettingsView*>();
    ASSERT_NE(view, nullptr);
    auto* form = qobject_cast<SettingsForm*>(view->form());
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->shownSectionTitles(), alwaysShown);

    // Its links go through the window's opener.
    auto urls = std::make_unique<support::RecordingUrlOpener>();
    // The reference is taken before the pointer is moved into the window. The window owns the
    // opener afterwards, so opened may be read only while the window keeps it.
    support::RecordingUrlOpener& opened = *urls;
    scene.window->setUrlOpener(std::move(urls));
    // The first sheet was built before the opener was exchanged; closing it and opening another
    // makes the link below belong to a sheet built afterwards.
    scene.window->sheets().dialog()->reject();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // This time the sheet comes up through the state flag and not the toolbar, and dialog() is
    // read again because the earlier dialog is gone.
    scene.state().setShowSettings(true);
    view = scene.window->sheets().dialog()->findChild<SettingsView*>();
    ASSERT_NE(view, nullptr);
    qobject_cast<SettingsForm*>(view->form())->gettingStarted().keysLink().click();
    EXPECT_EQ(opened.opened, QList<QUrl>{OutsidePages::openAIKeys});

    // The teacher voice's button opens the voice dialog over it.
    qobject_cast<SettingsForm*>(view->form())->preferenceRows().voiceStudioButton().click();
    ASSERT_NE(view->voiceStudioDialog(), nullptr);
    EXPECT_NE(view->voiceStudioDialog()->findChild<VoiceStudio*>(), nullptr);
    // Closing the dialog itself, not clearing the flag, is the point: the sheet's state has to
    // notice and drop showingVoiceStudio.
    view->voiceStudioDialog()->reject();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(view->state().showingVoiceStudio());
}

// Follows one key through its life: blanks that do not count, a key typed in, and the same key
// seen by the next sheet as stored.
TEST(SettingsFormTest, KeyRowsHideStoredKeysAndStayEditableOnceTypedInto)
{
    FormScene scene;
    // Not an empty string, but blank after trimming. The row has to offer the entry field and the
    // check has to stay disabled, just as with no key.
    scene.setKey(u"  \n "_s);
    scene.open();
    KeyRow& row = scene.start().keyRow();
    // Blanks and line breaks are no key.
    EXPECT_FALSE(row.isShowingStoredDisplay());
    EXPECT_TRUE(row.entryField().isVisibleTo(scene.view));
    EXPECT_EQ(row.entryField().echoMode(), QLineEdit::Password);
    EXPECT_EQ(row.entryField().placeholderText(), u"sk-…"_s);
    EXPECT_FALSE(scene.start().checkButton().isEnabled());
    EXPECT_EQ(scene.start().checkButton().text(), u"验证 Key"_s);

    // Typing a whole key keeps the field.
    row.entryField().clear();
    // Field and setting are both emptied, so the setting compared below consists of the typed
    // characters alone.
    scene.setKey({});
    row.entryField().setFocus();
    // After the first character the setting already holds a key. If the row judged by that alone
    // it would switch to the stored display after the \"s\" and the rest of the keystrokes would
    // be lost.
    QTest::keyClicks(&row.entryField(), u"sk-typed-key"_s);
    EXPECT_EQ(scene.vm->settings().apiKey, u"sk-typed-key"_s);
    // The set is keyed by the row's label. Being in it marks the row as one the user is typing
    // into, for as long as this sheet lives.
    EXPECT_TRUE(scene.state().keysBeingEntered().contains(u"OpenAI Key"_s));
    EXPECT_FALSE(row.isShowingStoredDisplay());
    EXPECT_TRUE(scene.start().checkButton().isEnabled());
    scene.done();

    // The next sheet shows it stored, and never its text.
    scene.open();
    KeyRow& again = scene.form->gettingStarted().keyRow();
    EXPECT_TRUE(again.isShowingStoredDisplay());
    EXPECT_TRUE(again.replaceButton().isVisibleTo(scene.view));
    EXPECT_EQ(again.replaceButton().text(), u"更换"_s);
    // The list contains the fields' real contents, so the two negative checks also cover a key
    // that is merely hidden behind dots. The second one looks for a fragment, in case only part of
    // the key were shown.
    const QStringList texts = sheetTexts(*scene.view);
    EXPECT_TRUE(texts.contains(u"已填写"_s));
    EXPECT_FALSE(anyContains(texts, u"sk-typed-key"_s));
    EXPECT_FALSE(anyContains(texts, u"typed"_s));
}

TEST(SettingsFormTest, TheRowsOwnWritesNeitherMoveTheCursorNorShowTheOldKey)
{
    FormScene scene;
    // Two blanks serve both needs of this test: they are no key, so the row keeps its field, and
    // they leave a position in the middle for the cursor.
    scene.setKey(u"  "_s);
    scene.vm->editSettings([](TranslatorSettings& settings) { settings.zorAPIKey = u"zor-stored"_s; });
    scene.open();
    // The first keystroke into a field that holds something, typed in its middle.
    QLineEdit& field = scene.start().keyRow().entryField();
    ASSERT_EQ(field.text(), u"  "_s);
    field.setFocus();
    // Typing x at position 1 of two blanks gives blank, x, blank with the cursor at 2. If the row
    // answered its own write by setting the field's text again, QLineEdit would put the cursor at
    // the end, at 3.
    field.setCursorPosition(1);
    QTest::keyClicks(&field, u"x"_s);
    EXPECT_EQ(scene.vm->settings().apiKey, u" x "_s);
    EXPECT_EQ(field.cursorPosition(), 2);

    // "更换" empties the field without passing the old key through it.
    press(scene.form->categoryButton(Group::optionalServices));
    KeyRow& zor = scene.optional().zorRow();
    // Every intermediate text is recorded, because looking at the field afterwards would miss a
    // key that passed through it for a moment. The connection is made before the press for that
    // reason.
    QStringList shown;
    QObject::connect(&zor.entryField(), &QLineEdit::textChanged, [&](const QString& text) { shown << text; });
    press(zor.replaceButton());
    EXPECT_FALSE(zor.isShowingStoredDisplay());
    EXPECT_FALSE(shown.contains(u"zor-stored"_s));
    EXPECT_EQ(zor.entryField().text(), QString());
}

// Keys that load after the sheet opened: a row left alone switches to the stored display; a row
// the user typed into keeps what they typed, and "完成" stores that over the loaded key.
TEST(SettingsFormTest, AKeyLoadedAfterTheSheetOpenedShowsStoredUnlessTheRowWasTypedInto)
{
    using Location = SecretStore::Location;
    // Both keys are in the keychain from the start, but loading is left to the test so that the
    // sheet can open first.
    FormScene scene(
        [](support::ViewModelFixture& fixture) {
            fixture.processEnvironment.insert(u"VLM_KEYCHAIN_TESTS"_s, u"1"_s);
            fixture.keychain.put(SecretStore::service(), Location::openAI().account, "sk-loaded");
            fixture.keychain.put(SecretStore::service(), Location::gemini().account, "gemini-loaded");
        },
        false);
    // The key store answers only when the test lets it; it must before the view model goes.
    scene.fixture.keychain.holdCalls();
    // Declared after scene, so it runs before the scene is destroyed, also when an ASSERT leaves
    // the test early. On the normal path the calls are released a second time here.
    const auto answer = qScopeGuard([&] { scene.fixture.keychain.releaseCalls(); });
    ASSERT_TRUE(scene.vm->isLoadingStoredKey());
    // A QCoro task starts running when it is called, so the load is already under way, held up at
    // the keychain, while the sheet opens and the user types.
    QCoro::Task<> loading = scene.vm->loadStoredKey();
    scene.open();
    press(scene.form->categoryButton(Group::optionalServices));
    KeyRow& openAI = scene.start().keyRow();
    KeyRow& gemini = scene.optional().geminiRow();
    // The OpenAI row shows its empty field here; only the load finishing may turn it into the
    // stored display below.
    ASSERT_FALSE(openAI.isShowingStoredDisplay());
    gemini.entryField().setFocus();
    // One character is enough to make the row the user's. It also differs from the loaded value,
    // so the checks can tell which of the two won.
    QTest::keyClicks(&gemini.entryField(), u"g"_s);

    scene.fixture.keychain.releaseCalls();
    // Awaiting the task takes the test past the point where the loaded keys are put into the
    // settings and the rows have heard of it.
    support::awaitTask(std::move(loading));
    EXPECT_TRUE(openAI.isShowingStoredDisplay());
    EXPECT_EQ(scene.vm->settings().apiKey, u"sk-loaded"_s);
    EXPECT_FALSE(gemini.isShowingStoredDisplay());
    EXPECT_EQ(gemini.entryField().text(), u"g"_s);
    EXPECT_EQ(scene.vm->settings().geminiAPIKey, u"g"_s);
    EXPECT_FALSE(anyContains(sheetTexts(*scene.view), u"sk-loaded"_s));
    EXPECT_FALSE(anyContains(sheetTexts(*scene.view), u"gemini-loaded"_s));

    scene.done();
    // Closing the sheet only starts the writing of keys. Without this wait the keychain could be
    // read before the new Gemini key has reached it.
    support::awaitTask(scene.vm->settingsPersistence().keysSettled());
    EXPECT_EQ(scene.fixture.keychain.item(SecretStore::service(), Location::gemini().account), QByteArray("g"));
    // The key nobody touched must come out of the same save unchanged.
    EXPECT_EQ(scene.fixture.keychain.item(SecretStore::service(), Location::openAI().account), QByteArray("sk-loaded"));
}

// The OpenAI key's explanation says where the key really is: nothing before the key store has
// answered, the keyring once it has, and the owner-only key file once the keyring (a real Secret
// Service on a bus of the test's own) has refused the key.
TEST(SettingsFormTest, TheKeyExplanationSaysWhereTheKeyReallyIs)
{
    // One service is shared by the whole process, so its state is not private to this test.
    support::FakeSecretService& secrets = support::FakeSecretService::ofThisProcess();
    ASSERT_TRUE(secrets.isRunning()) << secrets.failure().toStdString();
    // Scoped, so the real session bus address is back when the test ends. It is set before the
    // keyring is first used and points it at the fake service.
    const support::ScopedEnvironment bus{"DBUS_SESSION_BUS_ADDRESS", secrets.address()};
    // QtKeychain picks its backend by the desktop it believes it runs on. Without these two values
    // the developer's own desktop could lead it to a wallet other than the Secret Service faked
    // here.
    const support::ScopedEnvironment desktop{"XDG_CURRENT_DESKTOP", {}};
    const support::ScopedEnvironment session{"DESKTOP_SESSION", {}};
    secrets.setRefusesWrites(true);
    // Static, so the backend outlives the scene, whose fixture is only given a pointer to it.
    static QtKeychainBackend keyring;
    FormScene scene(
        [](support::ViewModelFixture& fixture) {
            fixture.processEnvironment.insert(u"VLM_KEYCHAIN_TESTS"_s, u"1"_s);
            fixture.keychainInUse = &keyring;
        },
        false);
    // This part is the same in all three states; what is checked is the sentence appended to it,
    // which is none, the keyring or the file.
    const QString use = u"默认的识别、翻译、助答和陪练需要它；纯录音可以先不填，事后转写时再配置。"_s;
    scene.open();
    EXPECT_EQ(scene.start().keyExplanation().text(), use);

    // Nothing is stored and writes are refused, but reading works. An answer from the keyring is
    // enough for the text to name it.
    support::awaitTask(scene.vm->loadStoredKey());
    EXPECT_EQ(scene.start().keyExplanation().text(), use + u"Key 保存在系统密钥环。"_s);

    KeyRow& row = scene.start().keyRow();
    row.entryField().setFocus();
    QTest::keyClicks(&row.entryField(), u"sk-file"_s);
    scene.done();
    // The attempt at the keyring and the fallback to the file both happen after the sheet has
    // closed, so the results can be read only once the keys have settled.
    support::awaitTask(scene.vm->settingsPersistence().keysSettled());
    EXPECT_GE(secrets.createRequests(), 1) << "the keyring was asked first";
    // Together with the request count this tells a refused write from one that was not tried: the
    // service was asked, yet holds nothing.
    EXPECT_EQ(secrets.secret(SecretStore::service(), SecretStore::Location::openAI().account), std::nullopt);
    EXPECT_EQ(scene.fixture.supportFile(u"openai.key"_s), QByteArray("sk-file"));
    // Falling back to the file is a normal outcome and must not surface as an error; the
    // explanation on the next sheet is where the user learns of it.
    EXPECT_FALSE(scene.vm->lastError());
    scene.open();
    EXPECT_EQ(scene.start().keyExplanation().text(), use + u"Key 保存在只有你能读的本地文件里，系统密钥环没能收下它。"_s);
}

// Replacing empties the setting at once, and done() brings the old key back only if the field is
// still the empty string. Two spaces are an entry and are kept, so the comparison must not trim.
TEST(SettingsFormTest, AReplacementIsUndoneByDoneOnlyWhenLeftExactlyEmpty)
{
    struct Case {
        const char* name;
        // No value means the keyboard is not touched at all after the replacement.
        std::optional<QString> typed;
        QString kept;
    };
    const Case cases[] = {
        {"nothing typed", std::nullopt, storedGoogleKey},
        {"a new key", u"AIza-new"_s, u"AIza-new"_s},
        {"only spaces", u"  "_s, u"  "_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FormScene scene;
        scene.vm->editSettings([](TranslatorSettings& settings) { settings.googleAPIKey = storedGoogleKey; });
        scene.open();
        press(scene.form->categoryButton(Group::optionalServices));
        KeyRow& row = scene.optional().googleRow();
        ASSERT_TRUE(row.isShowingStoredDisplay());
        // The picker depends on the live Google key, not on what is stored: enabled now, disabled
        // as soon as the replacement has emptied the setting.
        EXPECT_TRUE(scene.optional().speechVendorPicker().isEnabled());
        row.replaceButton().click();
        EXPECT_FALSE(row.isShowingStoredDisplay());
        EXPECT_EQ(row.entryField().text(), QString());
        EXPECT_EQ(scene.vm->settings().googleAPIKey, QString());
        EXPECT_FALSE(scene.optional().speechVendorPicker().isEnabled()) << "no Google key for now";
        if (c.typed) {
            row.entryField().setFocus();
            QTest::keyClicks(&row.entryField(), *c.typed);
        }
        scene.done();
        EXPECT_EQ(scene.vm->settings().googleAPIKey, c.kept);
    }
}

TEST(SettingsFormTest, ReplacingTheOpenAIKeyRemovesTheResultAndDisablesTheCheck)
{
    FormScene scene;
    scene.setKey(testKey);
    scene.open();
    // The answer is queued before the click, since the request goes out as soon as the check
    // starts.
    scene.openAI.enqueue(SettingsFormEndpoint::models, SettingsFormResponse::json(200, R"({"object":"list","data":[]})"));
    scene.check();
    // A visible result is the precondition of this test; without it the line being hidden
    // afterwards would prove nothing.
    ASSERT_TRUE(scene.start().resultLine().isVisibleTo(scene.view));
    scene.start().keyRow().replaceButton().click();
    EXPECT_FALSE(scene.start().resultLine().isVisibleTo(scene.view));
    // The result belonged to the old key, so it is removed from the state and not merely hidden in
    // the row.
    EXPECT_EQ(scene.state().openAIKeyCheck(), std::nullopt);
    EXPECT_FALSE(scene.start().checkButton().isEnabled());
}

// Runs one complete check per row of the table, each with a fresh scene, so the request count of
// one always describes a single click.
TEST(SettingsFormTest, TheKeyCheckAsksForTheModelsWithTheTrimmedKeyAndShowsTheAnswer)
{
    struct Case {
        const char* name;
        QString key;                     // as typed
        // Without a script the fake judges the key by itself, and testKey is the only one it was
        // given to accept; sk-wrong is refused that way.
        std::optional<SettingsFormResponse> scripted; // on the models listing; none: the fake's own answer
        QString line;
        bool passed;
    };
    const Case cases[] = {
        {"accepted", u"  sk-test\n"_s, SettingsFormResponse::json(200, R"({"object":"list","data":[]})"),
         u"Key 可用；具体模型权限会在使用时检查。"_s, true},
        {"refused by the service", u"sk-wrong"_s, std::nullopt, u"Key 未通过验证，请检查是否复制完整。"_s, false},
        {"forbidden", u"sk-test"_s, SettingsFormResponse::json(403, "{}"), u"Key 已收到，但此账号无权访问该接口。"_s, false},
        {"server error", u"sk-test"_s, SettingsFormResponse::json(500, "{}"), u"暂时无法验证（HTTP 500），请稍后再试。"_s, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FormScene scene;
        scene.setKey(c.key);
        scene.open();
        const qsizetype debugBefore = scene.vm->debugEvents().size();
        if (c.scripted) {
            // A scripted answer takes the place of the fake's judgement, which is how the right
            // key can still meet a 403 or a 500.
            scene.openAI.enqueue(SettingsFormEndpoint::models, *c.scripted);
        }
        scene.check();
        ASSERT_EQ(scene.openAI.requests().size(), 1u);
        const auto& request = scene.openAI.requests().front();
        EXPECT_EQ(request.method, "GET");
        EXPECT_EQ(request.path(), "/v1/models");
        // For the first case two blanks and a line break around the key must be gone, leaving
        // \"Bearer sk-test\". The setting itself may keep them; only what is sent is trimmed.
        EXPECT_EQ(request.header("authorization"), "Bearer " + text::trimmed(c.key).toUtf8());
        EXPECT_TRUE(request.body.isEmpty());

        FormLabel& line = scene.start().resultLine();
        EXPECT_TRUE(line.isVisibleTo(scene.view));
        EXPECT_EQ(line.text(), c.line);
        EXPECT_EQ(scene.state().openAIKeyCheckPassed(), c.passed);
        const LabelColors labels = labelColors(&line);
        // Only a passed check gets the quiet colour. The three kinds of failure share orange, so
        // the text alone tells them apart.
        EXPECT_EQ(line.currentColour(), c.passed ? labels.secondary : labels.orange);
        EXPECT_EQ(scene.start().checkButton().text(), u"验证 Key"_s);
        EXPECT_TRUE(scene.start().checkButton().isEnabled());
        // The key stays out of the debug log.
        EXPECT_EQ(scene.vm->debugEvents().size(), debugBefore);
    }
}

TEST(SettingsFormTest, AReplyThatIsNotHTTPCountsAsMinusOne)
{
    // A file answers without any HTTP status.
    QTemporaryDir files;
    // A test without the directory would fall back to a different network error and not exercise
    // the missing status.
    ASSERT_TRUE(files.isValid());
    ASSERT_TRUE(QDir().mkpath(files.filePath(u"v1"_s)));
    QFile listing(files.filePath(u"v1/models"_s));
    ASSERT_TRUE(listing.open(QIODevice::WriteOnly));
    listing.write("{}");
    // Closing writes the content out, so the reply has a complete file to read.
    listing.close();
    FormScene scene([&](support::ViewModelFixture& fixture) {
        // A file URL has no host, and -1 is Qt's value for no port. The base path ends in v1, so
        // adding the models path leads to the file written above.
        fixture.endpoints.openAI = ServiceEndpoint{u"file"_s, {}, -1, files.filePath(u"v1"_s)};
    });
    scene.setKey(testKey);
    scene.open();
    scene.check();
    // The reply succeeds as far as Qt is concerned but carries no status code, and -1 takes its
    // place. It must be treated like an unexpected status, not like a pass.
    EXPECT_EQ(scene.start().resultLine().text(), u"暂时无法验证（HTTP -1），请稍后再试。"_s);
    EXPECT_FALSE(scene.state().openAIKeyCheckPassed());
    const LabelColors labels = labelColors(&scene.start().resultLine());
    EXPECT_EQ(scene.start().resultLine().currentColour(), labels.orange);
}

// The held answer is a 200 that would pass the check. It is let go only after the key has changed,
// so showing it would vouch for a key that was not asked about.
TEST(SettingsFormTest, AKeyEditedDuringTheCheckDropsTheAnswer)
{
    FormScene scene;
    scene.setKey(testKey);
    scene.open();
    SettingsFormResponse held = SettingsFormResponse::json(200, R"({"object":"list","data":[]})");
    held.hold = true;
    scene.openAI.enqueue(SettingsFormEndpoint::models, held);
    scene.start().checkButton().click();
    // Waiting for the request makes sure it left with the old key. An edit before that point would
    // test something else.
    ASSERT_TRUE(scene.openAI.http().waitForRequests(1));
    EXPECT_EQ(scene.start().checkButton().text(), u"验证中…"_s);
    EXPECT_FALSE(scene.start().checkButton().isEnabled());
    EXPECT_FALSE(scene.start().resultLine().isVisibleTo(scene.view));

    // write() changes the key through the row, as an edit by the user would, while the check is
    // still running.
    scene.start().keyRow().write(u"sk-other"_s);
    scene.openAI.http().release();
    ASSERT_TRUE(support::waitUntil([&] { return !scene.state().isCheckingOpenAIKey(); }));
    // The check ends without any result, and the button is ready for the new key instead of
    // staying busy.
    EXPECT_EQ(scene.state().openAIKeyCheck(), std::nullopt);
    EXPECT_FALSE(scene.start().resultLine().isVisibleTo(scene.view));
    EXPECT_EQ(scene.start().checkButton().text(), u"验证 Key"_s);
    EXPECT_TRUE(scene.start().checkButton().isEnabled());
}

// Two ways of getting no answer, a server that keeps silent and a port where nobody listens, have
// to end in the same text, since neither says anything about the key.
TEST(SettingsFormTest, NoReplyIsANetworkFailure)
{
    const QString failure = u"网络连接失败，Key 尚未验证。"_s;
    {
        SCOPED_TRACE("no answer within ten seconds");
        FormScene scene;
        scene.setKey(testKey);
        scene.open();
        SettingsFormResponse held = SettingsFormResponse::json(200, "{}");
        held.hold = true;
        scene.openAI.enqueue(SettingsFormEndpoint::models, held);
        scene.start().checkButton().click();
        ASSERT_TRUE(scene.openAI.http().waitForRequests(1));
        // The fixture's clock is moved by hand, so no real time passes. At 9.9 seconds the check
        // must still run; the further 0.1 reaches the limit of ten.
        scene.fixture.clock.advance(9.9);
        // Gives a timeout that fired too early the chance to be delivered; without it the next
        // line would pass even if the limit were shorter.
        support::runQueuedCalls();
        EXPECT_TRUE(scene.state().isCheckingOpenAIKey());
        scene.fixture.clock.advance(0.1);
        ASSERT_TRUE(support::waitUntil([&] { return !scene.state().isCheckingOpenAIKey(); }));
        EXPECT_EQ(scene.state().openAIKeyCheck(), failure);
        EXPECT_FALSE(scene.state().openAIKeyCheckPassed());
        EXPECT_EQ(scene.start().resultLine().currentColour(), labelColors(&scene.start().resultLine()).orange);
    }
    {
        SCOPED_TRACE("nobody listening");
        FormScene scene([](support::ViewModelFixture& fixture) {
            // Only the port differs from a working local address, so the connection is refused and
            // the check ends without the clock being moved.
            fixture.endpoints.openAI = ServiceEndpoint{u"http"_s, u"127.0.0.1"_s, int(support::closedPort()), u"/v1"_s};
        });
        scene.setKey(testKey);
        scene.open();
        scene.check();
        EXPECT_EQ(scene.state().openAIKeyCheck(), failure);
    }
}

// Each key has a control character in its middle, where trimming does not reach it. Such a key is
// answered like a wrong one, without a request being made.
TEST(SettingsFormTest, AKeyThatCannotGoIntoAHeaderIsRefusedUnsent)
{
    for (const QString& key : {u"sk-te\nst"_s, u"sk-te\rst"_s, u"sk-\u0001test"_s}) {
        FormScene scene;
        scene.setKey(key);
        scene.open();
        const qsizetype debugBefore = scene.vm->debugEvents().size();
        scene.check();
        EXPECT_EQ(scene.state().openAIKeyCheck(), u"Key 未通过验证，请检查是否复制完整。"_s);
        EXPECT_FALSE(scene.state().openAIKeyCheckPassed());
        // Runs whatever the check may have left queued before counting, so that a request sent a
        // moment later would be noticed too.
        support::runQueuedCalls();
        EXPECT_EQ(scene.openAI.http().requestCount(), 0);
        EXPECT_EQ(scene.vm->debugEvents().size(), debugBefore);
    }
}

// Feeds reports in directly, without running a real check, and goes from checking to unavailable
// to available so that each step has to undo what the one before it showed.
TEST(SettingsFormTest, TheInputRowFollowsTheDiagnosticsReport)
{
    FormScene scene;
    scene.open();
    GettingStartedRows& rows = scene.start();
    EXPECT_EQ(rows.inputCheckButton().text(), u"检查声音输入"_s);
    EXPECT_FALSE(rows.detailsLine().isVisibleTo(scene.view));
    EXPECT_FALSE(rows.codeLine().isVisibleTo(scene.view));

    scene.vm->setInputDiagnostics(InputDiagnosticsReport{Status::checking, u"正在检查麦克风"_s, {}, std::nullopt});
    EXPECT_EQ(rows.inputCheckButton().text(), u"检查中"_s);
    // A running check blocks a second one, while the sound settings next to it stay usable.
    EXPECT_FALSE(rows.inputCheckButton().isEnabled());
    EXPECT_EQ(rows.badge().report().title, u"正在检查麦克风"_s);
    EXPECT_EQ(rows.soundSettingsButton().text(), u"声音设置"_s);
    ASSERT_TRUE(rows.soundSettingsButton().isEnabled());
    rows.soundSettingsButton().click();
    // The opener is called some time after the click, so its record is waited for.
    ASSERT_TRUE(support::waitUntil([&] { return !scene.fixture.soundSettings->opened.empty(); }));

    // Details and code are both present here. Each line appears because its part of the report has
    // content, and goes again with the last report, which has neither.
    scene.vm->setInputDiagnostics(
        InputDiagnosticsReport{Status::unavailable, u"麦克风不可用"_s, u"没有默认输入设备"_s, u"microphone_unavailable"_s});
    EXPECT_EQ(rows.inputCheckButton().text(), u"检查声音输入"_s);
    EXPECT_TRUE(rows.inputCheckButton().isEnabled());
    EXPECT_TRUE(rows.detailsLine().isVisibleTo(scene.view));
    EXPECT_EQ(rows.detailsLine().text(), u"没有默认输入设备"_s);
    EXPECT_TRUE(rows.codeLine().isVisibleTo(scene.view));
    EXPECT_EQ(rows.codeLine().text(), u"microphone_unavailable"_s);
    EXPECT_EQ(rows.codeLine().currentColour(), labelColors(&rows.codeLine()).red);
    EXPECT_EQ(rows.codeLine().font().family(), fonts::monospacedFamily);

    scene.vm->setInputDiagnostics(InputDiagnosticsReport{Status::available, u"麦克风可用"_s, {}, std::nullopt});
    EXPECT_FALSE(rows.detailsLine().isVisibleTo(scene.view));
    EXPECT_FALSE(rows.codeLine().isVisibleTo(scene.view));
}

// "声音设置" on a desktop without any settings program on its PATH says which one to install,
// and keeps the PATH in the debug log; once a program is there it starts and the line goes.
TEST(SettingsFormTest, TheSoundSettingsButtonSaysWhatToInstallWhenNoProgramIsThere)
{
    QTemporaryDir bin;
    // An empty PATH hides every program of the machine, so the outcome does not depend on the
    // desktop the tests run on.
    support::ScopedEnvironment path("PATH", QByteArray());
    FormScene scene([](support::ViewModelFixture& fixture) {
        // The real opener takes the place of the fixture's recording one, because the search for a
        // program is what is being tested.
        fixture.settingsProgram = std::make_shared<DesktopSoundSettingsOpener>();
    });
    scene.open();
    GettingStartedRows& rows = scene.start();
    EXPECT_FALSE(rows.soundSettingsNoticeLine().isVisibleTo(scene.view));

    rows.soundSettingsButton().click();
    // The notice comes back through the view model after the search, not within the click.
    ASSERT_TRUE(support::waitUntil([&] { return rows.soundSettingsNoticeLine().isVisibleTo(scene.view); }));
    EXPECT_EQ(rows.soundSettingsNoticeLine().text(), SoundSettingsOpener::missingProgramText());
    EXPECT_EQ(rows.soundSettingsNoticeLine().currentColour(), labelColors(&rows.soundSettingsNoticeLine()).red);
    const auto missing = support::debugEntries(*scene.vm, u"sound_settings_missing"_s);
    ASSERT_EQ(missing.size(), 1u);
    EXPECT_EQ(missing[0].level, DebugEvent::Level::warning);
    // With the PATH empty nothing follows the label; on a user's machine this line tells which
    // directories were searched.
    EXPECT_EQ(missing[0].details, u"PATH: "_s);

    // KDE's settings installed meanwhile: its sound module opens.
    const QString program = QDir(bin.path()).filePath(u"systemsettings"_s);
    {
        // The script writes its arguments, one per line, to a .tmp file and then renames it to
        // .seen. The rename is what makes the existence of .seen mean that its content is
        // complete.
        QFile script(program);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        // Nothing but this program is on the PATH: the script names its tools in full.
        script.write("#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.tmp\"\n/bin/mv \"$0.tmp\" \"$0.seen\"\n");
        // Has to be closed before it is started: Linux refuses to execute a file that is still
        // open for writing.
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // Nested inside the empty PATH. The two are undone in reverse order, first to empty and then
    // to the value from before the test.
    support::ScopedEnvironment withSettings("PATH", bin.path().toUtf8());
    rows.soundSettingsButton().click();
    ASSERT_TRUE(support::waitUntil([&] { return QFile::exists(program + u".seen"_s); }));
    // The program having run does not yet mean the notice is gone; the view model hears of the
    // start separately, so this is a second wait.
    ASSERT_TRUE(support::waitUntil([&] { return !rows.soundSettingsNoticeLine().isVisibleTo(scene.view); }));
    EXPECT_EQ(scene.vm->soundSettingsNotice(), std::nullopt);
    QFile seen(program + u".seen"_s);
    ASSERT_TRUE(seen.open(QIODevice::ReadOnly));
    EXPECT_EQ(seen.readAll(), QByteArray("kcm_pulseaudio\n"));
}

TEST(SettingsFormTest, TheInputCheckDuringAReplacementKeepsTheStoredKey)
{
    FormScene scene([](support::ViewModelFixture& fixture) {
        fixture.processEnvironment.insert(u"VLM_KEYCHAIN_TESTS"_s, u"1"_s);
        fixture.keychain.put(SecretStore::service(), SecretStore::Location::google().account, storedGoogleKey.toUtf8());
    });
    // The constructor loads keys by default, so the keychain entry has become the setting before
    // the sheet opens.
    ASSERT_EQ(scene.vm->settings().googleAPIKey, storedGoogleKey);
    scene.open();
    press(scene.form->categoryButton(Group::optionalServices));
    KeyRow& row = scene.optional().googleRow();
    row.replaceButton().click();
    // Running the check in the middle of a replacement is the risky moment: the live key is empty,
    // and storing the settings as they are would wipe the key the user may still want back.
    scene.start().inputCheckButton().click();
    EXPECT_EQ(scene.vm->inputDiagnostics().status, Status::checking) << "the check ran";

    EXPECT_EQ(scene.storedGoogle(), storedGoogleKey.toUtf8());
    EXPECT_EQ(scene.vm->settings().googleAPIKey, QString());
    EXPECT_FALSE(row.isShowingStoredDisplay());
    EXPECT_EQ(row.entryField().text(), QString());
    // The old key waits here while the row is being replaced. It is what done() puts back if the
    // field stays empty.
    EXPECT_EQ(scene.state().keysBeingReplaced().at(SettingsSheetState::KeyField::google), storedGoogleKey);

    scene.done();
    // Setting and store have to agree again after closing: both hold the old key.
    EXPECT_EQ(scene.storedGoogle(), storedGoogleKey.toUtf8());
    EXPECT_EQ(scene.vm->settings().googleAPIKey, storedGoogleKey);
}

// Each switch is pressed once and then restored from outside, which tests both directions of the
// binding in one round.
TEST(SettingsFormTest, TheBackgroundPassSwitchesWriteTheirFields)
{
    FormScene scene;
    scene.open();
    press(scene.form->categoryButton(Group::advanced));
    // The order here is that of passSwitches(), as the two are matched by index. A new switch
    // needs an entry at the same place, or expected is read past its end.
    const std::pair<QString, bool TranslatorSettings::*> expected[] = {
        {u"订正听错的词（每句一次调用）"_s, &TranslatorSettings::repairSource},
        {u"记住这场的人名与专有名词"_s, &TranslatorSettings::learnGlossary},
        {u"隔几句回头统一人名写法"_s, &TranslatorSettings::contextRepair},
        {u"后台维护一份本场总结"_s, &TranslatorSettings::runningSummary},
        {u"电脑声音与麦克风分开识别（实时用量翻倍）"_s, &TranslatorSettings::separateChannels},
    };
    const auto& switches = scene.engine().passSwitches();
    for (std::size_t i = 0; i < switches.size(); ++i) {
        ToggleSwitch& toggle = *switches[i];
        const auto& [label, field] = expected[i];
        EXPECT_EQ(toggle.text(), label);
        // All of the fields start out on. The count below depends on it, since a field that was
        // off by default would be counted in every round.
        EXPECT_TRUE(toggle.isChecked());
        press(toggle);
        EXPECT_FALSE(scene.vm->settings().*field) << label.toStdString();
        // Only that one.
        int off = 0;
        for (const auto& [otherLabel, other] : expected) {
            off += scene.vm->settings().*other ? 0 : 1;
        }
        // Exactly one field off shows that the switch is not tied to a neighbour's field as well.
        EXPECT_EQ(off, 1) << label.toStdString();
        // And a change from elsewhere shows.
        scene.vm->editSettings([field](TranslatorSettings& settings) { settings.*field = true; });
        // The edit from outside also brings every field back to on, so the next round starts from
        // the same state.
        EXPECT_TRUE(toggle.isChecked());
    }
}

// Goes to the fallback and back, because the explanation and the note have to return and not only
// change once.
TEST(SettingsFormTest, TheEngineChoiceSwapsItsExplanationAndTheFallbackNote)
{
    FormScene scene;
    scene.open();
    press(scene.form->categoryButton(Group::advanced));
    EngineRows& rows = scene.engine();
    const QString realtime = EngineRules::explanation(LiveInterpretationEngine::realtimeTranslation);
    EXPECT_EQ(rows.enginePicker().segment(0).text(), u"实时同传"_s);
    EXPECT_EQ(rows.enginePicker().segment(1).text(), u"兼容切片"_s);
    EXPECT_EQ(rows.engineExplanation().text(), realtime);
    EXPECT_TRUE(rows.fallbackNote().isVisibleTo(scene.view));

    press(rows.enginePicker().segment(1));
    EXPECT_EQ(scene.vm->settings().liveEngine, LiveInterpretationEngine::chunkedFallback);
    EXPECT_EQ(rows.engineExplanation().text(), u"使用短音频切片转写/翻译，适合 Realtime 不可用时排查。"_s);
    // The note about falling back makes sense only while the realtime engine is chosen; with the
    // fallback selected it is hidden.
    EXPECT_FALSE(rows.fallbackNote().isVisibleTo(scene.view));
    EXPECT_TRUE(rows.chunkSlider().isEnabled()) << "the chunk length stays editable";

    press(rows.enginePicker().segment(0));
    EXPECT_EQ(scene.vm->settings().liveEngine, LiveInterpretationEngine::realtimeTranslation);
    EXPECT_EQ(rows.engineExplanation().text(), realtime);
    EXPECT_TRUE(rows.fallbackNote().isVisibleTo(scene.view));
}

// The slider counts whole tenths of a second, so 8 stands for 0.8 and one arrow key moves by 0.1.
// Integers keep the steps exact where adding 0.1 repeatedly would drift.
TEST(SettingsFormTest, TheChunkSliderSpansHalfASecondToEightInTenths)
{
    FormScene scene;
    scene.open();
    press(scene.form->categoryButton(Group::advanced));
    EngineRows& rows = scene.engine();
    QSlider& slider = rows.chunkSlider();
    EXPECT_EQ(rows.chunkValue().text(), u"0.8 秒"_s);
    slider.setValue(slider.minimum());
    EXPECT_EQ(rows.chunkValue().text(), u"0.5 秒"_s);
    EXPECT_DOUBLE_EQ(scene.vm->settings().chunkSeconds, 0.5);
    slider.setValue(slider.maximum());
    EXPECT_EQ(rows.chunkValue().text(), u"8.0 秒"_s);
    EXPECT_DOUBLE_EQ(scene.vm->settings().chunkSeconds, 8.0);

    // A change from outside has to move the slider as well; the arrow keys below then start from
    // 8, not from the end the slider was left at.
    scene.vm->editSettings([](TranslatorSettings& settings) { settings.chunkSeconds = 0.8; });
    EXPECT_EQ(slider.value(), 8);
    slider.setFocus();
    // 8 goes to 9, which is 0.9 seconds; the two steps left that follow lead over 8 to 7, which is
    // 0.7.
    QTest::keyClick(&slider, Qt::Key_Right);
    EXPECT_DOUBLE_EQ(scene.vm->settings().chunkSeconds, 0.9);
    EXPECT_EQ(rows.chunkValue().text(), u"0.9 秒"_s);
    QTest::keyClick(&slider, Qt::Key_Left);
    QTest::keyClick(&slider, Qt::Key_Left);
    EXPECT_DOUBLE_EQ(scene.vm->settings().chunkSeconds, 0.7);
}

TEST(SettingsFormTest, AStoredChunkLengthOutsideTheRangeShowsItsNearerEnd)
{
    // One value below the range, one above and one inside: 0.3 becomes 0.5, 12.0 becomes 8.0, and
    // 2.5 is shown as it is.
    const std::pair<double, QString> cases[] = {{0.3, u"0.5 秒"_s}, {12.0, u"8.0 秒"_s}, {2.5, u"2.5 秒"_s}};
    for (const auto& [stored, shown] : cases) {
        FormScene scene([stored](support::ViewModelFixture& fixture) {
            // Written to the stored defaults before the view model loads them, the way a value
            // from an earlier run would be found.
            fixture.temp.defaults().setDouble(u"chunk_seconds"_s, stored);
        });
        scene.open();
        EXPECT_EQ(scene.engine().chunkValue().text(), shown) << stored;
        // Showing it wrote nothing.
        EXPECT_DOUBLE_EQ(scene.vm->settings().chunkSeconds, EngineRules::chunkSeconds(scene.engine().chunkSlider().value()));
    }
}

TEST(SettingsFormTest, TheDebugSwitchEditsTheLaneViewFlagForThisLaunchOnly)
{
    FormScene scene;
    scene.open();
    press(scene.form->categoryButton(Group::advanced));
    ToggleSwitch& debug = scene.engine().debugSwitch();
    EXPECT_EQ(debug.text(), u"显示「分道」视图"_s);
    EXPECT_FALSE(debug.isChecked());
    press(debug);
    EXPECT_TRUE(scene.vm->isDebugModeEnabled());
    scene.done();

    // A second view model on the same fixture sees the same stored settings, which makes it the
    // next launch. The flag is on in the first one, so finding it off here shows that it was not
    // stored.
    auto next = scene.fixture.makeViewModel();
    next->settingsPersistence().loadStoredSettings();
    EXPECT_FALSE(next->isDebugModeEnabled());
}

// The sheet with every group open, in a light and a dark skin.
TEST(SettingsFormPictures, Screenshots)
{
    // Produces pictures for a person to look at. Apart from the images being saved nothing about
    // them is checked, so a changed layout does not fail here.
    const QString folder = aurelin::testing::testArtefactsFolder();
    ASSERT_TRUE(QDir().mkpath(folder));
    for (const Skin skin : {Skin::indigo, Skin::night}) {
        FormScene scene;
        scene.vm->editSettings([](TranslatorSettings& settings) { settings.googleAPIKey = storedGoogleKey; });
        scene.vm->setInputDiagnostics(
            InputDiagnosticsReport{Status::unavailable, u"麦克风不可用"_s, u"没有默认输入设备"_s, u"microphone_unavailable"_s});
        QWidget host;
        WindowPainter::apply(&host, skin, Appearance::light);
        // The view is put into a plain widget instead of the scene's own sheet, so the skin can be
        // set on the host. The host is its parent and deletes it.
        auto* view = new SettingsView(*scene.vm, [&](SettingsView& frame) { return new SettingsForm(frame, scene.urls); },
                                      {}, &host);
        host.resize(view->sizeHint());
        host.show();
        // The groups are opened through the state, without presses, as only the finished look
        // matters here.
        view->state().setShowingOptionalServices(true);
        view->state().setShowingPreferences(true);
        view->state().setShowingAdvanced(true);
        // Puts the text for a 401 in place without any request, so the result line is in the
        // picture.
        view->state().setOpenAIKeyCheck(keyCheckText(401));
        QCoreApplication::processEvents();
        QWidget& form = *view->form();
        // The events before this line let the opened groups be laid out; only then does the size
        // hint cover them. At its full height the form is drawn whole, not just the part that fits
        // the sheet.
        form.resize(SettingsView::sheetWidth, form.sizeHint().height());
        QCoreApplication::processEvents();
        const QImage image = support::renderOnGround(form, form);
        EXPECT_TRUE(image.save(QDir(folder).filePath(u"settings-form-%1.png"_s.arg(toRaw(skin)))));
        // The first picture is the entire form, this one the sheet at its normal size. The skin is
        // part of both names, so the second round does not overwrite the first.
        EXPECT_TRUE(host.grab().save(QDir(folder).filePath(u"settings-sheet-%1.png"_s.arg(toRaw(skin)))));
    }
}

} // namespace
