/*
 * Hands the view model's calls about questions, captions, suggestions and reply language straight
 * to assist_ and returns its results unchanged. No state is kept and no argument is checked on the
 * way, so a rule about when a call is allowed has to live behind assist_. The pointer is used
 * without a test, so it must be set before the first of these calls.
 */
#include "session/core/translator_view_model.h"

#include "session/assist/answer_assistant.h"

namespace aurelin {

bool TranslatorViewModel::awaitsAnswer() const
{
    return assist_->awaitsAnswer();
}

// An empty optional passes through as it is, so a caller has to test the result before reading it.
std::optional<TranslatorViewModel::PendingQuestion> TranslatorViewModel::pendingQuestion() const
{
    return assist_->pendingQuestion();
}

std::optional<QString> TranslatorViewModel::furigana(const SuggestedReply& reply) const
{
    return assist_->furigana(reply);
}

AssistCaptionDisposition TranslatorViewModel::assistDisposition(const std::vector<SentenceID>& ids) const
{
    return assist_->assistDisposition(ids);
}

void TranslatorViewModel::setAssistDisposition(AssistCaptionDisposition disposition, const std::vector<SentenceID>& ids)
{
    assist_->setAssistDisposition(disposition, ids);
}

void TranslatorViewModel::suggestResponse(const AnswerRequest& request)
{
    assist_->suggestResponse(request);
}

void TranslatorViewModel::assistFromCaption(const SentenceID& id, bool continuingMyThought)
{
    assist_->assistFromCaption(id, continuingMyThought);
}

void TranslatorViewModel::setReplyLanguage(ReplyLanguage language)
{
    assist_->setReplyLanguage(language);
}

std::vector<SuggestionExpansion> TranslatorViewModel::suggestionExpansions() const
{
    return assist_->suggestionExpansions();
}

void TranslatorViewModel::expandSuggestion(SuggestionExpansion kind, const std::optional<SuggestedReply>& reply)
{
    assist_->expandSuggestion(kind, reply);
}

} // namespace aurelin
