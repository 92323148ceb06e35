// The debug log: entries in debugEvents and their lines in the day's session log file.
#include "session/core/translator_view_model.h"

#include "base/clock.h"
#include "base/support_paths.h"
#include "records/date_formatter.h"
#include "transcript/preview_transcript.h"

#include <QCoreApplication>
#include <QDir>
#include <QLocale>
#include <QPointer>

namespace aurelin {
namespace {

constexpr qsizetype maxDebugEvents = 250;

// Log lines and file names keep ASCII digits whatever the user's locale.
QString formatted(Date date, const QString& pattern)
{
    return DateFormatter(QLocale::c(), pattern).string(date);
}

} // namespace

void TranslatorViewModel::addDebug(DebugEvent::Level level, DebugEvent::Category category, const QString& title,
                                   const QString& details, const std::optional<QString>& code)
{
    const Date now = clock().now();
    QString line = formatted(now, QStringLiteral("HH:mm:ss")) + QStringLiteral(" [") + toRaw(level)
        + QStringLiteral("] ") + toRaw(category) + QLatin1Char(' ') + title;
    if (!details.isEmpty()) {
        const QString indent = QStringLiteral("\n    ");
        line += indent + QString(details).replace(QLatin1Char('\n'), indent);
    }
    if (code) {
        line += QStringLiteral(" (") + *code + QLatin1Char(')');
    }
    appendToSessionLog(line);

    editDebugEvents([&](QList<DebugEvent>& events) {
        events.prepend(DebugEvent{QUuid::createUuid(), now, level, category, title, details, code});
    });
    if (debugEvents_.size() > maxDebugEvents) {
        editDebugEvents([](QList<DebugEvent>& events) { events.resize(maxDebugEvents); });
    }
}

DebugCallback TranslatorViewModel::debugForwarder()
{
    return [self = QPointer<TranslatorViewModel>(this)](const OpenAIDebugLog& record) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, record] {
                if (self) {
                    self->addDebug(record.level, record.category, record.title, record.details, record.code);
                }
            },
            Qt::QueuedConnection);
    };
}

void TranslatorViewModel::appendToSessionLog(const QString& line)
{
    if (PreviewTranscript::isEnabled()) {
        return;
    }
    if (!sessionLogHandle_) {
        // The file is named after the day of its first line and kept open for the rest of the
        // run. A file that cannot be opened leaves no handle, so the next line tries again.
        const QString folder = logDirectoryPath();
        auto file = std::make_shared<QFile>(
            QDir(folder).filePath(QStringLiteral("session-") + formatted(clock().now(), QStringLiteral("yyyy-MM-dd"))
                                  + QStringLiteral(".log")));
        // The log holds recognised text: owner-only from its first byte, and a log of an
        // earlier run made open to others is closed to them.
        constexpr auto ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
        if (file->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered, ownerOnly)) {
            file->setPermissions(ownerOnly);
            setSessionLogHandle(std::move(file));
        }
    }
    if (sessionLogHandle_) {
        // A failed write loses the line: a debug entry about it would come back here.
        sessionLogHandle_->write((line + QLatin1Char('\n')).toUtf8());
    }
}

void TranslatorViewModel::clearDebugEvents()
{
    setDebugEvents(QList<DebugEvent>());
    addDebug(DebugEvent::Level::info, DebugEvent::Category::app, QStringLiteral("调试日志已清空"));
}

QString TranslatorViewModel::debugLogText() const
{
    QStringList texts;
    texts.reserve(debugEvents_.size());
    for (auto event = debugEvents_.crbegin(); event != debugEvents_.crend(); ++event) {
        texts.append(event->copyText());
    }
    return texts.join(QStringLiteral("\n\n---\n\n"));
}

QString TranslatorViewModel::logDirectoryPath()
{
    ensureSupportDirectory();
    const QString path = QDir(supportDirectory_).filePath(QStringLiteral("logs"));
    makeOwnerOnlyPath(path);
    return path;
}

} // namespace aurelin
