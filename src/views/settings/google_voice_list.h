#pragma once

#include "clients/google/google_voice.h"

#include <QString>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QScrollArea;
class QTextDocument;
class QVBoxLayout;

namespace aurelin {

class FormLabel;
class LinkButton;
class VoiceRow;
class VoiceStudio;

// The list area of the teacher-voice dialog while Google speaks: the voices of the dialog's
// language as the catalogue ordered them, or, without any, what the fetch is doing or why it
// failed, with the usual key problems explained.
class GoogleVoiceList : public QWidget {
    Q_OBJECT

public:
    // "ja-JP" or "cmn-CN": the key of the language in the catalogue.
    [[nodiscard]] static QString languageKey(SpeechSegment::Language language);
    // The tier's title, "WaveNet · 上一代".
    [[nodiscard]] static QString tierText(GoogleVoiceTier tier);
    // The name's last part, and " · 女" or " · 男" for a female or male voice.
    [[nodiscard]] static QString googleCaption(const GoogleVoice& voice);
    // The five lines on the usual key problems, "API 密钥" set in bold.
    [[nodiscard]] static std::unique_ptr<QTextDocument> guidance();

    explicit GoogleVoiceList(VoiceStudio& studio, QWidget* parent = nullptr);

    // Whether the rows show (else the state panel).
    [[nodiscard]] bool showsVoices() const;
    [[nodiscard]] const std::vector<VoiceRow*>& rows() const { return rows_; }
    // The state panel's parts; null while the rows show.
    [[nodiscard]] FormLabel* statusText() const { return status_; }
    [[nodiscard]] FormLabel* errorNotice() const { return error_; }
    [[nodiscard]] QLabel* guidanceLabel() const { return guidance_; }
    [[nodiscard]] LinkButton* retryButton() const { return retry_; }
    // Below the rows; null while the panel shows.
    [[nodiscard]] LinkButton* reloadButton() const { return reload_; }
    [[nodiscard]] LinkButton* clearSamplesButton() const { return clearSamples_; }

    void refresh();

private:
    struct Shown {
        std::vector<GoogleVoice> voices;
        bool loading = false;
        std::optional<QString> error;
        friend bool operator==(const Shown&, const Shown&) = default;
    };

    void clear();
    void buildPanel(const Shown& shown);
    void buildRows(const std::vector<GoogleVoice>& voices);

    VoiceStudio& studio_;
    QVBoxLayout* layout_ = nullptr;
    QWidget* content_ = nullptr;
    std::optional<Shown> shown_;
    std::vector<VoiceRow*> rows_;
    FormLabel* status_ = nullptr;
    FormLabel* error_ = nullptr;
    QLabel* guidance_ = nullptr;
    LinkButton* retry_ = nullptr;
    LinkButton* reload_ = nullptr;
    LinkButton* clearSamples_ = nullptr;
};

} // namespace aurelin
