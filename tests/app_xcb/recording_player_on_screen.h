#pragma once

// The real application showing one saved recording, and its player bar as the X server shows it.

#include "../app/app_process.h"
#include "base/date.h"
#include "records/recording_entry.h"
#include "support/test_sound.h"
#include "x_tools.h"

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPoint>
#include <QRect>
#include <QScreen>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <vector>

namespace aurelin::testing {

// The light skin's accent, in which the player bar's play button is drawn, and its red, in which
// the window's hint line shows lastError.
inline constexpr QRgb lightAccent = 0x2F5D9E;
inline constexpr QRgb lightRed = 0xFF3B30;

[[nodiscard]] inline bool nearColour(QRgb pixel, QRgb colour, int tolerance = 8)
{
    return std::abs(qRed(pixel) - qRed(colour)) <= tolerance && std::abs(qGreen(pixel) - qGreen(colour)) <= tolerance
           && std::abs(qBlue(pixel) - qBlue(colour)) <= tolerance;
}

// The pixels the X server shows for a window.
[[nodiscard]] inline QImage windowPixels(WId window)
{
    return QGuiApplication::primaryScreen()->grabWindow(window).toImage().convertToFormat(QImage::Format_RGB32);
}

// The boxes of the accent's connected shapes about the symbols' size (26 points), with how many
// pixels each fills: the play disc, the hourglass. The buttons filled with the accent are far
// wider, and the accent's letters (the selected recording's title) far smaller.
struct AccentShape {
    QRect box;
    int filled = 0;
};
[[nodiscard]] inline std::vector<AccentShape> symbolSizedAccentShapes(const QImage& window)
{
    const int width = window.width();
    const int height = window.height();
    std::vector<bool> seen(std::size_t(width) * std::size_t(height), false);
    std::vector<AccentShape> shapes;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            if (seen[std::size_t(y) * std::size_t(width) + std::size_t(x)] || !nearColour(window.pixel(x, y), lightAccent)) {
                continue;
            }
            QRect box(x, y, 1, 1);
            int count = 0;
            std::vector<QPoint> open{QPoint(x, y)};
            seen[std::size_t(y) * std::size_t(width) + std::size_t(x)] = true;
            while (!open.empty()) {
                const QPoint at = open.back();
                open.pop_back();
                ++count;
                box = box.united(QRect(at, QSize(1, 1)));
                for (const QPoint step : {QPoint(1, 0), QPoint(-1, 0), QPoint(0, 1), QPoint(0, -1)}) {
                    const QPoint next = at + step;
                    if (next.x() < 0 || next.y() < 0 || next.x() >= width || next.y() >= height) {
                        continue;
                    }
                    const std::size_t index = std::size_t(next.y()) * std::size_t(width) + std::size_t(next.x());
                    if (!seen[index] && nearColour(window.pixel(next), lightAccent)) {
                        seen[index] = true;
                        open.push_back(next);
                    }
                }
            }
            if (box.height() >= 12 && box.height() <= 34 && box.width() <= 34) {
                shapes.push_back({box, count});
            }
        }
    }
    return shapes;
}

// Where the window shows its play button: the one disc of the accent about the symbols' size,
// its triangle cut out of it.
[[nodiscard]] inline std::optional<QPoint> playButtonIn(const QImage& window)
{
    std::vector<QPoint> discs;
    for (const AccentShape& shape : symbolSizedAccentShapes(window)) {
        const QRect& box = shape.box;
        const int area = box.width() * box.height();
        if (box.width() >= 16 && std::abs(box.width() - box.height()) <= 2 && shape.filled * 100 >= area * 45
            && shape.filled * 100 <= area * 85) {
            discs.push_back(box.center());
        }
    }
    return discs.size() == 1 ? std::optional(discs.front()) : std::nullopt;
}

// Whether the window shows an hourglass of the accent where the play button was: one shape
// clearly taller than wide about the symbols' height, around that point.
[[nodiscard]] inline bool hourglassAt(const QImage& window, QPoint button)
{
    for (const AccentShape& shape : symbolSizedAccentShapes(window)) {
        const QRect& box = shape.box;
        if (box.adjusted(-4, -4, 4, 4).contains(button) && box.height() >= 16 && box.width() * 100 <= box.height() * 80) {
            return true;
        }
    }
    return false;
}

