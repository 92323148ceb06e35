#pragma once

#include "records/coach_setup.h"

#include <QString>
#include <QStringView>

#include <vector>

namespace aurelin {

// The built-in topics and materials the practice panel offers.
class CoachPracticeOptions {
public:
    CoachPracticeOptions() = delete;

    // Identified by its text.
    struct Topic {
        QString text;
        CoachSetup::Scene scene;

        friend bool operator==(const Topic&, const Topic&) = default;
    };

    // A title line followed by phrase lines; identified by its text.
    struct Material {
        QString title;
        QString text;

        friend bool operator==(const Material&, const Material&) = default;
    };

    [[nodiscard]] static const std::vector<Topic>& topics();
    [[nodiscard]] static const std::vector<Material>& materials();

    // The title of a built-in material, else the first 28 characters of the text's first
    // non-empty line.
    [[nodiscard]] static QString materialTitle(QStringView text);
};

} // namespace aurelin
