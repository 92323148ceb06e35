/*
 * Builds the settings rows for the service keys, the key check, the sound input check and the
 * choice of speech vendor. The values live in the view model and the sheet's state; the widgets
 * only mirror them. A user's edit is written there, the observers then call refresh, and refresh
 * reads the current values again. KeyRow switches between a "filled in" display and a password
 * field, while KeyRules decides texts, colours and enabled states from plain arguments. Each
 * constructor ends with refresh, which needs the widgets to exist.
 */
#include "views/settings/key_sections.h"

#include "base/text.h"
#include "session/core/translator_view_model.h"
#include "session/passes/transcript_passes.h"
#include "views/design/fonts.h"
#include "views/design/link_button.h"
#include "views/design/skin_scope.h"
#include "views/design/symbols.h"
#include "views/settings/form_label.h"
#include "views/settings/input_diagnostics_badge.h"
#include "views/settings/key_check.h"
#include "views/settings/outside_pages.h"
#include "views/settings/settings_form.h"
#include "views/settings/settings_view.h"
#include "views/url_opener.h"

#include <QComboBox>
#include <QEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace aurelin {

namespace {

using Field = SettingsSheetState::Field;
using Status = InputDiagnosticsReport::Status;

constexpr int entryWidth = 260;
constexpr double captionSize = 10; // the caption style's size, for its monospaced face

QFont captionFont()
{
    return fonts::style(fonts::TextStyle::caption);
}

// An explanation under a row: caption, secondary, wrapping.
FormLabel* explanation(const QString& text)
{
    auto* label = new FormLabel(text, captionFont(), FormLabel::secondary());
    label->setWordWrap(true);
    return label;
}

// A link under an explanation, opening its page in the browser.
LinkButton* pageLink(const QString& text, std::function<QUrl()> page, UrlOpener& opener, QWidget* parent = nullptr)
{
    auto* link = new LinkButton(text, parent);
    link->setFont(captionFont());
    // The page function runs at the click, not when the link is built, so an address that depends
    // on the environment is worked out then. The opener is held by reference and must outlive the
    // link.
    QObject::connect(link, &QAbstractButton::clicked, link, [&opener, page = std::move(page)] { opener.open(page()); });
    return link;
}

// A row holding one widget at its leading edge.
QWidget* leading(QWidget* content)
{
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    content->setParent(row);
    layout->addWidget(content);
    // The stretch takes the spare width, so the content is not pulled across the whole row.
    layout->addStretch(1);
    return row;
}

// The key symbol, as tall as a capital of the text beside it, in the secondary colour.
class KeySymbol : public QLabel {
public:
    explicit KeySymbol(QWidget* parent)
        : QLabel(parent)
    {
        redraw();
    }

protected:
    void changeEvent(QEvent* event) override
    {
        QLabel::changeEvent(event);
        // The colour is drawn into the pixmap, so a new palette shows only after a redraw.
        if (event->type() == QEvent::PaletteChange) {
            redraw();
        }
    }

private:
    void redraw()
    {
        const double side = std::max(8.0, QFontMetricsF(font()).ascent());
        setPixmap(Symbols::pixmap(QStringLiteral("key.fill"), labelColors(this).secondary, side, devicePixelRatioF()));
    }
};

} // namespace

// The title is more than a caption: it is also this row's entry in the sheet's keysBeingEntered
// set. Two rows with the same title would switch to the password field together.
KeyRow::KeyRow(const QString& title, const QString& placeholder, std::function<bool()> isStored, KeyField field,
               SettingsView& view, QWidget* parent)
    : QWidget(parent)
    , title_(title)
    , isStored_(std::move(isStored))
    , field_(field)
    , view_(view)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    row->addWidget(new FormLabel(title, fonts::style(fonts::TextStyle::body), FormLabel::primary(), this));
    row->addStretch(1);

    // The stored display and the password field are both built here, and refresh shows one of the
    // two at a time.
    stored_ = new QWidget(this);
    auto* storedRow = new QHBoxLayout(stored_);
    storedRow->setContentsMargins(0, 0, 0, 0);
    storedRow->setSpacing(8);
    storedRow->addWidget(new KeySymbol(stored_), 0, Qt::AlignVCenter);
    storedRow->addWidget(new FormLabel(QStringLiteral("已填写"), fonts::style(fonts::TextStyle::body),
                                       FormLabel::secondary(), stored_),
                         0, Qt::AlignVCenter);
    replace_ = new LinkButton(QStringLiteral("更换"), stored_);
    replace_->setFont(fonts::style(fonts::TextStyle::body));
    storedRow->addWidget(replace_, 0, Qt::AlignVCenter);
    row->addWidget(stored_);

    entry_ = new QLineEdit(this);
    entry_->setEchoMode(QLineEdit::Password);
    entry_->setPlaceholderText(placeholder);
    entry_->setFrame(true);
    entry_->setFixedWidth(entryWidth);
    entry_->setAccessibleName(title);
    row->addWidget(entry_);

    connect(replace_, &QAbstractButton::clicked, this, [this] { replace(); });
    // textEdited reports the user's typing but not setText, so the text that refresh puts into the
    // field does not come back as a write.
    connect(entry_, &QLineEdit::textEdited, this, [this](const QString& typed) { write(typed); });
    // Keys can also change without this row, for instance when withPendingReplacementsKept fills
    // and empties fields, so the row follows the settings rather than its own edits alone.
    view_.viewModel().observe(TranslatorViewModel::Field::settings, this, [this] { refresh(); });
    view_.viewModel().observe(TranslatorViewModel::Field::isLoadingStoredKey, this, [this] { refresh(); });
    connect(&view_.state(), &SettingsSheetState::changed, this, [this](Field changed) {
        if (changed == Field::keysBeingEntered) {
            refresh();
        }
    });
    refresh();
}

