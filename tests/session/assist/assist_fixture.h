#pragma once

#include "base/json.h"
#include "session/assist/answer_assistant.h"
#include "session/core/translator_view_model.h"
#include "session/library/recordings_library.h"
#include "session/view_model_fixture.h"
#include "support/fake_openai_service.h"
#include "support/fake_zor_service.h"

#include <QString>
#include <QUuid>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace aurelin::testing {

// A view model whose OpenAI endpoint is a fake service on 127.0.0.1 and whose key it accepts.
// The judge service is a fake on 127.0.0.1 as well; its key is left out until a test gives it.
class AssistFixture : public ::testing::Test {
protected:
    AssistFixture()
    {
        EXPECT_TRUE(openAI.listen());
        EXPECT_TRUE(zor.listen());
        fixture.endpoints.openAI = ServiceEndpoint::fromUrl(openAI.baseUrl());
        fixture.endpoints.zor = ServiceEndpoint::fromUrl(zor.baseUrl());
        vm = fixture.makeViewModel();
        vm->editSettings([&](TranslatorSettings& s) { s.apiKey = openAI.apiKey(); });
    }

    // A recording of mode with these rows, put in the list (not selected).
    RecordingEntry add(SessionLabel mode, std::vector<TranscriptSegment> rows = {})
    {
        RecordingEntry entry;
        entry.id = QUuid::createUuid();
        entry.title = QStringLiteral("商谈");
        entry.mode = mode;
        entry.createdAt = fixture.clock.now();
        entry.updatedAt = entry.createdAt;
        entry.segments = std::move(rows);
        vm->editRecordings([&](std::vector<RecordingEntry>& list) { list.push_back(entry); });
        return entry;
    }
    void select(const QUuid& id) { vm->selectRecording(recordingWithID(*vm, id)); }
    [[nodiscard]] const RecordingEntry& listed(const QUuid& id) const { return recordingWithID(*vm, id); }
    // The entry as "recordings.json" holds it after the index is written now.
    [[nodiscard]] RecordingEntry stored(const QUuid& id) const
    {
        EXPECT_TRUE(vm->recordingsLibrary().persistRecordingsNow());
        vm->recordingsLibrary().waitForPendingWrites();
        const QJsonArray index = json::parseArray(fixture.supportFile(QStringLiteral("recordings.json")));
        for (const QJsonValue& value : index) {
            RecordingEntry entry = RecordingEntry::fromJson(value, fixture.clock.now());
            if (entry.id == id) {
                return entry;
            }
        }
        ADD_FAILURE() << "not in the index";
        return {};
    }

    ViewModelFixture fixture;
    FakeOpenAIService openAI;
    FakeZorService zor;
    std::unique_ptr<TranslatorViewModel> vm;
};

// A row of a recording; the id is the id of the sentence it shows.
inline TranscriptSegment row(const QString& source, const QString& translation,
                             std::optional<CaptureChannel> channel = CaptureChannel::system, QUuid id = QUuid::createUuid())
{
    TranscriptSegment segment;
    segment.id = id;
    segment.channel = channel;
    segment.sourceText = source;
    segment.translatedText = translation;
    return segment;
}

// An answer card of round with one reply per text.
inline ResponseSuggestion card(qint64 round, const QStringList& replies = {QStringLiteral("はい、大丈夫です。")},
                               AnswerKind kind = AnswerKind::considered())
{
    ResponseSuggestion suggestion;
    suggestion.id = QUuid::createUuid();
    suggestion.round = round;
    suggestion.kind = std::move(kind);
    suggestion.keyPoints = QStringList{QStringLiteral("先确认交期")};
    for (const QString& text : replies) {
        suggestion.replies.push_back(SuggestedReply{QUuid::createUuid(), text, {}});
    }
    return suggestion;
}

} // namespace aurelin::testing
