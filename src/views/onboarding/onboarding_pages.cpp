#include "views/onboarding/onboarding_pages.h"

#include "views/design/fonts.h"
#include "views/design/symbols.h"

#include <QAbstractTextDocumentLayout>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QStringList>
#include <QTextBlock>
#include <QTextCursor>
#include <QVBoxLayout>

namespace aurelin {

namespace {

QLabel* label(const QString& text, const QFont& font, const QColor& colour, bool wraps = false,
              Qt::Alignment alignment = Qt::AlignLeft)
{
    auto* result = new QLabel(text);
    result->setTextFormat(Qt::PlainText);
    result->setFont(font);
    result->setWordWrap(wraps);
    result->setAlignment(alignment | Qt::AlignVCenter);
    setRoleColor(*result, QPalette::WindowText, colour);
    return result;
}

// A button drawn as a link in the accent colour.
QPushButton* linkButton(const QString& text, const QFont& font, const OnboardingStyle& style)
{
    auto* button = new QPushButton(text);
    button->setFont(font);
    button->setFlat(true);
    button->setAutoDefault(false);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; padding: 0;"
                                         " text-align: left; color: %1; }")
                              .arg(style.palette.accent.name(QColor::HexArgb)));
    return button;
}

// The masked key field: Return stores the draft here and goes no further (the sheet's default
// button would store it and move on).
class KeyField : public QLineEdit {
public:
    explicit KeyField(std::function<void()> submit) : submit_(std::move(submit)) {}

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
        if (plain && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
            event->accept();
            if (submit_) {
                submit_();
            }
            return;
        }
        QLineEdit::keyPressEvent(event);
    }

private:
    std::function<void()> submit_;
};

QWidget* column(int spacing, QVBoxLayout** layoutOut)
{
    auto* widget = new QWidget;
    auto* layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    *layoutOut = layout;
    return widget;
}

} // namespace

SpacedText::SpacedText(const QString& text, const QFont& font, const QColor& colour, double lineSpacing,
                       Qt::Alignment alignment, QWidget* parent)
    : QWidget(parent)
    , text_(text)
    , colour_(colour)
{
    setFont(font);
    document_.setDefaultFont(font);
    document_.setDocumentMargin(0);
    QTextOption option = document_.defaultTextOption();
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setAlignment(alignment);
    document_.setDefaultTextOption(option);
    document_.setPlainText(text);
    QTextCursor cursor(&document_);
    cursor.select(QTextCursor::Document);
    QTextBlockFormat block;
    block.setLineHeight(lineSpacing, QTextBlockFormat::LineDistanceHeight);
    block.setAlignment(alignment);
    cursor.mergeBlockFormat(block);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

int SpacedText::heightForWidth(int width) const
{
    // A layout may ask for a width wider than the text may grow (an aligned item).
    document_.setTextWidth(std::min(width, maximumWidth()));
    return int(std::ceil(document_.size().height()));
}

void SpacedText::setPreferredWidth(int width)
{
    preferredWidth_ = width;
    updateGeometry();
}

QSize SpacedText::sizeHint() const
{
    document_.setTextWidth(-1);
    const int ideal = std::min(int(std::ceil(document_.idealWidth())), preferredWidth_);
    return {ideal, heightForWidth(ideal)};
}

QSize SpacedText::minimumSizeHint() const
{
    return {0, heightForWidth(std::max(width(), 1))};
}

void SpacedText::paintEvent(QPaintEvent*)
{
    document_.setTextWidth(width());
    QPainter painter(this);
    QAbstractTextDocumentLayout::PaintContext context;
    context.palette = palette();
    context.palette.setColor(QPalette::Text, colour_);
    document_.documentLayout()->draw(&painter, context);
}

SymbolDisc::SymbolDisc(const QString& symbol, const QColor& tint, double discOpacity, int diameter,
                       double symbolSize, QWidget* parent)
    : QWidget(parent)
    , symbol_(symbol)
    , tint_(tint)
    , discOpacity_(discOpacity)
    , symbolSize_(symbolSize)
{
    setFixedSize(diameter, diameter);
}

void SymbolDisc::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(withOpacity(tint_, discOpacity_));
    painter.drawEllipse(rect());
    const QPixmap pixmap = Symbols::pixmap(symbol_, tint_, symbolSize_, devicePixelRatioF());
    if (!pixmap.isNull()) {
        painter.drawPixmap(QPointF((width() - symbolSize_) / 2, (height() - symbolSize_) / 2), pixmap);
    }
}

