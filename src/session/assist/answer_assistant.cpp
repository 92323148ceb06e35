#include "session/assist/answer_assistant.h"

#include "base/text.h"
#include "session/core/translator_view_model.h"

namespace aurelin {

TranslatorSettings AnswerAssistant::settingsWithGlossary() const
{
    TranslatorSettings copy = vm_.settings();
    const QString learned = vm_.liveTranscript()->snapshot().glossaryLines();
    if (learned.isEmpty()) {
        return copy;
    }
    const QString own = text::trimmed(copy.glossary);
    copy.glossary = own.isEmpty() ? learned : own + u'\n' + learned;
    return copy;
}

} // namespace aurelin
