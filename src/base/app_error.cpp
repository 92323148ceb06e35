#include "base/app_error.h"

namespace aurelin {

const char* AppError::what() const noexcept
{
    try {
        whatCache_ = errorDescription().toStdString();
    } catch (...) {
        return "AppError";
    }
    return whatCache_.c_str();
}

QString JsonError::errorDescription() const
{
    return encoding_ ? QStringLiteral("未能写入数据，因为它的格式不正确。")
                     : QStringLiteral("未能读取数据，因为它的格式不正确。");
}

QString userText(const std::exception& error)
{
    if (const auto* appError = dynamic_cast<const AppError*>(&error)) {
        return appError->errorDescription();
    }
    return QStringLiteral("出现了意外的错误。");
}

QString debugText(const std::exception& error)
{
    const auto* appError = dynamic_cast<const AppError*>(&error);
    if (!appError) {
        return QString::fromUtf8(error.what());
    }
    const QString description = appError->errorDescription();
    const QString detail = appError->systemDetail();
    if (detail.isEmpty()) {
        return description;
    }
    return description.isEmpty() ? detail : description + QLatin1Char('\n') + detail;
}

namespace {

template <class Describe>
QString describeCaught(const std::exception_ptr& failure, Describe describe)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return describe(error);
    } catch (...) {
        return QStringLiteral("未知错误");
    }
}

} // namespace

QString userText(const std::exception_ptr& failure)
{
    return describeCaught(failure, [](const std::exception& error) { return userText(error); });
}

QString debugText(const std::exception_ptr& failure)
{
    return describeCaught(failure, [](const std::exception& error) { return debugText(error); });
}

} // namespace aurelin
