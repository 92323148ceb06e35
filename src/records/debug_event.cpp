#include "records/debug_event.h"

namespace aurelin {

QString label(DebugEvent::Level level)
{
    switch (level) {
    case DebugEvent::Level::info: return QStringLiteral("信息");
    case DebugEvent::Level::success: return QStringLiteral("成功");
    case DebugEvent::Level::warning: return QStringLiteral("警告");
    case DebugEvent::Level::error: return QStringLiteral("错误");
    }
    return {};
}

QString label(DebugEvent::Category category)
{
    return toRaw(category);
}

} // namespace aurelin
