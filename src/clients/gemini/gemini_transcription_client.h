#pragma once

#include "base/app_error.h"
#include "base/cancel_token.h"
#include "base/clock.h"
#include "base/enum_raw.h"
#include "clients/audio_request_time.h"
#include "clients/http_exchange.h"
#include "clients/openai_debug_log.h"
#include "clients/service_endpoints.h"
#include "platform/compact_audio_pieces.h"

#include <QByteArray>
#include <QCoroTask>
#include <QJsonObject>
#include <QJsonValue>
#include <QNetworkRequest>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>

class QNetworkAccessManager;

namespace aurelin {

class RealtimeSocket;

// The one client of the Google Gemini API. Its file side transcribes a saved audio file:
// upload, wait until the service has the file ready, one interaction request that names it.
// Its Live side streams one capture channel's 16 kHz audio over a WebSocket and reports the
// running transcript as LiveEvents; the live engine builds one client per connection.
// Main thread only. The file side keeps no state between calls, so calls may overlap; the
// client must outlive them. Destroying the client closes its Live connection.
class GeminiTranscriptionClient {
public:
    // What to recognise, for both sides.
    struct Recognition {
        QStringList languageCodes;    // BCP-47; empty: automatic detection
        QStringList customVocabulary; // terms to favour, one entry per term
        bool diarize = false;         // verbatim text with speaker labels; file side only

        friend bool operator==(const Recognition&, const Recognition&) = default;
    };

    // An uploaded file as the interaction request names it.
    struct Uploaded {
        QString uri;
        QString mimeType;

        friend bool operator==(const Uploaded&, const Uploaded&) = default;
    };

    // A file's transcript: every text piece joined without separator, and the distinct speaker
    // labels in ascending order.
    struct FileResult {
        QString text;
        QStringList speakers;

        friend bool operator==(const FileResult&, const FileResult&) = default;
    };

    // The service answered 429: too many requests, or the day's quota is used up.
    class RateLimited : public AppError {
    public:
        RateLimited(std::optional<double> retryAfter, bool isDailyQuota, QString detail)
            : retryAfter_(retryAfter), isDailyQuota_(isDailyQuota), detail_(std::move(detail))
        {
        }

        // Seconds, from the "Retry-After" header or the body's hint.
        [[nodiscard]] std::optional<double> retryAfter() const { return retryAfter_; }
        [[nodiscard]] bool isDailyQuota() const { return isDailyQuota_; }
        // The quota metric the body names, or the body's first 200 characters.
        [[nodiscard]] const QString& detail() const { return detail_; }
        [[nodiscard]] QString errorDescription() const override;

    private:
        std::optional<double> retryAfter_;
        bool isDailyQuota_;
        QString detail_;
    };

    // The two REST steps a failed status names.
    enum class Step { upload, transcription };

    // What the Live side reports. Only the fields of the kind are set.
    struct LiveEvent {
        enum class Kind { interim, final, speechStarted, speechEnded, goingAway, failed, turnComplete };

        Kind kind = Kind::turnComplete;
        QString text;                   // interim, final
        QString offset;                 // speechStarted, speechEnded
        std::optional<double> timeLeft; // goingAway; seconds
        QString message;                // failed

        friend bool operator==(const LiveEvent&, const LiveEvent&) = default;
    };
    using LiveEventCallback = std::function<void(const LiveEvent&)>;

    static constexpr int timeoutSeconds = 60;
    static constexpr int maxPolls = 30;
    static constexpr int maxReportedUnknownShapes = 8;
    static constexpr int liveSampleRate = 16000;

    // session and clock must outlive the client. The REST calls go to endpoints.gemini, the
    // Live connection to endpoints.geminiLive.
    GeminiTranscriptionClient(QNetworkAccessManager& session, const ServiceEndpoints& endpoints, Clock& clock);
    ~GeminiTranscriptionClient();
    GeminiTranscriptionClient(const GeminiTranscriptionClient&) = delete;
    GeminiTranscriptionClient& operator=(const GeminiTranscriptionClient&) = delete;

    // --- files ----------------------------------------------------------------------------------

    // The Files API stores files of at most 2 GB.
    static constexpr qint64 maxFileBytes = qint64(2) * 1024 * 1024 * 1024;
    // What one file transcription with model takes: a file the Files API stores, holding at most
    // the model's length of audio in one request (an hour for gemini-3.5-transcribe without
    // speaker labels, eight for gemini-transcribe-1, nine and a half for the others).
    [[nodiscard]] static AudioFileLimits fileLimits(const QString& model);

    // Uploads the file at audioURL (a local path), waits until it is ready and asks model for
    // its transcript. With time, the upload may take as long as its bytes need and the
    // interaction as long as the audio needs (see AudioRequestTime), else each ends after 60 s
    // without a byte. Throws TranslatorError::apiError with the client's Chinese texts,
    // RateLimited for a 429, FileReadError, JsonError for a reply that is not JSON, and
    // TransportError (cancelling token aborts the open request or pause).
    [[nodiscard]] QCoro::Task<FileResult> transcribe(QString audioURL, QString model, Recognition recognition,
                                                     QString apiKey, DebugCallback onDebug = {},
                                                     CancelToken token = {},
                                                     std::optional<AudioRequestTime> time = std::nullopt) const;

    // Uploads the file with the trimmed key and polls it, at most maxPolls times one second
    // apart, until the service reports it "ACTIVE".
    [[nodiscard]] QCoro::Task<Uploaded> upload(QString audioURL, QString apiKey, DebugCallback onDebug = {},
                                               CancelToken token = {},
                                               std::optional<AudioRequestTime> time = std::nullopt) const;

