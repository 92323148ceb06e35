/*
 * Drives the preferences page of the settings sheet through simulated presses and direct edits of
 * the view model, then checks that the widgets and the stored settings agree. A press must reach
 * the view model, and an edit there must come back to the widgets, so several tests go both ways.
 * Tests that need the page build their own scene and open it before touching a row. Swatch colours
 * and the help text are also checked without a window, while card borders are read from painted
 * pixels. The last test writes pictures to disk.
 */
#include "views/settings/preference_sections.h"

#include "base/user_defaults.h"
#include "session/core/secret_store.h"
#include "settings_sheet_scene.h"
#include "support/calendar_files.h"
#include "support/qstring_printer.h"
#include "support/test_paths.h"
#include "support/wait.h"
#include "views/design/fonts.h"
#include "views/design/label_colors.h"
#include "views/design/segmented_picker.h"
#include "views/design/skin_scope.h"
#include "views/design/toggle_switch.h"
#include "views/design/window_painter.h"
#include "views/settings/form_label.h"
#include "views/settings/skin_card.h"

#include <QDir>
#include <QImage>
#include <QPainter>
#include <QPushButton>
#include <QSignalSpy>
#include <QTextBlock>
#include <QTextDocument>

#include <gtest/gtest.h>

using namespace aurelin;
using namespace Qt::Literals::StringLiterals;
namespace support = aurelin::testing;
using Group = SettingsForm::Group;
using ViewModelField = TranslatorViewModel::Field;

namespace {

using support::near;
using support::over;

// The wording is repeated here instead of being read from the form, so a change to the note's text
// makes the comparison fail.
const QString sameLanguageNote =
    u"对方说的正是你要读的语言，所以这场不出译文——字幕是这场会的实时记录，助答直接用这个语言给你回话。"_s;

// The open sheet drawn in indigo, light, with the preferences shown.
struct PreferenceScene : support::SettingsSheetScene {
    using SettingsSheetScene::SettingsSheetScene;

    // The sheet has to be open first, since the dialog and the form are used right after. Events
    // are processed last so that pending layout and paint work is done before a test reads
    // positions or pixels.
    void openPreferences()
    {
        open();
        WindowPainter::apply(host->dialog(), Skin::indigo, Appearance::light);
        support::press(form->categoryButton(Group::preferences));
        QCoreApplication::processEvents();
    }