bool KeyRow::showsStoredDisplay(bool isStored, const QSet<QString>& keysBeingEntered, const QString& title)
{
    // Being stored is not enough. After the first typed character the settings already hold a key,
    // and without the set the password field would vanish under the user's hands. With the title
    // in the set it stays open for the rest.
    return isStored && !keysBeingEntered.contains(title);
}

bool KeyRow::isShowingStoredDisplay() const
{
    // isHidden reads the row's own choice and is right even before the sheet is on screen, when
    // isVisible would be false for both parts.
    return !stored_->isHidden();
}

QString KeyRow::text() const
{
    // Read from the settings and not from the password field, which is empty while the stored
    // display shows.
    return SettingsSheetState::keyField(view_.viewModel().settings(), field_);
}

void KeyRow::write(const QString& text)
{
    // Between the two writes the field still holds the old text: the row shows the outcome
    // once both are done, so that the typing is not rewritten and the old key never shows.
    writing_ = true;
    // From the second keystroke on the title is already in the set, and inserting it again changes
    // nothing.
    QSet<QString> entered = view_.state().keysBeingEntered();
    entered.insert(title_);
    view_.state().setKeysBeingEntered(entered);
    // Works on a copy of the whole settings with this one key replaced, so the other keys and
    // options go back as they were. The text is stored as typed, without trimming.
    TranslatorSettings settings = view_.viewModel().settings();
    SettingsSheetState::keyField(settings, field_) = text;
    view_.viewModel().setSettings(std::move(settings));
    // Lowered before the call below, since refresh returns at once while it is set.
    writing_ = false;
    refresh();
}

void KeyRow::replace()
{
    std::map<KeyField, QString> replaced = view_.state().keysBeingReplaced();
    // The old key must be put aside before write empties the setting, as text() would return
    // nothing afterwards. With "abc" stored, the map receives "abc", the setting becomes empty and
    // the row opens an empty password field. Until something is typed, withPendingReplacementsKept
    // can lend "abc" back.
    replaced[field_] = text();
    view_.state().setKeysBeingReplaced(replaced);
    write(QString());
}

void KeyRow::refresh()
{
    // Both setters in write can trigger this through the observers. Drawing between them would
    // show a half-finished change.
    if (writing_) {
        return;
    }
    const bool storedDisplay = showsStoredDisplay(isStored_(), view_.state().keysBeingEntered(), title_);
    stored_->setVisible(storedDisplay);
    entry_->setVisible(!storedDisplay);
    // A hidden field holds nothing: the stored key stays out of every widget. A rewrite under
    // the user's cursor would move it, so only a differing value is written.
    const QString shown = storedDisplay ? QString() : text();
    if (entry_->text() != shown) {
        entry_->setText(shown);
    }
}

QString KeyRules::checkButtonText(bool checking)
{
    return checking ? QStringLiteral("验证中…") : QStringLiteral("验证 Key");
}

bool KeyRules::checkButtonEnabled(bool hasKey, bool checking)
{
    // A running check blocks the button, so a second click cannot start another request beside the
    // first.
    return hasKey && !checking;
}

QColor KeyRules::resultColour(bool passed, const LabelColors& labels)
{
    // A network failure counts as not passed too, so it appears in orange just like a refused key.
    return passed ? labels.secondary : labels.orange;
}

