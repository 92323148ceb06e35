#pragma once

#include "records/model_choice.h"
#include "records/model_preferences.h"
#include "views/settings/settings_sheet_state.h"

#include <QObject>
#include <QString>
#include <QWidget>

#include <array>
#include <optional>
#include <vector>

class QLineEdit;

namespace aurelin {

class FormLabel;
class LinkButton;
class SegmentedPicker;
class SettingsForm;
class SettingsView;

// What the model table's editor shows.
namespace ModelRules {
using ModelScope = SettingsSheetState::ModelScope;
// What the job's model does, shown under its title.
[[nodiscard]] QString explanation(ModelJob job);
// The jobs a scope lists, in job order: a mode lists only the jobs it runs.
[[nodiscard]] std::vector<ModelJob> jobs(const ModelScope& scope);
// The scope picker's segments: "默认", then the modes in order, " •" after a mode with
// overrides.
[[nodiscard]] QString segmentTitle(const ModelScope& scope, const ModelPreferences& models);
[[nodiscard]] std::vector<ModelScope> scopes();
// What an empty field falls back to: the built-in id in the base table, the default in a mode.
[[nodiscard]] QString placeholder(ModelJob job, const ModelScope& scope, const ModelPreferences& models);
// The reset button shows for a mode with overrides; "把同传交回默认配置".
[[nodiscard]] bool showsReset(const ModelScope& scope, const ModelPreferences& models);
[[nodiscard]] QString resetTitle(AppMode mode);
} // namespace ModelRules

// One job's model in the scope being edited: title, explanation and the id's field.
class ModelField : public QWidget {
    Q_OBJECT

public:
    ModelField(ModelJob job, SettingsView& view, QWidget* parent = nullptr);

    [[nodiscard]] ModelJob job() const { return job_; }
    [[nodiscard]] QLineEdit& field() const { return *field_; }
    [[nodiscard]] FormLabel& title() const { return *title_; }
    [[nodiscard]] FormLabel& explanation() const { return *explanation_; }

    // Shows the settings' entry for the scope; forced, it replaces whatever the field holds,
    // else only an entry that differs from the field's trimmed text.
    void refresh(bool forced);

private:
    void write(const QString& text);

    ModelJob job_;
    SettingsView& view_;
    FormLabel* title_ = nullptr;
    FormLabel* explanation_ = nullptr;
    QLineEdit* field_ = nullptr;
};

// Section "模型": the scope picker, the scope's hint, one field per job of the scope and the
// button that hands a mode back to the default table. Edits write the settings' model table
// at once.
class ModelTableRows : public QObject {
    Q_OBJECT

public:
    explicit ModelTableRows(SettingsForm& form);

    [[nodiscard]] SegmentedPicker& scopePicker() const { return *picker_; }
    [[nodiscard]] FormLabel& hint() const { return *hint_; }
    // The field of a job, shown while the scope lists the job.
    [[nodiscard]] ModelField& field(ModelJob job) const { return *fields_[std::size_t(job)]; }
    // The jobs whose fields show now, in order.
    [[nodiscard]] std::vector<ModelJob> shownJobs() const;
    [[nodiscard]] LinkButton& resetButton() const { return *reset_; }

    void refresh();

private:
    SettingsView& view_;
    SegmentedPicker* picker_ = nullptr;
    FormLabel* hint_ = nullptr;
    std::array<ModelField*, 7> fields_{};
    LinkButton* reset_ = nullptr;
    std::optional<SettingsSheetState::ModelScope> shownScope_;
};

} // namespace aurelin
