/*
 * Shows how far a recording's processing has come and offers the next step.
 * ProcessingPanelContent::of() reduces the recording and the running pass to a plain value, and
 * refresh() rebuilds the column only when that value or the summary differs from what was built.
 * Widgets exist only for the parts the content asks for; the other pointers are null, and
 * restyle() and clear() rely on that. Clicks go to the recordings library, which reports nothing
 * back here, so the panel changes on the next refresh().
 */
#include "app/detail/processing_panel.h"

#include "session/core/translator_view_model.h"
#include "session/library/recordings_library.h"
#include "session/passes/transcript_passes.h"
#include "views/clipboard.h"
#include "views/controls/recording_summary_view.h"
#include "views/design/fonts.h"
#include "views/design/label_colors.h"
#include "views/design/skin_scope.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace aurelin {

ProcessingPanelContent ProcessingPanelContent::of(const RecordingEntry& recording,
                                                  const std::optional<QUuid>& fileProcessingRecordingID,
                                                  const std::optional<RecordingProcessingStage>& fileProcessingStage,
                                                  bool isBusy)
{
    ProcessingPanelContent content;
    // A pass on another recording does not match and leaves this one's normal content. On a match
    // the early return drops the note and the button, so the progress row stands alone.
    if (fileProcessingRecordingID == recording.id && fileProcessingStage) {
        content.running = fileProcessingStage;
        return content;
    }
    // Without source text the placeholder offers the whole processing instead.
    if (recording.sourceText.isEmpty()) {
        // This comes before the note is set, so an error message is not shown either.
        return content;
    }
    content.note = recording.errorMessage;
    // Failure is checked before the summary: a failed recording that still has a summary gets the
    // retry button, and the summary is not shown.
    if (recording.status == RecordingStatus::failed) {
        content.choice = Choice::retryProcessing;
        content.buttonTitle = QStringLiteral("重试转写并整理");
    } else if (recording.summary && !recording.summary->isEmpty()) {
        content.choice = Choice::summary;
        return content;
    } else {
        content.choice = Choice::summaryButton;
        // A message can remain without the failed status. Such a recording, with no summary, shows
        // the message as a note and a button worded as a retry.
        content.buttonTitle = recording.errorMessage ? QStringLiteral("重试概要总结") : QStringLiteral("生成概要总结");
    }
    content.buttonEnabled = !isBusy;
    return content;
}

void copySummary(const TranslatorViewModel& viewModel)
{
    const auto& summary = viewModel.latestSummary();
    // With nothing to copy, the clipboard keeps what it had.
    if (!summary || summary->isEmpty()) {
        return;
    }
    copyPlainText(summary->copyText());
}

