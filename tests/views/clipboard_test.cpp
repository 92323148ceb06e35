/*
 * Checks that copyPlainText() leaves nothing of the clipboard's earlier contents beside the new
 * text.
 */
#include "views/clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include <gtest/gtest.h>

using namespace aurelin;

TEST(CopyPlainTextTest, ReplacesEveryFormerFormWithTheOnePlainText)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    auto* former = new QMimeData;
    former->setHtml(QStringLiteral("<b>旧的</b>"));
    former->setData(QStringLiteral("application/x-aurelin-test"), QByteArrayLiteral("stale"));
    // The clipboard takes ownership of the data, so the test neither deletes it nor uses it again
    // after the copy.
    clipboard->setMimeData(former);

    const QString text = QStringLiteral("第一行\n二行目 🎌");
    copyPlainText(text);

    const QMimeData* now = clipboard->mimeData();
    ASSERT_NE(now, nullptr);
    EXPECT_EQ(now->text(), text);
    EXPECT_FALSE(now->hasHtml());
    EXPECT_FALSE(now->hasFormat(QStringLiteral("application/x-aurelin-test")));
    EXPECT_EQ(clipboard->text(), text);
}
