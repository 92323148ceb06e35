#pragma once

#include <QString>
#include <QWidget>

#include <optional>

class QLabel;
class QToolButton;

namespace aurelin {

class FormLabel;
class LinkButton;
class VoiceStudio;

// One voice of the teacher-voice dialog: its preview button, caption, tier and name, and either
// the mark of the voice in use or the link that takes it. It follows the settings, the preview
// in progress and the dialog's language.
class VoiceRow : public QWidget {
    Q_OBJECT

public:
    // The row is the voice chosen for the dialog's service and language.
    [[nodiscard]] static bool isCurrent(const QString& selected, const QString& name);
    // Its sample is being fetched.
    [[nodiscard]] static bool isFetching(const std::optional<QString>& previewing, const QString& name);
    // While one sample is fetched only that voice's button takes presses.
    [[nodiscard]] static bool previewEnabled(const std::optional<QString>& previewing, const QString& name);
    // "waveform" while fetching, else "play.circle.fill".
    [[nodiscard]] static QString previewSymbol(bool fetching);

    VoiceRow(VoiceStudio& studio, QString name, const QString& caption, const std::optional<QString>& tier,
             QWidget* parent = nullptr);

    [[nodiscard]] const QString& name() const { return name_; }
    [[nodiscard]] bool current() const { return current_; }
    [[nodiscard]] bool fetching() const { return fetching_; }
    [[nodiscard]] QToolButton& previewButton() const { return *preview_; }
    [[nodiscard]] FormLabel& captionLabel() const { return *caption_; }
    [[nodiscard]] FormLabel* tierLabel() const { return tier_; }
    [[nodiscard]] FormLabel& nameLabel() const { return *nameLabel_; }
    // The "在用" mark, shown while current.
    [[nodiscard]] QWidget& inUseMark() const { return *inUse_; }
    // "用这个", shown otherwise.
    [[nodiscard]] LinkButton& chooseButton() const { return *choose_; }

    void refresh();

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void paintSymbols();

    VoiceStudio& studio_;
    QString name_;
    bool current_ = false;
    bool fetching_ = false;
    QToolButton* preview_ = nullptr;
    FormLabel* caption_ = nullptr;
    FormLabel* tier_ = nullptr;
    FormLabel* nameLabel_ = nullptr;
    QWidget* inUse_ = nullptr;
    QLabel* inUseIcon_ = nullptr;
    FormLabel* inUseText_ = nullptr;
    LinkButton* choose_ = nullptr;
    bool painting_ = false;
};

} // namespace aurelin
