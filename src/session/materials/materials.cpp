#include "session/materials/materials.h"

#include "base/file_error.h"
#include "records/prompter_library.h"
#include "session/core/translator_view_model.h"
#include "session/library/recordings_library.h"
#include "transcript/preview_transcript.h"

#include <QDir>

namespace aurelin {

void Materials::loadLibrary()
{
    if (PreviewTranscript::isEnabled()) {
        return;
    }
    PrompterLibrary::Loaded loaded = PrompterLibrary::load(vm_.supportDirectory(), vm_.clock().now());
    switch (loaded.state) {
    case PrompterLibrary::FileState::loaded:
        vm_.setLibrary(std::move(loaded.library));
        if (loaded.rewriteError) {
            reportWriteFailure(*loaded.rewriteError);
        }
        return;
    case PrompterLibrary::FileState::missing:
        vm_.setLibrary(PrompterLibrary::empty());
        return;
    case PrompterLibrary::FileState::unreadable:
        vm_.setLastError(QStringLiteral("助答资料读不出来，已停止写入以免覆盖。原文件仍在 ") + displayedSupportFolder()
                         + QStringLiteral(" 里。"));
        vm_.addDebug(DebugEvent::Level::error, DebugEvent::Category::app, QStringLiteral("助答资料解码失败"), {},
                     QStringLiteral("prompter_decode_failed"));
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
    if (const auto failure = vm_.library().save(vm_.supportDirectory())) {
        reportWriteFailure(*failure);
    }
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
    if (home != QStringLiteral("/") && folder.startsWith(home + u'/')) {
        return QStringLiteral("~") + folder.mid(home.size());
    }
    return folder;
}

} // namespace aurelin
