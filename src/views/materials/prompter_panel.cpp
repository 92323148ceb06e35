#include "views/materials/prompter_panel.h"

#include "base/cancel_token.h"
#include "session/core/translator_view_model.h"
#include "views/design/skin_scope.h"
#include "views/design/window_painter.h"
#include "views/materials/import_guide.h"
#include "views/materials/material_reader.h"
#include "views/materials/materials_section.h"
#include "views/materials/outline_section.h"

#include <QDialog>
#include <QMessageBox>
#include <QScrollArea>
#include <QVBoxLayout>

namespace aurelin {

namespace {

// A window-modal dialog over the panel's window holding content; it deletes itself once closed.
QDialog* presentDialog(QWidget* panel, QWidget* content)
{
    auto* dialog = new QDialog(panel);
    dialog->setWindowModality(Qt::WindowModal);
    // A window of its own: it takes the panel's skin, which a parent window does not pass on.
    WindowPainter::apply(dialog, skinOf(panel), appearanceOf(panel));
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content);
    dialog->adjustSize();
    return dialog;
}

// The panel's part of a Lark import for the guide: the new note waits for the guide to close.
QCoro::Task<void> importLarkForPanel(QPointer<TranslatorViewModel> viewModel, QPointer<PrompterPanel> panel,
                                     QString link, std::function<void(PrompterPanel&, MaterialNote)> keep)
{
    QCoro::Task<std::optional<MaterialNote>> adding = addLarkDocument(viewModel, std::move(link));
    const std::optional<MaterialNote> note = co_await std::move(adding);
    if (note && panel) {
        keep(*panel, *note);
    }
}

// The guide's file import once the panel has gone: nothing came of it.
QCoro::Task<bool> nothingImported()
{
    co_return false;
}

} // namespace

PrompterPanel::PrompterPanel(TranslatorViewModel& viewModel, double textScale, CopyAction copySummary,
                             FilePicker& filePicker, UrlOpener& urlOpener, QWidget* parent)
    : QWidget(parent)
    , viewModel_(viewModel)
    , textScale_(textScale)
    , copySummary_(std::move(copySummary))
    , filePicker_(filePicker)
    , urlOpener_(urlOpener)
{
    setObjectName(QStringLiteral("prompterPanel"));
    scroll_ = new QScrollArea(this);
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll_->viewport()->setAutoFillBackground(false);
    auto* column = new QWidget;
    column->setAutoFillBackground(false);
    auto* rows = new QVBoxLayout(column);
    rows->setContentsMargins(10, 12, 10, 12);
    rows->setSpacing(12);

    MaterialsSection::Actions actions;
    actions.openGuide = [this] { setShowImportGuide(true); };
    actions.read = [this](const MaterialNote& note) { setReadingNote(note); };
    actions.importFile = [this](const QString& path) { importFiles({path}); };
    materials_ = new MaterialsSection(viewModel_, std::move(actions), column);
    outline_ = new OutlineSection(viewModel_, [this] {
        if (copySummary_) {
            copySummary_();
        }
    }, column);
    rows->addWidget(materials_);
    rows->addWidget(outline_);
    rows->addStretch(1);
    scroll_->setWidget(column);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll_);

    viewModel_.observe(TranslatorViewModel::Field::mode, this, [this] { modeChanged(); });
    modeChanged();
}

PrompterPanel::~PrompterPanel()
{
    // The presentations go with the panel, without writing back into it.
    for (QWidget* dialog : {static_cast<QWidget*>(readerDialog_.data()), static_cast<QWidget*>(guideDialog_.data()),
                            static_cast<QWidget*>(alert_.data())}) {
        if (dialog) {
            dialog->disconnect(this);
        }
    }
}

const QSet<QString>& PrompterPanel::knownLeaves() const
{
    return outline_->knownLeaves();
}

bool PrompterPanel::dropTargeted() const
{
    return materials_->dropTargeted();
}

void PrompterPanel::modeChanged()
{
    materials_->setVisible(materialsSection::isShown(viewModel_.mode()));
}

void PrompterPanel::setReadingNote(std::optional<MaterialNote> note)
{
    readingNote_ = std::move(note);
    if (!readingNote_) {
        if (readerDialog_) {
            readerDialog_->done(QDialog::Accepted);
        }
        return;
    }
    auto* reader = new MaterialReader(*readingNote_, urlOpener_, [this] {
        if (readerDialog_) {
            readerDialog_->done(QDialog::Accepted);
        }
    });
    if (readerDialog_) {
        // Another note while the reader is up: the same sheet shows it.
        if (reader_) {
            reader_->hide();
            reader_->deleteLater();
        }
        readerDialog_->layout()->addWidget(reader);
        reader_ = reader;
        return;
    }
    QDialog* dialog = presentDialog(this, reader);
    dialog->setObjectName(QStringLiteral("reader"));
    readerDialog_ = dialog;
    reader_ = reader;
    connect(dialog, &QDialog::finished, this, [this, dialog] {
        dialog->disconnect(this);
        dialog->deleteLater();
        if (readerDialog_ == dialog) {
            readerDialog_.clear();
            reader_.clear();
            readingNote_.reset();
        }
    });
    dialog->open();
}

