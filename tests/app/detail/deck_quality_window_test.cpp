/*
 * Follows one recording through the end of a live session and the later arrival of its audio, in a
 * real window. The view model is put into the running state by hand, then stopped, and the test
 * confirms that nothing is measured yet. It then writes a sound file and attaches it through the
 * recordings library, after which the deck must show the quality headline without a new selection.
 */
#include "app/detail/control_deck.h"
#include "app/detail/detail_pane.h"
#include "base/uuid_text.h"
#include "session/core/translator_view_model.h"
#include "session/library/recordings_library.h"
#include "support/sound_files.h"
#include "support/wait.h"
#include "../window_scene.h"

#include <QCoreApplication>
#include <QDir>
#include <QLabel>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace aurelin;
using aurelin::testing::WindowScene;
using aurelin::testing::waitUntil;
using namespace Qt::Literals::StringLiterals;
using Payload = TranscriptEvent::Payload;

namespace {

// A live session ends, and only afterwards does its merged audio arrive: the deck's quality line
// appears once it does, with the recording still selected.
TEST(DeckQualityWindowTest, TheQualityLineAppearsWhenTheMergeAttachesTheAudio)
{
    WindowScene scene;
    scene.showAndSettle();
    TranslatorViewModel& vm = scene.vm();

    RecordingEntry entry;
    entry.id = QUuid::createUuid();
    entry.title = u"例会"_s;
    entry.mode = SessionLabel::interpret;
    entry.kind = RecordingKind::live;
    entry.status = RecordingStatus::recording;
    entry.createdAt = vm.clock().now();
    const Date t0 = vm.clock().now();
    TranscriptEventLog log;
    // The log holds a source text and its translation on the system channel, both stamped from the
    // same clock reading as the start of the session.
    log.events << TranscriptEvent::make(t0, CaptureChannel::system, Payload::sourceDelta(u"こんにちは"_s));
    log.events << TranscriptEvent::make(
        t0 + 2, CaptureChannel::system,
        Payload::sentenceTranslated(SentenceID::make(), u"你好"_s, TranslationOrigin::streamed));
    entry.eventLog = log;
    vm.editRecordings([&](std::vector<RecordingEntry>& list) { list.insert(list.begin(), entry); });
    // Selected and active are the same recording, which is what makes the deck show its status row
    // further down.
    vm.setSelectedRecordingID(entry.id);
    vm.setActiveRecordingID(entry.id);
    vm.setIsLiveInterpreting(true);
    QCoreApplication::processEvents();
    ControlDeck* deck = scene.window->detailPane().controlDeck();
    ASSERT_TRUE(deck);
    ASSERT_EQ(deck->firstRow(), ControlDeck::FirstRow::status);

    // The session ends; the recording has no audio yet, so there is nothing to measure.
    vm.setIsLiveInterpreting(false);
    vm.setActiveRecordingID(std::nullopt);
    QCoreApplication::processEvents();
    // The baseline: without it, a headline left from an earlier measurement could pass for the one
    // the merge brings.
    ASSERT_FALSE(vm.qualityTask().isActive());
    ASSERT_FALSE(vm.selectedQuality().has_value());

    // The merge writes the file and attaches it, with its length.
    const QString relative = u"Recordings/"_s + uuidText(entry.id) + u".wav"_s;
    // The folder has to exist before the file is written into it; mkpath also succeeds when it is
    // already there.
    ASSERT_TRUE(QDir().mkpath(scene.fixture.supportPath(u"Recordings"_s)));
    constexpr int rate = 16000;
    std::vector<float> samples = test::sine(523.0, 0.5, rate, 8.0);
    // 12 * 16000 gives 192000 samples. Growing the vector fills the new places with zeros, so the
    // file ends in silence and its length agrees with the duration of 12 saved below.
    samples.resize(std::size_t(12 * rate), 0.0f);
    test::writeWav(scene.fixture.supportPath(relative), {samples}, rate);
    vm.recordingsLibrary().updateRecording(entry.id, false, [&](RecordingEntry& saved) {
        saved.relativeAudioPath = relative;
        saved.duration = 12;
        saved.status = RecordingStatus::complete;
    });

    // Asked for again, since the pane may have put another deck in place while the session state
    // changed.
    deck = scene.window->detailPane().controlDeck();
    ASSERT_TRUE(deck);
    // The measurement runs as a task of its own, so the headline may come some time after the
    // audio is attached.
    ASSERT_TRUE(waitUntil([&] { return deck->qualityHeadline().isVisibleTo(deck); }));
    EXPECT_EQ(vm.selectedRecordingID(), entry.id) << "nothing was selected again";
    ASSERT_TRUE(vm.selectedQuality());
    EXPECT_EQ(deck->qualityHeadline().text(), vm.selectedQuality()->headline());
}

} // namespace
