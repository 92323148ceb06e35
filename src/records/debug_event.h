#pragma once

#include "base/enum_raw.h"

#include <QString>

namespace aurelin {

// The vocabulary of debug entries, shared by every layer that hands records to the debug log.
// The entry itself and the log it goes to belong to the view model.
struct DebugEvent {
    enum class Level { info, success, warning, error };
    // Raw values are the Chinese labels the log shows (not the case names).
    enum class Category { audio, openAI, transcription, translation, assistant, app };
};

template <> struct EnumRaw<DebugEvent::Level> { static constexpr std::array raw{"info", "success", "warning", "error"}; };
template <> struct EnumRaw<DebugEvent::Category> {
    static constexpr std::array raw{"音频", "OpenAI", "识别", "翻译", "助手", "应用"};
};

// "信息", "成功", "警告", "错误".
[[nodiscard]] QString label(DebugEvent::Level level);
// The category's raw value, which is its label.
[[nodiscard]] QString label(DebugEvent::Category category);

} // namespace aurelin
