#pragma once

#include <QString>

namespace aurelin {

// One yes-or-no question put to the judge service; its answer comes back under `name`.
struct ZorQuestion {
    QString name;
    QString instructions;
    QString trueCriterion;
    QString falseCriterion;

    friend bool operator==(const ZorQuestion&, const ZorQuestion&) = default;
};

} // namespace aurelin
