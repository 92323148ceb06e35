/*
 * Adds furigana to the Japanese quoted in a coach card's answer. annotateCoachCard filters out
 * cards that need no readings and submits a job to the readings lane. The job asks the model for
 * an annotated copy, checks that nothing apart from readings was added, and hands the text to
 * applyCoachReadings, which updates the shown card and the stored recording. Because the job
 * awaits the network, it holds the view model through a QPointer and tests it again afterwards.
 */
#include "session/coach/coach_mode.h"

#include "base/text.h"
#include "base/uuid_text.h"
#include "clients/openai_client.h"
#include "records/debug_event.h"
#include "session/core/lane_runner.h"
#include "session/core/translator_view_model.h"
#include "session/library/recordings_library.h"
#include "transcript/furigana_markup.h"

#include <QPointer>

#include <algorithm>

namespace aurelin {
namespace {

const QString readingsFailure = QStringLiteral("陪练注音失败");

// The readings of one card, run by the readings lane; its parameters live in the coroutine frame.
QCoro::Task<LaneRun::Outcome> coachReadingsJob(QPointer<TranslatorViewModel> viewModel, QUuid recordingID, QUuid cardID,
                                               QString answer, TranslatorSettings settings,
                                               std::shared_ptr<LaneTicket> ticket, CancelToken token)
{
    if (!viewModel) {
        co_return LaneRun::Outcome::failed(readingsFailure);
    }
    // Recorder and client are fetched while the view model is known to exist; after the await
    // below it has to be tested again.
    const OpenAIClient::UsageCallback onUsage =
        viewModel->recordingsLibrary().usageRecorder(UsageTally::Kind::furigana, recordingID, ticket, std::nullopt);
    const OpenAIClient* client = &viewModel->client();

    // Filled once the call has returned; a std::exception leaves it empty, and that is how failure
    // is recognised below.
    std::optional<QString> annotated;
    try {
        // Only the user's own glossary reaches this prompt, and no context.
        const DebugCallback noDebug;
        QCoro::Task<QString> call = client->sentencePass(CoachMode::readingsInstruction(), answer, QStringList(),
                                                         std::move(settings), QStringLiteral("陪练注音"), std::nullopt,
                                                         noDebug, onUsage, std::move(token));
        QString text = co_await std::move(call);
        annotated = std::move(text);
    } catch (const std::exception&) {
    }
    if (!annotated) {
        // The card keeps its plain answer; nothing is shown.
        co_return LaneRun::Outcome::failed(readingsFailure);
    }
    if (!viewModel) {
        co_return LaneRun::Outcome::done();
    }
    // Stripping the readings must give back the text that was sent: 「誕生日(たんじょうび)」 becomes 「誕生日」
    // and passes, while one altered Chinese character outside the brackets discards the whole
    // reply.
    if (!text::canonicallyEqual(FuriganaMarkup::plain(*annotated), answer)) {
        viewModel->addDebug(DebugEvent::Level::warning, DebugEvent::Category::translation,
                            QStringLiteral("陪练注音改动了回答，已丢弃"),
                            QStringLiteral("原文：") + answer + QStringLiteral("\n返回：") + *annotated,
                            QStringLiteral("coach_furigana_altered"));
        // The job still counts as done: the card keeps its plain answer and the warning is the
        // trace of it.
        co_return LaneRun::Outcome::done();
    }
    viewModel->coach().applyCoachReadings(cardID, recordingID, *annotated);
    co_return LaneRun::Outcome::done();
}

} // namespace

// The comparison in coachReadingsJob relies on these rules, so loosening them here means loosening
// that check too.
QString CoachMode::readingsInstruction()
{
    return QStringLiteral(R"(下面是一段中文，里面用「」引着几处日语。只给「」**里面**的日语汉字标上读音假名，
写成「汉字(かな)」的行内形式。
规则：
- 「」外面的中文一个字都不要动，不要注音、不要翻译、不要改写。
- 「」里面：只在汉字后面加括号注音；假名、标点、数字、字母原样保留。
- 括号内只放该词的读音，用平假名；外来语和外国人名地名用片假名。
- 一个词整体注一次音，不要逐字拆开。
- 除了在「」内插入括号注音以外，不得增删或改动任何字符。
例：说「誕生日おめでとう」就行。→ 说「誕生日(たんじょうび)おめでとう」就行。)");
}

void CoachMode::annotateCoachCard(const QUuid& cardID, const QUuid& recordingID)
{
    if (!vm_.settings().coach.wantsReadings) {
        return;
    }
    const std::vector<CoachReview>& cards = vm_.coachCards();
    const auto card =
        std::find_if(cards.begin(), cards.end(), [&](const CoachReview& shown) { return shown.id == cardID; });
    if (card == cards.end()) {
        return;
    }
    QString answer = card->answer;
    // The teacher's prompt demands 「」 around Japanese, so the opening bracket is taken as the sign
    // of it.
    if (!answer.contains(QStringLiteral("「"))) {
        return; // no Japanese to read
    }
    // Stripping 「天気(てんき)」 gives 「天気」, so a difference shows that an earlier pass has been applied.
    if (FuriganaMarkup::plain(answer) != answer) {
        return; // already carries readings
    }
    TranslatorSettings settings = vm_.settings();
    (void)vm_.lanes().submit(LaneID::readings, QStringLiteral("coach-") + uuidText(cardID),
                             [viewModel = QPointer(&vm_), recordingID, cardID, answer = std::move(answer),
                              settings = std::move(settings)](std::shared_ptr<LaneTicket> ticket, CancelToken token) {
                                 return coachReadingsJob(viewModel, recordingID, cardID, answer, settings,
                                                         std::move(ticket), std::move(token));
                             });
}

// Shown list and stored recording are searched separately, because the learner may have opened
// another recording during the call; then just the stored copy changes.
void CoachMode::applyCoachReadings(const QUuid& cardID, const QUuid& recordingID, const QString& annotated)
{
    const std::vector<CoachReview>& cards = vm_.coachCards();
    const auto shown =
        std::find_if(cards.begin(), cards.end(), [&](const CoachReview& card) { return card.id == cardID; });
    if (shown != cards.end()) {
        // The search ran over a const list, so the position is carried into the mutable one as an
        // index.
        const auto index = shown - cards.begin();
        vm_.editCoachCards([&](std::vector<CoachReview>& list) { list[size_t(index)].answer = annotated; });
    }
    vm_.recordingsLibrary().updateRecording(recordingID, true, [&](RecordingEntry& entry) {
        const auto stored = std::find_if(entry.coachCards.begin(), entry.coachCards.end(),
                                         [&](const CoachReview& card) { return card.id == cardID; });
        if (stored != entry.coachCards.end()) {
            stored->answer = annotated;
        }
    });
}

} // namespace aurelin