    [[nodiscard]] PreferenceRows& rows() const { return form->preferenceRows(); }
    // isVisibleTo asks whether the widget would show if the view did, so the answer depends on
    // hidden flags between the two and not on the window being on screen.
    [[nodiscard]] bool shows(const QWidget& widget) const { return widget.isVisibleTo(view); }
};

// Comparing the whole list catches a missing title, an extra one and a wrong order in one check.
TEST(PreferenceSectionsTest, ThePreferenceGroupShowsItsFourSectionsInOrder)
{
    PreferenceScene scene;
    scene.openPreferences();
    EXPECT_EQ(scene.form->shownSectionTitles(),
              (QStringList{u"开始使用"_s, u"更多设置"_s, u"外观"_s, u"字幕"_s, u"老师的声音"_s, u"记录命名"_s}));
}

// The swatch is computed from four inputs alone, so no scene is needed. The card's skin gives the
// ground and both dots; the border takes the card's accent at width 2 when selected, otherwise the
// window's hairline at width 1.
TEST(PreferenceSectionsTest, SwatchColoursFollowTheCardTheSelectionAndTheWindow)
{
    const Palette indigoLight = Palette::of(Skin::indigo, Appearance::light);
    const Palette pineLight = Palette::of(Skin::pine, Appearance::light);
    const Palette pineDark = Palette::of(Skin::pine, Appearance::dark);
    const Palette night = Palette::of(Skin::night, Appearance::dark);
    // The expected values run ground, first dot, second dot, border colour, border width. For a
    // pine card in a light indigo window with indigo selected, that is pine's light ground, accent
    // and fill, then indigo's light hairline and 1.
    const struct {
        const char* name;
        Skin card, selected, window;
        Appearance appearance;
        SkinCard::Swatch expected;
    } cases[] = {
        {"selected: its own accent, 2 wide", Skin::pine, Skin::pine, Skin::indigo, Appearance::light,
         {pineLight.ground, pineLight.accent, pineLight.fill, pineLight.accent, 2}},
        {"not selected: the window's hairline", Skin::pine, Skin::indigo, Skin::indigo, Appearance::light,
         {pineLight.ground, pineLight.accent, pineLight.fill, indigoLight.hairline, 1}},
        {"a dark window shows the card dark", Skin::pine, Skin::indigo, Skin::indigo, Appearance::dark,
         {pineDark.ground, pineDark.accent, pineDark.fill, Palette::of(Skin::indigo, Appearance::dark).hairline, 1}},
        {"night stays dark in a light window", Skin::night, Skin::indigo, Skin::indigo, Appearance::light,
         {night.ground, night.accent, night.fill, indigoLight.hairline, 1}},
        {"a night window draws its hairline dark", Skin::pine, Skin::pine, Skin::night, Appearance::light,
         {pineLight.ground, pineLight.accent, pineLight.fill, pineLight.accent, 2}},
        {"a night window's hairline on another card", Skin::indigo, Skin::pine, Skin::night, Appearance::light,
         {indigoLight.ground, indigoLight.accent, indigoLight.fill, night.hairline, 1}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SkinCard::swatch(c.card, c.selected, c.window, c.appearance), c.expected) << c.name;
    }
    // The table compares palettes with palettes, so it would still pass if night's ground changed.
    // This literal pins the colour itself.
    EXPECT_EQ(night.ground, QColor(u"#0B0E13"_s));
}

// Cards and picker are two controls over one setting: each is pressed in turn and the other must
// follow. In between, the painted borders are checked pixel by pixel.
TEST(PreferenceSectionsTest, CardsAndPickerChooseTheSameSkinAndTheBorderMoves)
{
    PreferenceScene scene;
    scene.openPreferences();
    PreferenceRows& rows = scene.rows();
    const QStringList titles{u"藍染"_s, u"朱墨"_s, u"松葉"_s, u"夜霧"_s};
    const QStringList descriptions{u"冷白与深蓝，默认"_s, u"暖纸与朱砂，最鲜明"_s, u"灰绿与松色，最耐看"_s, u"始终深色，暗房间用"_s};
    // The numeric value of a Skin doubles as its segment index, so the order of the enum and the
    // order of the picker must stay the same.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(rows.skinPicker().segment(i).text(), titles[i]);
        EXPECT_EQ(rows.skinCard(Skin(i)).text(), descriptions[i]);
    }
    // 8 apart, in order, 2 under the picker.
    for (int i = 1; i < 4; ++i) {
        // QRect::right() is the last column inside the rectangle, hence the extra 1. A card at x 0
        // with width 100 has right 99; a neighbour at x 108 gives 108 - 99 - 1 = 8.
        EXPECT_EQ(rows.skinCard(Skin(i)).x() - rows.skinCard(Skin(i - 1)).geometry().right() - 1, 8);
    }

    support::press(rows.skinCard(Skin::pine));
    EXPECT_EQ(scene.vm->settings().skin, Skin::pine);
    EXPECT_EQ(rows.skinPicker().currentIndex(), int(Skin::pine));

