/*
 * Builds a sheet around its own copy of a note: the text in a scrolling view, below it a footer
 * with a hint and, if the source can be opened, a button. The contents are set once in the
 * constructor; after that only the colours change, through restyle, which runs at the end of
 * construction and again on a palette change. Opening the source goes to the UrlOpener and closing
 * goes to the callback, so the sheet does neither by itself.
 */
#include "views/materials/material_reader.h"

#include "views/design/fonts.h"
#include "views/design/label_colors.h"
#include "views/design/sheet_chrome.h"
#include "views/design/skin_scope.h"
#include "views/design/symbols.h"
#include "views/materials/material_labels.h"
#include "views/url_opener.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QToolButton>
#include <QVBoxLayout>

namespace aurelin {

namespace {

// The text with its reading padding, 22 left and right and 16 above and below, inside the
// scrolling area.
class ReadingText : public QPlainTextEdit {
public:
    // setViewportMargins is protected in the scroll area class, hence a subclass. The document's
    // own margin is cleared first, as it would add to the 22 and 16.
    ReadingText()
    {
        document()->setDocumentMargin(0);
        setViewportMargins(22, 16, 22, 16);
    }
};

} // namespace

// The opener is held by reference and must outlive the sheet, while the note and the callback are
// moved in and belong to it.
MaterialReader::MaterialReader(MaterialNote note, UrlOpener& urlOpener, std::function<void()> close, QWidget* parent)
    : QWidget(parent), note_(std::move(note)), urlOpener_(urlOpener), close_(std::move(close))
{
    setFixedSize(sheetSize, sheetSize);

    // The text view scrolls itself; its margins are the reading padding.
    text_ = new ReadingText;
    text_->setObjectName(QStringLiteral("materialText"));
    text_->setReadOnly(true);
    // Set after setReadOnly, which replaces the interaction flags with its own and would drop
    // selection by keyboard.
    text_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    text_->setFrameShape(QFrame::NoFrame);
    text_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    text_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    text_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    text_->setFont(fonts::sized(13));
    text_->setPlainText(note_.text.isEmpty() ? QStringLiteral("这份资料读到的内容是空的。") : note_.text);
    QTextCursor all(text_->document());
    // The selection covers only blocks that exist, so the format is merged after setPlainText has
    // filled the document.
    all.select(QTextCursor::Document);
    QTextBlockFormat spacing;
    spacing.setLineHeight(5, QTextBlockFormat::LineDistanceHeight);
    all.mergeBlockFormat(spacing);
    text_->moveCursor(QTextCursor::Start);

    auto* footer = new QWidget;
    auto* row = new QHBoxLayout(footer);
    row->setContentsMargins(0, 0, 0, 0);
    // Without a link open_ stays null, and restyle and openButton's callers rely on that.
    if (const auto link = materialLabels::sourceLink(note_.source)) {
        open_ = new QToolButton(footer);
        open_->setObjectName(QStringLiteral("openSource"));
        open_->setText(QStringLiteral("打开原文"));
        open_->setAutoRaise(true);
        open_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        open_->setIconSize(QSize(14, 14));
        connect(open_, &QToolButton::clicked, this, [this, url = *link] { urlOpener_.open(url); });
        row->addWidget(open_);
    }
    row->addStretch(1);
    hint_ = new QLabel(QStringLiteral("内容在原文档里改，「我的资料」里点刷新取最新。"), footer);
    hint_->setObjectName(QStringLiteral("hint"));
    hint_->setFont(fonts::style(fonts::TextStyle::caption2));
    row->addWidget(hint_);

    chrome_ = new SheetChrome(materialLabels::shownTitle(note_), subtitle(note_), QStringLiteral("完成"), true,
                              [this] { close_(); }, text_, footer, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(chrome_);
    restyle();
}

QString MaterialReader::subtitle(const MaterialNote& note)
{
    // Unlike the row's status line, this leaves out a read error and an empty text: a file note
    // with a sync time and an error still reads "本地文件 · … 取得".
    QString shown = materialLabels::sourceLabel(note.source.sourceCase());
    if (note.syncedAt) {
        shown += QStringLiteral(" · ") + materialLabels::syncTime(*note.syncedAt) + QStringLiteral(" 取得");
    }
    return shown;
}

void MaterialReader::restyle()
{
    const LabelColors labels = labelColors(this);
    setRoleColor(*hint_, QPalette::WindowText, labels.tertiary);
    setRoleColor(*text_, QPalette::Text, labels.primary);
    // A transparent base lets whatever is behind the text view show through.
    setRoleColor(*text_, QPalette::Base, Qt::transparent);
    if (open_) {
        const QColor accent = designPalette(this).accent;
        // The symbol is a pixmap drawn in a fixed colour, so a new accent needs a new icon.
        open_->setIcon(QIcon(Symbols::pixmap(QStringLiteral("arrow.up.forward.square"), accent, 14, devicePixelRatioF())));
        const QString sheet =
            QStringLiteral("QToolButton { border: none; background: transparent; color: %1; }").arg(accent.name(QColor::HexArgb));
        // Setting a style sheet polishes the button again even if the text is the same, so an
        // unchanged accent is skipped. HexArgb keeps the alpha: opaque red gives "#ffff0000".
        if (open_->styleSheet() != sheet) {
            open_->setStyleSheet(sheet);
        }
    }
}

void MaterialReader::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange) {
        restyle();
    }
    QWidget::changeEvent(event);
}

} // namespace aurelin
