/*
 * Lets the user name a model for each job, either as the default or as an override for one mode.
 * The sheet state holds the scope being edited, and the picker, fields and reset button all work
 * on that scope. A keystroke goes through ModelField::write() into the settings, and a picked
 * segment goes into the sheet state; both changes come back as notices that run
 * ModelTableRows::refresh(). That method updates the segments, decides which fields are visible
 * and passes them the scope's stored entries. ModelRules supplies the texts and the choice of
 * jobs.
 */
#include "views/settings/model_sections.h"

#include "base/text.h"
#include "clients/wiring/model_wiring.h"
#include "records/enumerations.h"
#include "records/translator_settings.h"
#include "session/core/translator_view_model.h"
#include "views/design/fonts.h"
#include "views/design/link_button.h"
#include "views/design/segmented_picker.h"
#include "views/settings/form_label.h"
#include "views/settings/settings_form.h"
#include "views/settings/settings_view.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QVBoxLayout>

namespace aurelin {

namespace {

using ModelScope = SettingsSheetState::ModelScope;
using Field = SettingsSheetState::Field;

// This order is the order of the fields on screen. Each job is also used as an index into fields_,
// so a job missing here would leave its slot without a field for the loops that dereference every
// slot.
constexpr std::array allJobs{ModelJob::realtimeTranslate, ModelJob::realtimeTranscribe, ModelJob::fileTranscribe,
                             ModelJob::fastText,          ModelJob::strongText,         ModelJob::coachAnswer,
                             ModelJob::speech};
// The order fixes the picker's segments after the default one: index 1 is interpret, 2 record, 3
// assist and 4 coach.
constexpr std::array allModes{AppMode::interpret, AppMode::record, AppMode::assist, AppMode::coach};

FormLabel::Colour tertiary()
{
    return [](const Palette&, const LabelColors& labels) { return labels.tertiary; };
}

} // namespace

QString ModelRules::explanation(ModelJob job)
{
    switch (job) {
    case ModelJob::realtimeTranslate: return QStringLiteral("实时同传引擎的译文");
    case ModelJob::realtimeTranscribe: return QStringLiteral("实时会话里的原文，默认按短话轮识别，兼顾准确性与等待时间");
    case ModelJob::fileTranscribe: return QStringLiteral("录音事后转写、陪练手动录的那一段、切片兜底的每一片");
    case ModelJob::fastText: return QStringLiteral("整句和临时翻译、中译日、切片兜底、助答抢答");
    case ModelJob::strongText: return QStringLiteral("原文校准、总结、术语、助答的想清楚");
    case ModelJob::coachAnswer:
        return QStringLiteral("老师那一句。它在对话的关键路径上——你说完到它开口，等的主要就是它");
    case ModelJob::speech: return QStringLiteral("把陪练老师的回答念出来");
    }
    return {};
}

// The default scope and coach list all seven jobs, and record lists two. Interpret and assist
// reach the last return with five, leaving out coachAnswer and speech.
std::vector<ModelJob> ModelRules::jobs(const ModelScope& scope)
{
    const std::optional<AppMode> mode = scope.appMode();
    if (!mode || *mode == AppMode::coach) {
        return {allJobs.begin(), allJobs.end()};
    }
    if (*mode == AppMode::record) {
        return {ModelJob::fileTranscribe, ModelJob::strongText};
    }
    return {ModelJob::realtimeTranslate, ModelJob::realtimeTranscribe, ModelJob::fileTranscribe, ModelJob::fastText,
            ModelJob::strongText};
}

// The position in this list is the picker's index. The constructor, the picker's handler and
// refresh() each build the list anew and rely on getting the same order.
std::vector<ModelScope> ModelRules::scopes()
{
    std::vector<ModelScope> scopes{ModelScope::base()};
    for (const AppMode mode : allModes) {
        scopes.push_back(ModelScope::mode(mode));
    }
    return scopes;
}

// The bullet marks a mode that has overrides, so the user can spot it without opening that scope.
// The default scope has no mode and never carries the mark.
QString ModelRules::segmentTitle(const ModelScope& scope, const ModelPreferences& models)
{
    const std::optional<AppMode> mode = scope.appMode();
    if (!mode) {
        return QStringLiteral("默认");
    }
    return label(*mode) + (models.hasOverrides(*mode) ? QStringLiteral(" \u2022") : QString());
}

// The placeholder tells what applies while the field is empty: the built-in model for the default
// scope, or the resolved default for a mode. A mode's placeholder therefore follows edits made in
// the default scope.
QString ModelRules::placeholder(ModelJob job, const ModelScope& scope, const ModelPreferences& models)
{
    if (scope.isBase()) {
        return QStringLiteral("内置：") + ModelPreferences::builtInDefault(job);
    }
    return QStringLiteral("跟着默认：") + models.resolvedDefault(job);
}

bool ModelRules::showsReset(const ModelScope& scope, const ModelPreferences& models)
{
    // The first test also guards the dereference: for the default scope it ends the expression as
    // false before the mode is read.
    return scope.appMode() && models.hasOverrides(*scope.appMode());
}

QString ModelRules::resetTitle(AppMode mode)
{
    return QStringLiteral("把") + label(mode) + QStringLiteral("交回默认配置");
}

ModelField::ModelField(ModelJob job, SettingsView& view, QWidget* parent)
    : QWidget(parent)
    , job_(job)
    , view_(view)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    title_ = new FormLabel(ModelWiring::label(job), fonts::style(fonts::TextStyle::caption), FormLabel::secondary(), this);
    explanation_ = new FormLabel(ModelRules::explanation(job), fonts::style(fonts::TextStyle::caption2), tertiary(), this);
    explanation_->setWordWrap(true);
    field_ = new QLineEdit(this);
    field_->setFont(fonts::monospaced(12));
    field_->setFrame(true);
    field_->setAccessibleName(title_->text());
    column->addWidget(title_);
    column->addWidget(explanation_);
    column->addWidget(field_);
    // textEdited is emitted for the user's changes but not for setText(), so refresh() can fill
    // the field without the text being written back as an edit.
    connect(field_, &QLineEdit::textEdited, this, [this](const QString& text) { write(text); });
}