    // The window was painted in indigo and pine is only the selection now. The unselected cards
    // are therefore still expected to carry indigo's hairline, not pine's.
    const Palette window = Palette::of(Skin::indigo, Appearance::light);
    for (int i = 0; i < 4; ++i) {
        SkinCard& card = rows.skinCard(Skin(i));
        // A card is drawn in its own skin, whatever the window wears. The appearance goes through
        // effectiveAppearance because night stays dark even when light is asked for.
        const Palette own = Palette::of(Skin(i), effectiveAppearance(Skin(i), Appearance::light));
        // The fixed coordinates below count image pixels, so they match the widget's own units
        // only at a device pixel ratio of 1.
        const QImage image = card.grab().toImage();
        // The middle column keeps the border samples away from the card's corners.
        const int middle = card.width() / 2;
        const QRect swatch = card.swatchRect();
        // Rows 21 and 41 used below are the middle and the last row of a swatch 42 high, so
        // another height would make those samples meaningless. That is why this check stops the
        // test.
        ASSERT_EQ(swatch.height(), 42);
        const std::string name = toRaw(Skin(i)).toStdString();
        if (Skin(i) == Skin::pine) {
            // Rows 0 and 1 in accent and row 2 in ground together prove a border of exactly 2.
            EXPECT_TRUE(near(image.pixelColor(middle, 0), own.accent)) << name;
            EXPECT_TRUE(near(image.pixelColor(middle, 1), own.accent)) << name;
            EXPECT_TRUE(near(image.pixelColor(middle, 2), own.ground)) << name;
        } else {
            // The expected border is the hairline laid over the card's own ground, so the same
            // hairline gives a different pixel on each card. Row 1 must already be ground, which
            // proves a width of 1.
            EXPECT_TRUE(near(image.pixelColor(middle, 0), over(window.hairline, own.ground))) << name;
            EXPECT_TRUE(near(image.pixelColor(middle, 1), own.ground)) << name;
        }
        // The swatch's body, and the two dots at the bottom-leading corner.
        EXPECT_TRUE(near(image.pixelColor(middle, 21), own.ground)) << name;
        // Counted up from the last row, 41: an inset of 7, then 5 to the middle of a dot 11 wide,
        // which gives row 29.
        const int dotCentre = 41 - 7 - 5;
        EXPECT_TRUE(near(image.pixelColor(7 + 5, dotCentre), over(own.accent, own.ground))) << name;
        // The second dot's centre is at 7 + 11 + 3 + 5 = 26: the inset, the first dot, a gap of 3,
        // then 5 into the second. The first dot's centre is at 12.
        EXPECT_TRUE(near(image.pixelColor(7 + 11 + 3 + 5, dotCentre), over(own.fill, own.ground))) << name;
    }
    // The night swatch is dark in this light window.
    const QImage night = rows.skinCard(Skin::night).grab().toImage();
    EXPECT_EQ(night.pixelColor(rows.skinCard(Skin::night).width() / 2, 21), QColor(u"#0B0E13"_s));

    // The picker moves the cards; choosing the chosen skin again announces nothing.
    support::press(rows.skinPicker().segment(int(Skin::vermilion)));
    EXPECT_EQ(scene.vm->settings().skin, Skin::vermilion);
    EXPECT_EQ(rows.skinCard(Skin::vermilion).selectedSkin(), Skin::vermilion);
    // The spy starts after vermilion has been chosen, so only the two repeated presses can be
    // counted.
    QSignalSpy announced(scene.vm.get(), &TranslatorViewModel::changed);
    support::press(rows.skinCard(Skin::vermilion));
    support::press(rows.skinPicker().segment(int(Skin::vermilion)));
    // The changed signal carries the field as its first argument. Only settings is counted, so an
    // announcement of some other field would not fail the test.
    EXPECT_EQ(std::count_if(announced.begin(), announced.end(),
                            [](const QList<QVariant>& args) {
                                return args.at(0).value<ViewModelField>() == ViewModelField::settings;
                            }),
              0);
}

// The note appears when the counterpart's language is set and equals the reading language.
// Automatic recognition never brings it up, whichever reading language is chosen.
TEST(PreferenceSectionsTest, TheSameLanguageNoteShowsOnlyWhenNothingIsTranslated)
{
    const struct {
        RecognitionLanguage counterpart;
        TargetLanguage reading;
        bool shown;
    } cases[] = {
        {RecognitionLanguage::auto_, TargetLanguage::simplifiedChinese, false},
        {RecognitionLanguage::auto_, TargetLanguage::japanese, false},
        {RecognitionLanguage::chinese, TargetLanguage::simplifiedChinese, true},
        {RecognitionLanguage::chinese, TargetLanguage::japanese, false},
        {RecognitionLanguage::japanese, TargetLanguage::japanese, true},
        {RecognitionLanguage::japanese, TargetLanguage::simplifiedChinese, false},
    };
    PreferenceScene scene;
    scene.openPreferences();
    PreferenceRows& rows = scene.rows();
    EXPECT_EQ(rows.sameLanguageNote().text(), sameLanguageNote);
    for (const auto& c : cases) {
        // Both fields are set in one edit, so the note is judged on the finished pair and nothing
        // carries over from the previous case.
        scene.vm->editSettings([&](TranslatorSettings& settings) {
            settings.recognitionLanguage = c.counterpart;
            settings.targetLanguage = c.reading;
        });
        EXPECT_EQ(scene.shows(rows.sameLanguageNote()), c.shown) << toRaw(c.counterpart).toStdString() << " "
                                                                << toRaw(c.reading).toStdString();
        EXPECT_EQ(rows.targetLanguagePicker().currentIndex(), int(c.reading));
    }

    // The picker itself hides it.
    scene.vm->editSettings([](TranslatorSettings& settings) {
        settings.recognitionLanguage = RecognitionLanguage::chinese;
        settings.targetLanguage = TargetLanguage::simplifiedChinese;
    });
    // The last table case left the note hidden, so it is brought back first. Without this check,
    // the note being hidden after the press would prove nothing.
    ASSERT_TRUE(scene.shows(rows.sameLanguageNote()));
    EXPECT_EQ(rows.targetLanguagePicker().segment(1).text(), u"日本語"_s);
    support::press(rows.targetLanguagePicker().segment(1));
    EXPECT_EQ(scene.vm->settings().targetLanguage, TargetLanguage::japanese);
    EXPECT_FALSE(scene.shows(rows.sameLanguageNote()));
}

