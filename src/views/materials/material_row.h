#pragma once

#include "records/material_note.h"

#include <QWidget>

#include <functional>

class QCheckBox;
class QLabel;
class QToolButton;

namespace aurelin {

// One note of the materials sheet: its use checkbox, health light, title, status line and the
// buttons to open its source, read it again and remove it. Rebuilt whenever the library or the
// set of notes being read again changes; it keeps nothing but what it was built with.
class MaterialRow : public QWidget {
    Q_OBJECT

public:
    struct Actions {
        std::function<void(bool)> setUsed;
        std::function<void()> open;    // empty: the note has no source link
        std::function<void()> refresh; // empty: a manual note
        std::function<void()> remove;
    };

    MaterialRow(const MaterialNote& note, bool used, bool refreshing, Actions actions, QWidget* parent = nullptr);

    // The row's symbol buttons: a borderless symbol framed 22 × 20 with its help as tooltip.
    [[nodiscard]] static QToolButton* rowAction(const QString& symbol, const QString& help, QWidget* parent);

protected:
    void changeEvent(QEvent* event) override;

private:
    class Light;

    void restyle();

    MaterialNote::Health health_;
    QLabel* sourceSymbol_ = nullptr;
    QLabel* status_ = nullptr;
    QString sourceSymbolName_;
};

} // namespace aurelin
