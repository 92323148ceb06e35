#pragma once

#include <QDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QObject>
#include <QPointer>

namespace aurelin {

class TranslatorViewModel;
class WindowState;

// The window's three questions, each window-modal over it while its state asks: deleting one
// recording (pendingDelete), renaming one (renameTarget, with the text in renameText), and
// deleting every ticked recording (confirmingBatchDelete). Answering either way clears the state.
class WindowAlerts : public QObject {
    Q_OBJECT

public:
    WindowAlerts(TranslatorViewModel& viewModel, WindowState& windowState, QWidget& window);
    ~WindowAlerts() override;

    // The open questions; null while not shown.
    [[nodiscard]] QMessageBox* deleteConfirmation() const { return deleteConfirmation_; }
    [[nodiscard]] QDialog* renameAlert() const { return renameAlert_; }
    [[nodiscard]] QLineEdit* renameField() const { return renameField_; }
    [[nodiscard]] QMessageBox* batchDeleteConfirmation() const { return batchDeleteConfirmation_; }

private:
    void showDeleteConfirmation();
    void showRenameAlert();
    void showBatchDeleteConfirmation();

    TranslatorViewModel& viewModel_;
    WindowState& windowState_;
    QWidget& window_;
    QPointer<QMessageBox> deleteConfirmation_;
    QPointer<QDialog> renameAlert_;
    QPointer<QLineEdit> renameField_;
    QPointer<QMessageBox> batchDeleteConfirmation_;
};

} // namespace aurelin
