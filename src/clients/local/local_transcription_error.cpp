/*
 * Builds the message for each case, putting value_ into the two that carry a number: httpStatus
 * with 503 gives "本地模型返回 HTTP 503".
 */
#include "clients/local/local_transcription_error.h"

namespace aurelin {

QString LocalTranscriptionError::errorDescription() const
{
    switch (case_) {
    case Case::httpStatus: return QStringLiteral("本地模型返回 HTTP ") + QString::number(value_);
    case Case::audioTooLarge: return QStringLiteral("本地模型单次最多接收 20 MB 音频");
    case Case::invalidResponse: return QStringLiteral("本地模型没有返回 HTTP 响应");
    case Case::untrustedServer:
        return QStringLiteral("无法确认端口 %1 上的本地模型属于当前用户，没有发送音频").arg(value_);
    }
    return {};
}

} // namespace aurelin
