#pragma once

#include "base/enum_raw.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QMap>
#include <QString>
#include <QUuid>

namespace aurelin {

// The user's judgement of one run; allCases<RevalidationVerdict>() lists them in picker order.
enum class RevalidationVerdict { unreviewed, correct, incorrect };

template <> struct EnumRaw<RevalidationVerdict> {
    static constexpr std::array raw{"unreviewed", "correct", "incorrect"};
};

// The user's reference answer for one recording and a verdict per run. The default value is
// the empty reference.
struct RevalidationReference {
    QString source;      // what was said
    QString translation; // its reference translation
    // Keyed by the run's id as upper-case UUID text (a JSON object in the file).
    QMap<QString, RevalidationVerdict> verdicts;
    QString notes;

    [[nodiscard]] static RevalidationReference empty() { return {}; }

    // unreviewed for a run without an entry.
    [[nodiscard]] RevalidationVerdict verdict(const QUuid& runID) const;

    [[nodiscard]] QJsonObject toJson() const;
    // Strict; throws JsonError.
    [[nodiscard]] static RevalidationReference fromJson(const QJsonValue& value);

    friend bool operator==(const RevalidationReference&, const RevalidationReference&) = default;
};

} // namespace aurelin
