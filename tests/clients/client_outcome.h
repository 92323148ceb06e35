#pragma once

#include "base/app_error.h"
#include "clients/openai_debug_log.h"
#include "clients/transport_error.h"
#include "records/translator_error.h"

#include <QCoroTask>

#include <exception>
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
    // Any other error of the program's own (a client's error type, a file error).
    std::exception_ptr otherError;

    [[nodiscard]] bool failed() const { return !value; }

    // The other error when it is an E.
    template <class E>
    [[nodiscard]] std::optional<E> error() const
    {
        try {
            if (otherError) {
                std::rethrow_exception(otherError);
            }
        } catch (const E& error) {
            return error;
        } catch (...) {
        }
        return std::nullopt;
    }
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
        outcome.decodingError = error.message();
    } catch (const TransportError& error) {
        outcome.transportError = error;
    } catch (const AppError&) {
        outcome.otherError = std::current_exception();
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
