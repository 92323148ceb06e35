/*
 * Turns the transcription fallback setting and the local console's status into rows of the
 * settings form. The ConsoleRules functions map a status to text, colour and button states without
 * touching a widget, and LocalModelRows::refresh() puts their answers on screen. Input runs the
 * other way: the picker edits the settings and the refresh button asks the view for a new status.
 * The view model and the sheet state then report the change, and that report runs refresh(). The
 * constructor calls refresh() last because it dereferences widgets that must exist by then.
 */
#include "views/settings/local_model_section.h"

#include "clients/local/corvane_hub_status_client.h"
#include "clients/local/local_asr_policy.h"
#include "clients/openai_client.h"
#include "session/core/translator_view_model.h"
#include "views/design/fonts.h"
#include "views/design/segmented_picker.h"
#include "views/settings/form_label.h"
#include "views/settings/settings_form.h"
#include "views/settings/settings_view.h"
#include "views/url_opener.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QPushButton>
#include <QResizeEvent>
#include <QVBoxLayout>

namespace aurelin {

namespace {

using Kind = ConsoleRules::DisplayStatus::Kind;
using Field = SettingsSheetState::Field;

// The label is made without a parent, so the caller has to hand it on, as the constructor does
// through addSectionContent().
FormLabel* wrapping(const QString& text, const QFont& font)
{
    auto* label = new FormLabel(text, font, FormLabel::secondary());
    label->setWordWrap(true);
    return label;
}

} // namespace

// The model line: one line, shortened in its middle to the width it gets.
class LocalModelRows::ModelLine : public FormLabel {
public:
    explicit ModelLine(QWidget* parent)
        : FormLabel(QString(), fonts::style(fonts::TextStyle::caption), FormLabel::secondary(), parent)
    {
        // The Ignored policy keeps the text's length out of the layout's width. Otherwise a long
        // model name would widen the row, and each elision would change the size hint that the
        // next layout works from.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        setMinimumWidth(0);
        setTextInteractionFlags(Qt::TextSelectableByMouse);
    }

    void setFullText(const QString& text)
    {
        // The whole text is kept apart from the label's own text, which may already be shortened.
        // Eliding that again could not bring back lost characters when the row grows wider.
        full_ = text;
        elide();
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        // The base class handles the event first; the text is then fitted to the new width.
        FormLabel::resizeEvent(event);
        elide();
    }

private:
    void elide()
    {
        // The width is held to at least 1 because the contents rectangle can be empty before the
        // layout has given the label any room. A later resize elides again from full_.
        setTextIfChanged(QFontMetrics(font()).elidedText(full_, Qt::ElideMiddle, std::max(1, contentsRect().width())));
    }

