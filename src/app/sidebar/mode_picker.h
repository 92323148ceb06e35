#pragma once

#include "records/enumerations.h"
#include "views/design/skin_scope.h"

#include <QAbstractButton>
#include <QRectF>

#include <array>

class QLabel;
class QVariantAnimation;

namespace aurelin {

class TranslatorViewModel;

// One segment of the mode picker: the mode's label over the hover fill, the whole rectangle
// clickable, its tooltip the mode's detail. The selected highlight is the picker's.
class ModeSegment : public QAbstractButton {
    Q_OBJECT

public:
    ModeSegment(const QString& title, const QString& detail, QWidget* parent = nullptr);

    void setSelected(bool selected);
    [[nodiscard]] bool isSelected() const { return selected_; }
    [[nodiscard]] bool hovering() const { return hovering_; }

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

    static constexpr double cornerRadius = 6;
    static constexpr double hoverOpacity = 0.45;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    bool selected_ = false;
    bool hovering_ = false;
};

// The four modes side by side in a rounded well; the selected one sits on a raised highlight
// that slides to a newly chosen segment (the mode itself changes at once). A click sets the
// mode and lets go of the selected recording, also on the current mode's segment.
class ModePicker : public SkinnedWidget {
    Q_OBJECT

public:
    explicit ModePicker(TranslatorViewModel& viewModel, QWidget* parent = nullptr);

    [[nodiscard]] ModeSegment& segment(AppMode mode) const { return *segments_[std::size_t(mode)]; }
    // Whether the highlight is still on its way to the selected segment.
    [[nodiscard]] bool isSliding() const;

    // The picker's tooltip of a mode.
    [[nodiscard]] static QString detail(AppMode mode);

    static constexpr double wellRadius = 8;
    static constexpr int slideMilliseconds = 280;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void follow(bool animated);
    [[nodiscard]] QRectF segmentRect(AppMode mode) const;

    TranslatorViewModel& viewModel_;
    std::array<ModeSegment*, 4> segments_{};
    QVariantAnimation* slide_ = nullptr;
    QRectF highlight_;
};

// While a session runs, in place of the picker: a red dot, the mode's label and the running
// time, in a thin rounded frame.
class ActiveModeRow : public SkinnedWidget {
    Q_OBJECT

public:
    explicit ActiveModeRow(TranslatorViewModel& viewModel, QWidget* parent = nullptr);

    [[nodiscard]] QLabel& modeLabel() const { return *mode_; }
    [[nodiscard]] QLabel& timeLabel() const { return *time_; }

    void refresh();

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void restyle();

    TranslatorViewModel& viewModel_;
    QLabel* mode_ = nullptr;
    QLabel* time_ = nullptr;
};

} // namespace aurelin
