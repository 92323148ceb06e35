/*
 * Lists the Google voices for the studio's language or, while there are none, shows a panel saying
 * that they are loading or what went wrong. Model and language changes both lead to refresh(),
 * which gathers what should be seen into a Shown and compares it with the last one. Only when they
 * differ does it clear the old content and build either the panel or the rows. The reload buttons
 * just ask the view model, and the outcome arrives through the observed fields. The pointers to
 * single parts belong to the current content and are null where it has no such part.
 */
#include "views/settings/google_voice_list.h"

#include "session/core/translator_view_model.h"
#include "session/core/voice_catalogue.h"
#include "views/design/fonts.h"
#include "views/design/link_button.h"
#include "views/settings/form_label.h"
#include "views/settings/voice_row.h"
#include "views/settings/voice_studio.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>

namespace aurelin {

namespace {

FormLabel* secondaryText(const QString& text, double size)
{
    return new FormLabel(text, fonts::sized(size), FormLabel::secondary());
}

} // namespace

// The result is looked up in the view model's googleVoices(), so it must be one of the keys used
// there. Every language other than Japanese takes the Chinese key.
QString GoogleVoiceList::languageKey(SpeechSegment::Language language)
{
    return language == SpeechSegment::Language::japanese ? VoiceCatalogue::japaneseKey : VoiceCatalogue::chineseKey;
}

QString GoogleVoiceList::tierText(GoogleVoiceTier tier)
{
    switch (tier) {
    case GoogleVoiceTier::chirpHD: return QStringLiteral("Chirp3-HD · 最自然，最贵");
    case GoogleVoiceTier::studio: return QStringLiteral("Studio · 播音腔");
    case GoogleVoiceTier::neural2: return QStringLiteral("Neural2 · 够好，便宜");
    case GoogleVoiceTier::wavenet: return QStringLiteral("WaveNet · 上一代");
    case GoogleVoiceTier::standard: return QStringLiteral("Standard · 最便宜，机器味明显");
    }
    return {};
}

// Keeps what follows the last dash, or the whole name when it has none. For example,
// "ja-JP-Neural2-B" with the gender "female" becomes "B · 女". The gender is compared in upper
// case, and a value other than these two adds nothing.
QString GoogleVoiceList::googleCaption(const GoogleVoice& voice)
{
    const qsizetype dash = voice.name.lastIndexOf(u'-');
    QString caption = dash < 0 ? voice.name : voice.name.mid(dash + 1);
    const QString gender = voice.gender.toUpper();
    if (gender == QLatin1String("FEMALE")) {
        caption += QStringLiteral(" · 女");
    } else if (gender == QLatin1String("MALE")) {
        caption += QStringLiteral(" · 男");
    }
    return caption;
}

// Written through a cursor with a format for each piece, so the text needs no HTML escaping.
// Passing the plain format again after the bold words keeps the bold from running on. The caller
// owns the document.
std::unique_ptr<QTextDocument> GoogleVoiceList::guidance()
{
    auto document = std::make_unique<QTextDocument>();
    QTextCursor cursor(document.get());
    QTextCharFormat plain;
    QTextCharFormat bold;
    bold.setFontWeight(QFont::Bold);
    cursor.insertText(QStringLiteral("对着上面那句话看："), plain);
    cursor.insertBlock();
    cursor.insertText(QStringLiteral("· 「API key not valid」：这串不是 API Key。在 Cloud Console 的「凭据」里，要的是 "), plain);
    cursor.insertText(QStringLiteral("API 密钥"), bold);
    cursor.insertText(QStringLiteral("那一类，不是服务账号 JSON，也不是 OAuth 客户端 ID。"), plain);
    cursor.insertBlock();
    cursor.insertText(QStringLiteral("· 「has not been used in project … or it is disabled」：这个项目没启用 Cloud "
                                     "Text-to-Speech API，按那句话里的链接开一下。"),
                      plain);
    cursor.insertBlock();
    cursor.insertText(QStringLiteral("· 「API keys are not supported by this API」/ 403：这把 Key 被限制在别的 API 或别的项目上。"),
                      plain);
    cursor.insertBlock();
    cursor.insertText(QStringLiteral("· 「billing」：项目没绑结算账号。"), plain);
    return document;
}

GoogleVoiceList::GoogleVoiceList(VoiceStudio& studio, QWidget* parent)
    : QWidget(parent)
    , studio_(studio)
    , layout_(new QVBoxLayout(this))
{
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
    TranslatorViewModel& viewModel = studio_.viewModel();
    for (const auto field : {TranslatorViewModel::Field::googleVoices, TranslatorViewModel::Field::isLoadingVoices,
                             TranslatorViewModel::Field::voiceListError}) {
        viewModel.observe(field, this, [this] { refresh(); });
    }
    // The voices are kept by language, so a switch of language can change the list without the
    // view model reporting anything.
    connect(&studio_, &VoiceStudio::languageChanged, this, &GoogleVoiceList::refresh);
    refresh();
}

// Answers for what is on screen after the last refresh, not for what the view model holds at this
// moment.
bool GoogleVoiceList::showsVoices() const
{
    return shown_ && !shown_->voices.empty();
}

void GoogleVoiceList::refresh()
{
    const TranslatorViewModel& viewModel = studio_.viewModel();
    Shown next;
    const auto entry = viewModel.googleVoices().find(languageKey(studio_.language()));
    if (entry != viewModel.googleVoices().end()) {
        // A copy, so that the next refresh compares with the list that was shown and not with the
        // one the view model has since changed.
        next.voices = entry->second;
    }
    // With voices listed, a reload running or failing changes nothing here.
    if (next.voices.empty()) {
        // While a load runs the earlier error is left out, so the panel shows the loading text
        // alone.
        next.loading = viewModel.isLoadingVoices();
        next.error = next.loading ? std::nullopt : viewModel.voiceListError();
    }
    // Returning here keeps the present widgets, and with them the scroll position and any selected
    // text. Before anything has been shown the comparison fails, so the first call builds.
    if (shown_ == next) {
        return;
    }
    // Has to come before the build, because both build methods fill the same pointers that clear()
    // resets.
    clear();
    if (next.voices.empty()) {
        buildPanel(next);
    } else {
        buildRows(next.voices);
    }
    // Moved only now, since the build methods above still read it.
    shown_ = std::move(next);
}

void GoogleVoiceList::clear()
{
    if (content_) {
        // Hidden at once because deleteLater() waits for the event loop. The deletion is deferred
        // because the call may come from a click on a button inside this content, which must not
        // be destroyed while it is still handling that click.
        content_->hide();
        content_->deleteLater();
        content_ = nullptr;
    }
    // The rows and parts are descendants of the content and are deleted with it, so the pointers
    // are only dropped here.
    rows_.clear();
    status_ = nullptr;
    error_ = nullptr;
    guidance_ = nullptr;
    retry_ = nullptr;
    reload_ = nullptr;
    clearSamples_ = nullptr;
}

// Loading shows one line of text. Otherwise there is a status line and a retry button, with the
// error and its guidance between them when an error is known.
void GoogleVoiceList::buildPanel(const Shown& shown)
{
    content_ = new QWidget(this);
    auto* panel = new QVBoxLayout(content_);
    panel->setContentsMargins(16, 16, 16, 16);
    panel->setSpacing(8);
    if (shown.loading) {
        status_ = secondaryText(QStringLiteral("正在问 Google 这个项目有哪些音色…"), 12);
        panel->addWidget(status_);
    } else {
        status_ = secondaryText(QStringLiteral("还没拿到音色列表。"), 12);
        panel->addWidget(status_);
        if (shown.error) {
            error_ = VoiceStudio::notice(*shown.error);
            panel->addWidget(error_);
            guidance_ = new FormLabel(QString(), fonts::sized(11), FormLabel::secondary());
            // The FormLabel constructor sets plain text, but the guidance has a bold part and
            // arrives as HTML.
            guidance_->setTextFormat(Qt::RichText);
            const std::unique_ptr<QTextDocument> text = guidance();
            // Set before toHtml(), which writes the document's default font into the HTML; the
            // guidance would otherwise not follow the label's size.
            text->setDefaultFont(guidance_->font());
            guidance_->setText(text->toHtml());
            guidance_->setWordWrap(true);
            guidance_->setTextInteractionFlags(Qt::TextSelectableByMouse);
            panel->addWidget(guidance_);
        }
        retry_ = new LinkButton(QStringLiteral("再取一次"));
        panel->addWidget(retry_, 0, Qt::AlignLeft);
        connect(retry_, &QAbstractButton::clicked, this, [this] { studio_.viewModel().loadGoogleVoices(true); });
    }
    // Takes up the spare height, so the texts stay at the top.
    panel->addStretch(1);
    layout_->addWidget(content_);
}

// Rows appear in the order of the given list, with the reload and cache buttons scrolling along
// below the last one.
void GoogleVoiceList::buildRows(const std::vector<GoogleVoice>& voices)
{
    auto* area = new QScrollArea(this);
    area->setFrameShape(QFrame::NoFrame);
    // The inner widget follows the width of the viewport, which is why the horizontal scroll bar
    // can be switched off.
    area->setWidgetResizable(true);
    // With the bar shown at all times, the rows have the same width for a short list as for a long
    // one.
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->viewport()->setAutoFillBackground(false);
    auto* inner = new QWidget;
    inner->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(inner);
    column->setContentsMargins(0, 4, 0, 4);
    column->setSpacing(0);
    for (const GoogleVoice& voice : voices) {
        // The full name goes to the row unchanged; the shortened caption and the tier are made for
        // display.
        auto* row = new VoiceRow(studio_, voice.name, googleCaption(voice), tierText(voice.tier()), inner);
        rows_.push_back(row);
        column->addWidget(row);
    }
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(16, 8, 16, 0);
    buttons->setSpacing(16);
    reload_ = new LinkButton(QStringLiteral("重新取一次列表"), inner);
    clearSamples_ = new LinkButton(QStringLiteral("清掉试听缓存"), inner);
    for (LinkButton* button : {reload_, clearSamples_}) {
        button->setFont(fonts::sized(11));
        buttons->addWidget(button);
    }
    buttons->addStretch(1);
    column->addLayout(buttons);
    column->addStretch(1);
    connect(reload_, &QAbstractButton::clicked, this, [this] { studio_.viewModel().loadGoogleVoices(true); });
    connect(clearSamples_, &QAbstractButton::clicked, this, [this] { studio_.viewModel().clearVoiceSamples(); });
    // The scroll area takes ownership of the inner widget here, so deleting content_ removes the
    // rows and buttons too.
    area->setWidget(inner);
    content_ = area;
    layout_->addWidget(content_);
}

} // namespace aurelin
