/*
 * Takes material in by three routes: files chosen in a panel, files dropped on the zone and a
 * document link. Each route checks its input, then starts a task that calls one of the two import
 * functions given to the constructor and, on success, asks the opener to close through
 * closeOnce(). The tasks hold a copy of the import function and a QPointer to the guide, which may
 * be gone when they resume, so they test it before touching the guide. The widgets are redrawn
 * from a few state fields by restyle() and refreshLarkButton(), so a setter changes its field
 * first.
 */
#include "views/materials/import_guide.h"

#include "base/cancel_token.h"
#include "base/event_loop_hop.h"
#include "base/text.h"
#include "records/material_import.h"
#include "session/core/translator_view_model.h"
#include "session/core/view_model_helpers.h"
#include "views/design/fonts.h"
#include "views/design/label_colors.h"
#include "views/design/sheet_chrome.h"
#include "views/design/symbols.h"
#include "views/file_picker.h"
#include "views/materials/material_widgets.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace aurelin {

namespace {

constexpr double dropSymbolSize = 26;
constexpr double guideSymbolSize = 11;

// The link field: Return fetches and is taken here, so that the sheet's done button does not
// act on it as well.
class LinkField : public QLineEdit {
public:
    using QLineEdit::QLineEdit;

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        // The base class runs first because it emits returnPressed, which starts the fetch.
        // Accepting the event afterwards stops the key from travelling on to the parent widgets.
        QLineEdit::keyPressEvent(event);
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            event->accept();
        }
    }
};

QLabel* plainLabel(const QString& text, const QFont& font, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    // Left to itself QLabel guesses the format and may render markup; the error line shows a
    // description that is not written here.
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    return label;
}

} // namespace

bool carriesLocalFiles(const QMimeData* mime)
{
    return mime && mime->hasUrls() && !droppedLocalFiles(mime->urls()).isEmpty();
}

QStringList droppedLocalFiles(const QList<QUrl>& urls)
{
    QStringList paths;
    for (const QUrl& url : urls) {
        if (url.isLocalFile()) {
            paths << url.toLocalFile();
        }
    }
    return paths;
}

// The parameters are taken by value so that they live in the coroutine's frame while it is
// suspended; references could dangle by then.
QCoro::Task<std::optional<MaterialNote>> addLarkDocument(QPointer<TranslatorViewModel> viewModel, QString link)
{
    if (!viewModel) {
        co_return std::nullopt;
    }
    QCoro::Task<QString> fetching = viewModel->materialImport().textOfLarkDocument(link);
    const QString text = co_await std::move(fetching);
    // The view model may have been destroyed while the fetch was suspended, so the check before it
    // does not cover this use.
    if (!viewModel) {
        co_return std::nullopt;
    }
    co_return viewModel->addNote(QStringLiteral("飞书文档"), text, MaterialSource::lark(link));
}

// The drop zone: a chromeless button over the whole rounded rectangle, its ground and dashed
// border drawn here; drags go to the guide.
class ImportGuide::DropZone : public FileDropTarget<QAbstractButton> {
public:
    explicit DropZone(ImportGuide& guide) : FileDropTarget(&guide), guide_(guide)
    {
        setAcceptDrops(true);
        setCursor(Qt::PointingHandCursor);
        // Tab reaches the zone, so the panel can be opened from the keyboard, while a click leaves
        // the focus where it was.
        setFocusPolicy(Qt::TabFocus);
    }

    // Both hints come from the layout that the guide's constructor puts on the zone, so its
    // margins and labels set the size. Until there is a layout the size is invalid.
    [[nodiscard]] QSize sizeHint() const override { return layout() ? layout()->sizeHint() : QSize(); }
    [[nodiscard]] QSize minimumSizeHint() const override
    {
        return layout() ? layout()->minimumSize() : QSize();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const DropZoneLook look = dropZoneLook(guide_.dropTargeted_);
        const Palette palette = designPalette(this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Half the pen's width of 1.5 is cut from each side to keep the stroke inside the widget:
        // in a zone 100 wide the path runs from 0.75 to 99.25 and the stroke from 0 to 100.
        const QRectF shape = QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75);
        QPainterPath path;
        path.addRoundedRect(shape, 10, 10);
        painter.fillPath(path, withOpacity(palette.fill, look.fillOpacity));
        QPen pen(look.accentBorder ? palette.accent : palette.hairline, 1.5);
        // QPen multiplies the pattern by the pen width: 4 widths make a dash of 6 and about 2.67
        // make a gap of 4. Another pen width needs both divisors changed.
        pen.setDashPattern({6 / 1.5, 4 / 1.5}); // in pen widths
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(path);
    }
    void setTargeted(bool targeted) override { guide_.setDropTargeted(targeted); }
    void takeDrop(const QList<QUrl>& urls) override { guide_.handleDrop(urls); }
    void changeEvent(QEvent* event) override
    {
        if (event->type() == QEvent::PaletteChange) {
            update();
        }
        QAbstractButton::changeEvent(event);
    }

private:
    ImportGuide& guide_;
};

