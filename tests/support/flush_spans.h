#pragma once

// The flushes a program made, as the flush-faults library notes them when AURELIN_FLUSH_SPAN_LOG
// names a file (support/flush_faults_preload.cpp): one line each, "began ended call file", in
// nanoseconds of the steady clock.

#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <chrono>
#include <utility>
#include <vector>

namespace aurelin::testing {

// The steady clock's nanoseconds, as the library dates the flushes.
[[nodiscard]] inline qint64 steadyNowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// When a flush ran, in nanoseconds of the steady clock.
struct FlushSpan {
    qint64 beganNs = 0;
    qint64 endedNs = 0;
};

// The flushes noted in log of a file in one of folders (or of the folder itself), in the order
// they began.
[[nodiscard]] inline std::vector<FlushSpan> flushSpans(const QString& log, const QStringList& folders)
{
    QStringList prefixes;
    for (const QString& folder : folders) {
        const QString canonical = QFileInfo(folder).canonicalFilePath();
        if (!canonical.isEmpty()) {
            prefixes.append(canonical);
        }
    }
    std::vector<FlushSpan> spans;
    QFile file(log);
    if (!file.open(QIODevice::ReadOnly)) {
        return spans;
    }
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() < 4) {
            continue;
        }
        const QString path = QString::fromLocal8Bit(line.mid(fields[0].size() + fields[1].size() + fields[2].size() + 3));
        if (std::any_of(prefixes.begin(), prefixes.end(),
                        [&](const QString& prefix) { return path == prefix || path.startsWith(prefix + u'/'); })) {
            spans.push_back({fields[0].toLongLong(), fields[1].toLongLong()});
        }
    }
    std::sort(spans.begin(), spans.end(), [](const FlushSpan& a, const FlushSpan& b) { return a.beganNs < b.beganNs; });
    return spans;
}

// The nanoseconds of [fromNs, toNs] during which at least one of spans ran, however many at once.
[[nodiscard]] inline qint64 flushedNsWithin(const std::vector<FlushSpan>& spans, qint64 fromNs, qint64 toNs)
{
    qint64 covered = 0;
    qint64 reached = fromNs;
    for (const FlushSpan& span : spans) {
        const qint64 began = std::max(span.beganNs, reached);
        const qint64 ended = std::min(span.endedNs, toNs);
        if (ended > began) {
            covered += ended - began;
            reached = ended;
        }
    }
    return covered;
}

} // namespace aurelin::testing
