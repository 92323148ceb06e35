#pragma once

#include "base/date.h"
#include "base/enum_raw.h"

#include <QString>
#include <QUuid>

#include <optional>

namespace aurelin {

// One entry of the debug log: what happened, when, how bad, in which area, and an optional
// snake_case code. Every layer shares the two enumerations; the view model files the entries.
struct DebugEvent {
    enum class Level { info, success, warning, error };
    // Raw values are the Chinese labels the log shows (not the case names).
    enum class Category { audio, openAI, transcription, translation, assistant, app };

    QUuid id;
    Date timestamp;
    Level level = Level::info;
    Category category = Category::app;
    QString title;
    QString details;
    std::optional<QString> code;

    // The entry as the debug panel copies it: "[time] level label / category", the title, then
    // "code: ..." and the details when present. The time is the user's locale time of day with
    // seconds and no date.
    [[nodiscard]] QString copyText() const;

    friend bool operator==(const DebugEvent&, const DebugEvent&) = default;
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