QString KeyRules::inputCheckButtonText(Status status)
{
    return status == Status::checking ? QStringLiteral("检查中") : QStringLiteral("检查声音输入");
}

bool KeyRules::inputCheckButtonEnabled(Status status)
{
    return status != Status::checking;
}

QString KeyRules::openAIKeyExplanation(SecretStore::Place keyPlace)
{
    // The sentence on what the key is for is always given; the place is added only when it is
    // known. For an unknown place the switch falls through to the bare sentence and nothing is
    // claimed about storage.
    const QString use = QStringLiteral("默认的识别、翻译、助答和陪练需要它；纯录音可以先不填，事后转写时再配置。");
    switch (keyPlace) {
    case SecretStore::Place::keyring:
        return use + QStringLiteral("Key 保存在系统密钥环。");
    case SecretStore::Place::keyFile:
        return use + QStringLiteral("Key 保存在只有你能读的本地文件里，系统密钥环没能收下它。");
    case SecretStore::Place::unknown:
        break;
    }
    return use;
}

bool KeyRules::speechVendorPickerEnabled(bool hasGoogleKey)
{
    // The picker opens with a Google key alone, since OpenAI is the other choice. Without that key
    // it is locked but still shows the vendor in the settings.
    return hasGoogleKey;
}

// As a child of the form, this object is destroyed along with it. The observers and connections
// are tied to this object.
GettingStartedRows::GettingStartedRows(SettingsForm& form)
    : QObject(&form)
    , view_(form.view())
{
    TranslatorViewModel& viewModel = view_.viewModel();
    using Section = SettingsForm::Section;

    keyRow_ = new KeyRow(QStringLiteral("OpenAI Key"), QStringLiteral("sk-…"),
                         [&viewModel] { return viewModel.passes().hasAPIKey(); }, KeyRow::KeyField::openAI, view_);
    form.addSectionContent(Section::gettingStarted, keyRow_);
    explanation_ = explanation(KeyRules::openAIKeyExplanation(viewModel.openAIKeyPlace()));
    form.addSectionContent(Section::gettingStarted, explanation_);

    auto* checkRow = new QWidget;
    auto* checkLayout = new QHBoxLayout(checkRow);
    checkLayout->setContentsMargins(0, 0, 0, 0);
    checkLayout->setSpacing(16);
    const QFont callout = fonts::style(fonts::TextStyle::callout);
    keysLink_ = pageLink(QStringLiteral("获取 OpenAI Key ↗"), [] { return OutsidePages::openAIKeys; }, form.urlOpener(),
                         checkRow);
    // pageLink sets the caption size; here the link stands beside a button and takes the button's
    // larger callout style.
    keysLink_->setFont(callout);
    checkButton_ = new QPushButton(checkRow);
    checkButton_->setFont(callout);
    checkLayout->addWidget(keysLink_, 0, Qt::AlignVCenter);
    checkLayout->addWidget(checkButton_, 0, Qt::AlignVCenter);
    checkLayout->addStretch(1);
    form.addSectionContent(Section::gettingStarted, checkRow);
    // The click changes only the sheet's state. The changed signal then brings refresh, which
    // gives the button its busy text and disables it.
    connect(checkButton_, &QPushButton::clicked, this, [this] { verifyOpenAIKey(view_); });

    result_ = new FormLabel(QString(), captionFont(), FormLabel::secondary());
    result_->setWordWrap(true);
    form.addSectionContent(Section::gettingStarted, result_);

    auto* inputRow = new QWidget;
    auto* inputLayout = new QHBoxLayout(inputRow);
    inputLayout->setContentsMargins(0, 0, 0, 0);
    inputLayout->setSpacing(16);
    // Starts with the current report, so the first refresh finds it equal and does not draw the
    // badge twice.
    badge_ = new InputDiagnosticsBadge(viewModel.inputDiagnostics(), inputRow);
    inputCheck_ = new QPushButton(inputRow);
    // There is no permission to grant on Linux: the button opens the sound settings.
    soundSettings_ = new QPushButton(QStringLiteral("声音设置"), inputRow);
    inputLayout->addWidget(badge_, 0, Qt::AlignVCenter);
    inputLayout->addStretch(1);
    inputLayout->addWidget(inputCheck_, 0, Qt::AlignVCenter);
    inputLayout->addWidget(soundSettings_, 0, Qt::AlignVCenter);
    form.addSectionContent(Section::gettingStarted, inputRow);
    connect(inputCheck_, &QPushButton::clicked, this, [this] {
        TranslatorViewModel& model = view_.viewModel();
        // A key whose replacement has begun but is still empty is put back while the diagnostics
        // call runs, so a save in that time does not store an empty key. This covers the call
        // itself: once it returns, the fields are emptied again.
        withPendingReplacementsKept(model, view_.state(), [&model] { model.runInputDiagnostics(); });
    });
    connect(soundSettings_, &QPushButton::clicked, this, [this] { view_.viewModel().openInputPrivacySettings(); });
    // Which program to install when the button found none.
    soundSettingsNotice_ = new FormLabel(QString(), captionFont(),
                                         [](const Palette&, const LabelColors& labels) { return labels.red; });
    soundSettingsNotice_->setWordWrap(true);
    form.addSectionContent(Section::gettingStarted, soundSettingsNotice_);

    details_ = new FormLabel(QString(), captionFont(), FormLabel::secondary());
    details_->setWordWrap(true);
    // Selectable, so that the details can be copied out of the dialog.
    details_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    form.addSectionContent(Section::gettingStarted, details_);
    code_ = new FormLabel(QString(), fonts::monospaced(captionSize),
                          [](const Palette&, const LabelColors& labels) { return labels.red; });
    code_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    form.addSectionContent(Section::gettingStarted, code_);

    viewModel.observe(TranslatorViewModel::Field::settings, this, [this] { refresh(); });
    viewModel.observe(TranslatorViewModel::Field::inputDiagnostics, this, [this] { refresh(); });
    viewModel.observe(TranslatorViewModel::Field::openAIKeyPlace, this, [this] { refresh(); });
    viewModel.observe(TranslatorViewModel::Field::soundSettingsNotice, this, [this] { refresh(); });
    // Only the three fields of the key check matter here; the key row listens for keysBeingEntered
    // itself.
    connect(&view_.state(), &SettingsSheetState::changed, this, [this](Field field) {
        if (field == Field::isCheckingOpenAIKey || field == Field::openAIKeyCheck || field == Field::openAIKeyCheckPassed) {
            refresh();
        }
    });
    // The labels above were created with empty texts and the buttons without any; this fills them
    // in and hides the lines that have nothing to say.
    refresh();
}