// Where the player bar's slider stands, as a share of its groove: the middle of its white handle
// between the groove's two ends, on the rows about the play button's middle right of it (past the
// elapsed time); nothing where no handle shows. It moves right as the recording plays.
[[nodiscard]] inline std::optional<double> sliderShare(const QImage& window, QPoint play)
{
    const auto white = [](QRgb pixel) { return qRed(pixel) >= 0xFA && qGreen(pixel) >= 0xFA && qBlue(pixel) >= 0xFA; };
    for (int y = std::max(play.y() - 4, 0); y <= std::min(play.y() + 4, window.height() - 1); ++y) {
        // The groove differs from the window's background, as it shows between the play button
        // and the elapsed time's digits (aligned right).
        const QRgb background = window.pixel(play.x() + 40, y);
        for (int x = play.x() + 80; x < window.width() - 80; ++x) {
            if (!white(window.pixel(x, y))) {
                continue;
            }
            int end = x;
            while (end + 1 < window.width() && white(window.pixel(end + 1, y))) {
                ++end;
            }
            const int width = end - x + 1;
            if (width < 6 || width > 16) {
                x = end;
                continue;
            }
            int left = x;
            while (left > play.x() + 60 && window.pixel(left - 1, y) != background) {
                --left;
            }
            int right = end;
            while (right + 1 < window.width() && window.pixel(right + 1, y) != background) {
                ++right;
            }
            if (right - left < 100) {
                break; // no groove on this row
            }
            return double((x + end) / 2 - left) / double(right - left);
        }
    }
    return std::nullopt;
}

// How many pixels of the window show the light skin's red: the hint line's letters once it
// shows an error.
[[nodiscard]] inline int redPixels(const QImage& window)
{
    int count = 0;
    for (int y = 0; y < window.height(); ++y) {
        for (int x = 0; x < window.width(); ++x) {
            count += nearColour(window.pixel(x, y), lightRed, 24) ? 1 : 0;
        }
    }
    return count;
}

// Presses the pointer's first button at a point of the window, as the user does.
[[nodiscard]] inline bool clickAt(const QString& display, WId window, QPoint at)
{
    return xToolRuns(display, QStringLiteral("xdotool"),
                     {QStringLiteral("mousemove"), QStringLiteral("--window"), QString::number(window),
                      QString::number(at.x()), QString::number(at.y()), QStringLiteral("click"), QStringLiteral("1")});
}

// Lays out a user past the first-run sheet whose library holds one saved recording, five seconds
// of silence (the sinks the other tests measure hear nothing of it), which the window shows
// selected with its player bar.
inline void layOutOneSilentRecording(const AppProcessFolders& folders)
{
    const QString support = folders.supportFolder();
    RecordingEntry entry;
    entry.id = QUuid::createUuid();
    entry.title = QStringLiteral("第一次回放");
    entry.mode = SessionLabel::interpret;
    entry.status = RecordingStatus::complete;
    entry.createdAt = Date::fromDateTime(QDateTime::currentDateTimeUtc());
    entry.duration = 5;
    entry.relativeAudioPath = QStringLiteral("Recordings/first.wav");
    ASSERT_TRUE(QDir().mkpath(support + QStringLiteral("/Recordings")));
    QFile audio(support + u'/' + *entry.relativeAudioPath);
    ASSERT_TRUE(audio.open(QIODevice::WriteOnly));
    ASSERT_GT(audio.write(monoWav(std::vector<float>(48000 * 5, 0.0f), 48000)), 0);
    QFile index(support + QStringLiteral("/recordings.json"));
    ASSERT_TRUE(index.open(QIODevice::WriteOnly));
    index.write(QJsonDocument(QJsonArray{entry.toJson(Date::fromDateTime(QDateTime::currentDateTimeUtc()))}).toJson());
    const QString config = folders.environment().value(QStringLiteral("XDG_CONFIG_HOME")) + QStringLiteral("/Velmora");
    ASSERT_TRUE(QDir().mkpath(config));
    QFile defaults(config + QStringLiteral("/defaults.json"));
    ASSERT_TRUE(defaults.open(QIODevice::WriteOnly));
    defaults.write(R"({"finished_onboarding":true})");
}

// What the application wrote into its debug logs so far.
[[nodiscard]] inline QByteArray debugLogs(const QString& support)
{
    QByteArray logs;
    for (const QString& name : QDir(support + QStringLiteral("/logs")).entryList({QStringLiteral("session-*.log")})) {
        QFile log(support + QStringLiteral("/logs/") + name);
        if (log.open(QIODevice::ReadOnly)) {
            logs += log.readAll();
        }
    }
    return logs;
}

} // namespace aurelin::testing