    QString full_;
};

// Checking and offline return early without a model line, which makes refresh() hide that label.
// Connected leaves the switch and builds its lines from the payload. With audio running and no
// active model, the result is the "本地音频服务已启动" line in the secondary tone and "当前 ASR：未选择" below
// it.
ConsoleRules::StatusLines ConsoleRules::statusLines(const DisplayStatus& status)
{
    switch (status.kind()) {
    case Kind::checking:
        return {QStringLiteral("正在检查 Corvane Hub…"), Tone::primary, std::nullopt, {}};
    case Kind::offline:
        return {QStringLiteral("Corvane Hub 管理台暂不可连接"), Tone::orange, std::nullopt, {}};
    case Kind::connected:
        break;
    }
    StatusLines lines;
    // A connected status without a payload counts as audio not running, so it takes the orange
    // line rather than reading through an empty value.
    const bool audio = status.status() && status.status()->services.audio;
    lines.first = audio ? QStringLiteral("本地音频服务已启动") : QStringLiteral("管理台已启动，音频服务未启动");
    lines.tone = audio ? Tone::secondary : Tone::orange;
    const std::optional<QString> asr = status.status() ? status.status()->activeASR() : std::nullopt;
    lines.modelLine = QStringLiteral("当前 ASR：") + asr.value_or(QStringLiteral("未选择"));
    lines.modelTooltip = asr.value_or(QStringLiteral("尚未选择本地 ASR 模型"));
    return lines;
}

QColor ConsoleRules::colour(Tone tone, const LabelColors& labels)
{
    switch (tone) {
    case Tone::primary: return labels.primary;
    case Tone::secondary: return labels.secondary;
    case Tone::orange: return labels.orange;
    }
    // The switch names each Tone; this return covers a value outside the enumerators and gives the
    // function a result on that path too.
    return labels.primary;
}

bool ConsoleRules::refreshEnabled(const DisplayStatus& status)
{
    return status.kind() != Kind::checking;
}

bool ConsoleRules::openEnabled(const DisplayStatus& status)
{
    return status.kind() == Kind::connected;
}

LocalModelRows::LocalModelRows(SettingsForm& form)
    : QObject(&form)
    , view_(form.view())
{
    using Section = SettingsForm::Section;
    TranslatorViewModel& viewModel = view_.viewModel();
    const QFont caption = fonts::style(fonts::TextStyle::caption);
    const QFont smaller = fonts::style(fonts::TextStyle::caption2);

    auto* policyRow = new QWidget;
    auto* policyLayout = new QHBoxLayout(policyRow);
    policyLayout->setContentsMargins(0, 0, 0, 0);
    policyLayout->addWidget(
        new FormLabel(QStringLiteral("文件转写"), fonts::style(fonts::TextStyle::body), FormLabel::primary(), policyRow));
    policyLayout->addStretch(1);
    // In the order the policies are declared.
    policy_ = new SegmentedPicker({title(LocalASRPolicy::disabled), title(LocalASRPolicy::onCloudFailure)}, policyRow);
    policy_->setFont(fonts::style(fonts::TextStyle::callout));
    policy_->setAccessibleName(QStringLiteral("文件转写"));
    policyLayout->addWidget(policy_);
    form.addSectionContent(Section::localModels, policyRow);
    // The picker's index is cast straight to the policy and refresh() casts it back, so the
    // segment order and the enumerator values have to stay in step. Comparing with the settings
    // first means that an index set by refresh() cannot start another edit, since it already
    // equals the stored policy.
    connect(policy_, &SegmentedPicker::currentIndexChanged, this, [this](int index) {
        const auto policy = LocalASRPolicy(index);
        if (view_.viewModel().settings().localASRPolicy != policy) {
            view_.viewModel().editSettings([policy](TranslatorSettings& settings) { settings.localASRPolicy = policy; });
        }
    });
    form.addSectionContent(Section::localModels,
                           wrapping(QStringLiteral("录音、陪练和同传退化后的音频切片会用这项设置。"
                                                   "实时字幕流暂不走本地模型；云端成功时也不会调用本地。"),
                                    caption));

    auto* statusRow = new QWidget;
    auto* statusLayout = new QHBoxLayout(statusRow);
    statusLayout->setContentsMargins(0, 0, 0, 0);
    statusLayout->setSpacing(12);
    auto* lines = new QVBoxLayout;
    lines->setSpacing(2);
    status_ = new FormLabel(QString(), fonts::style(fonts::TextStyle::body), FormLabel::primary(), statusRow);
    model_ = new ModelLine(statusRow);
    lines->addWidget(status_);
    lines->addWidget(model_);
    // The stretch gives the two text lines the width left over by the buttons. The model line
    // depends on it, as it asks for no width of its own.
    statusLayout->addLayout(lines, 1);
    refresh_ = new QPushButton(QStringLiteral("刷新"), statusRow);
    open_ = new QPushButton(QStringLiteral("打开管理台"), statusRow);
    statusLayout->addWidget(refresh_, 0, Qt::AlignVCenter);
    statusLayout->addWidget(open_, 0, Qt::AlignVCenter);
    form.addSectionContent(Section::localModels, statusRow);

    // The client is a temporary used just to work out the address. The result is computed once and
    // shared by the open button and the address line, so both name the same place while the sheet
    // is open.
    const QUrl console =
        CorvaneHubStatusClient(viewModel.client().session(), viewModel.environment().endpoints.corvaneHub).consoleURL();
    // The request's task is the frame's: it ends with the sheet.
    connect(refresh_, &QAbstractButton::clicked, this, [this] { view_.refreshCorvaneHubStatus(); });
    // The address is copied into the handler, but the opener is held by reference and so must
    // outlive this connection.
    connect(open_, &QAbstractButton::clicked, this, [&opener = form.urlOpener(), console] { opener.open(console); });

    auto* hint = wrapping(QStringLiteral("模型下载、切换和回滚在 Corvane Hub 管理台完成。"
                                         "服务未启动时，可在终端运行 ~/.local/share/corvane-hub/start-local-models.sh。"),
                          smaller);
    hint->setTextInteractionFlags(Qt::TextSelectableByMouse);
    form.addSectionContent(Section::localModels, hint);
    address_ = new FormLabel(QStringLiteral("本机地址：") + console.toString(), smaller, FormLabel::secondary());
    address_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    form.addSectionContent(Section::localModels, address_);

    viewModel.observe(TranslatorViewModel::Field::settings, this, [this] { refresh(); });
    // The sheet state reports its other fields through the same signal, so the handler filters for
    // the one shown here.
    connect(&view_.state(), &SettingsSheetState::changed, this, [this](Field field) {
        if (field == Field::corvaneHubStatus) {
            refresh();
        }
    });
    refresh();
}

// Defined here because turning a ModelLine into a FormLabel reference needs the complete class,
// which the header merely declares.
FormLabel& LocalModelRows::modelLine() const
{
    return *model_;
}

void LocalModelRows::refresh()
{
    policy_->setCurrentIndex(int(view_.viewModel().settings().localASRPolicy));
    const ConsoleRules::DisplayStatus& status = view_.state().corvaneHubStatus();
    const ConsoleRules::StatusLines lines = ConsoleRules::statusLines(status);
    status_->setTextIfChanged(lines.first);
    // The colour is given as a function of the palette and labels rather than as a fixed value.
    // The tone is captured by copy because lines ends with this call.
    status_->setColour([tone = lines.tone](const Palette&, const LabelColors& labels) {
        return ConsoleRules::colour(tone, labels);
    });
    // The unshortened text is stored for modelLineText(), since the label itself may hold an
    // elided version. Without a model line it becomes empty, so no model name from an earlier
    // answer lingers.
    modelText_ = lines.modelLine.value_or(QString());
    model_->setFullText(modelText_);
    model_->setToolTip(lines.modelTooltip);
    model_->setVisible(lines.modelLine.has_value());
    refresh_->setEnabled(ConsoleRules::refreshEnabled(status));
    open_->setEnabled(ConsoleRules::openEnabled(status));
}

} // namespace aurelin