TEST(PreferenceSectionsTest, TheReadingLanguageHelpShowsItsEmphasisInBold)
{
    const QString help = PreferenceRules::targetLanguageHelp();
    // The help is HTML. Loading it into a document gives both the text a reader sees and the
    // formatting of each run.
    QTextDocument document;
    document.setHtml(help);
    EXPECT_EQ(document.toPlainText(), u"你读的语言——字幕译文、总结、标题和助答要点都用它。助答的回答只有在不是这个语言时才配译文："
                                      u"日语答案下面给中文，中文答案不再重复一遍。"_s);
    // No Markdown asterisks may be left over in the text, since a tooltip would show them as they
    // are.
    EXPECT_FALSE(help.contains(u'*'));
    bool boldFound = false;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const bool bold = fragment.charFormat().fontWeight() >= QFont::Bold;
            // A fragment is a run of text with one format. Bold must go with exactly this word, so
            // emphasis that spreads to a neighbouring character fails, and so does a bold run
            // elsewhere.
            EXPECT_EQ(bold, fragment.text() == u"不是"_s) << fragment.text().toStdString();
            boldFound = boldFound || bold;
        }
    }
    // With no bold at all, the text would be one plain fragment that isn't the word, and the loop
    // would pass. This check closes that gap.
    EXPECT_TRUE(boldFound);

    PreferenceScene scene;
    scene.openPreferences();
    EXPECT_EQ(scene.rows().targetLanguagePicker().toolTip(), help);
}

TEST(PreferenceSectionsTest, SizeAndReadingsWriteTheirFields)
{
    PreferenceScene scene;
    scene.openPreferences();
    PreferenceRows& rows = scene.rows();
    EXPECT_EQ(rows.textSizePicker().currentIndex(), int(CaptionTextSize::medium));
    const QStringList sizes{u"小"_s, u"中"_s, u"大"_s};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(rows.textSizePicker().segment(i).text(), sizes[i]);
    }
    support::press(rows.textSizePicker().segment(2));
    EXPECT_EQ(scene.vm->settings().captionTextSize, CaptionTextSize::large);

    EXPECT_EQ(rows.furiganaSwitch().text(), u"日语汉字标注假名（振り仮名）"_s);
    // The switch starts on, so the press turns it off and the edit through the view model turns it
    // on again, covering both directions.
    EXPECT_TRUE(rows.furiganaSwitch().isChecked());
    support::press(rows.furiganaSwitch());
    EXPECT_FALSE(scene.vm->settings().showFurigana);
    scene.vm->editSettings([](TranslatorSettings& settings) { settings.showFurigana = true; });
    EXPECT_TRUE(rows.furiganaSwitch().isChecked());
}

