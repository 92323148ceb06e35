#pragma once

#include "records/material_import.h"
#include "records/material_note.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

namespace aurelin {

class Completion;
class TranslatorViewModel;

// Reference materials of a view model: the library of notes that answers draw on, stored whole
// as "prompter.json" in the support folder. Its state lives in the view model's fields
// (`library`, `libraryIsUnreadable`, `refreshingNoteIDs`). Every change is handed to the
// writer at once. Main thread only.
class Materials {
public:
    // What an import of files gave: the first note it added, and one message per file that
    // could not be read, in the order of the files.
    struct ImportedFiles {
        std::optional<MaterialNote> first;
        QStringList failures;
    };

    explicit Materials(TranslatorViewModel& viewModel);
    ~Materials();
    Materials(const Materials&) = delete;
    Materials& operator=(const Materials&) = delete;

    // Reads the library once at start, migrating (and writing back) an older one. A file that
    // cannot be read is reported and left alone for the rest of the run; the library starts empty.
    void loadLibrary();
    // Hands the whole library as it is now to the view model's file writer, after the writes
    // handed over before; a failure is reported once it is known, not retried. Nothing in the
    // demo mode or while the file on disk could not be read.
    void saveLibrary();
    // A write of "prompter.json" failed; systemMessage, the file system's words, goes to the log only.
    void reportWriteFailure(const QString& systemMessage);

    // Turns files and Lark documents into text; the views' Lark imports use it too.
    [[nodiscard]] const MaterialImport& materialImport() const { return *import_; }

    // One note per readable file, titled by its name without the last extension, each written
    // as it is added. The files are read one after the other, each on a worker thread; the
    // notes are added here in the order of the paths, after those of an import asked for
    // earlier. Ends early, with what it has, when the view model goes meanwhile.
    [[nodiscard]] QCoro::Task<ImportedFiles> importMaterialFiles(QStringList paths);
    // The text of a material file (MaterialImport::text), read on a worker thread of its own so
    // that a long PDF, a slow `antiword` or a large file never holds up the window.
    [[nodiscard]] QCoro::Task<QString> readFile(QString path) const;
    // Appends a note in use and writes the library; there is no check for duplicates.
    MaterialNote addNote(const QString& title, const QString& text, const MaterialSource& source);
    // Reads the note's file or Lark document again, away from the main thread, and records the
    // text or the failure. One read per note at a time; manual notes and unknown ids are left
    // alone.
    QCoro::Task<> refreshNote(QUuid id);
    // Removes the note and every mark of its use, and writes the library (also for an unknown id).
    void deleteNote(const QUuid& id);
    // Marks the note in use (last) or not, and writes the library.
    void setNote(const QUuid& id, bool used);

private:
    // The change on the first note with the id, its updatedAt moved and the library written;
    // nothing when the note is gone.
    void apply(const QUuid& id, const std::function<void(MaterialNote&)>& change);
    // Records a refresh's outcome (text or failure) and lets the note be read again.
    void finishRefresh(const QUuid& id, const std::optional<QString>& text, const QString& failure);

    // Hands the library as it is to the file writer.
    void writeLibrary();
    // The support folder as the user would type it, the home folder as "~".
    [[nodiscard]] QString displayedSupportFolder() const;

    TranslatorViewModel& vm_;
    // Shared with the worker threads that read files through it.
    std::shared_ptr<const MaterialImport> import_;
    // Settled when the latest import has added its notes; the next one waits for it.
    std::shared_ptr<Completion> lastImport_;
};

} // namespace aurelin
