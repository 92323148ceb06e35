#include "update/build_info.h"

#include "records/app_build_metadata.h"

namespace aurelin {

BuildInfo BuildInfo::running()
{
    return {AppBuildMetadata::version(), AppBuildMetadata::build(), AppBuildMetadata::notes(),
            AppBuildMetadata::current()};
}

BuildInfo BuildInfo::withNotes(QString version, QString build, QList<BuildNote> notes)
{
    std::optional<BuildNote> current = AppBuildMetadata::currentNote(build, notes);
    return {std::move(version), std::move(build), std::move(notes), std::move(current)};
}

std::optional<qint64> BuildInfo::buildNumber() const
{
    return AppBuildMetadata::parseBuildNumber(build);
}

} // namespace aurelin
