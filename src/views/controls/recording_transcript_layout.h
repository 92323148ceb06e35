#pragma once

#include <QLayout>
#include <QList>

#include <optional>
#include <vector>

namespace aurelin {

// Two columns side by side when the inner width is at least 560, else one above the other,
// `gap` apart either way. Columns are measured at the width they will really get.
class RecordingTranscriptLayout : public QLayout {
    Q_OBJECT

public:
    explicit RecordingTranscriptLayout(int gap, QWidget* parent = nullptr);
    ~RecordingTranscriptLayout() override;

    struct Arrangement {
        double width = 0; // the width taken: the proposal, 680 without one, never below 1
        bool sideBySide = false;
        double columnWidth = 0;
    };
    // How a proposed inner width is used.
    [[nodiscard]] static Arrangement arrangement(std::optional<double> proposedWidth, double gap);
    // The height of children of the given heights (each measured at the column width).
    [[nodiscard]] static double height(const Arrangement& arrangement, const std::vector<double>& childHeights,
                                       double gap);
    // The top-left corner of each child, from the inner rectangle's corner.
    [[nodiscard]] static std::vector<QPointF> origins(const Arrangement& arrangement,
                                                      const std::vector<double>& childHeights, double gap);

    static constexpr double sideBySideWidth = 560;
    static constexpr double assumedWidth = 680;

    [[nodiscard]] int gap() const { return gap_; }

    void addItem(QLayoutItem* item) override;
    [[nodiscard]] int count() const override;
    [[nodiscard]] QLayoutItem* itemAt(int index) const override;
    [[nodiscard]] QLayoutItem* takeAt(int index) override;
    [[nodiscard]] Qt::Orientations expandingDirections() const override;
    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    // width is the whole width, the contents margins included.
    [[nodiscard]] int heightForWidth(int width) const override;
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;

private:
    [[nodiscard]] std::vector<double> childHeights(int columnWidth) const;
    // The outer height for an inner proposal (nothing: the assumed width).
    [[nodiscard]] int outerHeight(std::optional<double> innerWidth) const;

    int gap_;
    QList<QLayoutItem*> items_;
};

} // namespace aurelin
