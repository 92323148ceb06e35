// The view model's settings and API keys: forwarders to SettingsPersistence.

#include "session/core/translator_view_model.h"

#include "base/text.h"
#include "session/core/settings_persistence.h"

namespace aurelin {

void TranslatorViewModel::saveSettings()
{
    settingsPersistence_->saveSettings();
}

// Passes on the persistence object's own task without awaiting it, so the caller must await what
// it gets to know when loading has ended.
QCoro::Task<> TranslatorViewModel::loadStoredKey()
{
    return settingsPersistence_->loadStoredKey();
}

void TranslatorViewModel::setCounterpartLanguage(RecognitionLanguage language)
{
    settingsPersistence_->setCounterpartLanguage(language);
}

void TranslatorViewModel::setPerspective(Perspective perspective)
{
    settingsPersistence_->setPerspective(perspective);
}

void TranslatorViewModel::setCoachPracticeMode(CoachSetup::Mode mode)
{
    settingsPersistence_->setCoachPracticeMode(mode);
}

void TranslatorViewModel::adjustCaptionTextSize(int step)
{
    settingsPersistence_->adjustCaptionTextSize(step);
}

void TranslatorViewModel::rememberCoachPractice()
{
    settingsPersistence_->rememberCoachPractice();
}

// Looks at the key in the current settings, not at persistedGoogleKey; a key that text::isBlank
// calls blank counts as none.
bool TranslatorViewModel::hasGoogleKey() const
{
    return !text::isBlank(settings().googleAPIKey);
}

bool TranslatorViewModel::hasGeminiKey() const
{
    return !text::isBlank(settings().geminiAPIKey);
}

bool TranslatorViewModel::hasZorKey() const
{
    return !text::isBlank(settings().zorAPIKey);
}

// Applies the static rule to the two languages set at the moment of the call. Nothing is cached,
// so a change to either setting counts from the next call.
bool TranslatorViewModel::translatesThisConversation() const
{
    return SettingsPersistence::translatesThisConversation(settings().recognitionLanguage, settings().targetLanguage);
}

} // namespace aurelin
