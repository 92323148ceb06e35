/*
 * Builds the sheet's two pages and its footer and keeps them in step with the view model. The
 * constructor stacks the empty state and the note list, then observes the library and the set of
 * refreshing notes; a change of either leads to rebuild(), which picks the page and makes the rows
 * anew. The imports leave the rows alone: their tasks hand the text to the view model, and the
 * list follows when the library field changes. Colours are kept apart in restyle(), which runs
 * once after building and again on a palette change. The prompt and the alert are children of the
 * window, so the sheet holds them by QPointer.
 */
#include "views/materials/materials_view.h"

#include "base/cancel_token.h"
#include "base/text.h"
#include "records/material_import.h"
#include "session/core/translator_view_model.h"
#include "session/core/view_model_helpers.h"
#include "views/design/empty_state.h"
#include "views/design/fonts.h"
#include "views/design/label_colors.h"
#include "views/design/sheet_chrome.h"
#include "views/design/skin_scope.h"
#include "views/design/symbols.h"
#include "views/file_picker.h"
#include "views/materials/material_labels.h"
#include "views/materials/material_row.h"
#include "views/url_opener.h"

#include <QDialog>
#include <QEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedLayout>
#include <QToolButton>
#include <QVBoxLayout>

namespace aurelin {

namespace {

// The title of a note made from a Lark link, since the fetch yields only the text. A local file
// gives its own name instead.
const QString larkNoteTitle = QStringLiteral("飞书文档");

// The separator under a row: 1 pixel of `hairline`, inset 62 leading and 22 trailing.
class RowSeparator : public QWidget {
public:
    explicit RowSeparator(QWidget* parent) : QWidget(parent) { setFixedHeight(1); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        const int leading = 62;
        const int trailing = 22;
        // The longer inset stays on the leading side in both directions. At a width of 640 the
        // line is 556 long: from x = 62 left to right, from x = 22 right to left.
        const QRect line = layoutDirection() == Qt::LeftToRight
                               ? QRect(leading, 0, width() - leading - trailing, 1)
                               : QRect(trailing, 0, width() - leading - trailing, 1);
        // The colour is looked up at each paint, so a palette change needs no more than the
        // update() below.
        painter.fillRect(line, designPalette(this).hairline);
    }
    void changeEvent(QEvent* event) override
    {
        if (event->type() == QEvent::PaletteChange) {
            update();
        }
        QWidget::changeEvent(event);
    }
};

} // namespace

MaterialsView::MaterialsView(TranslatorViewModel& viewModel, FilePicker& filePicker, UrlOpener& urlOpener,
                             std::function<void()> close, QWidget* parent)
    : QWidget(parent), viewModel_(viewModel), filePicker_(filePicker), urlOpener_(urlOpener), close_(std::move(close))
{
    setFixedSize(sheetWidth, sheetHeight);

    auto* content = new QWidget;
    pages_ = new QStackedLayout(content);
    // The order of the two addWidget calls fixes the page numbers that rebuild() uses: 0 is the
    // empty state, 1 the list.
    pages_->addWidget(buildEmptyState());
    scroll_ = new QScrollArea;
    scroll_->setObjectName(QStringLiteral("notes"));
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll_->viewport()->setAutoFillBackground(false);
    list_ = new QWidget;
    list_->setAutoFillBackground(false);
    listLayout_ = new QVBoxLayout(list_);
    listLayout_->setContentsMargins(0, 0, 0, 0);
    listLayout_->setSpacing(0);
    // This stretch stays the last item of the layout. It keeps a short list at the top, and
    // rebuild() relies on it, removing and inserting only in front of it.
    listLayout_->addStretch(1);
    scroll_->setWidget(list_);
    pages_->addWidget(scroll_);

    // buildFooter() runs here and sets footerButtons_ and footerNote_, which rebuild() and
    // restyle() use without a check.
    chrome_ = new SheetChrome(QStringLiteral("助答资料"),
                              QStringLiteral("勾选的文档会作为事实来源。内容在原文档里改，这里点刷新取最新。"),
                              QStringLiteral("完成"), true, [this] { close_(); }, content, buildFooter(), this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(chrome_);

    viewModel_.observe(TranslatorViewModel::Field::library, this, [this] { rebuild(); });
    // A row is told at construction whether its note is refreshing, so a change of this set needs
    // new rows as well.
    viewModel_.observe(TranslatorViewModel::Field::refreshingNoteIDs, this, [this] { rebuild(); });
    // The first fill and colouring, done once all the widgets they touch exist.
    rebuild();
    restyle();
}

// Icons are rendered pixmaps and style sheets hold literal colours, so neither follows a palette
// by itself; both are made again here.
void MaterialsView::restyle()
{
    // Set from the sheet's own palette change, so the children's new styles do not call back.
    const Palette palette = designPalette(this);
    setRoleColor(*footerNote_, QPalette::WindowText, labelColors(this).tertiary);
    const QString accent = palette.accent.name(QColor::HexArgb);
    footerButtons_->setStyleSheet(
        QStringLiteral("QToolButton { border: none; background: transparent; color: %1; }").arg(accent));
    // The symbol's name was stored on each button by buildFooter(). The pixmap is drawn for the
    // current device pixel ratio.
    for (QToolButton* button : footerButtons_->findChildren<QToolButton*>()) {
        button->setIcon(QIcon(Symbols::pixmap(button->property("symbol").toString(), palette.accent, 14,
                                              devicePixelRatioF())));
    }
    // The button is found by name and used at once, so the name must stay the one given in
    // buildEmptyState().
    emptyState_->findChild<QPushButton*>(QStringLiteral("emptyLark"))
        ->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 6px;"
                                       " padding: 6px 14px; }")
                            .arg(accent, palette.onAccent.name(QColor::HexArgb)));
}

