#pragma once

#include "clients/wiring/model_wiring.h"
#include "records/input_diagnostics_report.h"
#include "records/prompter_library.h"

#include <QLabel>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QPushButton;
class QVBoxLayout;

namespace aurelin {

class InputDiagnosticsBadge;

// A label whose text colour is computed from the widget's skin and appearance, again whenever
// they change.
class PaletteLabel : public QLabel {
    Q_OBJECT

public:
    using Colour = std::function<QColor(const QWidget*)>;

    PaletteLabel(const QString& text, const QFont& font, Colour colour, bool wraps, QWidget* parent = nullptr);

    void setColour(Colour colour);

protected:
    void changeEvent(QEvent* event) override;

private:
    void applyColour();

    Colour colour_;
    bool applying_ = false;
};

// The label levels as PaletteLabel colours.
[[nodiscard]] QColor primaryText(const QWidget* widget);
[[nodiscard]] QColor secondaryText(const QWidget* widget);
[[nodiscard]] QColor tertiaryText(const QWidget* widget);

// What one check row at the top of the assist pre-start sheet says and how it looks.
struct CheckRow {
    enum class Tone { warning, positive, secondary }; // the symbol's colour
    enum class Fill { warning, neutral };             // `warning` at 12 %, `fill` at 50 %
    enum class Action { none, manage, addMaterial };  // the trailing button

    QString symbol;
    Tone tone = Tone::warning;
    Fill fill = Fill::warning;
    QString headline;
    QStringList lines;
    Action action = Action::none;

    friend bool operator==(const CheckRow&, const CheckRow&) = default;
};

namespace preflight {

// Whether reference material is in use: the library's background is not blank, which holds
// exactly when a note is in use, even one whose text is empty. The one gate on the start.
[[nodiscard]] bool materialReady(const PrompterLibrary& library);

// The model row from the wiring rows in job order: those with a problem, or none at all.
[[nodiscard]] std::optional<CheckRow> modelCheck(const std::vector<ModelWiring::Row>& rows);
[[nodiscard]] CheckRow materialCheck(const PrompterLibrary& library);
// Only for a blank glossary.
[[nodiscard]] std::optional<CheckRow> glossaryCheck(const QString& glossary);

// The input-check button of the online notes.
[[nodiscard]] QString inputCheckTitle(InputDiagnosticsReport::Status status);
[[nodiscard]] bool inputCheckEnabled(InputDiagnosticsReport::Status status);
// The badge shows once a check has begun; the details under it only when there are any.
[[nodiscard]] bool showsBadge(const InputDiagnosticsReport& report);
[[nodiscard]] bool showsDetails(const InputDiagnosticsReport& report);

} // namespace preflight

// One check row: the symbol, the headline over its body lines, and in the material row a
// trailing button, on a rounded rectangle tinted by the row.
class CheckRowView : public QWidget {
    Q_OBJECT

public:
    explicit CheckRowView(std::function<void()> onAction, QWidget* parent = nullptr);

    void setRow(const CheckRow& row);
    [[nodiscard]] const CheckRow& row() const { return row_; }

    [[nodiscard]] QLabel& headlineLabel() const { return *headline_; }
    [[nodiscard]] std::vector<QLabel*> bodyLabels() const { return body_; }
    // Hidden unless the row has an action.
    [[nodiscard]] QPushButton& button() const { return *button_; }

    static constexpr int inset = 14;
    static constexpr double cornerRadius = 10;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void restyle();

    CheckRow row_;
    QLabel* symbol_ = nullptr;
    QLabel* headline_ = nullptr;
    QVBoxLayout* column_ = nullptr;
    std::vector<QLabel*> body_;
    QPushButton* button_ = nullptr;
    std::function<void()> onAction_;
    bool restyling_ = false;
};

// The notes for an online conversation: wear headphones, try it once beforehand, and the input
// check with its badge and details.
class OnlineNotes : public QWidget {
    Q_OBJECT

public:
    OnlineNotes(std::function<void()> runCheck, std::function<void()> openSoundSettings, QWidget* parent = nullptr);

    void setReport(const InputDiagnosticsReport& report);
    // The line saying which settings program to install; hidden without one.
    void setSoundSettingsNotice(const std::optional<QString>& notice);

    [[nodiscard]] QPushButton& checkButton() const { return *check_; }
    [[nodiscard]] QPushButton& soundSettingsButton() const { return *settings_; }
    [[nodiscard]] InputDiagnosticsBadge& badge() const { return *badge_; }
    [[nodiscard]] QLabel& detailsLabel() const { return *details_; }
    [[nodiscard]] QLabel& soundSettingsNoticeLabel() const { return *soundSettingsNotice_; }
    [[nodiscard]] std::vector<QLabel*> noteLabels() const { return notes_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void restyle();

    std::vector<QLabel*> notes_;
    std::vector<std::pair<QLabel*, QString>> noteSymbols_;
    QPushButton* check_ = nullptr;
    QPushButton* settings_ = nullptr;
    InputDiagnosticsBadge* badge_ = nullptr;
    QLabel* details_ = nullptr;
    QLabel* soundSettingsNotice_ = nullptr;
    bool restyling_ = false;
};

} // namespace aurelin