void GettingStartedRows::refresh()
{
    const TranslatorViewModel& viewModel = view_.viewModel();
    const SettingsSheetState& state = view_.state();
    explanation_->setTextIfChanged(KeyRules::openAIKeyExplanation(viewModel.openAIKeyPlace()));
    checkButton_->setText(KeyRules::checkButtonText(state.isCheckingOpenAIKey()));
    checkButton_->setEnabled(KeyRules::checkButtonEnabled(viewModel.passes().hasAPIKey(), state.isCheckingOpenAIKey()));

    // verifyOpenAIKey clears the result when it starts, so the line of an earlier check disappears
    // while the new one runs.
    result_->setVisible(state.openAIKeyCheck().has_value());
    result_->setTextIfChanged(state.openAIKeyCheck().value_or(QString()));
    const bool passed = state.openAIKeyCheckPassed();
    // The verdict is captured by value, so the colour function does not depend on a local of this
    // call.
    result_->setColour([passed](const Palette&, const LabelColors& labels) { return KeyRules::resultColour(passed, labels); });

    const InputDiagnosticsReport& report = viewModel.inputDiagnostics();
    // Typing a key changes the settings and so leads here at each keystroke; comparing first
    // spares the badge a new pixmap when the report is the same.
    if (badge_->report() != report) {
        badge_->setReport(report);
    }
    inputCheck_->setText(KeyRules::inputCheckButtonText(report.status));
    inputCheck_->setEnabled(KeyRules::inputCheckButtonEnabled(report.status));
    // Details count as absent when the string is empty, the code when the optional is. Either way
    // the label is hidden and leaves no blank line.
    details_->setVisible(!report.details.isEmpty());
    details_->setTextIfChanged(report.details);
    code_->setVisible(report.code.has_value());
    code_->setTextIfChanged(report.code.value_or(QString()));
    const std::optional<QString>& notice = view_.viewModel().soundSettingsNotice();
    // The notice belongs to the sound settings button, not to the report, and is shown or hidden
    // independently of the check's outcome.
    soundSettingsNotice_->setVisible(notice.has_value());
    soundSettingsNotice_->setTextIfChanged(notice.value_or(QString()));
}

