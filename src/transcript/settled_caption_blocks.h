#pragma once

#include "transcript/caption_grouping.h"

#include <QtGlobal>

#include <memory>
#include <vector>

namespace aurelin {

// The settled caption blocks of a live session: appended to, and cut back when a result reaches
// a settled paragraph. Blocks lie in chunks of a fixed size; a copy cut short shares the full
// chunks before the cut, so neither appending nor cutting copies the whole stream. A chunk
// never moves its blocks, so a block read stays valid while more are appended.
class SettledCaptionBlocks {
public:
    using Block = CaptionGrouping::CaptionBlock;

    [[nodiscard]] qsizetype size() const { return size_; }
    [[nodiscard]] const Block& operator[](qsizetype i) const
    {
        return (*chunks_[size_t(i / chunkSize)])[size_t(i % chunkSize)];
    }

    void append(Block block);
    // Keeps the first `count` blocks (fewer than size()); chunks shared with other lists stay as they are.
    void truncate(qsizetype count);
    // A list of the first `count` blocks that shares this one's full chunks before the cut.
    [[nodiscard]] SettledCaptionBlocks prefix(qsizetype count) const;

private:
    static constexpr qsizetype chunkSize = 64;
    using Chunk = std::vector<Block>;

    // A chunk of its own holding the first `count` blocks of `from`.
    [[nodiscard]] static std::shared_ptr<Chunk> partialCopy(const Chunk& from, qsizetype count);

    std::vector<std::shared_ptr<Chunk>> chunks_;
    qsizetype size_ = 0;
};

} // namespace aurelin
