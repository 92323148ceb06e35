#pragma once

#include "base/app_error.h"

#include <QString>

namespace aurelin {

// The errors of the local transcription server's client.
class LocalTranscriptionError : public AppError {
public:
    enum class Case { httpStatus, audioTooLarge, invalidResponse, untrustedServer };

    [[nodiscard]] static LocalTranscriptionError httpStatus(int status) { return {Case::httpStatus, status}; }
    [[nodiscard]] static LocalTranscriptionError audioTooLarge() { return {Case::audioTooLarge, 0}; }
    [[nodiscard]] static LocalTranscriptionError invalidResponse() { return {Case::invalidResponse, 0}; }
    // The port's listener belongs to another user, or its owner could not be found out.
    [[nodiscard]] static LocalTranscriptionError untrustedServer(int port) { return {Case::untrustedServer, port}; }

    [[nodiscard]] Case errorCase() const { return case_; }
    // The status of httpStatus, the port of untrustedServer; 0 for the others.
    [[nodiscard]] int value() const { return value_; }
    [[nodiscard]] QString errorDescription() const override;

    friend bool operator==(const LocalTranscriptionError& a, const LocalTranscriptionError& b)
    {
        return a.case_ == b.case_ && a.value_ == b.value_;
    }

private:
    LocalTranscriptionError(Case errorCase, int value) : case_(errorCase), value_(value) {}

    Case case_;
    int value_;
};

} // namespace aurelin
