#pragma once

#include "records/coach_practice_history.h"
#include "records/coach_setup.h"

#include <QWidget>

#include <functional>
#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QScrollArea;

namespace aurelin {

class ClampedText;
class EditorBox;
class LinkButton;
class PracticeMenuButton;
class SegmentedPicker;
class ToggleSwitch;
class TranslatorViewModel;

// The coach mode's side panel: what to practise (topic and material), how much the teacher
// explains, scene and register, voice and readings. Every control writes the view model's coach
// setup at once and keeps no copy of it; the panel never saves (the setup is stored when a
// practice starts and when the application quits).
class CoachPanel : public QWidget {
    Q_OBJECT

public:
    explicit CoachPanel(TranslatorViewModel& viewModel, QWidget* parent = nullptr);

    [[nodiscard]] bool editingTopic() const { return editingTopic_; }
    [[nodiscard]] bool editingMaterial() const { return editingMaterial_; }

    [[nodiscard]] QLabel& title() const { return *title_; }
    [[nodiscard]] QLabel& status() const { return *status_; }
    [[nodiscard]] PracticeMenuButton& topicButton() const { return *topicButton_; }
    [[nodiscard]] QMenu& topicMenu() const { return *topicMenu_; }
    [[nodiscard]] QLineEdit& topicField() const { return *topicField_; }
    [[nodiscard]] PracticeMenuButton& materialButton() const { return *materialButton_; }
    [[nodiscard]] QMenu& materialMenu() const { return *materialMenu_; }
    [[nodiscard]] QPlainTextEdit& materialEditor() const { return *materialEditor_; }
    [[nodiscard]] EditorBox& materialEditorBox() const { return *editorBox_; }
    [[nodiscard]] LinkButton& collapseButton() const { return *collapse_; }
    [[nodiscard]] ClampedText& materialPreview() const { return *preview_; }
    [[nodiscard]] LinkButton& expandButton() const { return *expand_; }
    [[nodiscard]] QLabel& lengthLine() const { return *lengthLine_; }
    [[nodiscard]] QComboBox& depthPicker() const { return *depth_; }
    [[nodiscard]] QLabel& depthNote() const { return *depthNote_; }
    [[nodiscard]] SegmentedPicker& scenePicker() const { return *scene_; }
    [[nodiscard]] SegmentedPicker& registerPicker() const { return *register_; }
    [[nodiscard]] ToggleSwitch& speaksAloudSwitch() const { return *speaksAloud_; }
    [[nodiscard]] ToggleSwitch& readingsSwitch() const { return *readings_; }
    [[nodiscard]] QScrollArea& scrollArea() const { return *scroll_; }

private:
    QWidget* buildHeader();
    QWidget* buildTopic();
    QWidget* buildMaterial();
    QWidget* buildDepth();
    QWidget* buildManner();
    QWidget* buildVoice();
    // A titled block: the title, the help line under it when given, then the controls.
    static QWidget* block(const QString& title, const std::optional<QString>& help, QWidget* content);

    // Writes the coach setup as edit leaves it; an equal setup is not announced.
    void editCoach(const std::function<void(CoachSetup&)>& edit);
    void setEditingTopic(bool editing);
    void setEditingMaterial(bool editing);
    void rebuildMenus();
    void refresh();

    TranslatorViewModel& viewModel_;
    bool editingTopic_ = false;
    bool editingMaterial_ = false;
    bool wasSessionActive_ = false;
    std::optional<CoachPracticeHistory> menusBuiltFor_;
    // What the editor was last given or last wrote; the model's echo of it changes nothing.
    QString editorMaterial_;

    QLabel* title_ = nullptr;
    QLabel* status_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    PracticeMenuButton* topicButton_ = nullptr;
    QMenu* topicMenu_ = nullptr;
    QLineEdit* topicField_ = nullptr;
    PracticeMenuButton* materialButton_ = nullptr;
    QMenu* materialMenu_ = nullptr;
    QPlainTextEdit* materialEditor_ = nullptr;
    EditorBox* editorBox_ = nullptr;
    LinkButton* collapse_ = nullptr;
    ClampedText* preview_ = nullptr;
    LinkButton* expand_ = nullptr;
    QLabel* lengthLine_ = nullptr;
    QComboBox* depth_ = nullptr;
    QLabel* depthNote_ = nullptr;
    SegmentedPicker* scene_ = nullptr;
    SegmentedPicker* register_ = nullptr;
    ToggleSwitch* speaksAloud_ = nullptr;
    ToggleSwitch* readings_ = nullptr;
};

} // namespace aurelin
