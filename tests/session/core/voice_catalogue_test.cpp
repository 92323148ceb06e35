/*
 * Checks the voice list and the spoken previews against fake Google and OpenAI services. The
 * fixture starts both servers, points the view model at them and gives it their keys; the tests
 * then queue replies, call the view model and wait for its state to change. A held reply keeps a
 * request open, so a test can look at the state in between, start a newer preview or destroy the
 * view model. Results are read from the view model, the files in the support folder and what the
 * recording preview queue was given.
 */
#include "session/core/voice_catalogue.h"

#include "base/atomic_file.h"
#include "base/json.h"
#include "platform/qt_queue_player.h"
#include "session/core/translator_view_model.h"
#include "session/file_writes_landed.h"
#include "session/view_model_fixture.h"
#include "support/fake_google_speech_service.h"
#include "support/fake_openai_service.h"
#include "support/flush_tripwire.h"
#include "support/mp3_tone.h"
#include "support/scoped_environment.h"
#include "support/wait.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace aurelin;
namespace support = aurelin::testing;
using Field = TranslatorViewModel::Field;
using GoogleEndpoint = support::FakeGoogleSpeechService::Endpoint;

namespace {

const QString undecodable = QStringLiteral("这段音频解不开——换个音色再试。");

// Left without codes, a voice names no language of its own, and its name has to place it in a
// group.
GoogleVoice voice(const char* name, QStringList codes = {}, const char* gender = "FEMALE")
{
    return GoogleVoice{QString::fromLatin1(name), QString::fromLatin1(gender), std::move(codes)};
}

// The list as the service sends it.
QJsonArray serviceList(const std::vector<GoogleVoice>& voices)
{
    QJsonArray list;
    for (const GoogleVoice& v : voices) {
        // naturalSampleRateHertz is an extra: the voices read back from the cache compare equal
        // without it.
        list.append(QJsonObject{{QStringLiteral("name"), v.name},
                                {QStringLiteral("ssmlGender"), v.gender},
                                {QStringLiteral("languageCodes"), QJsonArray::fromStringList(v.languageCodes)},
                                {QStringLiteral("naturalSampleRateHertz"), 24000}});
    }
    return list;
}

std::vector<QString> names(const std::vector<GoogleVoice>& voices)
{
    std::vector<QString> result;
    for (const GoogleVoice& v : voices) {
        result.push_back(v.name);
    }
    return result;
}

// A successful synthesis reply, the audio as base64 in audioContent, that the server keeps back
// until release() is called. It lets a test act while the request is under way.
support::FakeHttpServer::Response heldAudio(const QByteArray& audio)
{
    auto response = support::FakeHttpServer::Response::json(
        200, QJsonDocument(QJsonObject{{QStringLiteral("audioContent"), QString::fromLatin1(audio.toBase64())}}).toJson());
    response.hold = true;
    return response;
}

// Members are destroyed in reverse order, so the view model goes before the servers and the
// fixture it uses, and the runtime folder outlives them. The environment variable is set before
// the fixture is built.
class VoiceCatalogueTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The servers must listen before their addresses are read, and the endpoints must be in
        // place before the view model is made from the fixture.
        ASSERT_TRUE(google.listen());
        ASSERT_TRUE(openAI.listen());
        fixture.endpoints.googleTextToSpeech = ServiceEndpoint::fromUrl(google.baseUrl());
        fixture.endpoints.openAI = ServiceEndpoint::fromUrl(openAI.baseUrl());
        vm = fixture.makeViewModel();
        vm->editSettings([&](TranslatorSettings& s) {
            s.googleAPIKey = google.apiKey();
            s.apiKey = openAI.apiKey();
        });
    }

    [[nodiscard]] QString supportPath(const QString& relative) const
    {
        return QDir(fixture.supportFolder()).filePath(relative);
    }
    // Counts synthesis requests only, as the same server also answers for the voice list.
    [[nodiscard]] int synthesisRequests() const
    {
        return int(std::count_if(google.requests().begin(), google.requests().end(),
                                 [](const auto& request) { return request.path().endsWith("text:synthesize"); }));
    }
    // Loads the catalogue once, successfully.
    void load(const std::vector<GoogleVoice>& voices, bool force = false)
    {
        google.replyVoices(serviceList(voices));
        vm->loadGoogleVoices(force);
        // A failed ASSERT leaves only this helper; the calling test runs on.
        ASSERT_TRUE(support::waitUntil([&] { return !vm->isLoadingVoices(); }));
        // The loading flag says nothing about the cache file, so tests that read the file need
        // this second wait.
        ASSERT_TRUE(support::fileWritesLanded(*vm));
    }
    // What the preview queue has been given so far, in order; items stopped since are still
    // listed, unlike in its queue member.
    std::vector<std::shared_ptr<const support::RecordingQueuePlayer::QueuedItem>>& queued()
    {
        return fixture.previewQueue->inserted;
    }

    QTemporaryDir runtime;
    support::ScopedEnvironment runtimeFolder{"XDG_RUNTIME_DIR", runtime.path().toUtf8()}; // scratch copies go here
    support::ViewModelFixture fixture;
    support::FakeGoogleSpeechService google;
    support::FakeOpenAIService openAI;
    std::unique_ptr<TranslatorViewModel> vm;
};

