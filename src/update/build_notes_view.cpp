#include "update/build_notes_view.h"

#include "update/update_banner.h"
#include "views/design/fonts.h"
#include "views/design/label_colors.h"
#include "views/design/sheet_chrome.h"
#include "views/design/skin_scope.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace aurelin {

namespace {

// A 1-point rule in the skin's hairline colour.
class Hairline : public SkinnedWidget {
public:
    explicit Hairline(QWidget* parent)
        : SkinnedWidget(parent)
    {
        setFixedHeight(1);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), designPalette(this).hairline); }
};

// A note's row; unless it is the first, a hairline over its top edge.
class NoteRow : public SkinnedWidget {
public:
    NoteRow(bool ruled, QWidget* parent)
        : SkinnedWidget(parent)
        , ruled_(ruled)
    {
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        if (ruled_) {
            QPainter(this).fillRect(QRect(0, 0, width(), 1), designPalette(this).hairline);
        }
    }

private:
    bool ruled_;
};

// Label colours follow the skin: the label's role colour is set again whenever it changes.
class RoleLabel : public QLabel {
public:
    RoleLabel(const QString& text, std::function<QColor(const QWidget*)> colour, QWidget* parent)
        : QLabel(text, parent)
        , colour_(std::move(colour))
    {
        setTextFormat(Qt::PlainText);
        applyColour();
    }

protected:
    void changeEvent(QEvent* event) override
    {
        QLabel::changeEvent(event);
        if (event->type() == QEvent::PaletteChange && !applying_) {
            applyColour();
        }
    }

private:
    void applyColour()
    {
        applying_ = true;
        setRoleColor(*this, QPalette::WindowText, colour_(this));
        applying_ = false;
    }

    std::function<QColor(const QWidget*)> colour_;
    bool applying_ = false;
};

// The capsule of the running build's row.
class RunningCapsule : public SkinnedWidget {
public:
    explicit RunningCapsule(QWidget* parent)
        : SkinnedWidget(parent)
    {
        setFont(fonts::sized(9));
        const QFontMetricsF metrics(font());
        setFixedSize(int(std::ceil(metrics.horizontalAdvance(text()) + 10)), int(std::ceil(metrics.height() + 3)));
    }

    [[nodiscard]] static QString text() { return QStringLiteral("正在运行"); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const Palette palette = designPalette(this);
        const QRectF box = QRectF(rect());
        painter.setPen(Qt::NoPen);
        painter.setBrush(palette.accent);
        painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);
        painter.setPen(palette.onAccent);
        painter.drawText(box, Qt::AlignCenter, text());
    }
};

QString noteVersionLine(const BuildNote& note)
{
    return note.version + QStringLiteral(" (") + QString::number(note.build) + QStringLiteral(")");
}

} // namespace

