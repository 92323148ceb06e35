#pragma once

#include "records/recording_entry.h"

#include <QWidget>

class QLabel;
class QSlider;
class QToolButton;

namespace aurelin {

class TranslatorViewModel;

// The controls that play a saved recording: play/pause (an hourglass while a play waits for its
// player, which a press calls off), the elapsed time, the position slider and the total time.
// Holds no state of its own; refresh() reads the view model again.
class AudioPlayerBar : public QWidget {
    Q_OBJECT

public:
    AudioPlayerBar(TranslatorViewModel& viewModel, RecordingEntry recording, QWidget* parent = nullptr);

    void setRecording(RecordingEntry recording);
    void refresh();
    [[nodiscard]] const RecordingEntry& recording() const { return recording_; }

    [[nodiscard]] QToolButton& playButton() const { return *play_; }
    [[nodiscard]] QLabel& elapsedLabel() const { return *elapsed_; }
    [[nodiscard]] QSlider& slider() const { return *slider_; }
    [[nodiscard]] QLabel& totalLabel() const { return *total_; }
    // The symbol the play button shows.
    [[nodiscard]] const QString& symbol() const { return symbol_; }

    // The slider's steps over the whole length.
    static constexpr int sliderSteps = 100000;
    static constexpr int minimumBarWidth = 260;

protected:
    void changeEvent(QEvent* event) override;

private:
    void restyle();

    TranslatorViewModel& viewModel_;
    RecordingEntry recording_;
    QToolButton* play_ = nullptr;
    QLabel* elapsed_ = nullptr;
    QSlider* slider_ = nullptr;
    QLabel* total_ = nullptr;
    QString symbol_;
};

} // namespace aurelin