// The one source for both halves of the look: restyle() takes the symbol colour and the title from
// it, paintEvent() the fill and the border.
ImportGuide::DropZoneLook ImportGuide::dropZoneLook(bool dropTargeted)
{
    if (dropTargeted) {
        return {true, QStringLiteral("松手导入"), 0.9, true};
    }
    return {false, QStringLiteral("把文件拖进来，或点击选择"), 0.45, false};
}

QString ImportGuide::larkButtonTitle(bool busy)
{
    return busy ? QStringLiteral("取回中…") : QStringLiteral("取回");
}

bool ImportGuide::larkButtonEnabled(bool busy, const QString& link)
{
    if (busy) {
        return false;
    }
    for (const QChar character : link) {
        if (character != u' ' && character != u'\t') {
            return true;
        }
    }
    return false;
}

QStringList ImportGuide::fileFilters()
{
    QStringList patterns;
    for (const QString& extension : MaterialImport::readableExtensions()) {
        // Both spellings are listed because file name patterns can be case-sensitive: an extension
        // "pdf" gives "*.pdf *.PDF".
        patterns << QStringLiteral("*.") + extension << QStringLiteral("*.") + extension.toUpper();
    }
    return {QStringLiteral("资料 (") + patterns.join(u' ') + u')'};
}

