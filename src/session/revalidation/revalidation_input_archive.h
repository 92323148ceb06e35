#pragma once

#include "base/app_error.h"
#include "base/date.h"
#include "records/enumerations.h"
#include "session/revalidation/revalidation_input_metadata.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

namespace aurelin {

struct TranslatorSettings;

// The archive's folder or frame file could not be made. The system's own words, if any, are
// kept in detail() for the debug log.
class RevalidationInputArchiveError : public AppError {
public:
    enum class Case { folderFailed, fileFailed };

    [[nodiscard]] static RevalidationInputArchiveError folderFailed(QString folder, QString systemMessage)
    {
        return {Case::folderFailed, std::move(folder), std::move(systemMessage)};
    }
    [[nodiscard]] static RevalidationInputArchiveError fileFailed(QString file, QString systemMessage)
    {
        return {Case::fileFailed, std::move(file), std::move(systemMessage)};
    }

    [[nodiscard]] Case errorCase() const { return case_; }
    [[nodiscard]] const QString& detail() const { return detail_; }
    [[nodiscard]] QString errorDescription() const override;
    [[nodiscard]] QString systemDetail() const override;

private:
    RevalidationInputArchiveError(Case errorCase, QString path, QString detail)
        : case_(errorCase), path_(std::move(path)), detail_(std::move(detail))
    {
    }

    Case case_;
    QString path_;
    QString detail_;
};

// The raw input of one live session, kept beside its recording so that a revalidation can feed
// it again at its recorded pace: every PCM chunk the realtime intake took, with the moment it
// arrived and its channel, in "input.pcmframes", and the session's build and settings in
// "input.json".
//
// Frame file: records without a file header, each 13 bytes of header (channel flag, 1 for the
// microphone and 0 for the system; seconds since startedAt as a little-endian double; the PCM
// byte count N as a little-endian quint32) and then N bytes of PCM16 mono 24 kHz.
//
// Main thread only, no lock: each append writes synchronously with one write call. Create, any
// number of appends, close once. Only a close without any error marks "input.json" finalized, so
// a torn last record is never read back. Destroying an archive closes its file, ignoring errors,
// and leaves "input.json" as it was.
class RevalidationInputArchive {
public:
    static constexpr const char* framesFileName = "input.pcmframes";
    static constexpr const char* metadataFileName = "input.json";
    static constexpr int headerBytes = 13;

    // Makes the folder (with missing parents), an empty owner-only frame file open for writing
    // (an existing one is emptied) and "input.json" saying not finalized. Throws the first
    // failure (RevalidationInputArchiveError, RevalidationDataError); no archive exists then.
    [[nodiscard]] static std::unique_ptr<RevalidationInputArchive> create(const QString& directory, Date startedAt,
                                                                          const TranslatorSettings& settings);
    ~RevalidationInputArchive();
    RevalidationInputArchive(const RevalidationInputArchive&) = delete;
    RevalidationInputArchive& operator=(const RevalidationInputArchive&) = delete;

    // Appends one record dated at. Nothing when closed, after a failure, or for an empty chunk.
    // A failed write keeps "复盘输入保存失败：…" in error() and stops the archive.
    void append(const QByteArray& pcm, CaptureChannel channel, Date at);
    // Once: flushes the frame file to storage and closes it, then rewrites "input.json" with
    // finalized = no error and the error text (a failure of that rewrite is ignored).
    void close();

    // The first failure, or the owner's reason why the archive must not be used.
    [[nodiscard]] const std::optional<QString>& error() const { return error_; }
    void setError(std::optional<QString> error) { error_ = std::move(error); }

    // As last written to "input.json".
    [[nodiscard]] const RevalidationInputMetadata& metadata() const { return metadata_; }
    [[nodiscard]] const QString& directory() const { return directory_; }
    [[nodiscard]] bool isClosed() const { return closed_; }

private:
    RevalidationInputArchive(QString directory, RevalidationInputMetadata metadata);

    [[nodiscard]] QString filePath(const char* name) const;
    void writeMetadata() const;

    int file_ = -1; // the frame file's descriptor
    QString directory_;
    RevalidationInputMetadata metadata_;
    std::optional<QString> error_;
    bool closed_ = false;
};

} // namespace aurelin
