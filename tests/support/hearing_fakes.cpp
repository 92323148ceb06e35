/*
 * Answers audio by its loudness, measured in 20 ms windows: speech earns the next scripted text.
 * ChunkTranscriber judges whole files, decoding each through a scratch copy. For streams, a
 * TurnEar per connection cuts the PCM into turns and calls back when one ends. The two socket
 * fakes listen to their server's text messages, feed the audio to the ear and send the answers
 * from that callback, except on transcription sockets, which answer at commits.
 */
#include "support/hearing_fakes.h"

#include "support/fake_gemini_service.h"
#include "support/realtime_frames.h"
#include "support/test_sound.h"

#include <QFile>
#include <QJsonDocument>
#include <QTimer>
#include <QJsonObject>

#include <algorithm>
#include <cmath>

namespace aurelin::testing {

// Windows do not overlap, and a remainder shorter than one is not judged, so input under 20 ms
// gives false. At 24000 Hz a window is 480 samples; the floor of 1 keeps the loop advancing at
// rates below 50.
bool holdsSpeech(std::span<const float> samples, int sampleRate)
{
    const std::size_t window = std::max<std::size_t>(1, std::size_t(sampleRate / 50));
    for (std::size_t start = 0; start + window <= samples.size(); start += window) {
        double sum = 0;
        for (std::size_t i = start; i < start + window; ++i) {
            sum += double(samples[i]) * double(samples[i]);
        }
        if (std::sqrt(sum / double(window)) >= 0.02) {
            return true;
        }
    }
    return false;
}

std::optional<QString> ChunkTranscriber::transcribe(const QByteArray& audio, const QString& name)
{
    // The counter keeps scratch names apart, and only the part after the last slash is used, so a
    // name with folders still lands directly in scratch_.
    const QString path = scratch_.filePath(QString::number(files_++) + QStringLiteral("-") + name.section('/', -1));
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write(audio) != audio.size()) {
        ++unreadable_;
        return std::nullopt;
    }
    // Closing writes out what QFile still buffers, so the decoder finds the whole file.
    out.close();
    const std::optional<DecodedAudio> decoded = decodeAudioFile(path);
    QFile::remove(path);
    if (!decoded) {
        ++unreadable_;
        return std::nullopt;
    }
    // The samples are interleaved, so the rate is multiplied by the channels to keep a window at
    // 20 ms: stereo at 48000 Hz gives 1920 samples, 960 per channel.
    if (!holdsSpeech(decoded->samples, decoded->sampleRate * std::max(decoded->channels, 1))) {
        ++silent_;
        return QString();
    }
    if (numberOf_) {
        const std::optional<int> place = numberOf_(audio);
        if (!place || *place < 1) {
            ++unreadable_;
            return std::nullopt;
        }
        const QString text = *place <= script_.size() ? script_[*place - 1] : QString();
        // Both lists get their entry at the same index, which keeps them parallel. With places 1
        // and 3 present, place 2 goes in at index 1; a repeated place goes after its equal.
        const auto at = std::upper_bound(heardPlaces_.begin(), heardPlaces_.end(), *place);
        heard_.insert(qsizetype(at - heardPlaces_.begin()), text);
        heardPlaces_.insert(at, *place);
        return text;
    }
    // The length of heard_ is the position in the script, so blanks handed out past its end are
    // recorded too.
    const QString next = heard_.size() < script_.size() ? script_[heard_.size()] : QString();
    heard_ << next;
    return next;
}

FakeHttpServer::Response ChunkTranscriber::answer(const FakeHttpServer::Request& request)
{
    const auto text = [](const QString& value) {
        return FakeHttpServer::Response::json(
            200, QJsonDocument(QJsonObject{{QStringLiteral("text"), value}}).toJson(QJsonDocument::Compact));
    };
    const std::optional<FakeHttpServer::Part> file = request.part("file");
    if (!file) {
        ++unreadable_;
        return text(QString());
    }
    // An undecodable file is answered like a silent one, with status 200 and a blank text; only
    // the counters tell them apart.
    return text(transcribe(file->body, QString::fromUtf8(file->fileName.value_or("audio.wav"))).value_or(QString()));
}

