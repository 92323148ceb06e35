#pragma once

#include "base/date.h"

#include <QJsonObject>
#include <QString>
#include <QStringView>
#include <QUuid>

namespace aurelin {

// One coach card: what recognition heard the learner say in a turn, and the teacher's answer
// (with inline readings once they have been added).
struct CoachReview {
    QUuid id; // also keys the card's teacher voice and replay timing
    QString heard;
    QString answer;
    Date createdAt;

    // The teacher's answer out of the model's reply text. Throws TranslatorError::apiError;
    // never returns an empty answer.
    [[nodiscard]] static QString parse(QStringView reply);

    // Reading is lenient key by key (`now` for a missing createdAt); only a value that is no
    // object throws JsonError.
    [[nodiscard]] QJsonObject toJson() const;
    [[nodiscard]] static CoachReview fromJson(const QJsonValue& value, Date now);

    friend bool operator==(const CoachReview& a, const CoachReview& b);
};

} // namespace aurelin