void MaterialsView::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange) {
        restyle();
    }
    QWidget::changeEvent(event);
}

MaterialsView::~MaterialsView()
{
    // Dialogs still open go with the sheet; a running fetch carries on without it.
    delete larkPrompt_;
    delete failureAlert_;
}

// Makes page 0. Its two buttons start the same imports as the footer's, which are hidden while
// this page shows.
QWidget* MaterialsView::buildEmptyState()
{
    auto* actions = new QWidget;
    auto* row = new QHBoxLayout(actions);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    auto* lark = new QPushButton(QStringLiteral("关联飞书文档"), actions);
    lark->setObjectName(QStringLiteral("emptyLark"));
    lark->setMinimumHeight(30);
    connect(lark, &QPushButton::clicked, this, [this] { openLarkPrompt(); });
    auto* file = new QPushButton(QStringLiteral("关联本地文件"), actions);
    file->setObjectName(QStringLiteral("emptyFile"));
    file->setMinimumHeight(30);
    connect(file, &QPushButton::clicked, this, [this] { importFromFile(); });
    row->addWidget(lark);
    row->addWidget(file);
    emptyState_ = new EmptyState(
        EmptyState::Content{QStringLiteral("doc.text.magnifyingglass"), QStringLiteral("还没有关联任何资料"),
                            QStringLiteral("简历、要办的事、项目背景——把已经写好的文档关联进来就行，不需要在这里重打一遍。"),
                            EmptyState::secondaryTint},
        actions);
    return emptyState_;
}