FakeHttpServer::Response ChunkTranscriber::answerInteraction(const QByteArray& audio, const QString& mimeType)
{
    const QString name = mimeType.contains(QLatin1String("wav"))    ? QStringLiteral("audio.wav")
                         : mimeType.contains(QLatin1String("mpeg")) ? QStringLiteral("audio.mp3")
                                                                    : QStringLiteral("audio.m4a");
    const QString text = transcribe(audio, name).value_or(QString());
    // The service writes nothing down for silence: a completed interaction without text.
    return FakeHttpServer::Response::json(
        200, FakeGeminiService::interactionBody(text.isEmpty() ? QStringList() : QStringList{text},
                                                QStringLiteral("completed")));
}

} // namespace aurelin::testing

namespace aurelin::testing {
namespace {

// 100 ms of 24 kHz mono PCM16.
constexpr qsizetype minimumCommitBytes = 4800;

// Reads each pair of bytes low byte first, whatever the machine's order, and drops an odd last
// byte. The bytes 00 80 make -32768, which becomes -1.0.
std::vector<float> samplesOf(QByteArrayView pcm)
{
    std::vector<float> samples(std::size_t(pcm.size() / 2));
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const auto low = quint8(pcm[qsizetype(2 * i)]);
        const auto high = quint8(pcm[qsizetype(2 * i + 1)]);
        samples[i] = float(qint16(quint16(low | (high << 8)))) / 32768.0f;
    }
    return samples;
}

QJsonObject objectOf(const QString& message)
{
    return QJsonDocument::fromJson(message.toUtf8()).object();
}

QString frame(const QJsonObject& object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

} // namespace

// At 24000 Hz and 0.7 s the quiet limit is 16800 samples, or 35 windows of 480.
TurnEar::TurnEar(int sampleRate, double quietSeconds, std::function<void(bool)> onTurnEnded)
    : sampleRate_(sampleRate),
      quietLimit_(qsizetype(quietSeconds * sampleRate)),
      windowSamples_(std::max(1, sampleRate / 50)),
      onTurnEnded_(std::move(onTurnEnded))
{
}

// Messages may cut the stream anywhere: samples too few for a window wait in window_ for the next
// call. Quiet before speech is not counted, and one loud window sets the count back to zero, so
// only an unbroken pause ends a turn.
void TurnEar::hear(QByteArrayView pcm)
{
    const std::vector<float> samples = samplesOf(pcm);
    window_.insert(window_.end(), samples.begin(), samples.end());
    std::size_t at = 0;
    bool ended = false;
    for (; at + std::size_t(windowSamples_) <= window_.size(); at += std::size_t(windowSamples_)) {
        const std::span<const float> window(window_.data() + at, std::size_t(windowSamples_));
        if (holdsSpeech(window, sampleRate_)) {
            if (!speaking_) {
                ++turns_;
            }
            speaking_ = true;
            quiet_ = 0;
            ++loud_;
        } else if (speaking_) {
            quiet_ += windowSamples_;
            if (quiet_ >= quietLimit_) {
                ended = true;
                speaking_ = false;
                quiet_ = 0;
            }
        }
    }
    // Of 1000 samples at 24000 Hz, two windows go and 40 samples stay. The callback comes after
    // this, once the ear's state is settled, so one call reports at most one end.
    window_.erase(window_.begin(), window_.begin() + qsizetype(at));
    if (ended) {
        onTurnEnded_(false);
    }
}

// Does nothing outside a turn, so callers may repeat it after each message without causing an
// extra answer.
void TurnEar::end()
{
    if (speaking_) {
        endTurn(true);
    }
}

// The part window is dropped so that it does not run into later audio. loud_ and turns_ stay,
// being running totals that commits compare against.
void TurnEar::endTurn(bool stopped)
{
    speaking_ = false;
    quiet_ = 0;
    window_.clear();
    onTurnEnded_(stopped);
}

HearingRealtimeService::HearingRealtimeService(FakeWebSocketServer& server) : server_(server)
{
    server_.addTextListener([this](int index, const QString& message) { onText(index, message); });
}

void HearingRealtimeService::audioStopped()
{
    stopped_ = true;
    for (auto& [index, listener] : listeners_) {
        if (listener.ear) {
            listener.ear->end();
        }
    }
}

QByteArray HearingRealtimeService::audioOf(int index) const
{
    const auto found = audio_.find(index);
    return found == audio_.end() ? QByteArray() : found->second;
}

bool HearingRealtimeService::isTranslation(int index)
{
    return server_.connection(index).request.url().path() == QStringLiteral("/v1/realtime/translations");
}

void HearingRealtimeService::onText(int index, const QString& message)
{
    const QJsonObject object = objectOf(message);
    const QString type = object.value(QStringLiteral("type")).toString();
    Listener& listener = listeners_[index];
    if (type == QStringLiteral("session.input_audio_buffer.append") || type == QStringLiteral("input_audio_buffer.append")) {
        const QByteArray pcm = QByteArray::fromBase64(object.value(QStringLiteral("audio")).toString().toLatin1());
        audio_[index] += pcm;
        listener.uncommittedBytes += pcm.size();
        if (!listener.ear) {
            // A turn's end is answered on translation sockets only; elsewhere the ear just keeps
            // the counts read at a commit. quietSeconds_ is taken when the ear is made, so a later
            // change does not reach it.
            listener.ear = std::make_unique<TurnEar>(24000, quietSeconds_, [this, index](bool) {
                if (isTranslation(index)) {
                    answerTurn(index);
                }
            });
        }
        listener.ear->hear(pcm);
        if (stopped_) {
            listener.ear->end(); // audio that was on its way when the client stopped
        }
        return;
    }
    if (type == QStringLiteral("input_audio_buffer.clear")) {
        listener.uncommittedBytes = 0;
        return;
    }
    if (type == QStringLiteral("input_audio_buffer.commit")) {
        // The service commits no less than 100 ms of audio, and says which event it refused.
        if (listener.uncommittedBytes < minimumCommitBytes) {
            server_.sendText(index, commitTooSmallFrame(object.value(QStringLiteral("event_id")).toString()));
            return;
        }
        listener.uncommittedBytes = 0;
        ++commits_;
        const QString item = QStringLiteral("item_%1_%2").arg(index).arg(++listener.items);
        server_.sendText(index, frame({{QStringLiteral("type"), QStringLiteral("input_audio_buffer.committed")},
                                       {QStringLiteral("item_id"), item}}));
        QString text;
        const qint64 loud = listener.ear ? listener.ear->loudWindows() : 0;
        // A turn is transcribed once, on the first commit holding its speech: a client that cuts
        // a long turn in two gets the rest of it answered empty.
        const qint64 turn = listener.ear ? listener.ear->turnsStarted() : 0;
        // New loud windows show speech since the last commit, and a higher turn number shows it is
        // not the rest of an answered turn. If turn 1 had 30 loud windows at one commit and 45 at
        // the next, the second gets an empty text.
        if (loud > listener.loudAtCommit && turn > listener.transcribedTurn && transcribed_.size() < transcripts_.size()) {
            listener.transcribedTurn = turn;
            text = transcripts_[transcribed_.size()];
            transcribed_ << text;
            server_.sendText(index, frame({{QStringLiteral("type"),
                                            QStringLiteral("conversation.item.input_audio_transcription.delta")},
                                           {QStringLiteral("item_id"), item},
                                           {QStringLiteral("delta"), text}}));
        }
        listener.loudAtCommit = loud;
        server_.sendText(index, frame({{QStringLiteral("type"),
                                        QStringLiteral("conversation.item.input_audio_transcription.completed")},
                                       {QStringLiteral("item_id"), item},
                                       {QStringLiteral("transcript"), text}}));
        return;
    }
    if (type == QStringLiteral("session.close") && isTranslation(index) && answersClose_) {
        // The pending audio is translated and every output still due is sent before the session
        // closes.
        if (listener.ear) {
            // Ending the turn puts its deltas in the outbox, and may send the first and start a
            // timer. The loop then sends the rest without spacing, and that timer later finds the
            // outbox empty and stops.
            listener.ear->end();
        }
        QStringList& due = outbox_[index];
        while (!due.isEmpty()) {
            sendDelta(index, due.takeFirst());
        }
        server_.sendText(index, QStringLiteral(R"({"type":"session.closed"})"));
        server_.close(index, QWebSocketProtocol::CloseCodeNormal);
    }
}

// Picks the script entry by the turns heard on all connections: if connection 0 speaks first and
// connection 1 second, they get entries 0 and 1. A turn past the script is counted but sends
// nothing; one on a closed connection uses up no entry.
void HearingRealtimeService::answerTurn(int index)
{
    if (server_.connection(index).disconnected) {
        return;
    }
    const std::size_t turn = translatedOn_.size();
    translatedOn_.push_back(index);
    if (turn >= translations_.size()) {
        return;
    }
    QStringList& due = outbox_[index];
    // Read before the append: an outbox still holding deltas has a timer pending, and starting
    // again would set off a second chain that sends them too close together.
    const bool idle = due.isEmpty();
    due += translations_[turn];
    if (idle) {
        sendNext(index);
    }
}

void HearingRealtimeService::sendNext(int index)
{
    QStringList& due = outbox_[index];
    // A connection that closed midway loses its remaining deltas here, which also ends the timer
    // chain.
    if (due.isEmpty() || server_.connection(index).disconnected) {
        due.clear();
        return;
    }
    sendDelta(index, due.takeFirst());
    if (!due.isEmpty()) {
        // At 150 ms spacing, three deltas go out at about 0, 150 and 300 ms. context_ is the
        // timer's receiver, so a pending one is dropped when the service is destroyed.
        QTimer::singleShot(deltaSpacingMs_, &context_, [this, index] { sendNext(index); });
    }
}

void HearingRealtimeService::sendDelta(int index, const QString& delta)
{
    server_.sendText(index, frame({{QStringLiteral("type"), QStringLiteral("session.output_transcript.delta")},
                                   {QStringLiteral("delta"), delta}}));
    ++deltasSent_;
}

HearingGeminiLive::HearingGeminiLive(FakeWebSocketServer& live, QStringList transcripts, double quietSeconds)
    : live_(live), transcripts_(std::move(transcripts)), quietSeconds_(quietSeconds)
{
    live_.addTextListener([this](int index, const QString& message) { onText(index, message); });
}

void HearingGeminiLive::audioStopped()
{
    stopped_ = true;
    // onText fills an entry of ears_ as soon as it creates it, so none is null here.
    for (const auto& [index, ear] : ears_) {
        ear->end();
    }
}

void HearingGeminiLive::onText(int index, const QString& message)
{
    const QJsonObject input = objectOf(message).value(QStringLiteral("realtimeInput")).toObject();
    if (input.isEmpty()) {
        return;
    }
    std::unique_ptr<TurnEar>& ear = ears_[index];
    if (!ear) {
        // A turn past the script is still answered, with a blank text. answered_ and atEnd_ grow
        // together, so one index serves both; a closed connection adds to neither and leaves its
        // text for the next turn.
        ear = std::make_unique<TurnEar>(16000, quietSeconds_, [this, index](bool stopped) {
            if (live_.connection(index).disconnected) {
                return;
            }
            const QString text = answered_.size() < transcripts_.size() ? transcripts_[answered_.size()] : QString();
            answered_ << text;
            atEnd_.push_back(stopped);
            live_.sendText(index, FakeGeminiService::transcriptionFrame(text));
        });
    }
    // The ear stays after the stream's end, so audio sent later can begin a new turn on the same
    // connection.
    if (input.value(QStringLiteral("audioStreamEnd")).toBool()) {
        ear->end();
        return;
    }
    const QString data = input.value(QStringLiteral("audio")).toObject().value(QStringLiteral("data")).toString();
    if (!data.isEmpty()) {
        ear->hear(QByteArray::fromBase64(data.toLatin1()));
    }
    if (stopped_) {
        ear->end(); // audio that was on its way when the client stopped
    }
}

} // namespace aurelin::testing