// Grouping by language, the order by tier then name, the cache of the whole list, and the
// loading flag while the service holds the answer.
TEST_F(VoiceCatalogueTest, LoadsGroupsAndCachesTheCatalogue)
{
    // Ten voices, out of order and in four languages. Only the Japanese and Mandarin ones end up
    // in the groups; en-US and yue-HK are left out.
    const std::vector<GoogleVoice> list{
        voice("ja-JP-Standard-A", {"ja-JP"}),
        voice("ja-JP-Neural2-C"), // no language codes: judged by its name
        voice("cmn-CN-Wavenet-A", {"cmn-CN"}),
        voice("ja-JP-Wavenet-B", {"ja-JP"}, "MALE"),
        voice("en-US-Neural2-A", {"en-US"}),
        voice("ja-JP-Chirp3-HD-Aoede", {"ja-JP"}),
        voice("yue-HK-Standard-A", {"yue-HK"}),
        voice("ja-JP-Neural2-B", {"ja-JP"}, "MALE"),
        voice("cmn-CN-Standard-B"),
        voice("ja-JP-Studio-A", {"ja-JP"}),
    };
    auto reply = support::FakeHttpServer::Response::json(
        200, QJsonDocument(QJsonObject{{QStringLiteral("voices"), serviceList(list)}}).toJson());
    reply.hold = true;
    google.enqueue(GoogleEndpoint::voices, reply);

    const QSignalSpy spy(vm.get(), &TranslatorViewModel::changed);
    vm->loadGoogleVoices(false);
    EXPECT_TRUE(vm->isLoadingVoices());
    ASSERT_TRUE(google.http().waitForRequests(1));
    vm->loadGoogleVoices(true); // a fetch runs: no second one, whatever force says
    google.http().release();
    ASSERT_TRUE(support::waitUntil([&] { return !vm->isLoadingVoices(); }));
    ASSERT_TRUE(support::fileWritesLanded(*vm));
    EXPECT_EQ(google.requests().size(), 1u);
    // The spy sees changes of other fields too, so only those for the loading flag are counted.
    const auto loadingAnnouncements = std::count_if(spy.begin(), spy.end(), [](const QList<QVariant>& arguments) {
        return arguments.at(0).value<Field>() == Field::isLoadingVoices;
    });
    EXPECT_EQ(loadingAnnouncements, 2) << "true while the service held the answer, false after";

    EXPECT_EQ(vm->googleVoices().size(), 2u);
    // The tiers rank Chirp3-HD, Studio, Neural2, Wavenet, Standard, and names decide within a
    // tier: Neural2-B comes before Neural2-C although the service sent C first.
    EXPECT_EQ(names(vm->googleVoices().at(QStringLiteral("ja-JP"))),
              (std::vector<QString>{"ja-JP-Chirp3-HD-Aoede", "ja-JP-Studio-A", "ja-JP-Neural2-B", "ja-JP-Neural2-C",
                                    "ja-JP-Wavenet-B", "ja-JP-Standard-A"}));
    EXPECT_EQ(names(vm->googleVoices().at(QStringLiteral("cmn-CN"))),
              (std::vector<QString>{"cmn-CN-Wavenet-A", "cmn-CN-Standard-B"}));
    EXPECT_EQ(vm->voiceListError(), std::nullopt);

    const std::optional<QByteArray> cached = readWholeFile(supportPath(QStringLiteral("google-voices.json")));
    ASSERT_TRUE(cached.has_value());
    std::vector<GoogleVoice> readBack;
    // The cache holds the voices as the service sent them, unsorted and with the languages the
    // groups leave out, so it must equal the input list.
    for (const auto& element : json::parseArray(*cached)) {
        readBack.push_back(GoogleVoice::fromJson(element.toObject()));
    }
    EXPECT_EQ(readBack, list);
    // Permission bits for anyone but the owner; the folder may have none of them.
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
        | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    EXPECT_FALSE(QFileInfo(fixture.supportFolder()).permissions() & others) << "the support folder is the owner's";
}