// Makes the footer without its colours and icons, which restyle() adds. The buttons sit in a
// widget of their own so that rebuild() can hide them together.
QWidget* MaterialsView::buildFooter()
{
    auto* footer = new QWidget;
    auto* row = new QHBoxLayout(footer);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);

    footerButtons_ = new QWidget(footer);
    auto* buttons = new QHBoxLayout(footerButtons_);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(16);
    const auto footerButton = [this](const QString& symbol, const QString& title) {
        auto* button = new QToolButton(footerButtons_);
        button->setText(title);
        // Kept so that restyle() can draw the icon again in a new accent colour.
        button->setProperty("symbol", symbol);
        button->setAutoRaise(true);
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        button->setIconSize(QSize(14, 14));
        return button;
    };
    auto* lark = footerButton(QStringLiteral("link"), QStringLiteral("飞书文档"));
    lark->setObjectName(QStringLiteral("footerLark"));
    connect(lark, &QToolButton::clicked, this, [this] { openLarkPrompt(); });
    auto* file = footerButton(QStringLiteral("doc.badge.plus"), QStringLiteral("本地文件"));
    file->setObjectName(QStringLiteral("footerFile"));
    connect(file, &QToolButton::clicked, this, [this] { importFromFile(); });
    buttons->addWidget(lark);
    buttons->addWidget(file);
    buttons->addSpacing(16); // the least width of the flexible space before the note
    row->addWidget(footerButtons_, 0, Qt::AlignVCenter);

    footerNote_ = new QLabel(QStringLiteral("资料只在助答生成回应时发送给 OpenAI；密码、验证码不要放进去。"), footer);
    footerNote_->setObjectName(QStringLiteral("footerNote"));
    footerNote_->setTextFormat(Qt::PlainText);
    footerNote_->setFont(fonts::style(fonts::TextStyle::caption2));
    // The note takes the width left over, and its text is placed inside that by the alignment
    // rebuild() sets. With the buttons hidden the layout gives it the whole footer, so centred
    // text is centred in the sheet's footer, not in a remainder.
    footerNote_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    row->addWidget(footerNote_, 1, Qt::AlignVCenter);
    return footer;
}

EmptyState* MaterialsView::emptyState() const
{
    return pages_->currentWidget() == emptyState_ ? emptyState_ : nullptr;
}

// Finds the rows by object name. Rows already replaced may still be children of the list until the
// event loop deletes them; rebuild() clears their names, so they are not found here.
QList<QWidget*> MaterialsView::rows() const
{
    return list_->findChildren<QWidget*>(QStringLiteral("materialRow"), Qt::FindDirectChildrenOnly);
}

// Makes the page, the footer and the rows match the library. It is the one place where rows are
// made, and it may run inside a signal of a row it replaces.
void MaterialsView::rebuild()
{
    const PrompterLibrary& library = viewModel_.library();
    const bool empty = library.notes.empty();
    pages_->setCurrentIndex(empty ? 0 : 1);
    footerButtons_->setVisible(!empty);
    footerNote_->setAlignment((empty ? Qt::AlignHCenter : Qt::AlignRight) | Qt::AlignVCenter);

    // Tens of notes at most: the rows are built anew. The old ones go later, since the change
    // may come from one of their own buttons, still inside its click.
    while (listLayout_->count() > 1) {
        QLayoutItem* item = listLayout_->takeAt(0);
        if (QWidget* old = item->widget()) {
            // Hidden and unnamed at once: until the deferred deletion the old row would otherwise
            // still be drawn, and rows() would count it.
            old->hide();
            old->setObjectName(QString());
            old->deleteLater();
        }
        // takeAt() hands the layout item to the caller; deleting it does not delete the widget.
        delete item;
    }
    const auto& used = library.enabledNoteIDs;
    // Each note takes two places, its row and then its separator: the third note goes to 4 and 5.
    // The stretch moves along behind them.
    int at = 0;
    for (const MaterialNote& note : library.notes) {
        // The actions keep a copy of the id, not the note, because the library may have changed by
        // the time one is clicked.
        const QUuid id = note.id;
        MaterialRow::Actions actions;
        const QPointer<TranslatorViewModel> viewModel(&viewModel_);
        actions.setUsed = [this, id](bool on) { viewModel_.setNote(id, on); };
        // Without a link `open` stays an empty function.
        if (const auto link = materialLabels::sourceLink(note.source)) {
            actions.open = [this, url = *link] { urlOpener_.open(url); };
        }
        // A note written by hand has no source to fetch again, so it gets no `refresh`.
        if (note.source.sourceCase() != MaterialSource::Case::manual) {
            actions.refresh = [viewModel, id] {
                // The rows are rebuilt when the refreshing set changes, so the task must not lean
                // on the row or the sheet. It holds the id and a guarded pointer, checked before
                // use.
                startTask([viewModel, id](CancelToken) -> QCoro::Task<> {
                    if (!viewModel) {
                        co_return;
                    }
                    QCoro::Task<> refreshing = viewModel->refreshNote(id);
                    co_await std::move(refreshing);
                });
            };
        }
        actions.remove = [this, id] { viewModel_.deleteNote(id); };
        const bool isUsed = std::find(used.begin(), used.end(), id) != used.end();
        auto* row = new MaterialRow(note, isUsed, viewModel_.refreshingNoteIDs().contains(id), std::move(actions), list_);
        row->setObjectName(QStringLiteral("materialRow"));
        row->setProperty("noteID", id);
        listLayout_->insertWidget(at++, row);
        listLayout_->insertWidget(at++, new RowSeparator(list_));
    }
}

