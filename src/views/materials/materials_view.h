#pragma once

#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QScrollArea;
class QStackedLayout;
class QVBoxLayout;
class QWidget;

namespace aurelin {

class EmptyState;
class FilePicker;
class SheetChrome;
class TranslatorViewModel;
class UrlOpener;

// The sheet where the user manages the reference-material library: one row per note with its
// use, health and status, and the imports of a local file or a Lark document. Every change goes
// through the view model's library operations; the sheet keeps only its prompt's link and the
// message of a failed import. Fixed 640 × 620.
class MaterialsView : public QWidget {
    Q_OBJECT

public:
    MaterialsView(TranslatorViewModel& viewModel, FilePicker& filePicker, UrlOpener& urlOpener,
                  std::function<void()> close, QWidget* parent = nullptr);
    ~MaterialsView() override;

    [[nodiscard]] SheetChrome& chrome() const { return *chrome_; }
    // The empty state while the library has no notes, else null.
    [[nodiscard]] EmptyState* emptyState() const;
    // The rows, in the library's order.
    [[nodiscard]] QList<QWidget*> rows() const;
    [[nodiscard]] QWidget& footerButtons() const { return *footerButtons_; }
    [[nodiscard]] QLabel& footerNote() const { return *footerNote_; }

    // The Lark link prompt: opened window-modal, closed by either of its buttons.
    void openLarkPrompt();
    [[nodiscard]] bool askingForLarkURL() const { return larkPrompt_ != nullptr; }
    [[nodiscard]] QDialog* larkPrompt() const { return larkPrompt_; }
    [[nodiscard]] const QString& larkURL() const { return larkURL_; }
    // The prompt's "添加": the trimmed link fetched in a task of its own, its note added when it
    // arrives (also after the sheet has closed).
    void importFromLark();
    // One file from the open panel, read and added.
    void importFromFile();

    // The failure alert shows while a message is set; closing it clears it.
    [[nodiscard]] const std::optional<QString>& importError() const { return importError_; }
    [[nodiscard]] QMessageBox* failureAlert() const { return failureAlert_; }

    static constexpr int sheetWidth = 640;
    static constexpr int sheetHeight = 620;

protected:
    void changeEvent(QEvent* event) override;

private:
    void rebuild();
    void restyle();
    void setImportError(const QString& message);
    [[nodiscard]] QWidget* buildEmptyState();
    [[nodiscard]] QWidget* buildFooter();

    TranslatorViewModel& viewModel_;
    FilePicker& filePicker_;
    UrlOpener& urlOpener_;
    std::function<void()> close_;

    SheetChrome* chrome_ = nullptr;
    QStackedLayout* pages_ = nullptr;
    EmptyState* emptyState_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QWidget* list_ = nullptr;
    QVBoxLayout* listLayout_ = nullptr;
    QWidget* footerButtons_ = nullptr;
    QLabel* footerNote_ = nullptr;

    QString larkURL_;
    std::optional<QString> importError_;
    QPointer<QDialog> larkPrompt_;
    QPointer<QMessageBox> failureAlert_;
};

} // namespace aurelin