namespace onboarding_pages {

QWidget* page(const QString& title, const QString& subtitle, QWidget* content, const OnboardingStyle& style)
{
    QVBoxLayout* stack = nullptr;
    QWidget* result = column(26, &stack);
    QVBoxLayout* header = new QVBoxLayout;
    header->setSpacing(9);
    QLabel* titleLabel = label(title, fonts::sized(25, QFont::DemiBold), style.labels.primary, true);
    titleLabel->setObjectName(QStringLiteral("title"));
    header->addWidget(titleLabel);
    auto* subtitleText =
        new SpacedText(subtitle, fonts::style(fonts::TextStyle::callout), style.labels.secondary, 2);
    subtitleText->setObjectName(QStringLiteral("subtitle"));
    header->addWidget(subtitleText);
    stack->addLayout(header);
    stack->addWidget(content);
    stack->addStretch(1);
    return result;
}

QWidget* doneRow(const QString& text, const OnboardingStyle& style)
{
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("doneRow"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    const QFont font = fonts::style(fonts::TextStyle::body);
    const QFontMetricsF metrics(font);
    const double symbolSize = std::round(metrics.height());
    auto* check = new QLabel;
    check->setObjectName(QStringLiteral("check"));
    check->setPixmap(Symbols::pixmap(QStringLiteral("checkmark.circle.fill"), style.palette.positive, symbolSize,
                                     row->devicePixelRatioF()));
    check->setFixedSize(int(symbolSize), int(symbolSize));
    QLabel* line = label(text, font, style.labels.primary, true);
    line->setObjectName(QStringLiteral("doneText"));
    // The symbol sits on the text's first line.
    layout->addWidget(check, 0, Qt::AlignTop);
    layout->addWidget(line, 1, Qt::AlignTop);
    return row;
}

QWidget* welcomePage(const QIcon& icon, const OnboardingStyle& style)
{
    QVBoxLayout* stack = nullptr;
    QWidget* result = column(20, &stack);
    stack->addStretch(1);

    auto* image = new QLabel;
    image->setObjectName(QStringLiteral("appIcon"));
    image->setFixedSize(88, 88);
    image->setPixmap(icon.pixmap(QSize(88, 88), image->devicePixelRatioF()));
    auto* shadow = new QGraphicsDropShadowEffect(image);
    shadow->setColor(QColor(0, 0, 0, int(std::round(0.16 * 255))));
    shadow->setBlurRadius(12);
    shadow->setOffset(0, 5);
    image->setGraphicsEffect(shadow);
    stack->addWidget(image, 0, Qt::AlignHCenter);

    auto* names = new QVBoxLayout;
    names->setSpacing(10);
    names->addWidget(label(QStringLiteral("Aurelin"), fonts::sized(30, QFont::DemiBold), style.labels.primary, false,
                           Qt::AlignHCenter));
    auto* tagline = new SpacedText(QStringLiteral("一边听，一边看到中日双语字幕。\n轮到你开口时，它按你自己的资料想好该怎么说。"),
                                   fonts::sized(15), style.labels.secondary, 4, Qt::AlignHCenter);
    tagline->setObjectName(QStringLiteral("tagline"));
    names->addWidget(tagline);
    stack->addLayout(names);

    stack->addStretch(1);
    stack->addWidget(label(QStringLiteral("接下来问三件事，大约一分钟。"), fonts::style(fonts::TextStyle::callout),
                           style.labels.tertiary, false, Qt::AlignHCenter));
    return result;
}

QString accountSubtitle(SecretStore::Place keyPlace)
{
    const QString first = QStringLiteral("识别和翻译都走你自己的账号，费用记在你名下。");
    switch (keyPlace) {
    case SecretStore::Place::keyring:
        return first + QStringLiteral("Key 存在系统密钥环里，不会明文留在硬盘上。");
    case SecretStore::Place::keyFile:
        return first + QStringLiteral("系统密钥环没能收下 Key，它存在一个只有你能读的文件里，在硬盘上是明文。");
    case SecretStore::Place::unknown:
        break;
    }
    return first;
}

QWidget* accountPage(const AccountPage& inputs, const OnboardingStyle& style)
{
    QVBoxLayout* stack = nullptr;
    QWidget* content = column(14, &stack);
    const QFont callout = fonts::style(fonts::TextStyle::callout);
    if (inputs.keySatisfied) {
        stack->addWidget(doneRow(QStringLiteral("已经连上了"), style));
        QPushButton* replace = linkButton(QStringLiteral("换一个 Key"), fonts::style(fonts::TextStyle::body), style);
        replace->setObjectName(QStringLiteral("replaceKey"));
        QObject::connect(replace, &QPushButton::clicked, replace, [replaceKey = inputs.replaceKey] {
            if (replaceKey) {
                replaceKey();
            }
        });
        stack->addWidget(replace, 0, Qt::AlignLeft);
    } else {
        auto* field = new KeyField(inputs.submit);
        field->setObjectName(QStringLiteral("keyField"));
        field->setEchoMode(QLineEdit::Password);
        field->setPlaceholderText(QStringLiteral("sk-…"));
        field->setFont(fonts::monospaced(15));
        field->setText(inputs.keyDraft);
        field->setFrame(false);
        field->setStyleSheet(QStringLiteral("QLineEdit { background: %1; border: 1px solid %2; border-radius: 10px;"
                                            " padding: 12px; color: %3; }")
                                 .arg(style.palette.fill.name(QColor::HexArgb),
                                      style.palette.hairline.name(QColor::HexArgb),
                                      style.labels.primary.name(QColor::HexArgb)));
        setRoleColor(*field, QPalette::PlaceholderText, style.labels.tertiary);
        QObject::connect(field, &QLineEdit::textEdited, field, [edited = inputs.draftEdited](const QString& text) {
            if (edited) {
                edited(text);
            }
        });
        stack->addWidget(field);
        QPushButton* link = linkButton(QStringLiteral("还没有 Key？去 OpenAI 创建一个"), callout, style);
        link->setObjectName(QStringLiteral("createKey"));
        QObject::connect(link, &QPushButton::clicked, link, [open = inputs.openKeysPage] {
            if (open) {
                open();
            }
        });
        stack->addWidget(link, 0, Qt::AlignLeft);
    }
    return page(QStringLiteral("先连上你的 OpenAI 账号"), accountSubtitle(inputs.keyPlace), content, style);
}

QString notesInUseLine(const std::vector<MaterialNote>& notesInUse)
{
    QStringList titles;
    for (const MaterialNote& note : notesInUse) {
        titles << note.title;
    }
    return QStringLiteral("已启用 %1 份：").arg(notesInUse.size()) + titles.join(QStringLiteral("、"));
}

QWidget* materialPage(const std::vector<MaterialNote>& notesInUse, std::function<void()> showMaterials,
                      const OnboardingStyle& style)
{
    QVBoxLayout* stack = nullptr;
    QWidget* content = column(14, &stack);
    if (!notesInUse.empty()) {
        stack->addWidget(doneRow(notesInUseLine(notesInUse), style));
        QPushButton* more = linkButton(QStringLiteral("再加一份"), fonts::style(fonts::TextStyle::body), style);
        more->setObjectName(QStringLiteral("addMaterial"));
        QObject::connect(more, &QPushButton::clicked, more, showMaterials);
        stack->addWidget(more, 0, Qt::AlignLeft);
    } else {
        auto* import = new QPushButton(QStringLiteral("导入一份资料"));
        import->setObjectName(QStringLiteral("importMaterial"));
        import->setAutoDefault(false);
        import->setFont(fonts::sized(14));
        import->setIcon(QIcon(Symbols::pixmap(QStringLiteral("square.and.arrow.down"), style.labels.primary, 16,
                                              import->devicePixelRatioF())));
        import->setIconSize(QSize(16, 16));
        import->setMinimumHeight(36);
        QObject::connect(import, &QPushButton::clicked, import, showMaterials);
        auto* padded = new QWidget;
        auto* padding = new QVBoxLayout(padded);
        padding->setContentsMargins(0, 4, 0, 4);
        padding->addWidget(import);
        stack->addWidget(padded);
        stack->addWidget(label(QStringLiteral("PDF、Word、Markdown 或飞书链接都行。也可以之后再加——只是在那之前用不了助答。"),
                               fonts::style(fonts::TextStyle::callout), style.labels.tertiary, true));
    }
    return page(QStringLiteral("要用「助答」吗？"),
                QStringLiteral("助答会照着你自己的资料替你想该怎么回答——简历、经历、要办的事、账号与契約番号。"
                               "没有资料它就只能编，所以没有资料时这个模式是锁着的。"),
                content, style);
}

QString doneSummary(bool notesInUse)
{
    return notesInUse ? QStringLiteral("电脑声音和麦克风都能用，助答资料已就绪。")
                      : QStringLiteral("电脑声音和麦克风都能用。助答还没有资料，随时可以在「我的资料」里补。");
}

QWidget* donePage(bool notesInUse, const OnboardingStyle& style)
{
    QVBoxLayout* stack = nullptr;
    QWidget* result = column(22, &stack);
    stack->addStretch(1);
    auto* disc = new SymbolDisc(QStringLiteral("checkmark"), style.palette.accent, 0.14, 84, 34);
    disc->setObjectName(QStringLiteral("disc"));
    stack->addWidget(disc, 0, Qt::AlignHCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(8);
    texts->addWidget(label(QStringLiteral("可以开始了"), fonts::sized(26, QFont::DemiBold), style.labels.primary, false,
                           Qt::AlignHCenter));
    QLabel* summary = label(doneSummary(notesInUse), fonts::style(fonts::TextStyle::callout), style.labels.secondary,
                            true, Qt::AlignHCenter);
    summary->setObjectName(QStringLiteral("summary"));
    texts->addWidget(summary);
    stack->addLayout(texts);
    stack->addStretch(1);
    stack->addWidget(label(QStringLiteral("价格、假名、字幕质量这些，随时可以在设置里改。"),
                           fonts::style(fonts::TextStyle::callout), style.labels.tertiary, false, Qt::AlignHCenter));
    return result;
}

} // namespace onboarding_pages

} // namespace aurelin