void MaterialsView::openLarkPrompt()
{
    // One prompt at a time. The pointer clears itself when the closed dialog is destroyed.
    if (larkPrompt_) {
        return;
    }
    auto* prompt = new QDialog(window());
    prompt->setObjectName(QStringLiteral("larkPrompt"));
    prompt->setAttribute(Qt::WA_DeleteOnClose);
    prompt->setWindowModality(Qt::WindowModal);
    prompt->setWindowTitle(QStringLiteral("关联飞书文档"));
    auto* layout = new QVBoxLayout(prompt);
    auto* title = new QLabel(QStringLiteral("关联飞书文档"), prompt);
    title->setFont(fonts::style(fonts::TextStyle::headline));
    layout->addWidget(title);
    auto* message = new QLabel(QStringLiteral("需要本机已安装并登录 lark-cli。链接会被记下来，点刷新即可重新取一次最新内容。"), prompt);
    message->setWordWrap(true);
    layout->addWidget(message);
    // Starts with the link kept from last time: what was typed before a cancel is there again,
    // while an accepted link has been cleared by importFromLark().
    auto* field = new QLineEdit(larkURL_, prompt);
    field->setObjectName(QStringLiteral("larkURL"));
    field->setPlaceholderText(QStringLiteral("粘贴文档链接"));
    field->setMinimumWidth(280);
    connect(field, &QLineEdit::textChanged, this, [this](const QString& text) { larkURL_ = text; });
    layout->addWidget(field);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new QPushButton(QStringLiteral("取消"), prompt);
    cancel->setObjectName(QStringLiteral("cancel"));
    auto* add = new QPushButton(QStringLiteral("添加"), prompt);
    add->setObjectName(QStringLiteral("add"));
    add->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addWidget(add);
    layout->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, prompt, &QDialog::reject); // Escape rejects as well
    // accept() closes the dialog, but its deletion waits for the event loop, so `prompt` may still
    // exist when the import clears its field.
    connect(add, &QPushButton::clicked, prompt, [this, prompt] {
        prompt->accept();
        importFromLark();
    });
    larkPrompt_ = prompt;
    // open() returns at once; the outcome arrives through the buttons' connections.
    prompt->open();
}

