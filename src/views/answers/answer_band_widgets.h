#pragma once

#include "records/reply_language.h"
#include "records/response_suggestion.h"
#include "views/answers/answer_band_rules.h"
#include "views/captions/caption_menus.h"
#include "views/design/palette.h"
#include "views/design/skin_scope.h"

#include <QAbstractButton>
#include <QMenu>
#include <QPointer>
#include <QUuid>

#include <functional>
#include <optional>
#include <vector>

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
// when it has one; its context menu is built afresh each time it opens. It follows a changed
// reply or look in place, so a selection in it and its open menu stay.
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

    // The reply or its look changed; what did not change is left as it is.
    void follow(const QString& text, const QString& annotated, const Look& look);
    void setMenu(MenuItems menu) { menu_ = std::move(menu); }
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
    QVBoxLayout* column_ = nullptr;
    Look look_;
    QWidget* text_ = nullptr;
    FuriganaText* furigana_ = nullptr;
    QLabel* gloss_ = nullptr;
    MenuItems menu_;
    QPointer<QMenu> openMenu_;
};

// A row that opens a context menu of its items on a secondary click; without items the click
// goes on to the row's parent.
class MenuRow : public QWidget {
    Q_OBJECT

public:
    explicit MenuRow(ReplyLine::MenuItems menu = {}, QWidget* parent = nullptr);
    void setMenu(ReplyLine::MenuItems menu) { menu_ = std::move(menu); }
    [[nodiscard]] QMenu* openMenu() const { return openMenu_; }
    void popUpMenu(QPoint globalPosition);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    ReplyLine::MenuItems menu_;
    QPointer<QMenu> openMenu_;
};

// The rows of one answer in a round: its warning, then a labelled slot per reply shown. The
// band fills it again when the answer or its place in the round changes; slots are kept by
// reply id, so a reply that is still shown keeps its line. A superseded quick draft is drawn
// held, with a menu on the whole row.
class AnswerRowsBox : public MenuRow {
    Q_OBJECT

public:
    struct Slot {
        QUuid replyID;
        QWidget* widget = nullptr; // the labelled slot
        ReplyLine* line = nullptr;
    };
    // What the box draws now.
    struct Drawn {
        std::optional<ResponseSuggestion> answer; // none before the first fill
        AnswerBandRules::ColumnEntry entry;
        QWidget* warning = nullptr;
        QString warningText;
        std::vector<Slot> replies;
    };

    AnswerRowsBox(bool inMargin, QWidget* parent);
    [[nodiscard]] bool inMargin() const { return inMargin_; }
    [[nodiscard]] QVBoxLayout& column() const { return *column_; }
    [[nodiscard]] Drawn& drawn() { return drawn_; }

private:
    bool inMargin_;
    QVBoxLayout* column_;
    Drawn drawn_;
};

// Takes a widget out of what is shown at once; it is deleted once control is back in the event loop.
void discardWidget(QWidget* widget);

// Opens a context menu of items as a popup owned by parent; nothing for no items.
QMenu* popUpItems(QWidget* parent, const CaptionMenus::Items& items, QPoint globalPosition);

} // namespace aurelin
