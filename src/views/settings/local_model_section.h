#pragma once

#include "views/design/label_colors.h"
#include "views/settings/settings_sheet_state.h"

#include <QObject>
#include <QString>

#include <optional>

class QPushButton;

namespace aurelin {

class FormLabel;
class SegmentedPicker;
class SettingsForm;
class SettingsView;

// What the local console's status row shows.
namespace ConsoleRules {
using DisplayStatus = SettingsSheetState::CorvaneHubDisplayStatus;

enum class Tone { primary, secondary, orange };

struct StatusLines {
    QString first;
    Tone tone = Tone::primary;
    // The active speech-recognition model, once the console answered.
    std::optional<QString> modelLine;
    QString modelTooltip;
    friend bool operator==(const StatusLines&, const StatusLines&) = default;
};

[[nodiscard]] StatusLines statusLines(const DisplayStatus& status);
[[nodiscard]] QColor colour(Tone tone, const LabelColors& labels);
// One request at a time.
[[nodiscard]] bool refreshEnabled(const DisplayStatus& status);
// Only a console that answered is opened.
[[nodiscard]] bool openEnabled(const DisplayStatus& status);
} // namespace ConsoleRules

// Section "本地模型": when file transcription falls back to the local server, the console's
// status with its refresh and open buttons, where models are managed and the console's
// address. Nothing here polls; the status changes when the sheet opens and on "刷新".
class LocalModelRows : public QObject {
    Q_OBJECT

public:
    explicit LocalModelRows(SettingsForm& form);

    [[nodiscard]] SegmentedPicker& policyPicker() const { return *policy_; }
    [[nodiscard]] FormLabel& statusLine() const { return *status_; }
    // Elided in its middle when too long; the whole text is its tooltip's.
    [[nodiscard]] FormLabel& modelLine() const;
    [[nodiscard]] QString modelLineText() const { return modelText_; }
    [[nodiscard]] QPushButton& refreshButton() const { return *refresh_; }
    [[nodiscard]] QPushButton& openButton() const { return *open_; }
    [[nodiscard]] FormLabel& addressLine() const { return *address_; }

    void refresh();

private:
    class ModelLine;

    SettingsView& view_;
    SegmentedPicker* policy_ = nullptr;
    FormLabel* status_ = nullptr;
    ModelLine* model_ = nullptr;
    QString modelText_;
    QPushButton* refresh_ = nullptr;
    QPushButton* open_ = nullptr;
    FormLabel* address_ = nullptr;
};

} // namespace aurelin
