#pragma once

#include "records/material_note.h"
#include "views/materials/import_guide.h"
#include "views/materials/material_reader.h"

#include <QCoroTask>
#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

class QScrollArea;

namespace aurelin {

class FilePicker;
class MaterialsSection;
class OutlineSection;
class TranslatorViewModel;
class UrlOpener;

// The side panel beside the work column: in assist mode the materials in use, then the session
// outline, in one scrolling column. It hosts the reader, the import guide and the import-failure
// alert as window-modal dialogs. Everything of its own is view state: a panel built anew starts
// with no highlight, no reader and nothing pending. Main thread only.
class PrompterPanel : public QWidget {
    Q_OBJECT

public:
    using CopyAction = std::function<void()>;

    // textScale is kept; the panel's sizes are fixed and do not follow it.
    PrompterPanel(TranslatorViewModel& viewModel, double textScale, CopyAction copySummary, FilePicker& filePicker,
                  UrlOpener& urlOpener, QWidget* parent = nullptr);
    ~PrompterPanel() override;

    [[nodiscard]] double textScale() const { return textScale_; }

    // The view state.
    [[nodiscard]] const QSet<QString>& knownLeaves() const;
    [[nodiscard]] const std::optional<MaterialNote>& readingNote() const { return readingNote_; }
    [[nodiscard]] bool dropTargeted() const;
    [[nodiscard]] const std::optional<QString>& importError() const { return importError_; }
    [[nodiscard]] bool showImportGuide() const { return showImportGuide_; }
    [[nodiscard]] const std::optional<MaterialNote>& pendingReading() const { return pendingReading_; }

    // Opens the reader on note, or switches the open reader to it; nothing closes it.
    void setReadingNote(std::optional<MaterialNote> note);
    void setShowImportGuide(bool show);

    // The panel's imports; the files are read away from the main thread. importFiles opens the
    // reader on the first new note once it is added; importFilesReturningFirst keeps it for when
    // the guide has closed and answers whether there is one. Both show the files that could not
    // be read in the alert.
    void importFiles(const QStringList& paths);
    [[nodiscard]] QCoro::Task<bool> importFilesReturningFirst(QStringList paths);

    [[nodiscard]] QScrollArea& scrollArea() const { return *scroll_; }
    [[nodiscard]] MaterialsSection& materialsSection() const { return *materials_; }
    [[nodiscard]] OutlineSection& outlineSection() const { return *outline_; }
    // The open presentations; null when closed.
    [[nodiscard]] QDialog* readerDialog() const { return readerDialog_.data(); }
    [[nodiscard]] MaterialReader* reader() const { return reader_.data(); }
    [[nodiscard]] QDialog* guideDialog() const { return guideDialog_.data(); }
    [[nodiscard]] ImportGuide* guide() const { return guide_.data(); }
    [[nodiscard]] QMessageBox* alert() const { return alert_.data(); }

private:
    void setImportError(std::optional<QString> error);
    void modeChanged();
    void guideClosed();

    TranslatorViewModel& viewModel_;
    double textScale_;
    CopyAction copySummary_;
    FilePicker& filePicker_;
    UrlOpener& urlOpener_;

    std::optional<MaterialNote> readingNote_;
    std::optional<QString> importError_;
    bool showImportGuide_ = false;
    std::optional<MaterialNote> pendingReading_;

    QScrollArea* scroll_ = nullptr;
    MaterialsSection* materials_ = nullptr;
    OutlineSection* outline_ = nullptr;
    QPointer<QDialog> readerDialog_;
    QPointer<MaterialReader> reader_;
    QPointer<QDialog> guideDialog_;
    QPointer<ImportGuide> guide_;
    QPointer<QMessageBox> alert_;
};

} // namespace aurelin
