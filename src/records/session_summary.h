#pragma once

#include "base/date.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>
#include <vector>

namespace aurelin {

// A model-written summary of a conversation: what it is about, the topics with the points
// worth keeping, and what the user is to do or confirm.
struct SessionSummary {
    struct Topic {
        QString title;
        QStringList points;

        friend bool operator==(const Topic& a, const Topic& b);
    };

    QString overview; // may be empty
    std::vector<Topic> topics;
    QStringList actions;
    Date createdAt;
    qint64 basedOnSentenceCount = 0;

    // Reads the summary object out of a model reply that may wrap it in other text; nothing
    // when no object can be read or it holds nothing.
    [[nodiscard]] static std::optional<SessionSummary> parse(QStringView reply, Date createdAt,
                                                             qint64 basedOnSentenceCount);

    [[nodiscard]] bool isEmpty() const;
    // The points of all topics in topic order.
    [[nodiscard]] QStringList points() const;
    // The plain-text form for the clipboard, the Markdown export and the next summary request.
    [[nodiscard]] QString copyText() const;

    // Every key is written and every key is required on reading (throws JsonError).
    [[nodiscard]] QJsonObject toJson() const;
    [[nodiscard]] static SessionSummary fromJson(const QJsonValue& value);

    friend bool operator==(const SessionSummary& a, const SessionSummary& b);
};

} // namespace aurelin
