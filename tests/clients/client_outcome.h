#pragma once

#include "base/app_error.h"
#include "clients/openai_debug_log.h"
#include "clients/transport_error.h"
#include "records/translator_error.h"

#include <QCoroTask>

#include <optional>
#include <vector>

namespace aurelin::testing {

// How one client call ended: a value, or the one error it threw.
template <class T>
struct Outcome {
    std::optional<T> value;
    std::optional<TranslatorError> translatorError;
    std::optional<QString> decodingError;
    std::optional<TransportError> transportError;

    [[nodiscard]] bool failed() const { return !value; }
};

// Awaits task and keeps its result or error, so that a test can waitFor() it.
template <class T>
QCoro::Task<Outcome<T>> attempt(QCoro::Task<T> task)
{
    Outcome<T> outcome;
    try {
        outcome.value = co_await std::move(task);
    } catch (const TranslatorError& error) {
        outcome.translatorError = error;
    } catch (const JsonError& error) {
        outcome.decodingError = error.errorDescription();
    } catch (const TransportError& error) {
        outcome.transportError = error;
    }
    co_return outcome;
}

// Collects the debug records a client hands to its callback.
struct DebugRecords {
    std::vector<OpenAIDebugLog> records;

    [[nodiscard]] DebugCallback callback()
    {
        return [this](const OpenAIDebugLog& record) { records.push_back(record); };
    }
};

} // namespace aurelin::testing
