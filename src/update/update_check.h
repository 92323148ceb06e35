#pragma once

#include "update/available_build.h"
#include "update/release_layout.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// Pure decisions of the updater over asset names, build numbers and digests.
namespace aurelin::UpdateCheck {

// The package (the first name ending in ".tar.gz", exact case) with its three partners, when
// all of them are listed; nothing otherwise. A later package is never considered.
[[nodiscard]] std::optional<ReleaseLayout::Assets> assets(const QStringList& inNames);

// The build with the greatest number above running; the first of equals. Nothing when none is
// newer.
[[nodiscard]] std::optional<AvailableBuild> newest(const QList<AvailableBuild>& among, qint64 running);

// Every build above running, larger numbers first, equals in their listed order.
[[nodiscard]] QList<AvailableBuild> changesSince(qint64 running, const QList<AvailableBuild>& among);

// Both trimmed and lower-cased, the computed digest not empty, and equal.
[[nodiscard]] bool matches(const QString& sha256, const QString& published);

} // namespace aurelin::UpdateCheck
