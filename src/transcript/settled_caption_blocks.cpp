/*
 * Appends to, cuts and copies the front of a list kept in shared chunks of 64 blocks. Both kinds
 * of cut keep the full chunks as they are and copy at most the chunk the cut falls in, since
 * append writes into the last chunk in place.
 */
#include "transcript/settled_caption_blocks.h"

#include <utility>

namespace aurelin {

void SettledCaptionBlocks::append(Block block)
{
    // The last chunk is full or this list's own: a partial chunk is never shared.
    if (size_ % chunkSize == 0) {
        auto chunk = std::make_shared<Chunk>();
        // With room for all 64 blocks from the start, push_back never reallocates and references
        // to earlier blocks stay valid.
        chunk->reserve(size_t(chunkSize));
        chunks_.push_back(std::move(chunk));
    }
    chunks_.back()->push_back(std::move(block));
    ++size_;
}

void SettledCaptionBlocks::truncate(qsizetype count)
{
    if (count >= size_) {
        return;
    }
    // Rounds up: a count of 130 keeps (130 + 63) / 64 = 3 chunks, the last with 2 blocks.
    chunks_.resize(size_t((count + chunkSize - 1) / chunkSize));
    const qsizetype partial = count % chunkSize;
    if (partial != 0) {
        std::shared_ptr<Chunk>& last = chunks_.back();
        if (last.use_count() > 1) {
            // Erasing in place would shorten the other holder's list too.
            last = partialCopy(*last, partial);
        } else {
            last->erase(last->begin() + partial, last->end());
        }
    }
    size_ = count;
}

SettledCaptionBlocks SettledCaptionBlocks::prefix(qsizetype count) const
{
    SettledCaptionBlocks result;
    if (count >= size_) {
        count = size_;
    }
    const qsizetype full = count / chunkSize;
    result.chunks_.reserve(size_t(full + 1));
    result.chunks_.assign(chunks_.begin(), chunks_.begin() + full);
    if (const qsizetype partial = count % chunkSize; partial != 0) {
        result.chunks_.push_back(partialCopy(*chunks_[size_t(full)], partial));
    }
    result.size_ = count;
    return result;
}

std::shared_ptr<SettledCaptionBlocks::Chunk> SettledCaptionBlocks::partialCopy(const Chunk& from, qsizetype count)
{
    auto chunk = std::make_shared<Chunk>();
    chunk->reserve(size_t(chunkSize));
    chunk->assign(from.begin(), from.begin() + count);
    return chunk;
}

} // namespace aurelin