QWidget* BuildNotesView::row(const BuildNote& note, bool isCurrent, bool isFirst, QWidget* parent)
{
    auto* row = new NoteRow(!isFirst, parent);
    row->setProperty("ruled", !isFirst);
    row->setObjectName(QStringLiteral("note-") + QString::number(note.build));
    auto* column = new QVBoxLayout(row);
    column->setContentsMargins(22, 12, 22, 12);
    column->setSpacing(5);

    auto* line = new QHBoxLayout;
    line->setSpacing(8);
    auto* version = new RoleLabel(
        noteVersionLine(note),
        [isCurrent](const QWidget* w) { return isCurrent ? designPalette(w).accent : labelColors(w).secondary; }, row);
    version->setObjectName(QStringLiteral("version"));
    version->setFont(fonts::monospaced(10.5, isCurrent ? QFont::Bold : QFont::Normal));
    line->addWidget(version, 0, Qt::AlignBaseline);
    if (isCurrent) {
        auto* capsule = new RunningCapsule(row);
        capsule->setObjectName(QStringLiteral("running"));
        line->addWidget(capsule, 0, Qt::AlignVCenter);
    }
    line->addStretch(1);
    auto* date = new RoleLabel(note.date, [](const QWidget* w) { return labelColors(w).tertiary; }, row);
    date->setObjectName(QStringLiteral("date"));
    date->setFont(fonts::monospaced(10));
    line->addWidget(date, 0, Qt::AlignBaseline);
    column->addLayout(line);

    auto* title = new RoleLabel(note.title, [](const QWidget* w) { return labelColors(w).primary; }, row);
    title->setObjectName(QStringLiteral("title"));
    title->setFont(fonts::sized(13.5, QFont::DemiBold));
    title->setWordWrap(true);
    column->addWidget(title);

    const QString detailText = isCurrent ? note.readableDetail() : QString();
    if (!detailText.isEmpty()) {
        column->addSpacing(2);
        auto* detail = new RoleLabel(detailText, [](const QWidget* w) { return labelColors(w).secondary; }, row);
        detail->setObjectName(QStringLiteral("detail"));
        detail->setFont(fonts::sized(12));
        detail->setWordWrap(true);
        detail->setTextInteractionFlags(Qt::TextSelectableByMouse);
        column->addWidget(detail);
    }
    return row;
}

BuildNotesView::BuildNotesView(bool sessionBusy, const BuildInfo& info, UpdateFlowServices services,
                               std::function<void()> onDone, QWidget* parent)
    : QWidget(parent)
{
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->viewport()->setAutoFillBackground(false);
    body_ = new QWidget;
    auto* column = new QVBoxLayout(body_);
    column->setContentsMargins(0, 16, 0, 16);
    column->setSpacing(0);

    banner_ = new UpdateBanner(sessionBusy, std::move(services), info.buildNumber(), body_);
    column->addWidget(banner_);
    column->addWidget(new Hairline(body_));
    if (info.notes.isEmpty()) {
        auto* empty = new RoleLabel(QStringLiteral("这个包里没有更新记录。"),
                                    [](const QWidget* w) { return labelColors(w).secondary; }, body_);
        empty->setObjectName(QStringLiteral("empty"));
        empty->setFont(fonts::sized(12.5));
        empty->setContentsMargins(22, 16, 22, 16);
        column->addWidget(empty);
    }
    for (qsizetype i = 0; i < info.notes.size(); ++i) {
        const BuildNote& note = info.notes[i];
        const bool isCurrent = info.current && info.current->build == note.build;
        QWidget* noteRow = row(note, isCurrent, i == 0, body_);
        rows_.append(noteRow);
        column->addWidget(noteRow);
    }
    column->addStretch(1);
    scroll->setWidget(body_);
    body_->setAutoFillBackground(false); // setWidget turned it on; the frame's colour shows through

    auto* footer = new QWidget;
    auto* footerRow = new QHBoxLayout(footer);
    footerRow->setContentsMargins(0, 0, 0, 0);
    auto* note = new RoleLabel(QStringLiteral("更新说明取自每次打包时的提交记录。"),
                               [](const QWidget* w) { return labelColors(w).tertiary; }, footer);
    note->setFont(fonts::style(fonts::TextStyle::caption2));
    footerRow->addWidget(note);
    footerRow->addStretch(1);

    const QString title = QStringLiteral("v") + info.version + QStringLiteral(" (") + info.build + QStringLiteral(")");
    const QString subtitle =
        info.current ? QStringLiteral("这个包打于 ") + info.current->date : QStringLiteral("更新记录");
    chrome_ = new SheetChrome(title, subtitle, QStringLiteral("完成"), true, std::move(onDone), scroll, footer, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(chrome_);
    setFixedSize(sheetWidth, sheetHeight);
}

bool BuildNotesView::sessionBusy() const
{
    return banner_->sessionBusy();
}

void BuildNotesView::setSessionBusy(bool busy)
{
    banner_->setSessionBusy(busy);
}

} // namespace aurelin