OptionalServiceRows::OptionalServiceRows(SettingsForm& form)
    : QObject(&form)
    , view_(form.view())
{
    TranslatorViewModel& viewModel = view_.viewModel();
    using Section = SettingsForm::Section;
    const Section section = Section::optionalServices;
    UrlOpener& opener = form.urlOpener();

    // The row asks the view model whether this key is stored each time it refreshes, so the answer
    // is not fixed at the time of building.
    google_ = new KeyRow(QStringLiteral("Google Key"), QStringLiteral("Google Cloud API Key"),
                         [&viewModel] { return viewModel.hasGoogleKey(); }, KeyRow::KeyField::google, view_);
    form.addSectionContent(section, google_);
    form.addSectionContent(section, explanation(QStringLiteral("只影响陪练朗读。填入 Key 后，在下方选择 Google 才会启用；"
                                                               "Google Cloud 项目还需启用语音服务和计费。")));
    googleLink_ = pageLink(QStringLiteral("查看 Google 语音开通步骤 ↗"),
                           [] { return OutsidePages::googleTextToSpeechSetup; }, opener);
    form.addSectionContent(section, leading(googleLink_));

    auto* vendorRow = new QWidget;
    auto* vendorLayout = new QHBoxLayout(vendorRow);
    vendorLayout->setContentsMargins(0, 0, 0, 0);
    vendorLayout->addWidget(
        new FormLabel(QStringLiteral("陪练朗读"), fonts::style(fonts::TextStyle::body), FormLabel::primary(), vendorRow));
    vendorLayout->addStretch(1);
    vendor_ = new QComboBox(vendorRow);
    // In the order the vendors are declared: Google, then OpenAI.
    vendor_->addItem(QStringLiteral("Google"), int(SpeechVendor::google));
    vendor_->addItem(QStringLiteral("OpenAI"), int(SpeechVendor::openAI));
    vendor_->setAccessibleName(QStringLiteral("陪练朗读"));
    vendorLayout->addWidget(vendor_);
    form.addSectionContent(section, vendorRow);
    // activated comes from the user's choice and not from setCurrentIndex, so the selection made
    // by refresh does not write the settings again.
    connect(vendor_, &QComboBox::activated, this, [this](int index) {
        const auto vendor = SpeechVendor(vendor_->itemData(index).toInt());
        // Picking the vendor already in use writes nothing and so causes no round of refreshes.
        if (view_.viewModel().settings().speechVendor != vendor) {
            view_.viewModel().editSettings([vendor](TranslatorSettings& settings) { settings.speechVendor = vendor; });
        }
    });

    gemini_ = new KeyRow(QStringLiteral("Gemini Key"), QStringLiteral("Gemini API Key"),
                         [&viewModel] { return viewModel.hasGeminiKey(); }, KeyRow::KeyField::gemini, view_);
    form.addSectionContent(section, gemini_);
    form.addSectionContent(section,
                           explanation(QStringLiteral("只在高级设置中选用 Gemini 模型后才生效，与上面的 Google 语音 Key 不通用。")));
    geminiLink_ = pageLink(QStringLiteral("获取 Gemini Key ↗"), [] { return OutsidePages::geminiKeys; }, opener);
    form.addSectionContent(section, leading(geminiLink_));

    zor_ = new KeyRow(QStringLiteral("Zor Key"), QStringLiteral("DaziDevo Zor API Key"),
                      [&viewModel] { return viewModel.hasZorKey(); }, KeyRow::KeyField::zor, view_);
    form.addSectionContent(section, zor_);
    form.addSectionContent(section, explanation(QStringLiteral("面对面共用麦克风时，帮助判断是否该自动助答。"
                                                               "没有它仍可点字幕上的「助答这句」。")));
    zorLink_ = pageLink(QStringLiteral("获取 Zor Key ↗"),
                        [&viewModel] { return OutsidePages::zorConsole(viewModel.environment().endpoints); }, opener);
    form.addSectionContent(section, leading(zorLink_));

    // This serves the vendor picker; the three key rows watch the settings on their own.
    viewModel.observe(TranslatorViewModel::Field::settings, this, [this] { refresh(); });
    refresh();
}

void OptionalServiceRows::refresh()
{
    const TranslatorViewModel& viewModel = view_.viewModel();
    // Looks the vendor up by its value: OpenAI is found at index 1, Google at 0. A value without
    // an entry gives −1, which leaves the box with no selection.
    const int index = vendor_->findData(int(viewModel.settings().speechVendor));
    if (vendor_->currentIndex() != index) {
        vendor_->setCurrentIndex(index);
    }
    // Judged anew after each settings change, so entering a Google key unlocks the picker without
    // reopening the sheet.
    vendor_->setEnabled(KeyRules::speechVendorPickerEnabled(viewModel.hasGoogleKey()));
}

} // namespace aurelin
