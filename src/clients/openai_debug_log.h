#pragma once

#include "records/debug_event.h"

#include <QString>

#include <functional>
#include <optional>

namespace aurelin {

// The debug record of one step of a service call, handed by every client to the debug callback
// its caller gave it. Never carries a key or a request header.
struct OpenAIDebugLog {
    DebugEvent::Level level = DebugEvent::Level::info;
    DebugEvent::Category category = DebugEvent::Category::openAI;
    QString title;
    QString details;
    std::optional<QString> code; // snake_case

    friend bool operator==(const OpenAIDebugLog&, const OpenAIDebugLog&) = default;
};

// Called on the calling task; the client does not wait for what it starts. Empty: no records.
using DebugCallback = std::function<void(const OpenAIDebugLog&)>;

} // namespace aurelin