void ModelField::write(const QString& text)
{
    // An empty mode stands for the default scope, so the same call to set() serves both the
    // default entry and a mode's override.
    const std::optional<AppMode> mode = view_.state().editingModelScope().appMode();
    ModelPreferences models = view_.viewModel().settings().models;
    models.set(text, job_, mode);
    // The change is tried on a copy and dropped if the stored preferences come out equal. Adding a
    // blank after an id is such a case, because the stored id is trimmed; without this test it
    // would cause an edit with no effect.
    if (models == view_.viewModel().settings().models) {
        return;
    }
    // The copy is captured by reference and moved from, so this relies on the callback running
    // before write() returns.
    view_.viewModel().editSettings([&models](TranslatorSettings& settings) { settings.models = std::move(models); });
}

void ModelField::refresh(bool forced)
{
    const ModelScope& scope = view_.state().editingModelScope();
    const ModelPreferences& models = view_.viewModel().settings().models;
    const QString stored = models.stored(job_, scope.appMode()).value_or(QString());
    // Blanks the user is typing around an id stay; the settings hold it trimmed already.
    if (forced || text::trimmed(field_->text()) != stored) {
        // Calling setText() with the same text would still move the cursor to the end and drop the
        // selection and undo history, so equal text is left untouched.
        if (field_->text() != stored) {
            field_->setText(stored);
        }
    }
    const QString placeholder = ModelRules::placeholder(job_, scope, models);
    if (field_->placeholderText() != placeholder) {
        field_->setPlaceholderText(placeholder);
    }
}

