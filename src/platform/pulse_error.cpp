/*
 * Maps PulseAudio error codes to a few user-facing sentences and pairs each with a technical
 * detail string in a PlatformError.
 */
#include "platform/pulse_error.h"

#include <pulse/def.h>
#include <pulse/error.h>

namespace aurelin {
namespace {

// Shared by description() and soundServerUnreachable(), so a refused connection reads the same
// with or without an error code.
const char16_t* unreachableText = u"连不上声音服务器，请确认 PipeWire 或 PulseAudio 正在运行。";

QString description(int code)
{
    switch (code) {
    case PA_ERR_CONNECTIONREFUSED:
    case PA_ERR_INVALIDSERVER:
    case PA_ERR_PROTOCOL:
    case PA_ERR_VERSION:
    case PA_ERR_FORKED: return QString::fromUtf16(unreachableText);
    case PA_ERR_TIMEOUT: return QStringLiteral("声音服务器没有响应。");
    case PA_ERR_CONNECTIONTERMINATED:
    case PA_ERR_KILLED: return QStringLiteral("与声音服务器的连接断开了。");
    // Read as a refused permission by the input checks.
    case PA_ERR_ACCESS:
    case PA_ERR_AUTHKEY: return QStringLiteral("声音服务器拒绝了访问。");
    case PA_ERR_NOENTITY: return QStringLiteral("声音服务器上找不到要用的声音设备。");
    case PA_ERR_BUSY: return QStringLiteral("声音设备正被别的程序占用。");
    // Catches every code not listed above, so the user's text is never empty.
    default: return QStringLiteral("声音服务器出错了。");
    }
}

} // namespace

PlatformError soundServerError(int code)
{
    // PA_ERR_VERSION and PA_ERR_CONNECTIONREFUSED give the user the same sentence; only this
    // detail tells them apart.
    return PlatformError(description(code), QString::fromUtf8(pa_strerror(code)));
}

PlatformError soundServerUnreachable(const QString& detail)
{
    return PlatformError(QString::fromUtf16(unreachableText), detail);
}

} // namespace aurelin
