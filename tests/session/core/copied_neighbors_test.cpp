/*
 * Checks that a corrected sentence loses a neighbouring sentence that was copied onto its start or
 * end. A case gives the correction, the sentence as it was recognised, its neighbours and the text
 * that should remain. The block goes when the rest is clearly closer to the recognised sentence;
 * otherwise the correction comes back unchanged. A second test repeats this with accents that are
 * stored as separate code units.
 */
#include "session/core/copied_neighbors.h"

#include <gtest/gtest.h>

using namespace aurelin;

namespace {

// The final 。 matters: after a cut the result takes its closing mark from this sentence, so a ，
// left before the removed block becomes 。 in the expected text.
const QString original = QStringLiteral("我们明天开会讨论预算。");
// Its 8 letters are above the minimum of six, which 好的好的 with 4 does not reach.
const QString materials = QStringLiteral("请大家准备好材料。");

TEST(CopiedNeighborsTest, CutsCopiedBlocksOnlyWhenTheyBringTheCorrectionCloser)
{
    // A long recognised sentence that the copied block hardly changes: 37 letters, and the neighbour adds 6.
    const QString longOriginal =
        QStringLiteral("我们明天上午十点在会议室开会讨论预算的问题，然后下午再去工厂看一下新的生产线。");
    struct Case {
        const char* name;
        QString correction;
        QString original;
        QStringList neighbors;
        QString expected;
    };
    // For the case under 0.15, take the plain share of letters: 37 of 43 is already about 0.86
    // before the cut, so even a perfect match afterwards gains about 0.14. Where nothing may be
    // cut, the expected text repeats the correction with its own punctuation.
    const Case cases[] = {
        {"copied end", QStringLiteral("我们明天开会讨论预算，请大家准备好材料。"), original, {materials},
         QStringLiteral("我们明天开会讨论预算。")},
        {"copied start", QStringLiteral("请大家准备好材料。我们明天开会讨论预算。"), original, {materials},
         QStringLiteral("我们明天开会讨论预算。")},
        {"start and end copied: only the end goes",
         QStringLiteral("请大家准备好材料，我们明天开会讨论预算，请大家准备好材料。"), original, {materials},
         QStringLiteral("请大家准备好材料，我们明天开会讨论预算。")},
        {"a final 、 of the recognised sentence is not added", QStringLiteral("我们明天开会讨论预算，请大家准备好材料。"),
         QStringLiteral("我们明天开会讨论预算、"), {materials}, QStringLiteral("我们明天开会讨论预算")},
        {"a final ， of the recognised sentence is not added", QStringLiteral("请大家准备好材料。我们明天开会讨论预算。"),
         QStringLiteral("我们明天开会讨论预算，"), {materials}, QStringLiteral("我们明天开会讨论预算")},
        {"a recognised sentence without a final mark", QStringLiteral("我们明天开会讨论预算！请大家准备好材料？"),
         QStringLiteral("我们明天开会讨论预算"), {materials}, QStringLiteral("我们明天开会讨论预算")},
        {"spaces and punctuation between the block and the rest",
         QStringLiteral("我们明天开会讨论预算 ，\n 请大家，准备 好材料！"), original, {materials},
         QStringLiteral("我们明天开会讨论预算。")},
        {"a neighbour under six letters and numbers stays", QStringLiteral("我们明天开会讨论预算，好的好的。"),
         original, {QStringLiteral("好的好的。")}, QStringLiteral("我们明天开会讨论预算，好的好的。")},
        {"wording the recognised sentence itself holds stays", QStringLiteral("请大家准备好材料，我们明天开会。"),
         QStringLiteral("我们明天开会，请大家准备好材料。"), {materials},
         QStringLiteral("请大家准备好材料，我们明天开会。")},
        {"a block in the middle is no copy", QStringLiteral("我们明天请大家准备好材料开会讨论预算。"), original,
         {materials}, QStringLiteral("我们明天请大家准备好材料开会讨论预算。")},
        {"a cut that stays under one half", QStringLiteral("明天会下雨吧，请大家准备好材料。"),
         QStringLiteral("今天天气很好。"), {materials}, QStringLiteral("明天会下雨吧，请大家准备好材料。")},
        {"a cut that gains less than 0.15", longOriginal + QStringLiteral("准备好材料了。"), longOriginal,
         {QStringLiteral("准备好材料了")}, longOriginal + QStringLiteral("准备好材料了。")},
        {"no neighbours", QStringLiteral("我们明天开会讨论预算，请大家准备好材料。"), original, {},
         QStringLiteral("我们明天开会讨论预算，请大家准备好材料。")},
        // Each neighbour cuts once, and the second works on what the first left.
        {"two neighbours in turn",
         QStringLiteral("请大家准备好材料。我们明天开会讨论预算，会议室在三楼东侧。"), original,
         {materials, QStringLiteral("会议室在三楼东侧。")}, QStringLiteral("我们明天开会讨论预算。")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CopiedNeighbors::removingCopiedNeighbors(c.correction, c.original, c.neighbors), c.expected)
            << c.name;
    }
}

// Decomposed accents take two code units per character: the cut must be placed by characters.
TEST(CopiedNeighborsTest, PositionsCountCharactersNotCodeUnits)
{
    const QString cafe = QStringLiteral("Le café ouvre demain.");
    const QStringList neighbor{QStringLiteral("Réunion à dix heures.")}; // precomposed
    // The part that stays has 21 characters but 22 code units, so a cut placed by character count
    // in code units would lose the full stop. The accent stays decomposed, as the correction had
    // it.
    EXPECT_EQ(CopiedNeighbors::removingCopiedNeighbors(
                  QStringLiteral("Le cafe\u0301 ouvre demain. Re\u0301union a\u0300 dix heures."), cafe, neighbor),
              QStringLiteral("Le cafe\u0301 ouvre demain."));
    // With the copy in front, two combining accents lie before the cut, so counting code units as
    // characters would put it two units early. The closing " !" gives way to the recognised
    // sentence's full stop.
    EXPECT_EQ(CopiedNeighbors::removingCopiedNeighbors(
                  QStringLiteral("Re\u0301union a\u0300 dix heures, le cafe\u0301 ouvre demain !"), cafe, neighbor),
              QStringLiteral("le cafe\u0301 ouvre demain."));
}

} // namespace
