/*
 * Builds a column of two plain-text editors, a notes field and a save button over the controller's
 * reference, and keeps both sides in step. User edits go straight to the controller's setters,
 * while the controller's signals lead to refresh(), which writes back only the fields that differ.
 * The applying_ flag keeps the second direction from triggering the first. Saving is a separate
 * call made by the button, and a running revalidation disables that button but leaves the editors
 * usable.
 */
#include "revalidation/views/revalidation_reference_section.h"

#include "revalidation/history_revalidation_controller.h"
#include "views/design/fonts.h"
#include "views/settings/form_label.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace aurelin {

namespace {

QPlainTextEdit* editor(int height, const QString& name, QWidget* parent)
{
    auto* edit = new QPlainTextEdit(parent);
    edit->setFixedHeight(height);
    edit->setAccessibleName(name);
    // Tab moves on rather than typing into the reference text.
    edit->setTabChangesFocus(true);
    return edit;
}

} // namespace

RevalidationReferenceSection::RevalidationReferenceSection(HistoryRevalidationController& model, QWidget* parent)
    : QWidget(parent)
    , model_(model)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 8, 0, 0);
    column->setSpacing(8);
    const QFont callout = fonts::style(fonts::TextStyle::callout);

    auto* hint = new FormLabel(QStringLiteral("核对录音后填写完整原文，后续所有版本共用这份参考；旧识别结果不会自动当作正确答案。"),
                               fonts::style(fonts::TextStyle::caption), FormLabel::secondary(), this);
    hint->setWordWrap(true);
    column->addWidget(hint);
    column->addWidget(new FormLabel(QStringLiteral("正确原文（用于计算 CER）"), callout, FormLabel::primary(), this));
    source_ = editor(90, QStringLiteral("正确原文"), this);
    column->addWidget(source_);
    column->addWidget(new FormLabel(QStringLiteral("参考译文（用于对照意思）"), callout, FormLabel::primary(), this));
    translation_ = editor(75, QStringLiteral("参考译文"), this);
    column->addWidget(translation_);
    notes_ = new QLineEdit(this);
    notes_->setPlaceholderText(QStringLiteral("需要重点检查的问题，例如号码、否定、营业时间"));
    column->addWidget(notes_);
    save_ = new QPushButton(QStringLiteral("保存参考答案"), this);
    column->addWidget(save_, 0, Qt::AlignLeft);

    // textChanged fires for setPlainText() as well as for typing, so without the applying_ check
    // refresh() would send the controller's own text back to it halfway through an update.
    connect(source_, &QPlainTextEdit::textChanged, this, [this] {
        if (!applying_) {
            model_.setReferenceSource(source_->toPlainText());
        }
    });
    connect(translation_, &QPlainTextEdit::textChanged, this, [this] {
        if (!applying_) {
            model_.setReferenceTranslation(translation_->toPlainText());
        }
    });
    // textEdited is emitted for user edits but not for setText(), so the notes need no applying_
    // check. Switching to textChanged would make one necessary.
    connect(notes_, &QLineEdit::textEdited, this, [this](const QString& text) { model_.setReferenceNotes(text); });
    connect(save_, &QPushButton::clicked, this, [this] { model_.saveReference(); });
    connect(&model_, &HistoryRevalidationController::referenceChanged, this, &RevalidationReferenceSection::refresh);
    connect(&model_, &HistoryRevalidationController::isRunningChanged, this, &RevalidationReferenceSection::refresh);
    // The signals report later changes only, so the first fill has to be made by hand.
    refresh();
}

void RevalidationReferenceSection::refresh()
{
    applying_ = true;
    const RevalidationReference& reference = model_.reference();
    // setPlainText() also drops the undo history, so a keystroke that comes back as
    // referenceChanged must find equal text here and change nothing.
    if (source_->toPlainText() != reference.source) {
        source_->setPlainText(reference.source);
    }
    if (translation_->toPlainText() != reference.translation) {
        translation_->setPlainText(reference.translation);
    }
    if (notes_->text() != reference.notes) {
        notes_->setText(reference.notes);
    }
    // The editors emit textChanged inside setPlainText(), so the flag can be dropped as soon as
    // the last field is set.
    applying_ = false;
    save_->setEnabled(!model_.isRunning());
}

} // namespace aurelin
