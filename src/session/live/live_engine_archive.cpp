/*
 * Ties a raw-input archive to the life of a live recording, with the view model holding the
 * current one. An archive is opened in a folder named after the recording's id, then dropped if a
 * resume finds different inputs or the live connection falls back. Dropping sets the error text
 * first, closes the archive, then clears the view model's pointer. Failures to create it or write
 * its metadata are logged as warnings and do not reach the caller.
 */
#include "session/live/live_engine.h"

#include "base/app_error.h"
#include "base/uuid_text.h"
#include "session/core/translator_view_model.h"
#include "session/core/view_model_helpers.h"
#include "session/revalidation/revalidation_input_archive.h"

#include <QDir>
#include <QPointer>

#include <exception>

namespace aurelin {
namespace {

const QString changedDuringPause = QStringLiteral("暂停期间改变了收音设置，使用成品录音复盘。");
const QString changedForFallback = QStringLiteral("实时连接失败后切换了输入流程，使用成品录音复盘。");

// The ordinary recording does not need the archive.
void logArchiveNotSaved(TranslatorViewModel& vm, const QString& details)
{
    vm.addDebug(DebugEvent::Level::warning, DebugEvent::Category::audio,
                QStringLiteral("复盘原始输入未保存，仍保留普通录音"), details);
}

// "input.json" of a new archive is written on a worker thread; a failure stops the archive and
// is logged when it comes.
QCoro::Task<> logArchiveMetadataFailure(QPointer<TranslatorViewModel> viewModel, QCoro::Task<> written)
{
    std::exception_ptr failure;
    try {
        co_await std::move(written);
    } catch (...) {
        failure = std::current_exception();
    }
    // The view model can be destroyed while the write is awaited; the QPointer is then null and
    // the failure goes unlogged.
    if (failure && viewModel) {
        logArchiveNotSaved(*viewModel, ViewModelHelpers::debugDescription(failure));
    }
}

} // namespace

void LiveEngine::createRevalidationInputArchive(const QUuid& recordingID)
{
    if (vm_.isRevalidationWorker()) {
        return;
    }
    // The current time stands only if no entry has this id; otherwise the entry's own creation
    // time replaces it.
    Date startedAt = vm_.clock().now();
    for (const RecordingEntry& entry : vm_.recordings()) {
        if (entry.id == recordingID) {
            startedAt = entry.createdAt;
            break;
        }
    }
    vm_.ensureSupportDirectory();
    const QString folder =
        QDir(vm_.supportDirectory()).filePath(QStringLiteral("revalidations/") + uuidText(recordingID));
    const TranslatorSettings settings = vm_.settings();
    std::shared_ptr<RevalidationInputArchive> archive;
    try {
        archive = RevalidationInputArchive::create(folder, startedAt, settings, &vm_.clock());
    } catch (const std::exception& error) {
        // Returning here leaves the view model's archive pointer as it was.
        logArchiveNotSaved(vm_, debugText(error));
        return;
    }
    vm_.setRevalidationInputArchive(archive);
    (void)logArchiveMetadataFailure(QPointer<TranslatorViewModel>(&vm_), archive->metadataWritten());
}

void LiveEngine::keepRevalidationInputArchiveOnResume()
{
    const std::shared_ptr<RevalidationInputArchive> archive = vm_.revalidationInputArchive();
    if (!archive) {
        return;
    }
    const RevalidationConfiguration& recorded = archive->metadata().configuration;
    const TranslatorSettings& settings = vm_.settings();
    // Only these two settings decide: an archive begun with separate channels on is dropped if
    // they are now off, while other changed settings keep it.
    if (recorded.captureMode == toRaw(settings.captureMode) && recorded.separateChannels == settings.separateChannels) {
        return;
    }
    // Frames of other inputs would not replay as one session.
    archive->setError(changedDuringPause);
    (void)archive->close();
    vm_.setRevalidationInputArchive(nullptr);
}

void LiveEngine::giveUpRevalidationInputArchiveForFallback()
{
    const std::shared_ptr<RevalidationInputArchive> archive = vm_.revalidationInputArchive();
    if (archive) {
        archive->setError(changedForFallback);
    }
    // The review buffer is emptied even when there is no archive.
    vm_.setSourceAudioBuffer(SourceAudioReviewBuffer{});
    if (archive) {
        (void)archive->close();
    }
    vm_.setRevalidationInputArchive(nullptr);
}

} // namespace aurelin
