#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <cstdint>

namespace aurelin {

// Where a reference note's text comes from: older typed-in data, a local file by its absolute
// path, or a Lark document by the link the user pasted.
class MaterialSource {
public:
    enum class Case : std::uint8_t { manual, file, lark };

    [[nodiscard]] static MaterialSource manual() { return MaterialSource(Case::manual, {}); }
    [[nodiscard]] static MaterialSource file(QString path) { return MaterialSource(Case::file, std::move(path)); }
    [[nodiscard]] static MaterialSource lark(QString url) { return MaterialSource(Case::lark, std::move(url)); }

    [[nodiscard]] Case sourceCase() const { return case_; }
    // The file's path; empty for the other cases.
    [[nodiscard]] QString path() const { return case_ == Case::file ? value_ : QString(); }
    // The document's link; empty for the other cases.
    [[nodiscard]] QString url() const { return case_ == Case::lark ? value_ : QString(); }

    // {"manual":{}}, {"file":{"path":...}}, {"lark":{"url":...}}. Reading throws JsonError when
    // not exactly one case is named or the case lacks its string.
    [[nodiscard]] QJsonObject toJson() const;
    [[nodiscard]] static MaterialSource fromJson(const QJsonValue& value);

    friend bool operator==(const MaterialSource& a, const MaterialSource& b);

private:
    MaterialSource(Case sourceCase, QString value) : case_(sourceCase), value_(std::move(value)) {}

    Case case_;
    QString value_;
};

} // namespace aurelin
