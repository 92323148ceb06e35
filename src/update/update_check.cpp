#include "update/update_check.h"

#include "base/text.h"

#include <algorithm>

namespace aurelin::UpdateCheck {

std::optional<ReleaseLayout::Assets> assets(const QStringList& inNames)
{
    const auto package = std::find_if(inNames.cbegin(), inNames.cend(), [](const QString& name) {
        return name.endsWith(ReleaseLayout::packageSuffix, Qt::CaseSensitive);
    });
    if (package == inNames.cend()) {
        return std::nullopt;
    }
    ReleaseLayout::Assets found = ReleaseLayout::assetsOf(*package);
    for (const QString* partner : {&found.checksum, &found.manifest, &found.signature}) {
        if (!inNames.contains(*partner)) {
            return std::nullopt;
        }
    }
    return found;
}

std::optional<AvailableBuild> newest(const QList<AvailableBuild>& among, qint64 running)
{
    const AvailableBuild* best = nullptr;
    for (const AvailableBuild& candidate : among) {
        if (candidate.build > running && (!best || candidate.build > best->build)) {
            best = &candidate;
        }
    }
    return best ? std::optional<AvailableBuild>(*best) : std::nullopt;
}

QList<AvailableBuild> changesSince(qint64 running, const QList<AvailableBuild>& among)
{
    QList<AvailableBuild> newer;
    std::copy_if(among.cbegin(), among.cend(), std::back_inserter(newer),
                 [running](const AvailableBuild& candidate) { return candidate.build > running; });
    std::stable_sort(newer.begin(), newer.end(),
                     [](const AvailableBuild& a, const AvailableBuild& b) { return a.build > b.build; });
    return newer;
}

bool matches(const QString& sha256, const QString& published)
{
    const QString computed = text::trimmed(sha256).toLower();
    return !computed.isEmpty() && computed == text::trimmed(published).toLower();
}

} // namespace aurelin::UpdateCheck
