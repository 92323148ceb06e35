#pragma once

#include "session/core/lane_runner.h"
#include "transcript/sentence.h"
#include "views/design/label_colors.h"
#include "views/design/measured_list.h"
#include "views/design/palette.h"
#include "views/lanes/lane_card_rules.h"

#include <QFont>
#include <QRectF>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QPainter;
class QTextLayout;

namespace aurelin {

// One sentence's lane card laid out for one width: the head line, then per row a divider and
// the row's tag, text and cost columns. Its height depends only on the sentence's texts and the
// width; the offset, the speaker, the timings and the prices are read when it is painted.
class LaneCardLayout : public MeasuredList::Item {
public:
    LaneCardLayout(const Sentence& sentence, double width);
    ~LaneCardLayout() override;

    // What the card shows besides its texts, read at each paint.
    struct Context {
        Palette palette;
        LabelColors labels;
        QString offset;
        bool labelsChannels = false;
        LaneRunner::RunsByLane runs;
        const TranslatorSettings* settings = nullptr;
    };

    // The head line's texts before its flexible space, and the total after it.
    struct HeadText {
        enum class Tone { tertiary, secondary, accent };
        QString text;
        Tone tone = Tone::tertiary;
        friend bool operator==(const HeadText&, const HeadText&) = default;
    };
    struct Head {
        std::vector<HeadText> leading;
        std::optional<QString> total;
        friend bool operator==(const Head&, const Head&) = default;
    };
    [[nodiscard]] Head head(const Context& context) const;
    // The cost text of each row for the context's runs.
    [[nodiscard]] std::vector<QString> costs(const Context& context) const;
    // The colour a row's text is drawn in.
    [[nodiscard]] QColor textColour(int row, const Context& context) const;

    [[nodiscard]] double height() const override { return height_; }
    [[nodiscard]] std::vector<Text> texts() const override;
    void paint(QPainter& painter, QPointF origin, const std::optional<MeasuredList::Selection>& selection,
               const MeasuredList::SelectionColours& colours) const override;
    void paint(QPainter& painter, QPointF origin, const Context& context,
               const std::optional<MeasuredList::Selection>& selection,
               const MeasuredList::SelectionColours& colours) const;

    [[nodiscard]] const QString& key() const { return key_; }
    [[nodiscard]] const std::vector<LaneCardRules::Row>& rows() const { return rows_; }
    // Where each row's text stands in the card.
    [[nodiscard]] QRectF textRect(int row) const;
    [[nodiscard]] double headHeight() const { return headHeight_; }
    // Where the row's cost column stands in the card.
    [[nodiscard]] QRectF costRect(int row) const;

    // Sets what paint(painter, origin, selection, colours) reads; the list's items keep it.
    void setContextSource(std::function<Context(const LaneCardLayout&)> source) { source_ = std::move(source); }
    [[nodiscard]] Context context() const { return source_ ? source_(*this) : Context{}; }

    static constexpr double radius = 10;
    static constexpr double headPaddingH = 14;
    static constexpr double headPaddingV = 7;
    static constexpr double headSpacing = 10;
    static constexpr double rowPaddingH = 14;
    static constexpr double rowPaddingV = 9;
    static constexpr double rowSpacing = 12;
    static constexpr double tagWidth = 76;
    static constexpr double costWidth = 118;
    static constexpr double columnDrop = 2;
    static constexpr double textSize = 15;

    [[nodiscard]] static QFont monoFont();
    [[nodiscard]] static QFont tagFont();
    [[nodiscard]] static QFont textFont();
    [[nodiscard]] static QFont speakerFont();

private:
    struct RowLayout {
        double top = 0; // the row's top, below its divider
        double height = 0;
        std::unique_ptr<QTextLayout> tag;
        std::unique_ptr<QTextLayout> text;
        QPointF textOrigin;
    };

    double width_ = 0;
    double height_ = 0;
    double headHeight_ = 0;
    QString key_;
    CaptureChannel channel_ = CaptureChannel::system;
    bool isClosed_ = true;
    std::vector<LaneCardRules::Row> rows_;
    std::vector<RowLayout> layouts_;
    std::function<Context(const LaneCardLayout&)> source_;
};

} // namespace aurelin
