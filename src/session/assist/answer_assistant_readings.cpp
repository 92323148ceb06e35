/*
 * Adds readings and translations to replies that are already on screen. annotate and
 * glossQuickAnswer each start a coroutine that asks the model and, back in the assistant, calls
 * applyFurigana or applyGloss. The reply may have been replaced during the wait, so both apply
 * methods match the id and the exact text before they write. A result goes to the view model's
 * shown state and to the selected recording, which keeps the two in step.
 */
#include "session/assist/answer_assistant.h"

#include "base/text.h"
#include "clients/openai_client.h"
#include "clients/openai_wire_records.h"
#include "session/core/translator_view_model.h"
#include "session/library/recordings_library.h"
#include "transcript/furigana_markup.h"

#include <QPointer>

#include <algorithm>

namespace aurelin {

namespace {

// Both jobs below own everything they use (parameters live in the coroutine frame), watch the
// assistant's lifetime, and drop every failure silently: the reply is then shown as it is.

QCoro::Task<> readingsJob(QPointer<TranslatorViewModel> viewModel, SuggestedReply reply, TranslatorSettings settings,
                          CancelToken token)
{
    // The QPointer turns null when the view model is destroyed, so it is tested before each
    // stretch of code that uses it: here, and again after the wait.
    if (!viewModel || token.isCancelled()) {
        co_return;
    }
    // This has to stay a named local: the subscription lives until the coroutine ends and so
    // covers the whole request. A temporary would be gone before the request is sent.
    const CancelToken::Subscription linked = viewModel->assist().watch(token);
    const OpenAIClient* client = &viewModel->client();
    QString markup;
    try {
        const QString model = settings.models.resolved(ModelJob::strongText, settings.activeMode);
        const QString prompt =
            OpenAIClient::sentencePassPrompt(OpenAIClient::readingsInstruction(), reply.text, {}, settings.glossary);
        OpenAIClient::Request request = client->responsesRequest(model, prompt, 0.1, settings.apiKey);
        const DebugCallback noDebug;
        // The call gets the job's own token, so cancelling the job also reaches the request it is
        // waiting for.
        QCoro::Task<ResponsesResponse> call =
            client->send<ResponsesResponse>(std::move(request), QStringLiteral("responses"), noDebug, token);
        const ResponsesResponse response = co_await std::move(call);
        // Trimming makes an answer of nothing but whitespace count as empty, and the check below
        // then drops it.
        markup = text::trimmed(response.outputText());
    } catch (...) {
        co_return;
    }
    // Anything may have happened during the co_await. The view model is tested again before it is
    // used, and a late result of a cancelled job is thrown away.
    if (token.isCancelled() || !viewModel || markup.isEmpty()) {
        co_return;
    }
    viewModel->assist().applyFurigana(markup, reply, reply.text);
}

QCoro::Task<> glossJob(QPointer<TranslatorViewModel> viewModel, QUuid cardID, QString replyText,
                       TranslatorSettings settings, CancelToken token)
{
    // The job carries the card's id and reply text instead of a pointer to the card, because the
    // history may be trimmed or edited while the translation is on its way.
    if (!viewModel || token.isCancelled()) {
        co_return;
    }
    const CancelToken::Subscription linked = viewModel->assist().watch(token);
    const OpenAIClient* client = &viewModel->client();
    QString translation;
    try {
        const DebugCallback noDebug;
        QCoro::Task<QString> call = client->translateJapaneseToChinese(replyText, settings, noDebug, token);
        const QString result = co_await std::move(call);
        translation = text::trimmed(result);
    } catch (...) {
        co_return;
    }
    // Same checks as in readingsJob after its wait. An empty translation is dropped, so it cannot
    // be written over the card's field.
    if (token.isCancelled() || !viewModel || translation.isEmpty()) {
        co_return;
    }
    viewModel->assist().applyGloss(translation, cardID, replyText);
}

} // namespace

void AnswerAssistant::annotateSuggestion()
{
    // Readings cost one request per reply, so nothing is asked unless the setting is on, a card
    // exists and this conversation is translated.
    if (!vm_.settings().showFurigana || !vm_.latestSuggestion() || !vm_.translatesThisConversation()) {
        return;
    }
    // The loop walks its own copy, so it does not depend on the latest card staying in place while
    // tasks are started.
    const std::vector<SuggestedReply> replies = vm_.latestSuggestion()->replies;
    for (const SuggestedReply& reply : replies) {
        if (FuriganaMarkup::needsAnnotation(reply.text)) {
            annotate(reply);
        }
    }
}

std::optional<TaskRef> AnswerAssistant::annotate(const SuggestedReply& reply)
{
    // Blank text has nothing to read, so no task is started and the caller gets nullopt.
    if (text::trimmed(reply.text).isEmpty()) {
        return std::nullopt;
    }
    // Detached: neither stored nor cancelled by later rounds; the result is matched by id and text.
    return startTask([viewModel = QPointer<TranslatorViewModel>(&vm_), reply, settings = vm_.settings()](CancelToken token) {
        return readingsJob(viewModel, reply, settings, std::move(token));
    });
}

void AnswerAssistant::applyFurigana(const QString& markup, const SuggestedReply& reply, const QString& expectingText)
{
    const std::optional<ResponseSuggestion>& latest = vm_.latestSuggestion();
    if (!latest) {
        return;
    }
    // Id and text must both match. If the reply kept its id but its text changed from A to B
    // during the wait, readings made for A are refused.
    const bool shown = std::any_of(latest->replies.begin(), latest->replies.end(), [&](const SuggestedReply& candidate) {
        return candidate.id == reply.id && candidate.text == expectingText;
    });
    // Readings that change anything but readings would show a different reply.
    if (!shown || FuriganaMarkup::plain(markup) != expectingText) {
        return;
    }
    // The shown readings are keyed by reply id, so a second result for the same reply replaces the
    // first instead of adding to it.
    vm_.editSuggestionFurigana([&](ByRecording<QString>& readings) { readings[reply.id] = markup; });
    // The recording keeps its own copy of the readings. With no recording selected, only the shown
    // state is updated.
    if (const std::optional<QUuid> selected = vm_.selectedRecordingID()) {
        vm_.recordingsLibrary().updateRecording(*selected, true, [&](RecordingEntry& entry) {
            entry.suggestionFurigana[reply.id] = markup;
        });
    }
}

std::optional<QString> AnswerAssistant::furigana(const SuggestedReply& reply) const
{
    const auto found = vm_.suggestionFurigana().find(reply.id);
    // nullopt means that no readings have arrived for this reply, which differs from a stored
    // value.
    return found == vm_.suggestionFurigana().end() ? std::nullopt : std::optional(found->second);
}

std::optional<TaskRef> AnswerAssistant::glossQuickAnswer(const ResponseSuggestion& card)
{
    // Only a Japanese card that is not an expansion qualifies, and only its first reply counts. If
    // that reply already has a translation, no request is made; the emptiness test must come
    // before front() is used.
    if (card.kind.kindCase() == AnswerKind::Case::expansion
        || !needsGloss(card.language, vm_.settings().targetLanguage)
        || card.language != ReplyLanguage::Resolved::japanese || card.replies.empty()
        || !card.replies.front().translation.isEmpty()) {
        return std::nullopt;
    }
    return startTask([viewModel = QPointer<TranslatorViewModel>(&vm_), cardID = card.id,
               replyText = card.replies.front().text, settings = vm_.settings()](CancelToken token) {
        return glossJob(viewModel, cardID, replyText, settings, std::move(token));
    });
}

void AnswerAssistant::applyGloss(const QString& translation, const QUuid& cardID, const QString& expectingText)
{
    const std::vector<ResponseSuggestion>& history = vm_.suggestionHistory();
    const auto found = std::find_if(history.begin(), history.end(),
                                    [&](const ResponseSuggestion& card) { return card.id == cardID; });
    // The first reply must still have the text that was sent for translation. A card trimmed from
    // the history, or one whose reply changed, ends the job here without any write.
    if (found == history.end() || found->replies.empty() || found->replies.front().text != expectingText) {
        return;
    }
    // Index and updated copy are both taken before the edit, since the iterator and the reference
    // into the history should not be relied on once the list is being changed.
    const size_t index = size_t(found - history.begin());
    ResponseSuggestion updated = *found;
    updated.replies.front().translation = translation;
    vm_.editSuggestionHistory([&](std::vector<ResponseSuggestion>& cards) { cards[index] = updated; });
    const std::optional<ResponseSuggestion>& latest = vm_.latestSuggestion();
    // The latest suggestion is held apart from the history, so it needs its own update. Only the
    // translation is set there, and only if it is still the same card.
    if (latest && latest->id == cardID && !latest->replies.empty()) {
        vm_.editLatestSuggestion([&](std::optional<ResponseSuggestion>& card) {
            card->replies.front().translation = translation;
        });
    }
    // The selected recording may have changed since the request, so the card is looked up by id
    // and nothing is written if it is not there. A match is replaced by the whole updated card,
    // not just its translation.
    if (const std::optional<QUuid> selected = vm_.selectedRecordingID()) {
        vm_.recordingsLibrary().updateRecording(*selected, true, [&](RecordingEntry& entry) {
            const auto stored = std::find_if(entry.suggestions.begin(), entry.suggestions.end(),
                                             [&](const ResponseSuggestion& card) { return card.id == cardID; });
            if (stored != entry.suggestions.end()) {
                *stored = updated;
            }
        });
    }
}

} // namespace aurelin
