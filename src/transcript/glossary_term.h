#pragma once

#include <QHashFunctions>
#include <QJsonObject>
#include <QString>

#include <optional>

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

    friend bool operator==(const GlossaryTerm& a, const GlossaryTerm& b);
};

size_t qHash(const GlossaryTerm& term, size_t seed = 0);

} // namespace aurelin
