#include "clients/realtime_transcription/transcription_turn_reader.h"

#include "base/text.h"

#include <algorithm>

namespace aurelin {
namespace {

const QString committedType = QStringLiteral("input_audio_buffer.committed");
const QString itemTypePrefix = QStringLiteral("conversation.item.input_audio_transcription.");

// What text adds after emitted, by characters; nothing when text no longer begins with it.
std::optional<QString> continuation(const QString& text, const QString& emitted)
{
    if (emitted.isEmpty()) {
        return text;
    }
    const qsizetype count = text::length(emitted);
    if (!text::canonicallyEqual(text::prefix(text, count), emitted)) {
        return std::nullopt;
    }
    return text::dropFirst(text, count);
}

} // namespace

void TranscriptionTurnReader::RecentIds::insert(const QString& id)
{
    if (ids_.contains(id)) {
        return;
    }
    ids_.insert(id);
    age_.push_back(id);
    while (qsizetype(age_.size()) > limit_) {
        ids_.remove(age_.front());
        age_.pop_front();
    }
}

std::vector<TranscriptionTurnReader::Output> TranscriptionTurnReader::accept(const TranscriptionWireEvent& event, Date now)
{
    if (!event.item_id) {
        return {};
    }
    const QString& id = *event.item_id;
    if (completed_.contains(id)) {
        return {};
    }
    const bool committed = event.type == committedType;
    if (!committed && !event.type.startsWith(itemTypePrefix)) {
        return {};
    }

    // The predecessor the service names goes before its successor even before its own events
    // come; an id that already had an item is finished and stays so.
    if (committed && event.previous_item_id) {
        const QString& previous = *event.previous_item_id;
        if (previous != id && !items_.contains(previous) && !seen_.contains(previous)) {
            addItem(previous);
            const auto at = std::find(order_.begin(), order_.end(), id);
            order_.insert(at, previous);
        }
    }
    if (!items_.contains(id)) {
        // Only a commit may reopen an id seen before: a late delta or transcript of a finished
        // item would start an item that never finishes.
        if (!committed && seen_.contains(id)) {
            return {};
        }
        addItem(id);
        order_.push_back(id);
    }

    Item& item = items_[id];
    if (event.type.endsWith(QLatin1String(".delta"))) {
        item.text += event.delta.value_or(QString());
    } else if (event.type.endsWith(QLatin1String(".completed"))) {
        if (event.transcript) {
            item.text = *event.transcript;
        }
        item.done = true;
    } else if (event.type.endsWith(QLatin1String(".failed"))) {
        // No final text will come for it: it ends with what its deltas gave.
        item.done = true;
    }
    return handOut(now);
}

std::optional<Date> TranscriptionTurnReader::headDeadline() const
{
    if (order_.empty()) {
        return std::nullopt;
    }
    return headSince_ + headTimeoutSeconds;
}

std::optional<TranscriptionTurnReader::Release> TranscriptionTurnReader::releaseOverdueHead(Date now)
{
    const std::optional<Date> deadline = headDeadline();
    if (!deadline || now < *deadline) {
        return std::nullopt;
    }
    const QString head = order_.front();
    items_[head].done = true;
    return Release{head, handOut(now)};
}

void TranscriptionTurnReader::addItem(const QString& id)
{
    items_.insert(id, Item{});
    seen_.insert(id);
}

std::vector<TranscriptionTurnReader::Output> TranscriptionTurnReader::handOut(Date now)
{
    std::vector<Output> outputs;
    while (!order_.empty()) {
        const QString head = order_.front();
        Item& item = items_[head];
        if (const std::optional<QString> rest = continuation(item.text, item.emitted)) {
            if (!rest->isEmpty()) {
                outputs.push_back(Output::newText(*rest));
            }
            item.emitted = item.text;
            if (!item.done) {
                break;
            }
        } else {
            // The correction waits for the final transcript.
            if (!item.done) {
                break;
            }
            outputs.push_back(Output::revised(item.emitted, item.text));
        }
        outputs.push_back(Output::ended());
        items_.remove(head);
        order_.erase(order_.begin());
        completed_.insert(head);
    }
    if (order_.empty()) {
        headId_.reset();
    } else if (headId_ != order_.front()) {
        headId_ = order_.front();
        headSince_ = now;
    }
    return outputs;
}

} // namespace aurelin
