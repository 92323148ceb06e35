#pragma once

#include "records/translator_error.h"

#include <gtest/gtest.h>

#include <QString>

#include <optional>

namespace aurelin::testing {

// The detail of the TranslatorError::apiError that read() throws, or nothing when it returns.
template <class Read>
std::optional<QString> apiErrorDetail(Read read)
{
    try {
        read();
    } catch (const TranslatorError& error) {
        EXPECT_EQ(error.errorCase(), TranslatorError::Case::apiError);
        EXPECT_EQ(error.errorDescription(), QStringLiteral("OpenAI API 错误：") + error.detail());
        return error.detail();
    }
    return std::nullopt;
}

} // namespace aurelin::testing
