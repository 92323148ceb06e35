/*
 * Checks the sheet that shows one material note as read-only text under a title and a subtitle.
 * Each reader is built from a note, a URL opener and a close callback, and is then read through
 * its own labels, text view and buttons. The default locale belongs to the whole process, so the
 * fixture sets a Chinese one for each test and puts the earlier one back.
 */
#include "views/materials/material_reader.h"

#include "records/material_note.h"
#include "views/design/sheet_chrome.h"
#include "views/recording_url_opener.h"

#include <QLabel>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace aurelin;
using namespace aurelin::testing;

namespace {

MaterialNote note(QString title, QString text, MaterialSource source, std::optional<Date> syncedAt = {})
{
    MaterialNote made;
    made.id = QUuid::createUuid();
    made.title = std::move(title);
    made.text = std::move(text);
    made.source = std::move(source);
    made.syncedAt = syncedAt;
    return made;
}

class MaterialReaderTest : public ::testing::Test {
protected:
    void SetUp() override { QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China)); }
    void TearDown() override { QLocale::setDefault(savedLocale); }

    // A default-constructed QLocale takes the current default. The fixture is built before SetUp
    // runs, so this holds the locale from before the test.
    QLocale savedLocale;
    // Readers are locals of the test bodies, so they are gone before the opener they were given.
    RecordingUrlOpener opener;
};

TEST_F(MaterialReaderTest, ShowsTheNoteAsItWasWhenOpened)
{
    struct Case {
        const char* name;
        MaterialNote note;
        QString title;
        QString subtitle;
        QString text;
    };
    const Date synced{800'000'000};
    // This date-time is in the machine's local zone, so the expected stamp is built at run time; a
    // fixed string would hold in one zone only.
    const QString stamp = QDateTime::fromMSecsSinceEpoch(qint64(synced.unixSeconds() * 1000)).toString(QStringLiteral("yyyy/M/d HH:mm"));
    // Only a truly empty text gets the placeholder; two blanks are shown unchanged. Without a sync
    // time the subtitle names the source alone.
    const Case cases[] = {
        {"empty title and text", note(QString(), QString(), MaterialSource::file(QStringLiteral("/a/b.md"))),
         QStringLiteral("未命名"), QStringLiteral("本地文件"), QStringLiteral("这份资料读到的内容是空的。")},
        {"blanks shown as they are", note(QStringLiteral("空白"), QStringLiteral("  "), MaterialSource::manual()),
         QStringLiteral("空白"), QStringLiteral("手动"), QStringLiteral("  ")},
        {"synced", note(QStringLiteral("简历"), QStringLiteral("第一行\n第二行"), MaterialSource::file(QStringLiteral("/a/简历.pdf")), synced),
         QStringLiteral("简历"), QStringLiteral("本地文件 · ") + stamp + QStringLiteral(" 取得"), QStringLiteral("第一行\n第二行")},
        {"lark", note(QStringLiteral("周报"), QStringLiteral("x"), MaterialSource::lark(QStringLiteral("https://e.feishu.cn/d")), synced),
         QStringLiteral("周报"), QStringLiteral("飞书文档 · ") + stamp + QStringLiteral(" 取得"), QStringLiteral("x")},
    };
    for (const Case& c : cases) {
        MaterialReader reader(c.note, opener, [] {});
        EXPECT_EQ(reader.size(), QSize(560, 560)) << c.name;
        EXPECT_EQ(reader.chrome().titleLabel().text(), c.title) << c.name;
        // Stops the test on null, because the next line dereferences the pointer.
        ASSERT_NE(reader.chrome().subtitleLabel(), nullptr);
        EXPECT_EQ(reader.chrome().subtitleLabel()->text(), c.subtitle) << c.name;
        EXPECT_EQ(reader.textView().toPlainText(), c.text) << c.name;
        EXPECT_TRUE(reader.textView().isReadOnly());
        // Read-only must still leave the text selectable with the mouse.
        EXPECT_TRUE(reader.textView().textInteractionFlags() & Qt::TextSelectableByMouse);
        EXPECT_EQ(reader.chrome().doneButton().text(), QStringLiteral("完成"));
    }
}

TEST_F(MaterialReaderTest, DoneClosesAndTheTextDoesNotFollowTheLibrary)
{
    MaterialNote shown = note(QStringLiteral("a"), QStringLiteral("旧版"), MaterialSource::manual());
    int closes = 0;
    MaterialReader reader(shown, opener, [&] { ++closes; });
    // Changes the caller's note after the reader was built; the old text must stay on the sheet.
    shown.text = QStringLiteral("新版"); // a refresh of the library's copy
    EXPECT_EQ(reader.textView().toPlainText(), QStringLiteral("旧版"));
    // A manual note gets no open button, which the accessor reports as null.
    EXPECT_EQ(reader.openButton(), nullptr);
    reader.chrome().doneButton().click();
    // Counting the calls, instead of setting a flag, would also reveal a callback that ran twice
    // for one click.
    EXPECT_EQ(closes, 1);
}

} // namespace
