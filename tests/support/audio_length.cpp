#include "audio_length.h"

#include "platform/audio_file_decoder.h"

#include <QDir>
#include <QTemporaryFile>

namespace aurelin::testing {

std::optional<double> audioSeconds(const QByteArray& bytes, const QString& extension)
{
    QTemporaryFile file(QDir::temp().filePath(QStringLiteral("fake-service-XXXXXX.") + extension));
    if (!file.open() || file.write(bytes) != bytes.size() || !file.flush()) {
        return std::nullopt;
    }
    try {
        const double seconds = AudioFileDecoder::measureDuration(file.fileName());
        return seconds > 0 ? std::optional(seconds) : std::nullopt;
    } catch (const PlatformError&) {
        return std::nullopt;
    }
}

} // namespace aurelin::testing