TEST_F(VoiceCatalogueTest, LoadsAgainOnlyWhenForced)
{
    load({voice("ja-JP-Neural2-B", {"ja-JP"})});
    // An error planted after the load shows whether a call did any work: the unforced one leaves
    // it in place, the forced one clears it at once, before its answer is waited for.
    vm->setVoiceListError(QStringLiteral("上一次的错误"));
    vm->loadGoogleVoices(false);
    EXPECT_FALSE(vm->isLoadingVoices());
    EXPECT_EQ(vm->voiceListError(), QStringLiteral("上一次的错误"));
    EXPECT_EQ(google.requests().size(), 1u);

    google.replyVoices(serviceList({voice("ja-JP-Neural2-C", {"ja-JP"})}));
    vm->loadGoogleVoices(true);
    EXPECT_EQ(vm->voiceListError(), std::nullopt);
    ASSERT_TRUE(support::waitUntil([&] { return !vm->isLoadingVoices(); }));
    ASSERT_TRUE(support::fileWritesLanded(*vm));
    EXPECT_EQ(google.requests().size(), 2u);
    EXPECT_EQ(names(vm->googleVoices().at(QStringLiteral("ja-JP"))), std::vector<QString>{"ja-JP-Neural2-C"});
}

TEST_F(VoiceCatalogueTest, WithoutAGoogleKeyNothingLoads)
{
    // A key of white space counts as no key, so even a forced load sends nothing and announces
    // nothing. The spy is made after this edit, so changes the edit itself announces are not
    // counted.
    vm->editSettings([](TranslatorSettings& s) { s.googleAPIKey = QStringLiteral(" \n"); });
    const QSignalSpy spy(vm.get(), &TranslatorViewModel::changed);
    vm->loadGoogleVoices(false);
    vm->loadGoogleVoices(true);
    EXPECT_FALSE(vm->isLoadingVoices());
    EXPECT_TRUE(spy.isEmpty());
    EXPECT_TRUE(google.requests().empty());
}

TEST_F(VoiceCatalogueTest, AFailedFetchKeepsTheListAndTheFile)
{
    load({voice("ja-JP-Neural2-B", {"ja-JP"}), voice("cmn-CN-Wavenet-A", {"cmn-CN"})});
    // Taken before the failure, to show that a failed fetch replaces neither the list nor the
    // file.
    const VoicesByLanguage before = vm->googleVoices();
    const std::optional<QByteArray> file = readWholeFile(supportPath(QStringLiteral("google-voices.json")));

    google.replyError(GoogleEndpoint::voices, 500, QStringLiteral("backend error"), QStringLiteral("INTERNAL"));
    vm->loadGoogleVoices(true);
    ASSERT_TRUE(support::waitUntil([&] { return !vm->isLoadingVoices(); }));
    ASSERT_TRUE(support::fileWritesLanded(*vm));
    EXPECT_EQ(vm->voiceListError(),
              QStringLiteral("OpenAI API 错误：取不到 Google 音色列表（500）：backend error（INTERNAL）"));
    EXPECT_EQ(vm->googleVoices(), before);
    EXPECT_EQ(readWholeFile(supportPath(QStringLiteral("google-voices.json"))), file);
}