    // Passes a 2xx reply (or one that is not HTTP); otherwise hands the step's record to
    // onDebug and throws RateLimited for 429, TranslatorError::apiError for any other status.
    // body is the reply's body with any echo of the key already taken out.
    static void check(const HttpExchange::Reply& response, const QByteArray& body, Step step,
                      const DebugCallback& onDebug);

    [[nodiscard]] static QJsonObject interactionPayload(const QString& model, const QString& uri,
                                                        const QString& mimeType, const Recognition& recognition);
    // Throws JsonError when the bytes are not JSON, TranslatorError::apiError when they are not
    // an object or hold no text.
    [[nodiscard]] static FileResult readInteraction(const QByteArray& body);
    // Whether error is readInteraction's failure for an interaction that completed without any
    // text: the service heard nothing to write down, as for a stretch of silence.
    [[nodiscard]] static bool heardNothing(const std::exception& error);
    // The media type by the file's extension, "audio/mp4" for any other.
    [[nodiscard]] static QString mimeType(const QString& audioURL);
    // Seconds of the "Please retry in ..." hint of an error body.
    [[nodiscard]] static std::optional<double> retryDelay(QStringView body);
    // The metric of the "Quota exceeded for metric:" line of an error body.
    [[nodiscard]] static std::optional<QString> quotaSummary(QStringView body);

    // --- Live -----------------------------------------------------------------------------------

    // Opens the Live connection, sends the setup and returns once the service confirmed it;
    // from then on events arrive through onEvent until the connection ends. The handshake and
    // the confirmation may take timeoutSeconds each. A failed start closes the connection
    // (1001) and throws TranslatorError::apiError or TransportError. The callbacks run on the
    // main thread, one at a time, in frame order.
    [[nodiscard]] QCoro::Task<> startLive(QString model, Recognition recognition, QString apiKey,
                                          LiveEventCallback onEvent, DebugCallback onDebug = {});
    // One buffer of 16 kHz mono PCM16 little-endian; sent once the setup went out and until
    // the close, dropped otherwise. A failed send is ignored.
    void appendLivePCM16(const QByteArray& pcm);
    // Tells the service that no more audio follows, so that it can finish the last turn.
    void endLiveAudioStream();
    // Closes the connection with 1001 (going away); a second close does nothing.
    void closeLive();
    // One line per frame shape counted on the current connection: the count, "× " and the
    // shape, most frequent first.
    [[nodiscard]] QString liveShapeReport() const;

    [[nodiscard]] static QJsonObject liveSetupPayload(const QString& model, const Recognition& recognition);
    [[nodiscard]] static std::optional<LiveEvent> liveEvent(const QJsonObject& frame);
    // Seconds of a number, or of a decimal text with an optional trailing "s".
    [[nodiscard]] static std::optional<double> duration(const QJsonValue& value);
    // The frame's key paths in ascending order, joined by "+"; "<empty>" for none.
    [[nodiscard]] static QString shapeKey(const QJsonObject& frame);

private:
    // The "语言: " and "术语表: " lines of the records.
    [[nodiscard]] static QString recognitionLines(const Recognition& recognition);
    // "language_codes" and "custom_vocabulary", each only when not empty.
    [[nodiscard]] static QJsonObject recognitionLists(const Recognition& recognition);
    // Hands a record of the transcription category to onDebug, when there is one.
    static void record(const DebugCallback& onDebug, DebugEvent::Level level, QString title, QString details,
                       std::optional<QString> code = std::nullopt);
    // A whole decimal number without surrounding space; finite only.
    [[nodiscard]] static std::optional<double> parseDecimal(QStringView text);

    // The Live connection's state, shared with its receive loop so that the loop may outlive
    // the client.
    struct LiveState {
        std::shared_ptr<RealtimeSocket> liveSocket;
        bool isClosingLive = false;
        bool setupSent = false;
        std::map<QString, int> liveShapeCounts;
        std::set<QString> reportedUnknownShapes;
        QString apiKey; // to keep echoes of it out of records
    };

    // A request to path on the REST host with the key header and the time-out.
    [[nodiscard]] QNetworkRequest restRequest(QStringView path, const QString& apiKey) const;
    // The exchange, with the key taken out of a failed reply's body, then check(). With a
    // limit the request has no time-out of its own and the whole exchange is bounded instead.
    [[nodiscard]] QCoro::Task<HttpExchange::Reply> checkedExchange(HttpRequest request, Step step, QString apiKey,
                                                                   DebugCallback onDebug, CancelToken token,
                                                                   std::optional<HttpExchange::Limit> limit = std::nullopt) const;

    static void sendLive(LiveState& state, const QJsonObject& message);
    static void closeLive(LiveState& state);
    static QCoro::Task<> liveReceiveLoop(std::shared_ptr<LiveState> state, std::shared_ptr<RealtimeSocket> socket,
                                         LiveEventCallback onEvent, DebugCallback onDebug);
    static void note(LiveState& state, const QString& shape);
    static void noteUnknownShape(LiveState& state, const QString& shape, const QString& raw, const DebugCallback& onDebug);
    [[nodiscard]] static QString liveShapeReport(const LiveState& state);

    QNetworkAccessManager* session_;
    ServiceEndpoint rest_;
    ServiceEndpoint live_;
    Clock* clock_;
    std::shared_ptr<LiveState> liveState_ = std::make_shared<LiveState>();
};

template <> struct EnumRaw<GeminiTranscriptionClient::LiveEvent::Kind> {
    static constexpr std::array raw{"interim", "final", "speechStarted", "speechEnded", "goingAway", "failed", "turnComplete"};
};

} // namespace aurelin