// Takes the link out of larkURL_ and fetches its text in a task. A link of nothing but blanks is
// ignored and left as it is.
void MaterialsView::importFromLark()
{
    const QString link = text::trimmed(larkURL_);
    if (link.isEmpty()) {
        return;
    }
    larkURL_.clear();
    if (larkPrompt_) {
        if (auto* field = larkPrompt_->findChild<QLineEdit*>(QStringLiteral("larkURL"))) {
            // larkURL_ is already empty, so the field is cleared without sending textChanged back
            // to it.
            const QSignalBlocker quiet(field);
            field->clear();
        }
    }
    // The link is copied and both objects are held by guarded pointers, because either may be
    // destroyed while the fetch waits. The token is not used, so closing the sheet does not stop
    // the fetch.
    startTask([viewModel = QPointer<TranslatorViewModel>(&viewModel_), sheet = QPointer<MaterialsView>(this),
               link](CancelToken) -> QCoro::Task<> {
        if (!viewModel) {
            co_return;
        }
        // Optional, so that a document with empty text still counts as fetched and not as a
        // failure.
        std::optional<QString> text;
        QString failure;
        try {
            QCoro::Task<QString> fetching = viewModel->materialImport().textOfLarkDocument(link);
            QString fetched = co_await std::move(fetching);
            text = std::move(fetched);
        } catch (const std::exception& error) {
            failure = ViewModelHelpers::describe(error);
        }
        // Both pointers are tested again after the wait. Fetched text needs only the view model; a
        // failure needs the sheet to show it, and with the sheet gone it is dropped.
        if (text && viewModel) {
            viewModel->addNote(larkNoteTitle, *text, MaterialSource::lark(link));
        } else if (!text && sheet) {
            sheet->setImportError(failure);
        }
    });
}

// Asks for one file and reads it in a task shaped like the one in importFromLark().
void MaterialsView::importFromFile()
{
    QStringList patterns;
    for (const QString& extension : MaterialImport::readableExtensions()) {
        // Each ending is listed in lower and upper case for dialogs that match case: an extension
        // `md` gives `*.md` and `*.MD`.
        patterns << QStringLiteral("*.") + extension << QStringLiteral("*.") + extension.toUpper();
    }
    const std::optional<QString> path = filePicker_.openPath(
        window(), FilePicker::OpenRequest{QStringLiteral("关联本地文件"), {},
                                          {QStringLiteral("资料 (") + patterns.join(u' ') + u')'}});
    if (!path) {
        return;
    }
    // Read away from the main thread; the note is added even when the sheet has closed by then.
    startTask([viewModel = QPointer<TranslatorViewModel>(&viewModel_), sheet = QPointer<MaterialsView>(this),
               path = *path](CancelToken) -> QCoro::Task<> {
        if (!viewModel) {
            co_return;
        }
        std::optional<QString> text;
        QString failure;
        try {
            QCoro::Task<QString> reading = viewModel->readMaterialFile(path);
            QString read = co_await std::move(reading);
            text = std::move(read);
        } catch (const std::exception& error) {
            failure = ViewModelHelpers::describe(error);
        }
        if (text && viewModel) {
            // The title is the file name without its last ending: `plan.v2.md` becomes `plan.v2`.
            // The full path is kept as the source.
            viewModel->addNote(QFileInfo(path).completeBaseName(), *text, MaterialSource::file(path));
        } else if (!text && sheet) {
            sheet->setImportError(failure);
        }
    });
}

// Shows one alert at a time: a newer failure replaces the alert still open. importError_ holds the
// message until the alert is finished.
void MaterialsView::setImportError(const QString& message)
{
    importError_ = message;
    delete failureAlert_;
    auto* alert = new QMessageBox(QMessageBox::Warning, QStringLiteral("添加失败"), message, QMessageBox::NoButton, window());
    alert->setObjectName(QStringLiteral("importFailure"));
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setWindowModality(Qt::WindowModal);
    // The message may hold text from elsewhere, so markup in it is shown as written.
    alert->setTextFormat(Qt::PlainText);
    alert->addButton(QStringLiteral("好"), QMessageBox::RejectRole);
    // `finished` comes with the button and with Escape alike. With the sheet as context, the
    // connection ends when the sheet does.
    connect(alert, &QMessageBox::finished, this, [this] { importError_.reset(); });
    failureAlert_ = alert;
    alert->open();
}

} // namespace aurelin
