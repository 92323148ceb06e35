#pragma once

#include "records/reply_language.h"
#include "views/captions/caption_menus.h"
#include "views/design/palette.h"
#include "views/design/skin_scope.h"

#include <QAbstractButton>
#include <QMenu>
#include <QPointer>

#include <functional>
#include <optional>

class QLabel;

class QVBoxLayout;

namespace aurelin {

class FuriganaText;

// Colours the answer band draws in, resolved from the widget's skin at paint time.
using BandColour = std::function<QColor(const QWidget*)>;

namespace bandColours {
[[nodiscard]] BandColour role(QColor Palette::*role, double opacity = 1.0);
[[nodiscard]] BandColour secondary();
[[nodiscard]] BandColour tertiary();
[[nodiscard]] BandColour orange();
} // namespace bandColours

// A vertical layout on widget without margins, its items at the top, spacing apart.
[[nodiscard]] QVBoxLayout* bandColumn(QWidget* widget, int spacing);

// A round on its background: padded 16 left and right, 13 top and bottom, the full width.
class RoundLayout : public SkinnedWidget {
    Q_OBJECT

public:
    RoundLayout(QWidget* content, BandColour background, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    BandColour background_;
};

// The boxed side column: `raised` at 75 % in a rounded rectangle with a `hairline` edge inside.
class SideColumnBox : public SkinnedWidget {
    Q_OBJECT

public:
    explicit SideColumnBox(QWidget* parent = nullptr);
    [[nodiscard]] QVBoxLayout& column() const { return *column_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QVBoxLayout* column_;
};

// A filled circle of a fixed size in one colour.
class BandDot : public SkinnedWidget {
    Q_OBJECT

public:
    BandDot(double diameter, BandColour colour, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    BandColour colour_;
};

// A symbol drawn at paint time in its colour, square, of a size in logical pixels.
class BandSymbol : public SkinnedWidget {
    Q_OBJECT

public:
    BandSymbol(const QString& name, double size, BandColour colour, QWidget* parent = nullptr);
    [[nodiscard]] const QString& name() const { return name_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString name_;
    double size_;
    BandColour colour_;
};

// A flat button whose whole label (any widgets in its layout) takes the click.
class PinButton : public QAbstractButton {
    Q_OBJECT

public:
    explicit PinButton(QWidget* parent = nullptr);
    [[nodiscard]] QVBoxLayout& column() const { return *column_; }
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;
    [[nodiscard]] bool hasHeightForWidth() const override;
    [[nodiscard]] int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void childEvent(QChildEvent* event) override;

private:
    QVBoxLayout* column_;
};

// One reply the user can read out: its text in its language's font, selectable, and its gloss
// when it has one; its context menu is built afresh each time it opens.
class ReplyLine : public QWidget {
    Q_OBJECT

public:
    struct Look {
        ReplyLanguage::Resolved language = ReplyLanguage::Resolved::japanese;
        double size = 15;
        bool dimmed = false;
        std::optional<QString> gloss;
        double glossSize = 11;
    };
    using MenuItems = std::function<CaptionMenus::Items()>;

    // annotated: the readings markup of a Japanese reply, or its plain text.
    ReplyLine(const QString& text, const QString& annotated, const Look& look, MenuItems menu,
              QWidget* parent = nullptr);

    // Readings stored for the reply: repaints this line only.
    void setAnnotated(const QString& annotated);
    [[nodiscard]] QString annotated() const;
    [[nodiscard]] const Look& look() const { return look_; }
    // The reply's text widget: a FuriganaText for Japanese, a QLabel for Chinese.
    [[nodiscard]] QWidget* textWidget() const { return text_; }
    [[nodiscard]] QLabel* glossLabel() const { return gloss_; }
    [[nodiscard]] QMenu* openMenu() const { return openMenu_; }
    // Opens the context menu at a global position (a secondary click does the same).
    void popUpMenu(QPoint globalPosition);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    Look look_;
    QWidget* text_ = nullptr;
    FuriganaText* furigana_ = nullptr;
    QLabel* gloss_ = nullptr;
    MenuItems menu_;
    QPointer<QMenu> openMenu_;
};

// A row that opens a context menu of fixed items on a secondary click.
class MenuRow : public QWidget {
    Q_OBJECT

public:
    MenuRow(ReplyLine::MenuItems menu, QWidget* parent = nullptr);
    [[nodiscard]] QMenu* openMenu() const { return openMenu_; }
    void popUpMenu(QPoint globalPosition);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    ReplyLine::MenuItems menu_;
    QPointer<QMenu> openMenu_;
};

// Opens a context menu of items as a popup owned by parent; nothing for no items.
QMenu* popUpItems(QWidget* parent, const CaptionMenus::Items& items, QPoint globalPosition);

} // namespace aurelin