ProcessingPanel::ProcessingPanel(TranslatorViewModel& viewModel, QWidget* parent)
    : QWidget(parent)
    , viewModel_(viewModel)
{
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(sideInset, verticalInset, sideInset, verticalInset);
    column_->setSpacing(8);
    column_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

void ProcessingPanel::refresh(const RecordingEntry& recording)
{
    const ProcessingPanelContent content =
        ProcessingPanelContent::of(recording, viewModel_.fileProcessingRecordingID(), viewModel_.fileProcessingStage(),
                                   viewModel_.passes().isBusy());
    // The content only says that a summary is shown, not what it says. Keeping the summary itself
    // lets a rewritten one trigger a rebuild although the choice is the same.
    const std::optional<SessionSummary> summary =
        content.choice == ProcessingPanelContent::Choice::summary ? recording.summary : std::nullopt;
    // built_ lets the first call through even if the content equals the initial content_.
    if (built_ && content == content_ && summary == shownSummary_) {
        return;
    }
    built_ = true;
    content_ = content;
    shownSummary_ = summary;
    clear();

    if (content_.running) {
        running_ = new QWidget(this);
        auto* row = new QHBoxLayout(running_);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        auto* busy = new QProgressBar(running_);
        busy->setRange(0, 0); // runs without an end
        busy->setTextVisible(false);
        busy->setFixedSize(16, 6);
        row->addWidget(busy, 0, Qt::AlignVCenter);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(4);
        stageTitle_ = new QLabel(title(*content_.running), running_);
        stageTitle_->setTextFormat(Qt::PlainText);
        QFont semibold = fonts::style(fonts::TextStyle::callout);
        semibold.setWeight(QFont::DemiBold);
        stageTitle_->setFont(semibold);
        stageCaption_ = new QLabel(QStringLiteral("音频已保存 · 识别 → 翻译 → 概要总结"), running_);
        stageCaption_->setTextFormat(Qt::PlainText);
        stageCaption_->setFont(fonts::style(fonts::TextStyle::caption));
        texts->addWidget(stageTitle_);
        texts->addWidget(stageCaption_);
        row->addLayout(texts);
        row->addStretch(1);
        column_->addWidget(running_);
    }
    if (content_.note) {
        note_ = new QLabel(*content_.note, this);
        note_->setTextFormat(Qt::PlainText);
        note_->setWordWrap(true);
        note_->setFont(fonts::style(fonts::TextStyle::callout));
        column_->addWidget(note_);
    }
    if (content_.choice == ProcessingPanelContent::Choice::retryProcessing
        || content_.choice == ProcessingPanelContent::Choice::summaryButton) {
        button_ = new QPushButton(content_.buttonTitle, this);
        button_->setEnabled(content_.buttonEnabled);
        button_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        // Captured by value, so a click does what this button was built for, whatever content_
        // holds by then.
        const bool retry = content_.choice == ProcessingPanelContent::Choice::retryProcessing;
        connect(button_, &QPushButton::clicked, this, [this, retry] {
            // Both branches act on the recording selected at the time of the click, not on the one
            // last passed to refresh(). A retry with nothing selected does nothing.
            if (!retry) {
                viewModel_.recordingsLibrary().summarizeSelectedRecording();
            } else if (const RecordingEntry* selected = viewModel_.selectedRecording()) {
                viewModel_.recordingsLibrary().processSavedRecording(selected->id, true);
            }
        });
        column_->addWidget(button_);
    }
    if (shownSummary_) {
        // The view gets the summary passed to refresh(), while its copy action reads the view
        // model's latest summary at the time of the click.
        summary_ = new RecordingSummaryView(*shownSummary_, [this] { copySummary(viewModel_); }, this);
        column_->addWidget(summary_);
    }
    // The labels just built have no role colours of their own until this runs.
    restyle();
}

void ProcessingPanel::clear()
{
    // The stage labels are children of running_ and go with it, so they are not listed.
    for (QWidget* child : {running_, static_cast<QWidget*>(note_), static_cast<QWidget*>(summary_),
                           static_cast<QWidget*>(button_)}) {
        if (child) {
            column_->removeWidget(child);
            child->hide();
            // A click on button_ may lead back to refresh() while the button is still emitting, so
            // deletion waits for the event loop. Hiding comes first so that old widgets do not
            // show over the new ones.
            child->deleteLater();
        }
    }
    // The deletion is still pending, so the pointers are reset now; otherwise a later restyle() or
    // clear() would use widgets that are gone.
    running_ = nullptr;
    stageTitle_ = nullptr;
    stageCaption_ = nullptr;
    note_ = nullptr;
    summary_ = nullptr;
    button_ = nullptr;
}

void ProcessingPanel::restyle()
{
    const Palette palette = designPalette(this);
    const LabelColors labels = labelColors(this);
    // These colours are set on the labels themselves, so a new palette needs another pass through
    // here, which changeEvent() provides.
    if (stageCaption_) {
        setRoleColor(*stageCaption_, QPalette::WindowText, labels.secondary);
    }
    if (stageTitle_) {
        setRoleColor(*stageTitle_, QPalette::WindowText, labels.primary);
    }
    if (note_) {
        setRoleColor(*note_, QPalette::WindowText, palette.warning);
    }
}

void ProcessingPanel::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        restyle();
    }
}

} // namespace aurelin
