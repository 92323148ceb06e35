#pragma once

#include "clients/client_outcome.h"
#include "base/file_error.h"
#include "clients/gemini/gemini_transcription_client.h"
#include "support/fake_gemini_service.h"
#include "support/qstring_printer.h"
#include "support/wait.h"

#include <QCoroTask>

#include <ostream>
#include <optional>

namespace aurelin::testing {

using RateLimited = GeminiTranscriptionClient::RateLimited;

// A task without a value, as one that gives true.
inline QCoro::Task<bool> completes(QCoro::Task<> task)
{
    co_await std::move(task);
    co_return true;
}

// The task's result once it is done; nothing when it is not done within timeoutMs.
template <class T>
std::optional<T> finish(QCoro::Task<T>& task, int timeoutMs = 30000)
{
    if (!waitUntil([&] { return task.isReady(); }, timeoutMs)) {
        return std::nullopt;
    }
    return QCoro::waitFor(task);
}

// The endpoints of the fake for both sides.
inline ServiceEndpoints geminiEndpoints(const FakeGeminiService& service)
{
    ServiceEndpoints endpoints;
    endpoints.gemini = ServiceEndpoint::fromUrl(service.restUrl());
    endpoints.geminiLive = ServiceEndpoint::fromUrl(service.liveUrl());
    return endpoints;
}

} // namespace aurelin::testing

namespace aurelin {

inline std::ostream& operator<<(std::ostream& out, const OpenAIDebugLog& log)
{
    return out << toRaw(log.level).toStdString() << " | " << log.title.toStdString() << " | "
               << log.details.toStdString() << " | " << log.code.value_or(QStringLiteral("-")).toStdString();
}

inline std::ostream& operator<<(std::ostream& out, const GeminiTranscriptionClient::LiveEvent& event)
{
    out << toRaw(event.kind).toStdString() << "(" << event.text.toStdString() << event.offset.toStdString()
        << event.message.toStdString();
    if (event.timeLeft) {
        out << *event.timeLeft;
    }
    return out << ")";
}

} // namespace aurelin