// A sample is synthesised once per voice and rate; after that it plays from its file.
TEST_F(VoiceCatalogueTest, APreviewIsStoredAndPlayedFromItsFileAfterwards)
{
    const QByteArray tone = support::mp3Tone(0.3, 440);
    google.replyAudio(tone);
    vm->previewVoice(QStringLiteral("ja-JP-Neural2-B"), SpeechVendor::google, SpeechSegment::Language::japanese);
    // Set within the call itself, before the reply is waited for; it goes back to empty when the
    // preview is done.
    EXPECT_EQ(vm->previewingVoiceName(), QStringLiteral("ja-JP-Neural2-B"));
    ASSERT_TRUE(support::waitUntil([&] { return !vm->previewingVoiceName(); }));

    // The name is made of vendor, language, voice and the rate with two decimals; a playable file
    // under it is what lets a later preview skip the service.
    const QString sample = supportPath(QStringLiteral("voice-samples/google-japanese-ja-JP-Neural2-B-1.00.mp3"));
    EXPECT_EQ(readWholeFile(sample), tone);
    const QJsonObject sent = google.requests().back().json();
    EXPECT_EQ(sent[QStringLiteral("input")][QStringLiteral("text")].toString(),
              QStringLiteral("今日はいい天気ですね。明日の予定はもう決めましたか。"));
    EXPECT_EQ(sent[QStringLiteral("voice")][QStringLiteral("name")].toString(), QStringLiteral("ja-JP-Neural2-B"));
    ASSERT_EQ(queued().size(), 1u);
    EXPECT_EQ(queued()[0]->url(), QUrl::fromLocalFile(sample));
    EXPECT_EQ(vm->voicePreviewPlayer(), queued()[0]);
    // The queue is emptied first, so a new preview cuts off the one before it instead of lining up
    // behind it.
    EXPECT_EQ(fixture.previewQueue->calls, (QStringList{"removeAllItems", "insertAtEnd", "play"}));
    EXPECT_EQ(vm->voicePreviewError(), std::nullopt);

    // With the file there nothing has to be fetched: no name is shown as previewing, no request
    // goes out and the item is queued before the call returns.
    vm->previewVoice(QStringLiteral("ja-JP-Neural2-B"), SpeechVendor::google, SpeechSegment::Language::japanese);
    EXPECT_EQ(vm->previewingVoiceName(), std::nullopt);
    EXPECT_EQ(synthesisRequests(), 1);
    ASSERT_EQ(queued().size(), 2u);
    EXPECT_EQ(queued()[1]->url(), QUrl::fromLocalFile(sample));
    EXPECT_EQ(fixture.previewQueue->queue.size(), 1u) << "the first preview was stopped";

    // The rate is part of the file name, so 1.25 finds no stored sample and is synthesised, to be
    // kept under a name ending in -1.25.mp3.
    vm->editSettings([](TranslatorSettings& s) { s.speechRate = 1.25; });
    google.replyAudio(tone);
    vm->previewVoice(QStringLiteral("ja-JP-Neural2-B"), SpeechVendor::google, SpeechSegment::Language::japanese);
    ASSERT_TRUE(support::waitUntil([&] { return !vm->previewingVoiceName(); }));
    EXPECT_EQ(synthesisRequests(), 2);
    EXPECT_EQ(google.requests().back().json()[QStringLiteral("audioConfig")][QStringLiteral("speakingRate")].toDouble(), 1.25);
    EXPECT_TRUE(QFileInfo::exists(supportPath(QStringLiteral("voice-samples/google-japanese-ja-JP-Neural2-B-1.25.mp3"))));
}

