#pragma once

#include "views/design/skin_scope.h"

#include <QAbstractButton>
#include <QStringList>

#include <vector>

namespace aurelin {

// Labelled segments side by side in a rounded well, exactly one of them chosen; the chosen one
// sits on a raised highlight. A click on another segment chooses it. Disabled, the picker
// dims and takes no clicks. Its labels' font comes from its surroundings.
class SegmentedPicker : public SkinnedWidget {
    Q_OBJECT

public:
    class Segment;

    // One segment per label, in order; the first is chosen.
    explicit SegmentedPicker(const QStringList& labels, QWidget* parent = nullptr);

    [[nodiscard]] int count() const { return int(segments_.size()); }
    [[nodiscard]] int currentIndex() const { return current_; }
    // Chooses a segment (outside the range: nothing); emits currentIndexChanged on a change.
    void setCurrentIndex(int index);
    [[nodiscard]] QAbstractButton& segment(int index) const;

    static constexpr double wellRadius = 7;
    static constexpr double segmentRadius = 5;

signals:
    void currentIndexChanged(int index);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<Segment*> segments_;
    int current_ = 0;
};

class SegmentedPicker::Segment : public QAbstractButton {
    Q_OBJECT

public:
    Segment(const QString& label, QWidget* parent);

    void setSelected(bool selected);
    [[nodiscard]] bool isSelected() const { return selected_; }

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    bool selected_ = false;
};

} // namespace aurelin
