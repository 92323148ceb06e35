#pragma once

#include "records/translator_settings.h"

namespace aurelin {

class TranslatorViewModel;

// Answer assistance of a view model: what it adds to the requests that send conversation text
// to a model, and the reset of its state. Its state lives in the view model's fields. Main
// thread only.
class AnswerAssistant {
public:
    explicit AnswerAssistant(TranslatorViewModel& viewModel) : vm_(viewModel) {}
    AnswerAssistant(const AnswerAssistant&) = delete;
    AnswerAssistant& operator=(const AnswerAssistant&) = delete;

    // A copy of the settings whose glossary also holds what the live transcript has learned:
    // the user's trimmed glossary, a line break and the learned lines (the lines alone when the
    // user's is blank); the copy unchanged while nothing has been learned. The settings stay.
    [[nodiscard]] TranslatorSettings settingsWithGlossary() const;

    // Resets the answer state: the gate, draft, judge and turn jobs are cancelled (not waited
    // for), the answer cards, rounds in flight and errors emptied. The round counter, the
    // early-draft timers and what the conversation has taught so far stay.
    void clearSuggestion();

private:
    TranslatorViewModel& vm_;
};

} // namespace aurelin
