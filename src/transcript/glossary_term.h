#pragma once

#include <QHashFunctions>
#include <QJsonObject>
#include <QString>

#include <QStringView>

#include <optional>
#include <vector>

namespace aurelin {

// A term learned from the conversation: its correct form, how recognition tends to write it,
// and its fixed translation.
struct GlossaryTerm {
    QString written;
    std::optional<QString> heard;
    std::optional<QString> translated;

    [[nodiscard]] QJsonObject toJson() const;
    // Requires "written"; a missing or null "heard"/"translated" is absent. Throws JsonError.
    [[nodiscard]] static GlossaryTerm fromJson(const QJsonValue& value);

    // The terms of the glossary pass's model reply (an array of objects with "written",
    // "heard", "translated"); the first of each written form wins. Never fails: anything
    // unreadable gives no terms, a bad single entry is skipped.
    [[nodiscard]] static std::vector<GlossaryTerm> parse(QStringView reply);

    // The term as one line of a prompt or the log: 佐藤（识别常写成：砂糖） → 佐藤. The heard form
    // only when given and different from the written one; the arrow only with a translation.
    [[nodiscard]] QString promptLine() const;

    friend bool operator==(const GlossaryTerm& a, const GlossaryTerm& b);
};

size_t qHash(const GlossaryTerm& term, size_t seed = 0);

} // namespace aurelin
