#pragma once

#include "records/coach_setup.h"
#include "records/enumerations.h"

#include <QAbstractButton>
#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;

namespace aurelin {

class TranslatorViewModel;
class WindowState;

// The flat button of the coach summary: topic over material, each on one elided line.
class CoachSetupButton : public QAbstractButton {
    Q_OBJECT

public:
    explicit CoachSetupButton(QWidget* parent = nullptr);

    void setLines(const QString& topic, const QString& material);
    [[nodiscard]] const QString& topicLine() const { return topic_; }
    [[nodiscard]] const QString& materialLine() const { return material_; }

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QString topic_;
    QString material_;
};

// The setup of the next session under the start button: outside coach mode where the sound
// comes from, the other party's language and the perspective (disabled and half transparent
// while anything is busy); in coach mode the practice's mode (automatic or push-to-talk turns,
// fixed while a session runs or starts) and a summary of the coach setup that opens the side
// panel. Every value lives in the view model; the controls only show and write it.
class SessionSetupRows : public QWidget {
    Q_OBJECT

public:
    SessionSetupRows(TranslatorViewModel& viewModel, WindowState& windowState, QWidget* parent = nullptr);

    [[nodiscard]] QWidget& inputRow() const { return *inputRow_; }
    [[nodiscard]] QWidget& languageRow() const { return *languageRow_; }
    [[nodiscard]] QWidget& perspectiveRow() const { return *perspectiveRow_; }
    [[nodiscard]] QWidget& coachRow() const { return *coachRow_; }
    [[nodiscard]] QCheckBox& systemAudioBox() const { return *systemAudio_; }
    [[nodiscard]] QCheckBox& microphoneBox() const { return *microphone_; }
    [[nodiscard]] QComboBox& languageMenu() const { return *language_; }
    [[nodiscard]] QComboBox& perspectiveMenu() const { return *perspective_; }
    [[nodiscard]] QComboBox& coachModeMenu() const { return *coachMode_; }
    [[nodiscard]] QLabel& coachCaption() const { return *coachCaption_; }
    [[nodiscard]] QLabel& coachSummaryLabel() const { return *coachSummary_; }
    [[nodiscard]] CoachSetupButton& coachButton() const { return *coachButton_; }
    // The opacity a setup row is drawn at (1 without an effect).
    [[nodiscard]] static double opacityOf(const QWidget& row);

    // "这一场" during a session, else "这次准备".
    [[nodiscard]] static QString coachCaptionText(bool sessionActive);
    // The labels of the coach scene and register, joined by " · " (the mode has its menu).
    [[nodiscard]] static QString coachSummary(const CoachSetup& setup);
    // "话题：" + the topic, or "随便聊" for an empty one.
    [[nodiscard]] static QString topicLine(const QString& topic);
    // "材料：" + the material's title, or "不使用" for an empty one.
    [[nodiscard]] static QString materialLine(const QString& material);

    // Follows the view model now.
    void refresh();

protected:
    void changeEvent(QEvent* event) override;

private:
    QWidget* makeRow(const QString& caption, QWidget* control, QWidget* second = nullptr);
    void sourceToggled();
    void restyle();

    TranslatorViewModel& viewModel_;
    WindowState& windowState_;
    QWidget* inputRow_ = nullptr;
    QWidget* languageRow_ = nullptr;
    QWidget* perspectiveRow_ = nullptr;
    QWidget* coachRow_ = nullptr;
    QCheckBox* systemAudio_ = nullptr;
    QCheckBox* microphone_ = nullptr;
    QComboBox* language_ = nullptr;
    QComboBox* perspective_ = nullptr;
    QComboBox* coachMode_ = nullptr;
    QLabel* coachCaption_ = nullptr;
    QLabel* coachSummary_ = nullptr;
    CoachSetupButton* coachButton_ = nullptr;
    QList<QLabel*> captions_;
};

} // namespace aurelin