TEST_F(VoiceCatalogueTest, SampleFilesNameVendorLanguageVoiceAndRate)
{
    // The size in UTF-8 bytes pins the sentence without spelling it out; an edit that changes its
    // length shows up here.
    EXPECT_EQ(VoiceCatalogue::sampleSentence(SpeechSegment::Language::chinese).toUtf8().size(), 71);

    openAI.replySpeech(support::mp3Tone(0.2, 440));
    vm->previewVoice(QStringLiteral("nova"), SpeechVendor::openAI, SpeechSegment::Language::chinese);
    ASSERT_TRUE(support::waitUntil([&] { return !vm->previewingVoiceName(); }));
    EXPECT_TRUE(QFileInfo::exists(supportPath(QStringLiteral("voice-samples/openAI-chinese-nova-1.00.mp3"))));
    const QJsonObject sent = openAI.requests().back().json();
    EXPECT_EQ(sent[QStringLiteral("input")].toString(), VoiceCatalogue::sampleSentence(SpeechSegment::Language::chinese));
    EXPECT_EQ(sent[QStringLiteral("voice")].toString(), QStringLiteral("nova"));

    google.replyAudio(support::mp3Tone(0.2, 440));
    // This voice's name has slashes. They become underscores, so the sample stays one file in
    // voice-samples and does not turn into nested folders.
    vm->previewVoice(QStringLiteral("projects/x/voices/cmn-CN-Custom"), SpeechVendor::google,
                     SpeechSegment::Language::chinese);
    ASSERT_TRUE(support::waitUntil([&] { return !vm->previewingVoiceName(); }));
    EXPECT_TRUE(QFileInfo::exists(
        supportPath(QStringLiteral("voice-samples/google-chinese-projects_x_voices_cmn-CN-Custom-1.00.mp3"))));
    EXPECT_EQ(queued().size(), 2u);
}

// Only the latest preview plays or reports; an older one's audio is still kept.
TEST_F(VoiceCatalogueTest, ANewerPreviewWinsOverOneStillBeingSynthesised)
{
    // Two pitches, so the bytes tell which preview was played or stored.
    const QByteArray first = support::mp3Tone(0.2, 440);
    const QByteArray second = support::mp3Tone(0.2, 660);
    // The first request gets the held reply and the second the immediate one, so the older preview
    // is answered last.
    google.enqueue(GoogleEndpoint::synthesize, heldAudio(first));
    google.replyAudio(second);
    vm->previewVoice(QStringLiteral("ja-JP-Neural2-B"), SpeechVendor::google, SpeechSegment::Language::japanese);
    // Replies go out as requests arrive; without this wait the second preview could take the held
    // one.
    ASSERT_TRUE(google.http().waitForRequests(1));
    vm->previewVoice(QStringLiteral("ja-JP-Wavenet-A"), SpeechVendor::google, SpeechSegment::Language::japanese);
    ASSERT_TRUE(support::waitUntil([&] { return !queued().empty(); }));
    EXPECT_EQ(queued()[0]->content, second);

    google.http().release();
    const QString firstSample = supportPath(QStringLiteral("voice-samples/google-japanese-ja-JP-Neural2-B-1.00.mp3"));
    // The late answer shows only in its file, so that is what the test waits for; the queue must
    // still hold just the newer preview's item.
    ASSERT_TRUE(support::waitUntil([&] { return QFileInfo::exists(firstSample); }));
    EXPECT_EQ(readWholeFile(firstSample), first);
    EXPECT_EQ(queued().size(), 1u);
    EXPECT_EQ(vm->previewingVoiceName(), std::nullopt);

    // An older preview's failure is not shown either.
    auto refusal = support::FakeHttpServer::Response::json(
        500, support::FakeGoogleSpeechService::errorBody(500, QStringLiteral("backend error"), QStringLiteral("INTERNAL")));
    refusal.hold = true;
    google.enqueue(GoogleEndpoint::synthesize, refusal);
    google.enqueue(GoogleEndpoint::synthesize, heldAudio(second));
    vm->previewVoice(QStringLiteral("ja-JP-Neural2-C"), SpeechVendor::google, SpeechSegment::Language::japanese);
    // The count runs on from the two requests above, so this is the third and the next wait the
    // fourth. The refusal belongs to the older preview, the audio to the newer.
    ASSERT_TRUE(google.http().waitForRequests(3));
    vm->previewVoice(QStringLiteral("ja-JP-Wavenet-B"), SpeechVendor::google, SpeechSegment::Language::japanese);
    ASSERT_TRUE(google.http().waitForRequests(4));
    google.http().release();
    ASSERT_TRUE(support::waitUntil([&] { return queued().size() == 2; }));
    EXPECT_EQ(vm->voicePreviewError(), std::nullopt);
}

