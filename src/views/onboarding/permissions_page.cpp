/*
 * Turns the permission states and the grant stage into the one block the page shows, then into
 * widgets. build() asks block() for the row, maps its tint to a palette colour, hands the texts to
 * focal(), and adds the counter and the notice underneath when they apply. Nothing is kept between
 * calls, so a changed state means building the page again. The widgets come back without a parent,
 * and whoever asked for one has to take it over.
 */
#include "views/onboarding/permissions_page.h"

#include "views/design/fonts.h"

#include <QLabel>
#include <QVBoxLayout>

namespace aurelin {

namespace {

using Step = Readiness::Step;
using State = Readiness::State;
using Stage = OnboardingFlow::ScreenGrantStage;

// One limit for the title, the reason and the notice, so that they wrap at the same width.
constexpr int maximumTextWidth = 420;

// Each title heads its own block, and the finished block joins both with "、" as its reason.
const QString microphoneTitle = QStringLiteral("允许使用麦克风");
const QString systemAudioTitle = QStringLiteral("允许收录电脑里的声音");

} // namespace

// The stage is looked at first: needsSettings and stillMissing decide the block whatever the
// states say, even with the microphone pending. With stage none the states decide. For example, a
// pending microphone that is denied gives row 4, and one pending for another reason gives row 5.
PermissionsPage::Block PermissionsPage::block(const OnboardingFlow::States& states, Stage stage)
{
    switch (stage) {
    case Stage::needsSettings:
        return {1, QStringLiteral("checklist"), Tint::warning, QStringLiteral("到声音设置里选好输出"),
                QStringLiteral("声音服务器上没有找到可以收录的输出设备。在刚打开的声音设置里选一个输出设备，"
                               "确认它没有被静音，然后回来点下面的按钮。"),
                false};
    case Stage::stillMissing:
        return {3, QStringLiteral("exclamationmark.triangle"), Tint::warning, QStringLiteral("还是没有找到电脑声音"),
                QStringLiteral("声音服务器上仍然没有可以收录的输出设备。确认声音设置里选了输出设备、没有被静音。"
                               "面对面的场合只用麦克风也跑得起来，也可以先跳过。"),
                false};
    case Stage::none:
        break;
    }
    const std::optional<Step> pending = OnboardingFlow::pendingPermission(states);
    if (!pending) {
        return {7, QStringLiteral("checkmark"), Tint::positive, QStringLiteral("权限都开好了"),
                microphoneTitle + QStringLiteral("、") + systemAudioTitle, false};
    }
    // A pending step other than systemAudio is treated as the microphone from here on, so a
    // further step coming out of pendingPermission() would need its own branch above.
    if (*pending == Step::systemAudio) {
        return {6, QStringLiteral("rectangle.inset.filled.on.rectangle"), Tint::accent, systemAudioTitle,
                QStringLiteral("线上会议里对方的声音走这条路：取自声音服务器上其他程序正在播放的声音。"), true};
    }
    // Looked up with find() because the microphone may have no entry; it then counts as not denied
    // and gets row 5.
    const auto found = states.find(Step::microphone);
    if (found != states.end() && found->second == State::denied) {
        return {4, QStringLiteral("mic.fill"), Tint::warning, microphoneTitle,
                QStringLiteral("声音服务器没有给出可用的麦克风。到「声音设置 → 输入设备」里选好它，确认它没有被静音。"),
                true};
    }
    return {5, QStringLiteral("mic.fill"), Tint::accent, microphoneTitle,
            QStringLiteral("现场说话和免提通话都从这里进来。"), true};
}

// The total is fixed at 2, so one satisfied input gives "1 / 2". A third input would need this
// number changed as well as satisfiedInputs().
QString PermissionsPage::counter(const OnboardingFlow::States& states)
{
    return QStringLiteral("%1 / %2").arg(OnboardingFlow::satisfiedInputs(states)).arg(2);
}

// The object names given to the disc, the title and the reason let the parts be found in the
// finished widget. The texts sit in a box of their own so that the width limit holds for them and
// not for the disc.
QWidget* PermissionsPage::focal(const QString& symbol, const QColor& tint, const QString& title, const QString& reason,
                                const OnboardingStyle& style)
{
    auto* result = new QWidget;
    result->setObjectName(QStringLiteral("focal"));
    auto* stack = new QVBoxLayout(result);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(18);
    auto* disc = new SymbolDisc(symbol, tint, 0.13, 78, 30);
    disc->setObjectName(QStringLiteral("disc"));
    stack->addWidget(disc, 0, Qt::AlignHCenter);

    auto* textsBox = new QWidget;
    textsBox->setMaximumWidth(maximumTextWidth);
    auto* texts = new QVBoxLayout(textsBox);
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(8);
    auto* titleLabel = new QLabel(title);
    titleLabel->setObjectName(QStringLiteral("title"));
    // By default a QLabel guesses whether its text is rich text; this shows the characters as they
    // are.
    titleLabel->setTextFormat(Qt::PlainText);
    titleLabel->setFont(fonts::sized(23, QFont::DemiBold));
    titleLabel->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    titleLabel->setWordWrap(true);
    setRoleColor(*titleLabel, QPalette::WindowText, style.labels.primary);
    texts->addWidget(titleLabel);
    auto* reasonText =
        new SpacedText(reason, fonts::style(fonts::TextStyle::callout), style.labels.secondary, 2, Qt::AlignHCenter);
    reasonText->setObjectName(QStringLiteral("reason"));
    reasonText->setPreferredWidth(maximumTextWidth);
    texts->addWidget(reasonText);
    stack->addWidget(textsBox, 0, Qt::AlignHCenter);
    return result;
}

QWidget* PermissionsPage::build(const OnboardingFlow::States& states, Stage stage, const OnboardingStyle& style,
                                const std::optional<QString>& notice)
{
    const Block chosen = block(states, stage);
    // Accent is the starting value and has no branch of its own, so a new Tint is drawn in accent
    // until it gets one here.
    QColor tint = style.palette.accent;
    if (chosen.tint == Tint::warning) {
        tint = style.palette.warning;
    } else if (chosen.tint == Tint::positive) {
        tint = style.palette.positive;
    }

    auto* result = new QWidget;
    // A dynamic property, so that the chosen row can be read from the finished page without
    // comparing its texts.
    result->setProperty("row", chosen.row);
    auto* stack = new QVBoxLayout(result);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(22);
    // This stretch and the equal one after the block share the spare height, which keeps the block
    // in the vertical middle.
    stack->addStretch(1);
    auto* blockBox = new QWidget;
    auto* blockLayout = new QVBoxLayout(blockBox);
    blockLayout->setContentsMargins(0, 0, 0, 0);
    blockLayout->setSpacing(18);
    blockLayout->addWidget(focal(chosen.symbol, tint, chosen.title, chosen.reason, style), 0, Qt::AlignHCenter);
    // Rows 4, 5 and 6 ask for the counter; the two stage blocks and the finished block leave it
    // out.
    if (chosen.showsCounter) {
        // Digits of one width: the monospaced face at the callout's size.
        const QFont font = fonts::monospaced(12);
        auto* count = new QLabel(counter(states));
        count->setObjectName(QStringLiteral("counter"));
        count->setTextFormat(Qt::PlainText);
        count->setFont(font);
        count->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
        setRoleColor(*count, QPalette::WindowText, style.labels.tertiary);
        blockLayout->addWidget(count, 0, Qt::AlignHCenter);
    }
    // The notice does not depend on the chosen row and can stand under any block.
    if (notice) {
        auto* line = new QLabel(*notice);
        line->setObjectName(QStringLiteral("soundSettingsNotice"));
        line->setTextFormat(Qt::PlainText);
        line->setFont(fonts::style(fonts::TextStyle::callout));
        line->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
        line->setWordWrap(true);
        line->setMaximumWidth(maximumTextWidth);
        setRoleColor(*line, QPalette::WindowText, style.palette.negative);
        blockLayout->addWidget(line, 0, Qt::AlignHCenter);
    }
    stack->addWidget(blockBox);
    stack->addStretch(1);
    return result;
}

} // namespace aurelin
