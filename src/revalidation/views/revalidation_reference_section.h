#pragma once

#include <QWidget>

class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace aurelin {

class HistoryRevalidationController;

// The editor of the user's reference answer: the correct source text, a reference translation
// and notes, edited in the controller's memory at every keystroke and written only by the save
// button (or the next verdict).
class RevalidationReferenceSection : public QWidget {
    Q_OBJECT

public:
    explicit RevalidationReferenceSection(HistoryRevalidationController& model, QWidget* parent = nullptr);

    [[nodiscard]] QPlainTextEdit& sourceEditor() const { return *source_; }
    [[nodiscard]] QPlainTextEdit& translationEditor() const { return *translation_; }
    [[nodiscard]] QLineEdit& notesField() const { return *notes_; }
    [[nodiscard]] QPushButton& saveButton() const { return *save_; }

private:
    // Shows the controller's reference; an editor whose text already matches is left alone,
    // cursor and all.
    void refresh();

    HistoryRevalidationController& model_;
    QPlainTextEdit* source_ = nullptr;
    QPlainTextEdit* translation_ = nullptr;
    QLineEdit* notes_ = nullptr;
    QPushButton* save_ = nullptr;
    bool applying_ = false; // the editors are being set from the controller
};

} // namespace aurelin