TEST(PreferenceSectionsTest, TheTeacherVoiceRowSaysWhoSpeaksAndWhy)
{
    // Google speaks only when it is chosen and has a key that isn't blank; otherwise the line and
    // the voices are OpenAI's. The rate is shown with two decimals, so 0.9 reads 0.90 and 1.25
    // keeps its last digit.
    const struct {
        const char* name;
        QString googleKey;
        SpeechVendor vendor;
        double rate;
        QString line;
        QString voices;
    } cases[] = {
        {"a key of blanks counts as none", u"   "_s, SpeechVendor::google, 1.0, u"OpenAI · 语速 1.00"_s, u"shimmer / nova"_s},
        {"Google with a key", u"AIza-real"_s, SpeechVendor::google, 1.0, u"Google · 语速 1.00"_s,
         u"ja-JP-Neural2-B / cmn-CN-Wavenet-A"_s},
        {"OpenAI chosen", u"AIza-real"_s, SpeechVendor::openAI, 0.9, u"OpenAI · 语速 0.90"_s, u"shimmer / nova"_s},
        {"hundredths kept", QString(), SpeechVendor::openAI, 1.25, u"OpenAI · 语速 1.25"_s, u"shimmer / nova"_s},
    };
    PreferenceScene scene;
    scene.openPreferences();
    PreferenceRows& rows = scene.rows();
    for (const auto& c : cases) {
        // The cases share one scene, so each sets all three fields and depends on nothing left by
        // the one before.
        scene.vm->editSettings([&](TranslatorSettings& settings) {
            settings.googleAPIKey = c.googleKey;
            settings.speechVendor = c.vendor;
            settings.speechRate = c.rate;
        });
        EXPECT_EQ(rows.vendorLine().text(), c.line) << c.name;
        EXPECT_EQ(rows.voiceSummary().text(), c.voices) << c.name;
    }
    EXPECT_EQ(rows.voiceSummary().font().family(), fonts::monospacedFamily);

    // No reason hides the warning, while an empty reason still shows it, ending at the colon. The
    // two must not be treated alike.
    const struct {
        std::optional<QString> reason;
        std::optional<QString> shown;
    } fallbacks[] = {
        {std::nullopt, std::nullopt},
        {QString(), u"Google 在失败，现在念出来的其实是 OpenAI 的嗓子："_s},
        {u"<b>配额</b>用完"_s, u"Google 在失败，现在念出来的其实是 OpenAI 的嗓子：<b>配额</b>用完"_s},
    };
    for (const auto& c : fallbacks) {
        scene.vm->setGoogleSpeechFallback(c.reason);
        EXPECT_EQ(scene.shows(rows.fallbackWarning()), c.shown.has_value());
        if (c.shown) {
            EXPECT_EQ(rows.fallbackWarning().text(), *c.shown);
            // text() returns the same string whatever the format, so the format is checked
            // separately: plain text is what makes the tags in the reason appear as typed and not
            // as bold.
            EXPECT_EQ(rows.fallbackWarning().textFormat(), Qt::PlainText);
        }
    }
    EXPECT_EQ(rows.fallbackWarning().currentColour(), designPalette(&rows.fallbackWarning()).negative);

    EXPECT_EQ(rows.voiceStudioButton().text(), u"挑音色、试听、调语速…"_s);
    support::press(rows.voiceStudioButton());
    EXPECT_TRUE(scene.view->state().showingVoiceStudio());
    ASSERT_NE(scene.view->voiceStudioDialog(), nullptr);
    EXPECT_NE(scene.view->voiceStudioDialog()->findChild<VoiceStudio*>(), nullptr);
}

