#pragma once

#include "records/enumerations.h"
#include "session/live/live_engine.h"

#include <QString>
#include <QWidget>

#include <optional>
#include <vector>

class QLabel;
class QVBoxLayout;

namespace aurelin {

class TranslatorViewModel;

// What the live status panel reads of the view model.
struct LiveStatusInputs {
    std::optional<QString> degradedCapture;
    AudioCaptureMode captureMode = AudioCaptureMode::mixed;
    bool isRemoteConversation = false;
    bool isAssisting = false;
    LiveEngine::SourceHealth system = LiveEngine::SourceHealth::notCaptured;
    LiveEngine::SourceHealth microphone = LiveEngine::SourceHealth::notCaptured;
    std::vector<QString> enabledNoteTitles; // in the order they are in use
    bool materialHasText = false;           // some note in use has text
    std::optional<QString> usageSummary;

    [[nodiscard]] static LiveStatusInputs of(const TranslatorViewModel& viewModel);
};

// One line of the panel.
struct LiveStatusRow {
    QString title;
    QString value;
    bool warning = false;

    friend bool operator==(const LiveStatusRow&, const LiveStatusRow&) = default;
};

// While a session runs, in place of the recordings list: what is captured, whether the two
// sides can be told apart, in assist mode whether each source has been heard and which notes
// answers draw on, and what the session has used so far.
class LiveStatusPanel : public QWidget {
    Q_OBJECT

public:
    explicit LiveStatusPanel(TranslatorViewModel& viewModel, QWidget* parent = nullptr);

    // The panel's lines for these inputs, in order.
    [[nodiscard]] static std::vector<LiveStatusRow> rows(const LiveStatusInputs& inputs);
    // A source line: the state's text, a warning exactly when the source stays silent.
    [[nodiscard]] static LiveStatusRow sourceRow(const QString& title, LiveEngine::SourceHealth health);
    [[nodiscard]] static QString text(LiveEngine::SourceHealth health);

    // The lines shown now.
    [[nodiscard]] const std::vector<LiveStatusRow>& shownRows() const { return shown_; }
    // The value label of the shown line at index.
    [[nodiscard]] QLabel& valueLabel(std::size_t index) const { return *lines_.at(index).value; }

    // Follows the view model now.
    void refresh();

protected:
    void changeEvent(QEvent* event) override;

private:
    struct Line {
        QWidget* row = nullptr;
        QLabel* title = nullptr;
        QLabel* value = nullptr;
    };

    void restyle();

    TranslatorViewModel& viewModel_;
    QVBoxLayout* column_ = nullptr;
    std::vector<Line> lines_;
    std::vector<LiveStatusRow> shown_;
};

} // namespace aurelin
