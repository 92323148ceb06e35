#pragma once

#include <QWidget>

#include <functional>

namespace aurelin {

class WindowState;

// The card a side panel's content sits in: raised fill, rounded 14, a hairline border inside
// the edge and a soft shadow beneath. The content fills it.
class SidePanelCard : public QWidget {
    Q_OBJECT

public:
    explicit SidePanelCard(QWidget* content, QWidget* parent = nullptr);

    [[nodiscard]] QWidget* content() const { return content_; }

    static constexpr double radius = 14;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QWidget* content_;
};

// The strip over the reference panel's leading edge that resizes it: dragging left widens.
// Each step writes the panel width at once; the drag is measured from the width shown when it
// began.
class PanelDragHandle : public QWidget {
    Q_OBJECT

public:
    // shownWidth: the panel's width as shown now; room: the most the pane allows now.
    PanelDragHandle(WindowState& windowState, std::function<double()> shownWidth, std::function<double()> room,
                    QWidget* parent = nullptr);

    static constexpr int width = 10;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    WindowState& windowState_;
    std::function<double()> shownWidth_;
    std::function<double()> room_;
    std::optional<double> pressX_;
    bool dragging_ = false;
};

} // namespace aurelin
