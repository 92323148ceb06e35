#pragma once

#include "platform/calendar_store.h"
#include "records/translator_settings.h"

#include <QObject>
#include <QString>

#include <array>
#include <optional>

class QPushButton;

namespace aurelin {

class FormLabel;
class SegmentedPicker;
class SettingsForm;
class SettingsView;
class SkinCard;
class ToggleSwitch;

// What the preference rows show.
namespace PreferenceRules {
// The hover help of the reading-language picker as rich text: the fixed text escaped, the
// emphasised word in bold and no emphasis marks left.
[[nodiscard]] QString targetLanguageHelp();
// "OpenAI · 语速 1.00": the service that speaks now and the rate.
[[nodiscard]] QString vendorAndRate(const TranslatorSettings& settings);
// The warning while the teacher voice falls back from Google, with the reason as it is.
[[nodiscard]] std::optional<QString> fallbackWarning(const std::optional<QString>& reason);
// Why the calendar switch stayed off: the two folders calendars are read from.
[[nodiscard]] QString calendarRefusal(const CalendarStore::Sources& sources);
} // namespace PreferenceRules

// Sections "外观", "字幕", "老师的声音" and "记录命名": the skin, the reading language, the
// caption size and readings, the teacher voice and the calendar naming. Each control writes its
// field at once; the sheet's done action saves.
class PreferenceRows : public QObject {
    Q_OBJECT

public:
    explicit PreferenceRows(SettingsForm& form);

    [[nodiscard]] SegmentedPicker& skinPicker() const { return *skinPicker_; }
    [[nodiscard]] SkinCard& skinCard(Skin skin) const { return *cards_[std::size_t(skin)]; }
    [[nodiscard]] SegmentedPicker& targetLanguagePicker() const { return *targetLanguage_; }
    [[nodiscard]] FormLabel& sameLanguageNote() const { return *sameLanguageNote_; }
    [[nodiscard]] SegmentedPicker& textSizePicker() const { return *textSize_; }
    [[nodiscard]] ToggleSwitch& furiganaSwitch() const { return *furigana_; }
    [[nodiscard]] FormLabel& vendorLine() const { return *vendorLine_; }
    [[nodiscard]] FormLabel& voiceSummary() const { return *voiceSummary_; }
    [[nodiscard]] QPushButton& voiceStudioButton() const { return *studioButton_; }
    [[nodiscard]] FormLabel& fallbackWarning() const { return *fallback_; }
    [[nodiscard]] ToggleSwitch& calendarSwitch() const { return *calendar_; }
    [[nodiscard]] FormLabel& calendarRefusal() const { return *refusal_; }

    void refresh();

private:
    SettingsView& view_;
    SegmentedPicker* skinPicker_ = nullptr;
    std::array<SkinCard*, 4> cards_{};
    SegmentedPicker* targetLanguage_ = nullptr;
    FormLabel* sameLanguageNote_ = nullptr;
    SegmentedPicker* textSize_ = nullptr;
    ToggleSwitch* furigana_ = nullptr;
    FormLabel* vendorLine_ = nullptr;
    FormLabel* voiceSummary_ = nullptr;
    QPushButton* studioButton_ = nullptr;
    FormLabel* fallback_ = nullptr;
    ToggleSwitch* calendar_ = nullptr;
    FormLabel* refusal_ = nullptr;
};

} // namespace aurelin
