#pragma once

// What the per-delta benchmarks' sessions say: the counterpart's Japanese on the computer's
// sound, every seventh sentence the user's Chinese, each translated and the Japanese ones
// annotated, and the pieces that extend an open sentence while it is measured.

#include <QString>
#include <QStringList>

namespace aurelin::benchmarks {

inline const QStringList japanesePieces{QStringLiteral("今日は会議の"), QStringLiteral("資料を確認"),
                                        QStringLiteral("します。")};
inline const QStringList chinesePieces{QStringLiteral("好的，"), QStringLiteral("我明白了。")};
inline const QString japaneseTranslation = QStringLiteral("今日の会議の資料を確認します。");
inline const QString chineseTranslation = QStringLiteral("好的，我明白了。");
inline const QString readings = QStringLiteral("今日(きょう)は会議(かいぎ)の資料(しりょう)を確認(かくにん)します。");
inline const QStringList openDeltas{QStringLiteral("そして"), QStringLiteral("次の"), QStringLiteral("議題に"),
                                    QStringLiteral("ついて"), QStringLiteral("少し"), QStringLiteral("話し"),
                                    QStringLiteral("ましょう")};

inline bool isUserSentence(int i)
{
    return i % 7 == 6;
}

} // namespace aurelin::benchmarks