// The file picker is held by reference and must outlive the guide. The widgets are built first and
// get their state-dependent texts and colours at the end, when refreshLarkButton() and restyle()
// can reach them all.
ImportGuide::ImportGuide(ImportFiles importFiles, ImportLark importLark, FilePicker& filePicker,
                         std::function<void()> close, QWidget* parent)
    : QWidget(parent)
    , importFiles_(std::move(importFiles))
    , importLark_(std::move(importLark))
    , filePicker_(filePicker)
    , close_(std::move(close))
{
    setFixedSize(sheetSize, sheetSize);

    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(22, 16, 22, 16);
    column->setSpacing(16);

    // The drop zone.
    auto* zone = new DropZone(*this);
    dropZone_ = zone;
    dropZone_->setObjectName(QStringLiteral("dropZone"));
    auto* zoneColumn = new QVBoxLayout(dropZone_);
    zoneColumn->setContentsMargins(0, 30, 0, 30);
    zoneColumn->setSpacing(8);
    dropSymbol_ = new QLabel(dropZone_);
    dropSymbol_->setObjectName(QStringLiteral("dropSymbol"));
    dropSymbol_->setFixedSize(int(dropSymbolSize), int(dropSymbolSize));
    dropTitle_ = plainLabel(QString(), fonts::sized(14, QFont::Medium), dropZone_);
    dropTitle_->setObjectName(QStringLiteral("dropTitle"));
    dropFormats_ = plainLabel(QStringLiteral("PDF · Word · Markdown · 纯文本"), fonts::sized(11), dropZone_);
    dropTitle_->setAlignment(Qt::AlignHCenter);
    dropFormats_->setAlignment(Qt::AlignHCenter);
    zoneColumn->addWidget(dropSymbol_, 0, Qt::AlignHCenter);
    zoneColumn->addWidget(dropTitle_);
    zoneColumn->addWidget(dropFormats_);
    connect(zone, &QAbstractButton::clicked, this, [this] { pick(); });
    column->addWidget(dropZone_);

    // The Lark row.
    auto* larkRow = new QHBoxLayout;
    larkRow->setSpacing(8);
    larkField_ = new LinkField(content);
    larkField_->setObjectName(QStringLiteral("larkURL"));
    larkField_->setFont(fonts::sized(12));
    larkField_->setPlaceholderText(QStringLiteral("或粘贴飞书文档链接（需本机已登录 lark-cli）"));
    connect(larkField_, &QLineEdit::textChanged, this, [this](const QString& text) {
        larkURL_ = text;
        refreshLarkButton();
    });
    // Return gets here even while the button is disabled, so addLark() makes its own checks.
    connect(larkField_, &QLineEdit::returnPressed, this, [this] { addLark(); });
    larkButton_ = new QPushButton(content);
    larkButton_->setObjectName(QStringLiteral("larkFetch"));
    // In a dialog, an auto-default button can be triggered by Return pressed in another widget.
    larkButton_->setAutoDefault(false);
    connect(larkButton_, &QPushButton::clicked, this, [this] { addLark(); });
    larkRow->addWidget(larkField_, 1);
    larkRow->addWidget(larkButton_);
    column->addLayout(larkRow);

    // The error line of the last failed fetch.
    errorLine_ = plainLabel(QString(), fonts::sized(11), content);
    errorLine_->setObjectName(QStringLiteral("larkError"));
    errorLine_->setWordWrap(true);
    errorLine_->hide();
    column->addWidget(errorLine_);

    // The guide.
    guide_ = new QWidget(content);
    auto* guideColumn = new QVBoxLayout(guide_);
    guideColumn->setContentsMargins(0, 2, 0, 0);
    guideColumn->setSpacing(7);
    const struct {
        const char* symbol;
        QString title;
        QString detail;
    } rows[] = {
        {"doc.text", QStringLiteral("什么值得放"), QStringLiteral("简历与职历、项目背景、这次要办的事（契約番号、要问的问题）。")},
        {"eye", QStringLiteral("导入后会弹出全文"), QStringLiteral("看一眼抽出的文字对不对——PDF 有时只抽得出一部分。")},
        {"lock", QStringLiteral("隐私"), QStringLiteral("资料只在生成回答时发送给 OpenAI；密码、验证码不要放进来。")},
    };
    for (const auto& row : rows) {
        auto* line = new QHBoxLayout;
        line->setSpacing(9);
        auto* symbol = new QLabel(guide_);
        symbol->setObjectName(QStringLiteral("guideSymbol"));
        // restyle() finds the label by its object name and reads the symbol from this property to
        // draw it again in the current accent colour.
        symbol->setProperty("symbol", QString::fromLatin1(row.symbol));
        symbol->setFixedWidth(16);
        symbol->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        // Made before the title label because its line height also places the symbol: a height of
        // 17 gives a top margin of (17 - 11) / 2 = 3.
        const QFont titleFont = fonts::sized(12, QFont::DemiBold);
        // The symbol's middle on the title's first line.
        symbol->setContentsMargins(0, std::max(0, int((QFontMetricsF(titleFont).height() - guideSymbolSize) / 2)), 0, 0);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(1);
        auto* title = plainLabel(row.title, titleFont, guide_);
        title->setObjectName(QStringLiteral("guideTitle"));
        auto* detail = plainLabel(row.detail, fonts::sized(11.5), guide_);
        detail->setObjectName(QStringLiteral("guideDetail"));
        detail->setWordWrap(true);
        texts->addWidget(title);
        texts->addWidget(detail);
        line->addWidget(symbol, 0, Qt::AlignTop);
        line->addLayout(texts, 1);
        guideColumn->addLayout(line);
    }
    column->addWidget(guide_);
    column->addStretch(1);

    // The done button goes through closeOnce() as the imports do, so a press and a finished import
    // together ask for one close.
    chrome_ = new SheetChrome(QStringLiteral("添加资料"), QStringLiteral("助答照着这些回答问题——写得越真，答得越像你。"),
                              QStringLiteral("完成"), true, [this] { closeOnce(); }, content, nullptr, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(chrome_);

    refreshLarkButton();
    restyle();
}

void ImportGuide::changeEvent(QEvent* event)
{
    // A palette event can arrive while the constructor still runs. guide_ is created last of the
    // widgets that restyle() uses directly, so once it is set the others exist; a widget that
    // restyle() comes to use must be created before it.
    if (event->type() == QEvent::PaletteChange && guide_) {
        restyle();
    }
    QWidget::changeEvent(event);
}

void ImportGuide::restyle()
{
    const Palette palette = designPalette(this);
    const LabelColors labels = labelColors(this);
    const DropZoneLook look = dropZoneLook(dropTargeted_);
    // A pixmap has its colour and resolution baked in, so it is made anew when the palette or the
    // hover state changes.
    dropSymbol_->setPixmap(Symbols::pixmap(QStringLiteral("square.and.arrow.down"),
                                           look.accentSymbol ? palette.accent : labels.secondary, dropSymbolSize,
                                           devicePixelRatioF()));
    dropTitle_->setText(look.title);
    setRoleColor(*dropTitle_, QPalette::WindowText, labels.primary);
    setRoleColor(*dropFormats_, QPalette::WindowText, labels.tertiary);
    setRoleColor(*errorLine_, QPalette::WindowText, palette.negative);
    for (QLabel* symbol : guide_->findChildren<QLabel*>(QStringLiteral("guideSymbol"))) {
        symbol->setPixmap(Symbols::pixmap(symbol->property("symbol").toString(), palette.accent, guideSymbolSize,
                                          devicePixelRatioF()));
    }
    for (QLabel* title : guide_->findChildren<QLabel*>(QStringLiteral("guideTitle"))) {
        setRoleColor(*title, QPalette::WindowText, labels.primary);
    }
    for (QLabel* detail : guide_->findChildren<QLabel*>(QStringLiteral("guideDetail"))) {
        setRoleColor(*detail, QPalette::WindowText, labels.secondary);
    }
    dropZone_->update();
}

void ImportGuide::setDropTargeted(bool targeted)
{
    if (dropTargeted_ == targeted) {
        return;
    }
    dropTargeted_ = targeted;
    restyle();
}

void ImportGuide::pick()
{
    const std::optional<QStringList> paths = filePicker_.openPaths(
        window(), FilePicker::OpenRequest{QStringLiteral("添加资料"), {}, fileFilters()});
    // No result and an empty choice both end here, which keeps the rule that importFiles never
    // gets an empty list.
    if (!paths || paths->isEmpty()) {
        return;
    }
    // The files are read away from the main thread; the guide closes once a note came of them.
    startTask([importFiles = importFiles_, guide = QPointer<ImportGuide>(this), paths = *paths](CancelToken) -> QCoro::Task<> {
        QCoro::Task<bool> importing = importFiles(paths);
        const bool imported = co_await std::move(importing);
        if (imported && guide) {
            guide->closeOnce();
        }
    });
}

void ImportGuide::handleDrop(const QList<QUrl>& urls)
{
    const QStringList paths = droppedLocalFiles(urls);
    if (paths.isEmpty()) {
        return;
    }
    // Bound to the opener's import, not to the guide: the files after the first success are
    // imported even though the guide has closed by then. One after the other, in the drop's order.
    startTask([importFiles = importFiles_, guide = QPointer<ImportGuide>(this), paths](CancelToken) -> QCoro::Task<> {
        const EventLoopHop nextTurn;
        // The first import waits for the next turn, so handleDrop() has returned before any file
        // is read.
        co_await nextTurn;
        for (const QString& path : paths) {
            QCoro::Task<bool> importing = importFiles(QStringList{path});
            const bool imported = co_await std::move(importing);
            // If b and c of the files a, b and c give notes, the guide closes after b and c is
            // still imported. The second closeOnce() then does nothing, or is skipped because the
            // guide is gone.
            if (imported && guide) {
                guide->closeOnce();
            }
        }
    });
}

void ImportGuide::addLark()
{
    const QString link = text::trimmed(larkURL_);
    if (link.isEmpty() || larkBusy_) {
        return;
    }
    // Set before the task starts, so that a second Return is turned away by the check above while
    // the fetch runs.
    setLarkBusy(true);
    setLarkError(std::nullopt);
    // Never cancelled: when the guide has closed meanwhile, the opener's import still finishes
    // and only the guide's own changes are skipped.
    startTask([importLark = importLark_, guide = QPointer<ImportGuide>(this), link](CancelToken) -> QCoro::Task<> {
        std::optional<QString> failure;
        try {
            QCoro::Task<void> fetching = importLark(link);
            co_await std::move(fetching);
        } catch (const std::exception& error) {
            failure = ViewModelHelpers::describe(error);
        }
        if (!guide) {
            co_return;
        }
        if (failure) {
            guide->setLarkError(failure);
        } else {
            guide->closeOnce();
        }
        // closeOnce() runs the opener's callback, which may destroy the guide, so the pointer is
        // tested again.
        if (guide) {
            guide->setLarkBusy(false);
        }
    });
}

void ImportGuide::closeOnce()
{
    if (closed_) {
        return;
    }
    // Set before the call, so that a nested or later request returns early. Nothing that uses this
    // object may follow close_(), which may destroy it.
    closed_ = true;
    close_();
}

void ImportGuide::setLarkBusy(bool busy)
{
    larkBusy_ = busy;
    refreshLarkButton();
}

void ImportGuide::setLarkError(std::optional<QString> error)
{
    larkError_ = std::move(error);
    errorLine_->setText(larkError_.value_or(QString()));
    errorLine_->setVisible(larkError_.has_value());
}

void ImportGuide::refreshLarkButton()
{
    // Title and enabled state are both worked out from the current fields, so this has to run
    // after each change of larkBusy_ or larkURL_.
    larkButton_->setText(larkButtonTitle(larkBusy_));
    larkButton_->setEnabled(larkButtonEnabled(larkBusy_, larkURL_));
}

} // namespace aurelin