ModelTableRows::ModelTableRows(SettingsForm& form)
    : QObject(&form)
    , view_(form.view())
{
    using Section = SettingsForm::Section;
    const QFont body = fonts::style(fonts::TextStyle::body);

    auto* pickerRow = new QWidget;
    auto* pickerLayout = new QHBoxLayout(pickerRow);
    pickerLayout->setContentsMargins(0, 0, 0, 0);
    pickerLayout->addWidget(new FormLabel(QStringLiteral("正在编辑"), body, FormLabel::primary(), pickerRow));
    pickerLayout->addStretch(1);
    QStringList titles;
    for (const ModelScope& scope : ModelRules::scopes()) {
        titles << ModelRules::segmentTitle(scope, view_.viewModel().settings().models);
    }
    picker_ = new SegmentedPicker(titles, pickerRow);
    picker_->setFont(fonts::style(fonts::TextStyle::callout));
    picker_->setAccessibleName(QStringLiteral("正在编辑"));
    pickerLayout->addWidget(picker_);
    form.addSectionContent(Section::models, pickerRow);
    connect(picker_, &SegmentedPicker::currentIndexChanged, this, [this](int index) {
        const std::vector<ModelScope> scopes = ModelRules::scopes();
        // The index is checked before the lookup because a picker may report -1 for no selection,
        // which would become a huge value once cast to size_t.
        if (index >= 0 && std::size_t(index) < scopes.size()) {
            view_.state().setEditingModelScope(scopes[std::size_t(index)]);
        }
    });

    hint_ = new FormLabel(QString(), fonts::style(fonts::TextStyle::caption), FormLabel::secondary());
    hint_->setWordWrap(true);
    form.addSectionContent(Section::models, hint_);

    auto* fields = new QWidget;
    auto* fieldColumn = new QVBoxLayout(fields);
    fieldColumn->setContentsMargins(0, 0, 0, 0);
    fieldColumn->setSpacing(8);
    for (const ModelJob job : allJobs) {
        auto* field = new ModelField(job, view_, fields);
        fields_[std::size_t(job)] = field;
        fieldColumn->addWidget(field);
    }
    form.addSectionContent(Section::models, fields);

    auto* resetRow = new QWidget;
    auto* resetLayout = new QHBoxLayout(resetRow);
    resetLayout->setContentsMargins(0, 0, 0, 0);
    reset_ = new LinkButton(QString(), resetRow);
    reset_->setFont(fonts::style(fonts::TextStyle::callout));
    resetLayout->addWidget(reset_);
    resetLayout->addStretch(1);
    form.addSectionContent(Section::models, resetRow);
    // Removing the mode's entry from the overrides drops its models for every job in a single
    // edit, leaving the defaults and other modes as they were. The settings notice then refreshes
    // the fields and hides this row.
    connect(reset_, &QAbstractButton::clicked, this, [this] {
        const std::optional<AppMode> mode = view_.state().editingModelScope().appMode();
        if (!mode) {
            return;
        }
        view_.viewModel().editSettings(
            [mode](TranslatorSettings& settings) { settings.models.overrides.remove(toRaw(*mode)); });
    });

    view_.viewModel().observe(TranslatorViewModel::Field::settings, this, [this] { refresh(); });
    connect(&view_.state(), &SettingsSheetState::changed, this, [this](Field field) {
        if (field == Field::editingModelScope) {
            refresh();
        }
    });
    refresh();
}

std::vector<ModelJob> ModelTableRows::shownJobs() const
{
    std::vector<ModelJob> shown;
    for (const ModelField* field : fields_) {
        // isHidden() tells whether the field itself was hidden, whereas isVisible() is also false
        // while the sheet around it is not on screen. The answer is thus correct before the sheet
        // is shown.
        if (!field->isHidden()) {
            shown.push_back(field->job());
        }
    }
    return shown;
}

// Runs for changes of the settings and of the edited scope, including those made by the user's own
// typing. It therefore compares texts before setting them and forces the fields just when the
// scope has changed.
void ModelTableRows::refresh()
{
    const ModelScope scope = view_.state().editingModelScope();
    const ModelPreferences& models = view_.viewModel().settings().models;
    const std::vector<ModelScope> scopes = ModelRules::scopes();
    for (std::size_t i = 0; i < scopes.size(); ++i) {
        QAbstractButton& segment = picker_->segment(int(i));
        const QString title = ModelRules::segmentTitle(scopes[i], models);
        if (segment.text() != title) {
            segment.setText(title);
        }
        // Selecting the segment here keeps the picker right when the scope was set from somewhere
        // other than a click.
        if (scopes[i] == scope) {
            picker_->setCurrentIndex(int(i));
        }
    }
    hint_->setTextIfChanged(scope.hint());

    // Another scope shows its own entries whatever the fields held.
    const bool scopeChanged = shownScope_ != scope;
    shownScope_ = scope;
    const std::vector<ModelJob> listed = ModelRules::jobs(scope);
    for (ModelField* field : fields_) {
        const bool shown = std::find(listed.begin(), listed.end(), field->job()) != listed.end();
        field->setVisible(shown);
        // Hidden fields may hold old text. They can reappear only after a switch to a scope that
        // lists them, and that switch forces their refresh: going from record to interpret reloads
        // fastText this way.
        if (shown) {
            field->refresh(scopeChanged);
        }
    }

    const bool showsReset = ModelRules::showsReset(scope, models);
    if (showsReset) {
        const QString title = ModelRules::resetTitle(*scope.appMode());
        if (reset_->text() != title) {
            reset_->setText(title);
            // The mode's name changes the width of the title, so the layout is told to ask for the
            // button's size again.
            reset_->updateGeometry();
        }
    }
    // The whole row is hidden rather than just the button, so no empty row is left in the section.
    // The old title may stay on the hidden button, as it is set again before the row next appears.
    reset_->parentWidget()->setVisible(showsReset);
}

} // namespace aurelin
