#pragma once

#include "records/coach_speech.h"
#include "records/model_choice.h"
#include "records/translator_settings.h"
#include "views/settings/settings_view.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QScrollArea;
class QSlider;

namespace aurelin {

class FormLabel;
class GoogleVoiceList;
class SegmentedPicker;
class SheetChrome;
class TranslatorViewModel;
class VoiceRow;

// The teacher-voice dialog: the voice of each language, the service that speaks it and the
// speech rate, every voice with a real sample to listen to first. Choices go into the view
// model's settings at once; "完成" also saves them, any other way out saves nothing. Samples
// are fetched, kept and played by the view model's voice catalogue.
class VoiceStudio : public QWidget {
    Q_OBJECT

public:
    using Language = SpeechSegment::Language;

    // The settings field holding the voice of a service and language.
    [[nodiscard]] static QString TranslatorSettings::*voiceField(SpeechVendor vendor, Language language);
    // The note under the service switch.
    [[nodiscard]] static QString serviceNote(bool hasGoogleKey, SpeechVendor vendor);
    // The rate slider counts hundredths from 0.60 to 1.40.
    static constexpr int minimumRateSteps = 60;
    static constexpr int maximumRateSteps = 140;
    [[nodiscard]] static int rateSteps(double rate);
    [[nodiscard]] static double rateOfSteps(int steps);
    // The sample sentence between corner brackets.
    [[nodiscard]] static QString sampleLine(Language language);
    // The warning while lessons fall back from Google.
    [[nodiscard]] static std::optional<QString> fallbackNotice(const std::optional<QString>& reason);
    // A failure as the dialog shows it: plain, wrapping, selectable, in `negative`.
    [[nodiscard]] static FormLabel* notice(const QString& text);

    static constexpr int width = 640;
    static constexpr int height = 620;

    // save runs when "完成" is pressed.
    VoiceStudio(TranslatorViewModel& viewModel, std::function<void()> save, QWidget* parent = nullptr);
    ~VoiceStudio() override;

    [[nodiscard]] TranslatorViewModel& viewModel() const { return viewModel_; }
    [[nodiscard]] Language language() const { return language_; }
    void setLanguage(Language language);

    // The voice held for the stored service and the language.
    [[nodiscard]] QString selected() const;
    // Writes name into that field, nothing else.
    void choose(const QString& name);
    // Starts the voice's sample in the stored service and the language.
    void preview(const QString& name);

    [[nodiscard]] SheetChrome& chrome() const { return *chrome_; }
    [[nodiscard]] SegmentedPicker& languagePicker() const { return *languagePicker_; }
    [[nodiscard]] SegmentedPicker& servicePicker() const { return *servicePicker_; }
    [[nodiscard]] FormLabel& serviceNoteLabel() const { return *serviceNote_; }
    [[nodiscard]] QSlider& rateSlider() const { return *rateSlider_; }
    [[nodiscard]] FormLabel& rateValue() const { return *rateValue_; }
    [[nodiscard]] FormLabel& sampleLabel() const { return *sample_; }
    [[nodiscard]] FormLabel& previewErrorNotice() const { return *previewError_; }
    [[nodiscard]] FormLabel& fallbackNoticeLabel() const { return *fallback_; }
    // The OpenAI list, in its scroll area.
    [[nodiscard]] QScrollArea& openAIList() const { return *openAIList_; }
    [[nodiscard]] const std::vector<VoiceRow*>& openAIRows() const { return openAIRows_; }
    [[nodiscard]] GoogleVoiceList& googleList() const { return *googleList_; }

signals:
    void languageChanged();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    void done();
    // Stops the sample and forgets the one being fetched.
    void stopPreview();

    TranslatorViewModel& viewModel_;
    QPointer<TranslatorViewModel> alive_;
    std::function<void()> save_;
    Language language_ = Language::japanese;
    SheetChrome* chrome_ = nullptr;
    SegmentedPicker* languagePicker_ = nullptr;
    SegmentedPicker* servicePicker_ = nullptr;
    FormLabel* serviceNote_ = nullptr;
    QSlider* rateSlider_ = nullptr;
    FormLabel* rateValue_ = nullptr;
    FormLabel* sample_ = nullptr;
    FormLabel* previewError_ = nullptr;
    FormLabel* fallback_ = nullptr;
    QScrollArea* openAIList_ = nullptr;
    std::vector<VoiceRow*> openAIRows_;
    GoogleVoiceList* googleList_ = nullptr;
    bool shown_ = false;
};

// The settings sheet's studio factory. The sheet is reached through `sheet`, set right after
// the sheet is built: "完成" saves while the sheet's empty replacement keys still stand for the
// stored ones.
[[nodiscard]] VoiceStudioFactory voiceStudioFactory(std::shared_ptr<QPointer<SettingsView>> sheet);

} // namespace aurelin