// Turning the switch on starts a search for calendars, and the setting changes only if one is
// found. The steps build on each other: refused twice, accepted once a file exists, then switched
// off and on before saving.
TEST(PreferenceSectionsTest, CalendarNamingNeedsAReadableCalendar)
{
    PreferenceScene scene;
    scene.openPreferences();
    PreferenceRows& rows = scene.rows();
    ToggleSwitch& toggle = rows.calendarSwitch();
    EXPECT_EQ(toggle.text(), u"开始时用日历上正在进行的日程命名"_s);
    EXPECT_FALSE(toggle.isChecked());
    EXPECT_FALSE(scene.shows(rows.calendarRefusal()));
    // The calendars are looked for away from the window's thread.
    const auto looked = [&] { return support::waitUntil([&] { return !scene.view->checkingCalendars(); }); };

    // No calendar file anywhere: refused, with both folders named.
    support::press(toggle);
    ASSERT_TRUE(looked());
    EXPECT_FALSE(toggle.isChecked());
    EXPECT_FALSE(scene.vm->settings().nameFromCalendar);
    EXPECT_TRUE(scene.shows(rows.calendarRefusal()));
    const CalendarStore::Sources& sources = scene.fixture.calendarStore->sources();
    EXPECT_EQ(rows.calendarRefusal().text(), u"没有找到可读的日历。Aurelin 读取桌面日历（"_s + sources.desktopCalendars
                                                 + u"）和「"_s + sources.droppedCalendars
                                                 + u"」里的 .ics 文件：放一份日历进去，再打开这个开关。"_s);
    EXPECT_EQ(rows.calendarRefusal().currentColour(), designPalette(&rows.calendarRefusal()).negative);

    // Trying again is refused again.
    support::press(toggle);
    ASSERT_TRUE(looked());
    EXPECT_FALSE(toggle.isChecked());
    EXPECT_TRUE(scene.shows(rows.calendarRefusal()));

    // With a calendar dropped in, it turns on and is saved by "完成", not before.
    support::writeCalendarFile(sources.droppedCalendars, u"work.ics"_s, support::officeCalendar());
    support::press(toggle);
    ASSERT_TRUE(looked());
    EXPECT_TRUE(toggle.isChecked());
    EXPECT_TRUE(scene.vm->settings().nameFromCalendar);
    EXPECT_FALSE(scene.shows(rows.calendarRefusal()));
    // A separate UserDefaults reads the stored file, so this sees what has been saved and not the
    // view model's copy. The setting is already on in the view model but must not be stored yet.
    EXPECT_NE(UserDefaults(scene.fixture.temp.defaultsPath()).boolValue(u"name_from_calendar"_s), true);
    // Off and on again: no refusal on the way.
    support::press(toggle);
    // Switching off needs no search, so the result is checked at once, without waiting.
    EXPECT_FALSE(scene.vm->settings().nameFromCalendar);
    EXPECT_FALSE(scene.shows(rows.calendarRefusal()));
    support::press(toggle);
    ASSERT_TRUE(looked());
    EXPECT_TRUE(scene.vm->settings().nameFromCalendar);
    // Finishing the sheet is what writes the setting to the defaults, as the next check confirms.
    scene.sheetDone();
    EXPECT_EQ(UserDefaults(scene.fixture.temp.defaultsPath()).boolValue(u"name_from_calendar"_s), true);
}

// The four sections in indigo light and in night.
TEST(PreferenceSectionsPictures, Screenshots)
{
    const QString folder = aurelin::testing::testArtefactsFolder();
    ASSERT_TRUE(QDir().mkpath(folder));
    // Each skin gets its own scene, so nothing chosen for one picture reaches the next.
    for (const Skin skin : {Skin::indigo, Skin::night}) {
        PreferenceScene scene;
        scene.vm->editSettings([&](TranslatorSettings& settings) {
            settings.skin = skin;
            // With Simplified Chinese as the reading language, a Chinese counterpart brings the
            // same-language note into the picture.
            settings.recognitionLanguage = RecognitionLanguage::chinese;
        });
        scene.vm->setGoogleSpeechFallback(u"HTTP 429"_s);
        scene.openPreferences();
        // openPreferences painted the dialog in indigo, so the skin wanted is applied again after
        // it. Night is passed light as well and still comes out dark.
        WindowPainter::apply(scene.host->dialog(), skin, Appearance::light);
        // The refusal is set directly on the state, which puts its message in the picture without
        // running a calendar search.
        scene.view->state().setCalendarPermissionRefused(true);
        QCoreApplication::processEvents();
        QWidget& form = *scene.view->form();
        // The form is given its full preferred height so that the picture holds every section. The
        // events processed next let the layout settle before rendering.
        form.resize(SettingsView::sheetWidth, form.sizeHint().height());
        QCoreApplication::processEvents();
        const QImage image = support::renderOnGround(form, form);
        // Only the saving is checked; the picture isn't compared with anything and is there to be
        // looked at.
        EXPECT_TRUE(image.save(QDir(folder).filePath(u"settings-preferences-%1.png"_s.arg(toRaw(skin)))));
    }
}

} // namespace
