#pragma once

#include <QJsonObject>
#include <QString>

#include <cstdint>

namespace aurelin {

// What an answer card is: the quick draft, the considered answer, or a follow-up answer that
// carries the follow-up's label (normally a SuggestionExpansion title).
class AnswerKind {
public:
    enum class Case : std::uint8_t { quick, considered, expansion };

    [[nodiscard]] static AnswerKind quick() { return AnswerKind(Case::quick, {}); }
    [[nodiscard]] static AnswerKind considered() { return AnswerKind(Case::considered, {}); }
    [[nodiscard]] static AnswerKind expansion(QString label) { return AnswerKind(Case::expansion, std::move(label)); }

    [[nodiscard]] Case kindCase() const { return case_; }
    // The label shown on the answer: "先接住" for the quick draft, "想好的" for the considered
    // answer, the carried label for a follow-up.
    [[nodiscard]] QString label() const;

    // {"quick":{}}, {"considered":{}}, {"expansion":{"_0":label}}. Reading throws JsonError.
    [[nodiscard]] QJsonObject toJson() const;
    [[nodiscard]] static AnswerKind fromJson(const QJsonValue& value);

    friend bool operator==(const AnswerKind& a, const AnswerKind& b);

private:
    AnswerKind(Case kindCase, QString label) : case_(kindCase), label_(std::move(label)) {}

    Case case_;
    QString label_;
};

} // namespace aurelin
