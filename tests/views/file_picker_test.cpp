/*
 * Runs a table of titles through proposedFileName: slashes, line breaks and tabs each become a
 * dash, and an empty or blank title falls back to a fixed name before the extension is added.
 */
#include "views/file_picker.h"

#include <gtest/gtest.h>

using namespace aurelin;
using namespace Qt::Literals::StringLiterals;

TEST(ProposedFileNameTest, KeepsTheTitleButWhatAFileNameCannotHold)
{
    const struct {
        QString title;
        QString expected;
    } cases[] = {
        {u"同传 · 周会"_s, u"同传 · 周会.md"_s},
        {u"a/b"_s, u"a-b.md"_s},
        {u"第一行\n第二行\t完"_s, u"第一行-第二行-完.md"_s},
        {u"/"_s, u"-.md"_s},
        {u""_s, u"录音.md"_s},
        {u" \u3000 "_s, u"录音.md"_s},
    };
    for (const auto& item : cases) {
        EXPECT_EQ(proposedFileName(item.title, u".md"_s), item.expected) << item.title.toStdString();
    }
}