void PrompterPanel::setShowImportGuide(bool show)
{
    if (show == showImportGuide_) {
        return;
    }
    showImportGuide_ = show;
    if (!show) {
        if (guideDialog_) {
            guideDialog_->done(QDialog::Accepted);
        }
        return;
    }
    const QPointer<PrompterPanel> panel(this);
    auto* guide = new ImportGuide(
        [panel](QStringList paths) -> QCoro::Task<bool> {
            if (!panel) {
                return nothingImported();
            }
            return panel->importFilesReturningFirst(std::move(paths));
        },
        [viewModel = QPointer<TranslatorViewModel>(&viewModel_), panel](QString link) {
            return importLarkForPanel(viewModel, panel, std::move(link),
                                      [](PrompterPanel& owner, MaterialNote note) { owner.pendingReading_ = std::move(note); });
        },
        filePicker_, [panel] {
            if (panel && panel->guideDialog_) {
                panel->guideDialog_->done(QDialog::Accepted);
            }
        });
    QDialog* dialog = presentDialog(this, guide);
    dialog->setObjectName(QStringLiteral("importGuide"));
    guideDialog_ = dialog;
    guide_ = guide;
    connect(dialog, &QDialog::finished, this, [this, dialog] {
        dialog->disconnect(this);
        dialog->deleteLater();
        if (guideDialog_ == dialog) {
            guideClosed();
        }
    });
    dialog->open();
}

void PrompterPanel::guideClosed()
{
    guideDialog_.clear();
    guide_.clear();
    showImportGuide_ = false;
    if (pendingReading_) {
        MaterialNote note = std::move(*pendingReading_);
        pendingReading_.reset();
        setReadingNote(std::move(note));
    }
}

void PrompterPanel::setImportError(std::optional<QString> error)
{
    importError_ = std::move(error);
    if (!importError_) {
        if (alert_) {
            alert_->done(QMessageBox::Cancel);
        }
        return;
    }
    if (alert_) {
        alert_->setInformativeText(*importError_);
        return;
    }
    auto* alert = new QMessageBox(QMessageBox::Warning, QStringLiteral("有文件没能导入"),
                                  QStringLiteral("有文件没能导入"), QMessageBox::NoButton, this);
    alert->setObjectName(QStringLiteral("importFailure"));
    alert->setWindowModality(Qt::WindowModal);
    alert->setTextFormat(Qt::PlainText);
    alert->setInformativeText(*importError_);
    alert->addButton(QStringLiteral("好"), QMessageBox::RejectRole);
    alert_ = alert;
    connect(alert, &QMessageBox::finished, this, [this, alert] {
        alert->disconnect(this);
        alert->deleteLater();
        if (alert_ == alert) {
            alert_.clear();
            importError_.reset();
        }
    });
    alert->open();
}

void PrompterPanel::importFiles(const QStringList& paths)
{
    startTask([viewModel = QPointer<TranslatorViewModel>(&viewModel_), panel = QPointer<PrompterPanel>(this),
               paths](CancelToken) -> QCoro::Task<> {
        if (!viewModel) {
            co_return;
        }
        QCoro::Task<TranslatorViewModel::MaterialsImportedFiles> importing = viewModel->importMaterialFiles(paths);
        const TranslatorViewModel::MaterialsImportedFiles imported = co_await std::move(importing);
        if (!panel) {
            co_return;
        }
        if (imported.first) {
            panel->setReadingNote(*imported.first);
        }
        if (!imported.failures.isEmpty()) {
            panel->setImportError(imported.failures.join(u'\n'));
        }
    });
}

QCoro::Task<bool> PrompterPanel::importFilesReturningFirst(QStringList paths)
{
    const QPointer<PrompterPanel> panel(this);
    QCoro::Task<TranslatorViewModel::MaterialsImportedFiles> importing = viewModel_.importMaterialFiles(std::move(paths));
    const TranslatorViewModel::MaterialsImportedFiles imported = co_await std::move(importing);
    if (panel) {
        if (imported.first) {
            panel->pendingReading_ = *imported.first;
        }
        if (!imported.failures.isEmpty()) {
            panel->setImportError(imported.failures.join(u'\n'));
        }
    }
    co_return imported.first.has_value();
}

} // namespace aurelin