TEST_F(VoiceCatalogueTest, APreviewThatFailsShowsWhy)
{
    // These bytes arrive in a successful reply but are no audio, so the failure is in decoding,
    // not in the request.
    google.replyAudio("{\"not\": \"audio\"}");
    vm->previewVoice(QStringLiteral("ja-JP-Neural2-B"), SpeechVendor::google, SpeechSegment::Language::japanese);
    ASSERT_TRUE(support::waitUntil([&] { return vm->voicePreviewError().has_value(); }));
    EXPECT_EQ(vm->voicePreviewError(), undecodable);
    EXPECT_EQ(vm->previewingVoiceName(), std::nullopt);
    EXPECT_TRUE(queued().empty());
    // Kept, and tried again (and synthesised anew) next time.
    const QString sample = supportPath(QStringLiteral("voice-samples/google-japanese-ja-JP-Neural2-B-1.00.mp3"));
    EXPECT_EQ(readWholeFile(sample), QByteArray("{\"not\": \"audio\"}"));

    google.replyError(GoogleEndpoint::synthesize, 500, QStringLiteral("backend error"), QStringLiteral("INTERNAL"));
    vm->previewVoice(QStringLiteral("ja-JP-Neural2-B"), SpeechVendor::google, SpeechSegment::Language::japanese);
    // A new preview clears the old error at once, so the wait below can only be ended by the new
    // error.
    EXPECT_EQ(vm->voicePreviewError(), std::nullopt);
    ASSERT_TRUE(support::waitUntil([&] { return vm->voicePreviewError().has_value(); }));
    EXPECT_EQ(vm->voicePreviewError(),
              QStringLiteral("OpenAI API 错误：Google 语音合成失败（500）：backend error（INTERNAL）"));
    // The second request shows that a stored sample which does not decode is not simply reused;
    // when that request fails, the stored bytes stay as they were.
    EXPECT_EQ(synthesisRequests(), 2);
    EXPECT_EQ(readWholeFile(sample), QByteArray("{\"not\": \"audio\"}"));
}

// With "voice-samples" blocked the preview plays from a private scratch copy, removed at the
// next preview and when the view model goes.
TEST_F(VoiceCatalogueTest, APreviewThatCannotBeStoredStillPlays)
{
    ASSERT_TRUE(QDir().mkpath(fixture.supportFolder()));
    {
        // Lives for this block only, around the one write the test makes itself.
        const aurelin::testing::MainThreadFlushesMeant laidOut;
        // A plain file under the folder's name keeps the folder from being made.
        // writeFileAtomically returns a value that tests false on success, hence ASSERT_FALSE.
        ASSERT_FALSE(writeFileAtomically(supportPath(QStringLiteral("voice-samples")), "a file in the way"));
    }
    const QByteArray tone = support::mp3Tone(0.2, 440);
    google.replyAudio(tone);
    vm->previewVoice(QStringLiteral("ja-JP-Neural2-B"), SpeechVendor::google, SpeechSegment::Language::japanese);
    ASSERT_TRUE(support::waitUntil([&] { return !queued().empty(); }));
    EXPECT_EQ(queued()[0]->content, tone);
    const QString scratch = queued()[0]->url().toLocalFile();
    // The scratch copy lies in XDG_RUNTIME_DIR, which the fixture points at its own temporary
    // folder.
    EXPECT_TRUE(scratch.startsWith(runtime.path())) << scratch.toStdString();
    EXPECT_TRUE(QFileInfo::exists(scratch));
    EXPECT_EQ(vm->voicePreviewError(), std::nullopt);

    google.replyAudio(tone);
    vm->previewVoice(QStringLiteral("ja-JP-Neural2-B"), SpeechVendor::google, SpeechSegment::Language::japanese);
    // Gone as soon as the next preview is asked for, before its audio is waited for.
    EXPECT_FALSE(QFileInfo::exists(scratch));
    ASSERT_TRUE(support::waitUntil([&] { return queued().size() == 2; }));
    const QString second = queued()[1]->url().toLocalFile();
    EXPECT_TRUE(QFileInfo::exists(second));
    // No later preview will come to remove the last copy, so destroying the view model has to do
    // it.
    vm.reset();
    EXPECT_FALSE(QFileInfo::exists(second));
}

