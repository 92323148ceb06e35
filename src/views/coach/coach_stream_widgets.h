#pragma once

#include "views/coach/coach_cards_rules.h"
#include "views/design/skin_scope.h"

#include <QAbstractButton>

class QTimer;

namespace aurelin {

// The colour of a tint in the skin and appearance a widget is drawn in.
[[nodiscard]] QColor tintColour(coach_cards::Tint tint, const QWidget* widget);

// A symbol of the Symbols table drawn in a tint, centred in its square.
class SymbolView : public SkinnedWidget {
    Q_OBJECT

public:
    SymbolView(const QString& symbol, coach_cards::Tint tint, double size, QWidget* parent = nullptr);

    void setSymbol(const QString& symbol, coach_cards::Tint tint);
    [[nodiscard]] const QString& symbol() const { return symbol_; }
    [[nodiscard]] coach_cards::Tint tint() const { return tint_; }
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString symbol_;
    coach_cards::Tint tint_;
    double size_;
};

// A borderless button showing only a symbol in a tint.
class SymbolButton : public QAbstractButton {
    Q_OBJECT

public:
    SymbolButton(const QString& symbol, coach_cards::Tint tint, double size, QWidget* parent = nullptr);

    void setSymbol(const QString& symbol, coach_cards::Tint tint);
    [[nodiscard]] const QString& symbol() const { return symbol_; }
    [[nodiscard]] coach_cards::Tint tint() const { return tint_; }
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QString symbol_;
    coach_cards::Tint tint_;
    double size_;
};

// A small turning arc that says work is going on (visual only).
class BusySpinner : public SkinnedWidget {
    Q_OBJECT

public:
    explicit BusySpinner(coach_cards::Tint tint, QWidget* parent = nullptr);

    [[nodiscard]] QSize sizeHint() const override { return {12, 12}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    coach_cards::Tint tint_;
    QTimer* timer_ = nullptr;
    int step_ = 0;
};

} // namespace aurelin
