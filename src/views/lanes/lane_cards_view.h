#pragma once

#include "records/translator_settings.h"
#include "session/core/lane_runner.h"
#include "transcript/sentence.h"
#include "transcript/snapshot_list.h"
#include "views/design/measured_list.h"

#include <QString>

#include <functional>

namespace aurelin {

class LaneCardLayout;

// One card per sentence of the background model work done on it: the text as it arrived, each
// corrected source, each translation and a failure, with what each lane job took and cost. The
// view keeps nothing of its own: the runs are looked up whenever a card is painted (the lane
// runner announces nothing, so new timings show at the next paint).
class LaneCardsView : public MeasuredList {
    Q_OBJECT

public:
    struct Inputs {
        SnapshotList<Sentence> sentences;
        std::function<LaneRunner::RunsByLane(const QString& key)> runs;
        TranslatorSettings settings; // only its prices are read
        bool labelsChannels = false;
        QString bottomAnchor = QStringLiteral("lane-cards-bottom");
    };

    explicit LaneCardsView(QWidget* parent = nullptr);
    ~LaneCardsView() override;

    void setInputs(Inputs inputs);
    [[nodiscard]] const Inputs& inputs() const { return inputs_; }

    // The item of the hint (only without sentences), of a sentence's card and of the end row.
    [[nodiscard]] int cardItem(int sentence) const { return sentence; }
    [[nodiscard]] int endItem() const { return itemCount() - 1; }
    [[nodiscard]] bool showsHint() const { return inputs_.sentences.empty(); }
    // The card of a sentence at the current width.
    [[nodiscard]] const LaneCardLayout& card(int sentence);
    // The identity of an item: the sentence's key, the bottom anchor for the end row, empty
    // for the hint.
    [[nodiscard]] QString itemIdentifier(int index) const;

    static constexpr double maximumWidth = 900;
    static constexpr double paddingH = 28;
    static constexpr double paddingV = 20;
    static constexpr double spacing = 12;
    static constexpr double hintTop = 8;

    [[nodiscard]] static QString hintText();

protected:
    [[nodiscard]] std::unique_ptr<Item> measureItem(int index, double width) const override;
    [[nodiscard]] double estimateHeight(int index, double width) const override;

private:
    Inputs inputs_;
    bool hasInputs_ = false;
};

} // namespace aurelin
