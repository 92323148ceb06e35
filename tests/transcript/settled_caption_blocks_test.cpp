#include "transcript/settled_caption_blocks.h"

#include <gtest/gtest.h>

using namespace aurelin;

namespace {

CaptionGrouping::CaptionBlock settledBlock(int n)
{
    CaptionGrouping::CaptionBlock b;
    b.source = QString::number(n);
    return b;
}

// The blocks hold 0, 1, 2, ... from `from` on; the list has `count` of them.
void expectNumbered(const SettledCaptionBlocks& blocks, qsizetype count, int from = 0)
{
    ASSERT_EQ(blocks.size(), count);
    for (qsizetype i = 0; i < count; ++i) {
        ASSERT_EQ(blocks[i].source, QString::number(from + int(i))) << "block " << i;
    }
}

// Cuts at, before and after the chunk boundaries; a list cut or copied never changes another
// that shares its chunks, and appending after a cut goes on where the cut ended.
TEST(SettledCaptionBlocksTest, CutsAndCopiesLeaveListsThatShareChunksAlone)
{
    for (const qsizetype cut : {0, 1, 63, 64, 65, 128, 150, 199}) {
        SCOPED_TRACE(cut);
        SettledCaptionBlocks whole;
        for (int n = 0; n < 200; ++n) {
            whole.append(settledBlock(n));
        }
        const CaptionGrouping::CaptionBlock* earlyBlock = &whole[10];

        SettledCaptionBlocks copy = whole.prefix(cut);
        expectNumbered(copy, cut);
        for (int n = 0; n < 70; ++n) {
            copy.append(settledBlock(1000 + n));
        }
        copy.truncate(cut); // in place, while `whole` still shares its full chunks
        for (int n = int(cut); n < 200; ++n) {
            copy.append(settledBlock(n));
        }
        expectNumbered(copy, 200);
        expectNumbered(whole, 200);
        EXPECT_EQ(earlyBlock, &whole[10]) << "a block read stays where it is";

        whole.truncate(cut);
        expectNumbered(whole, cut);
        expectNumbered(copy, 200);

        // A cut inside a full chunk that another list holds copies that chunk's part first.
        const SettledCaptionBlocks sharing = copy.prefix(192);
        const qsizetype inside = cut > 0 ? cut - 1 : 0;
        copy.truncate(inside);
        expectNumbered(copy, inside);
        expectNumbered(sharing, 192);
        copy.append(settledBlock(-1));
        expectNumbered(sharing, 192);
    }
}

} // namespace
