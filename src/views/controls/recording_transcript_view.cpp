#include "views/controls/recording_transcript_view.h"

#include "views/controls/recording_transcript_layout.h"
#include "views/design/fonts.h"
#include "views/design/label_colors.h"

#include <QAbstractTextDocumentLayout>
#include <QEvent>
#include <QLabel>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QVBoxLayout>

#include <cmath>

namespace aurelin {

namespace {

// A read-only text view as tall as its document at the width it gets: it wraps and never
// scrolls or cuts.
class DocumentSizedText : public QTextEdit {
public:
    DocumentSizedText(const QString& text, QWidget* parent)
        : QTextEdit(parent)
    {
        setReadOnly(true);
        setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setLineWrapMode(QTextEdit::WidgetWidth);
        viewport()->setAutoFillBackground(false);
        document()->setDocumentMargin(0);
        document()->setDefaultFont(fonts::sized(RecordingTranscriptView::textSize));
        setPlainText(text);
        // Five more pixels between lines, for every paragraph.
        QTextBlockFormat spacing;
        spacing.setLineHeight(RecordingTranscriptView::extraLineSpacing, QTextBlockFormat::LineDistanceHeight);
        QTextCursor all(document());
        all.select(QTextCursor::Document);
        all.mergeBlockFormat(spacing);
        QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override
    {
        QTextDocument* measured = document()->clone();
        measured->setTextWidth(std::max(1, width));
        const int height = int(std::ceil(measured->size().height()));
        delete measured;
        return height;
    }
    [[nodiscard]] QSize sizeHint() const override
    {
        const int width = 200;
        return {width, heightForWidth(width)};
    }
    [[nodiscard]] QSize minimumSizeHint() const override { return {0, 0}; }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QTextEdit::resizeEvent(event);
        updateGeometry();
    }
};

} // namespace

RecordingTranscriptView::RecordingTranscriptView(const QString& source, const QString& translation, QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new RecordingTranscriptLayout(gap, this);
    layout->setContentsMargins(padding, padding, padding, padding);
    sourceColumn_ = column(QStringLiteral("原文"), source, &sourceText_);
    translationColumn_ = column(QStringLiteral("译文"), translation, &translationText_);
    sourceTitle_ = sourceColumn_->findChild<QLabel*>();
    translationTitle_ = translationColumn_->findChild<QLabel*>();
    layout->addWidget(sourceColumn_);
    layout->addWidget(translationColumn_);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    restyle();
}

QString RecordingTranscriptView::shownText(const QString& text)
{
    return text.isEmpty() ? QStringLiteral("尚无结果") : text;
}

QWidget* RecordingTranscriptView::column(const QString& title, const QString& text, QTextEdit** textView)
{
    auto* column = new QWidget(this);
    auto* stack = new QVBoxLayout(column);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(8);
    auto* heading = new QLabel(title, column);
    heading->setTextFormat(Qt::PlainText);
    heading->setFont(fonts::style(fonts::TextStyle::caption));
    stack->addWidget(heading);
    *textView = new DocumentSizedText(shownText(text), column);
    stack->addWidget(*textView);
    stack->addStretch(1);
    return column;
}

void RecordingTranscriptView::restyle()
{
    const LabelColors labels = labelColors(this);
    setRoleColor(*sourceTitle_, QPalette::WindowText, labels.secondary);
    setRoleColor(*translationTitle_, QPalette::WindowText, labels.secondary);
}

void RecordingTranscriptView::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange) {
        restyle();
    }
    QWidget::changeEvent(event);
}

} // namespace aurelin
