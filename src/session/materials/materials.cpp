/*
 * Keeps a view model's library of notes: loads it from disk, edits it in memory, and fills notes
 * with text read from files or Lark documents. Each edit runs through the view model's
 * editLibrary, after which saveLibrary posts a copy of the whole library to the file writer. The
 * coroutines copy what they need before waiting, then check through a QPointer that the view model
 * still exists before they touch a note. loadLibrary settles whether later edits reach the disk,
 * since an unreadable file turns saving off.
 */
#include "session/materials/materials.h"

#include "base/completion.h"
#include "base/file_error.h"
#include "records/prompter_library.h"
#include "session/core/file_writes.h"
#include "session/core/translator_view_model.h"
#include "session/core/view_model_helpers.h"
#include "session/library/recordings_library.h"
#include "platform/system_material_readers.h"
#include "platform/worker_thread_task.h"
#include "transcript/preview_transcript.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QScopeGuard>

#include <algorithm>
#include <utility>

namespace aurelin {

namespace {

// Names the threads that read material files.
const QString readingThread = QStringLiteral("Velmora.Materials");

// A free function with by-value parameters, so the coroutine never depends on a Materials object
// that may be gone when it resumes. The worker's lambda holds its own reference to the import,
// which keeps the readers alive until the read ends.
QCoro::Task<QString> readOnWorker(std::shared_ptr<const MaterialImport> import, QString path)
{
    QCoro::Task<QString> reading = runOnWorkerThread<QString>(
        readingThread, [import, path](const CancelToken& token) { return import->text(path, token); });
    QString text = co_await std::move(reading);
    co_return text;
}

// Fills each gap separately: an environment that supplies only documents keeps them and takes just
// tools from the system.
MaterialReaders readersOf(const ViewModelEnvironment& environment)
{
    MaterialReaders readers = environment.materialReaders;
    if (!readers.documents || !readers.tools) {
        const MaterialReaders system = systemMaterialReaders();
        if (!readers.documents) {
            readers.documents = system.documents;
        }
        if (!readers.tools) {
            readers.tools = system.tools;
        }
    }
    return readers;
}

} // namespace

// Reads the view model's environment straight away, so that must be set up before this object is
// built. Later changes to the environment's readers don't reach import_.
Materials::Materials(TranslatorViewModel& viewModel)
    : vm_(viewModel), import_(std::make_shared<const MaterialImport>(readersOf(viewModel.environment())))
{
}

Materials::~Materials() = default;

void Materials::loadLibrary()
{
    if (PreviewTranscript::isEnabled()) {
        return;
    }
    PrompterLibrary::Loaded loaded = PrompterLibrary::load(vm_.supportDirectory(), vm_.clock().now());
    switch (loaded.state) {
    case PrompterLibrary::FileState::loaded:
        vm_.setLibrary(std::move(loaded.library));
        // writeLibrary copies the library out of the view model, so setLibrary has to come first.
        if (loaded.migrated) {
            writeLibrary();
        }
        return;
    // A missing file is no error: the library starts empty and nothing is written until the first
    // change.
    case PrompterLibrary::FileState::missing:
        vm_.setLibrary(PrompterLibrary::empty());
        return;
    case PrompterLibrary::FileState::unreadable:
        vm_.setLastError(QStringLiteral("助答资料读不出来，已停止写入以免覆盖。原文件仍在 ") + displayedSupportFolder()
                         + QStringLiteral(" 里。"));
        vm_.addDebug(DebugEvent::Level::error, DebugEvent::Category::app, QStringLiteral("助答资料解码失败"), {},
                     QStringLiteral("prompter_decode_failed"));
        // From here on saveLibrary returns early, so edits stay in memory and the empty library
        // set below can't replace the file on disk.
        vm_.setLibraryIsUnreadable(true);
        vm_.setLibrary(PrompterLibrary::empty());
        return;
    }
}

void Materials::saveLibrary()
{
    // An unreadable file stays exactly as it was, for the user to rescue.
    if (PreviewTranscript::isEnabled() || vm_.libraryIsUnreadable()) {
        return;
    }
    vm_.recordingsLibrary().ensureLibraryDirectories();
    writeLibrary();
}

void Materials::writeLibrary()
{
    const QString support = vm_.supportDirectory();
    FileWrites& writes = vm_.fileWrites();
    // The job captures copies of the library and the folder, so edits made after this call don't
    // alter what it writes. It only passes the view model's pointer on; the pointer is
    // dereferenced in the reported callback.
    writes.post(
        [&writes, viewModel = &vm_, library = vm_.library(), support] {
            if (auto failure = library.save(support)) {
                writes.report([viewModel, words = std::move(*failure)] { viewModel->materials().reportWriteFailure(words); });
            }
        },
        QDir(support).filePath(PrompterLibrary::fileName.toString()));
}

QCoro::Task<QString> Materials::readFile(QString path) const
{
    return readOnWorker(import_, std::move(path));
}

QCoro::Task<Materials::ImportedFiles> Materials::importMaterialFiles(QStringList paths)
{
    // The view model may go while a file is read; nothing of it is touched then.
    const QPointer<TranslatorViewModel> viewModel(&vm_);
    // Copied into the coroutine's frame because import_ can't be reached once the view model, and
    // this object with it, is gone.
    const std::shared_ptr<const MaterialImport> import = import_;
    // Imports take turns, so that their notes come in the order they were asked for.
    const std::shared_ptr<Completion> previous = std::exchange(lastImport_, std::make_shared<Completion>());
    // Runs on every way out, including the early return and an exception. Without it, the next
    // import would wait forever on this one's Completion.
    const auto endTurn = qScopeGuard([done = lastImport_] { done->succeed(); });
    ImportedFiles result;
    // Null only for the first import. With three calls A, B and C, B waits for A's Completion and
    // C for B's.
    if (previous) {
        co_await *previous;
    }
    for (const QString& path : paths) {
        std::optional<QString> text;
        try {
            QCoro::Task<QString> reading = readOnWorker(import, path);
            QString read = co_await std::move(reading);
            text = std::move(read);
        } catch (const std::exception& error) {
            result.failures.append(ViewModelHelpers::describe(error));
        }
        if (!viewModel) {
            co_return result;
        }
        // Tests for a failed read, not for empty text: a file that yields an empty string still
        // becomes a note.
        if (!text) {
            continue;
        }
        // completeBaseName drops only the last suffix, so "talk.v2.pdf" is titled "talk.v2".
        MaterialNote note =
            viewModel->materials().addNote(QFileInfo(path).completeBaseName(), *text, MaterialSource::file(path));
        if (!result.first) {
            result.first = std::move(note);
        }
    }
    co_return result;
}

MaterialNote Materials::addNote(const QString& title, const QString& text, const MaterialSource& source)
{
    const Date now = vm_.clock().now();
    MaterialNote note;
    note.id = QUuid::createUuid();
    note.title = title;
    note.text = text;
    note.source = source;
    // A note added without text keeps syncedAt unset.
    if (!text.isEmpty()) {
        note.syncedAt = now;
    }
    note.updatedAt = now;
    vm_.editLibrary([&](PrompterLibrary& library) {
        library.notes.push_back(note);
        library.setNote(note.id, true);
    });
    saveLibrary();
    return note;
}

QCoro::Task<> Materials::refreshNote(QUuid id)
{
    const auto& notes = vm_.library().notes;
    const auto found = std::find_if(notes.begin(), notes.end(), [&](const MaterialNote& note) { return note.id == id; });
    if (found == notes.end() || found->source.sourceCase() == MaterialSource::Case::manual
        || vm_.refreshingNoteIDs().contains(id)) {
        co_return;
    }
    // Copied because the library may be edited during the wait, which can leave found dangling.
    const MaterialSource source = found->source;
    vm_.editRefreshingNoteIDs([&](QSet<QUuid>& ids) { ids.insert(id); });

    // The read outlives neither the readers (it holds them) nor a check of the view model.
    const QPointer<TranslatorViewModel> viewModel(&vm_);
    std::optional<QString> text;
    QString failure;
    try {
        if (source.sourceCase() == MaterialSource::Case::file) {
            QCoro::Task<QString> reading = readFile(source.path());
            QString read = co_await std::move(reading);
            text = std::move(read);
        } else {
            QCoro::Task<QString> fetching = import_->textOfLarkDocument(source.url());
            QString fetched = co_await std::move(fetching);
            text = std::move(fetched);
        }
    } catch (const std::exception& error) {
        failure = ViewModelHelpers::describe(error);
    }
    if (!viewModel) {
        co_return;
    }
    viewModel->materials().finishRefresh(id, text, failure);
}

// Clearing the id comes last and happens for both outcomes, even if the note was deleted
// meanwhile; an id left in the set would make refreshNote turn away every later request for it.
void Materials::finishRefresh(const QUuid& id, const std::optional<QString>& text, const QString& failure)
{
    if (text) {
        const Date now = vm_.clock().now();
        apply(id, [&](MaterialNote& note) {
            note.text = *text;
            note.syncedAt = now;
            note.syncError.reset();
        });
    } else {
        // A failed refresh keeps the old text and syncedAt and sets only syncError, though apply
        // still moves updatedAt.
        apply(id, [&](MaterialNote& note) { note.syncError = failure; });
    }
    vm_.editRefreshingNoteIDs([&](QSet<QUuid>& ids) { ids.remove(id); });
}

void Materials::apply(const QUuid& id, const std::function<void(MaterialNote&)>& change)
{
    const auto& notes = vm_.library().notes;
    const auto found = std::find_if(notes.begin(), notes.end(), [&](const MaterialNote& note) { return note.id == id; });
    if (found == notes.end()) {
        return; // removed while its document was being fetched
    }
    // found gives read-only access, so its position is used to reach the same note inside the
    // edit. This holds because nothing changes the list in between.
    const auto index = std::distance(notes.begin(), found);
    const Date now = vm_.clock().now();
    vm_.editLibrary([&](PrompterLibrary& library) {
        MaterialNote& note = library.notes[std::size_t(index)];
        change(note);
        note.updatedAt = now;
    });
    saveLibrary();
}

void Materials::deleteNote(const QUuid& id)
{
    vm_.editLibrary([&](PrompterLibrary& library) {
        std::erase_if(library.notes, [&](const MaterialNote& note) { return note.id == id; });
        // Dropped in the same edit as the note, so enabledNoteIDs keeps no id of a deleted note. A
        // refresh still under way then finds nothing to change in apply.
        std::erase(library.enabledNoteIDs, id);
    });
    saveLibrary();
}

void Materials::setNote(const QUuid& id, bool used)
{
    vm_.editLibrary([&](PrompterLibrary& library) { library.setNote(id, used); });
    saveLibrary();
}

void Materials::reportWriteFailure(const QString& systemMessage)
{
    const QString path = QDir(vm_.supportDirectory()).filePath(PrompterLibrary::fileName.toString());
    const QString reason = FileError::unwritable(path, systemMessage).errorDescription();
    vm_.setLastError(QStringLiteral("讲稿保存失败：") + reason);
    vm_.addDebug(DebugEvent::Level::error, DebugEvent::Category::app, QStringLiteral("讲稿保存失败"),
                 reason + u'\n' + systemMessage, QStringLiteral("prompter_write_failed"));
}

QString Materials::displayedSupportFolder() const
{
    const QString folder = QDir::cleanPath(vm_.supportDirectory());
    const QString home = QDir::cleanPath(QDir::homePath());
    if (folder == home) {
        return QStringLiteral("~");
    }
    // The added slash stops a sibling from matching: with home "/home/user", "/home/user2/data"
    // stays whole while "/home/user/data" becomes "~/data".
    if (home != QStringLiteral("/") && folder.startsWith(home + u'/')) {
        return QStringLiteral("~") + folder.mid(home.size());
    }
    return folder;
}

} // namespace aurelin
