#pragma once

#include "base/date.h"
#include "records/answer_kind.h"
#include "records/reply_language.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QUuid>

#include <optional>
#include <vector>

namespace aurelin {

// One reply the user can read out, with its meaning in the language the user reads.
struct SuggestedReply {
    QUuid id;
    QString text;
    QString translation; // may be empty

    // All three keys are written and required (throws JsonError).
    [[nodiscard]] QJsonObject toJson() const;
    [[nodiscard]] static SuggestedReply fromJson(const QJsonValue& value);

    friend bool operator==(const SuggestedReply& a, const SuggestedReply& b);
};

// One reply as the model gave it, before it gets an identity.
struct ParsedReply {
    QString text;
    QString translation;

    friend bool operator==(const ParsedReply& a, const ParsedReply& b);
};

// What the model's answer text holds.
struct ParsedResponseSuggestion {
    QStringList keyPoints;
    std::vector<ParsedReply> replies;
    bool unclear = false;

    friend bool operator==(const ParsedResponseSuggestion& a, const ParsedResponseSuggestion& b);
};

// One answer card of assist mode: key points and replies the user can say, filed by question round.
struct ResponseSuggestion {
    QUuid id;
    QStringList keyPoints;
    std::vector<SuggestedReply> replies;
    Date createdAt;
    qint64 basedOnLineCount = 0; // lines of the conversation the request was built from
    AnswerKind kind = AnswerKind::considered();
    ReplyLanguage::Resolved language = ReplyLanguage::Resolved::japanese;
    qint64 round = 0;
    bool isUnclear = false;
    std::optional<QString> question;
    std::optional<QString> questionTranslation;
    bool questionIsMine = false;        // the line answered was the user's own
    bool questionJudgedUnclear = false; // the judge service found this round's question unclear

    // Reads the model's answer text. Throws TranslatorError::apiError when it holds no
    // readable answer.
    [[nodiscard]] static ParsedResponseSuggestion parse(QStringView text);
    // The JSON object inside free model text (a surrounding code fence removed); never fails,
    // and does not check that what it returns is JSON.
    [[nodiscard]] static QString extractJSONObject(QStringView text);

    // The clipboard text of the whole card.
    [[nodiscard]] QString copyText() const;

    // A missing or null key takes its default (`now` for createdAt); a key of the wrong type,
    // an incomplete reply or a malformed kind throws JsonError.
    [[nodiscard]] QJsonObject toJson() const;
    [[nodiscard]] static ResponseSuggestion fromJson(const QJsonValue& value, Date now);

    friend bool operator==(const ResponseSuggestion& a, const ResponseSuggestion& b);
};

} // namespace aurelin