TEST_F(VoiceCatalogueTest, ClearingRemovesEverySample)
{
    vm->clearVoiceSamples(); // nothing there: no harm
    google.replyAudio(support::mp3Tone(0.2, 440));
    vm->previewVoice(QStringLiteral("ja-JP-Neural2-B"), SpeechVendor::google, SpeechSegment::Language::japanese);
    ASSERT_TRUE(support::waitUntil([&] { return !vm->previewingVoiceName(); }));
    ASSERT_TRUE(QFileInfo::exists(supportPath(QStringLiteral("voice-samples"))));
    vm->clearVoiceSamples();
    // The whole folder goes, not just the files in it; the support folder around it stays.
    EXPECT_FALSE(QFileInfo::exists(supportPath(QStringLiteral("voice-samples"))));
    EXPECT_TRUE(QFileInfo::exists(fixture.supportFolder()));
}

// A view model that goes while its requests run drops their answers.
TEST_F(VoiceCatalogueTest, AnswersForAViewModelThatIsGoneAreDropped)
{
    auto voices = support::FakeHttpServer::Response::json(
        200, QJsonDocument(QJsonObject{{QStringLiteral("voices"), serviceList({voice("ja-JP-Neural2-B", {"ja-JP"})})}}).toJson());
    voices.hold = true;
    google.enqueue(GoogleEndpoint::voices, voices);
    google.enqueue(GoogleEndpoint::synthesize, heldAudio(support::mp3Tone(0.2, 440)));
    vm->loadGoogleVoices(false);
    vm->previewVoice(QStringLiteral("ja-JP-Neural2-B"), SpeechVendor::google, SpeechSegment::Language::japanese);
    // Both requests have to be out before the view model goes, or there would be no answers left
    // to drop.
    ASSERT_TRUE(google.http().waitForRequests(2));
    vm.reset();
    google.http().release();
    ASSERT_TRUE(support::waitUntil([&] { return google.http().heldCount() == 0; }));
    // Delivers what the released replies have queued for this thread, so an answer that was still
    // acted on could show in the checks below.
    QCoreApplication::processEvents();
    EXPECT_FALSE(QFileInfo::exists(supportPath(QStringLiteral("google-voices.json"))));
    EXPECT_FALSE(QFileInfo::exists(supportPath(QStringLiteral("voice-samples"))));
    EXPECT_TRUE(queued().empty());
}

// Real playback on the test sound server: a few seconds, as the null sink renders in blocks of
// up to 2 s, which delays the stream's start and end.
TEST_F(VoiceCatalogueTest, APreviewPlaysThroughTheSoundServerUntilItEnds)
{
    if (qEnvironmentVariableIsEmpty("AURELIN_TEST_PULSE_DIR")) {
        GTEST_SKIP() << "needs the test sound server of scripts/test";
    }
    auto speaker = std::make_shared<QtQueuePlayer>();
    auto environment = fixture.environment();
    environment.voicePreviewQueue = speaker;
    // Replaces the view model from SetUp with one whose previews go to a real player; the rest of
    // the environment is as the fixture gives it.
    vm = std::make_unique<TranslatorViewModel>(environment);
    vm->editSettings([&](TranslatorSettings& s) { s.googleAPIKey = google.apiKey(); });

    google.replyAudio(support::mp3Tone(0.3, 440));
    vm->previewVoice(QStringLiteral("ja-JP-Neural2-B"), SpeechVendor::google, SpeechSegment::Language::japanese);
    ASSERT_TRUE(support::waitUntil([&] { return vm->voicePreviewPlayer() != nullptr; }));
    // Held by the test, so the position can still be read after the player has let the item go.
    const QueuePlayer::ItemPointer item = vm->voicePreviewPlayer();
    EXPECT_EQ(speaker->currentItem(), item);
    EXPECT_TRUE(support::waitUntil([&] { return speaker->currentItem() == nullptr && speaker->rate() == 0; }));
    // The tone lasts 0.3 s; 0.2 leaves room for a position reported a little short of the end.
    EXPECT_GT(item->currentTime(), 0.2) << "the sample played to its end";
    EXPECT_EQ(vm->voicePreviewError(), std::nullopt);
}

} // namespace
