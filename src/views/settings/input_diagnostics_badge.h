#pragma once

#include "records/input_diagnostics_report.h"
#include "views/design/label_colors.h"
#include "views/design/palette.h"

#include <QColor>
#include <QString>
#include <QWidget>

class QLabel;

namespace aurelin {

// One line of the last check of the sound inputs: the status symbol and the report's title,
// both in the status colour. It only shows; its font comes from its surroundings.
class InputDiagnosticsBadge : public QWidget {
    Q_OBJECT

public:
    explicit InputDiagnosticsBadge(InputDiagnosticsReport report = {}, QWidget* parent = nullptr);

    void setReport(InputDiagnosticsReport report);
    [[nodiscard]] const InputDiagnosticsReport& report() const { return report_; }

    // What the badge draws for a status.
    [[nodiscard]] static QString symbol(InputDiagnosticsReport::Status status);
    // `unchecked` keeps the secondary label level of the appearance; the others take the skin's.
    [[nodiscard]] static QColor colour(InputDiagnosticsReport::Status status, const Palette& palette,
                                       const LabelColors& labels);

    // The colour the badge draws in now.
    [[nodiscard]] QColor currentColour() const;
    [[nodiscard]] QLabel& symbolLabel() const { return *symbol_; }
    [[nodiscard]] QLabel& titleLabel() const { return *title_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void restyle();

    InputDiagnosticsReport report_;
    QLabel* symbol_ = nullptr;
    QLabel* title_ = nullptr;
    bool restyling_ = false;
};

} // namespace aurelin
