#include "records/translator_error.h"

namespace aurelin {

QString TranslatorError::errorDescription() const
{
    switch (case_) {
    case Case::recordingFailed: return QStringLiteral("录音失败：") + detail_;
    case Case::apiError: return QStringLiteral("OpenAI API 错误：") + detail_;
    case Case::invalidResponse: return detail_;
    case Case::missingAPIKey: return QStringLiteral("缺少 OpenAI API Key。请在设置里粘贴，或用 OPENAI_API_KEY 启动应用。");
    case Case::microphoneUnavailable: return QStringLiteral("没有可用的麦克风输入设备。");
    case Case::emptyTranscript: return QStringLiteral("这段音频没有检测到可识别的日语。");
    }
    return {};
}

} // namespace aurelin
