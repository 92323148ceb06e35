#pragma once

#include "records/input_diagnostics_report.h"
#include "session/core/secret_store.h"
#include "views/design/label_colors.h"
#include "views/settings/settings_sheet_state.h"

#include <QColor>
#include <QSet>
#include <QString>
#include <QWidget>

#include <functional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace aurelin {

class FormLabel;
class InputDiagnosticsBadge;
class LinkButton;
class SettingsForm;
class SettingsView;

// One API key row: the title, then either the stored display ("已填写" and "更换"; the key is
// never shown) or a masked entry field. Typing or "更换" turns the row into an entry field for
// the rest of the sheet; until then a key that arrives later (the key store answering after
// the sheet opened) turns it into the stored display.
class KeyRow : public QWidget {
    Q_OBJECT

public:
    using KeyField = SettingsSheetState::KeyField;

    KeyRow(const QString& title, const QString& placeholder, std::function<bool()> isStored, KeyField field,
           SettingsView& view, QWidget* parent = nullptr);

    // The stored display shows while a key is stored and the user has not typed into the row.
    [[nodiscard]] static bool showsStoredDisplay(bool isStored, const QSet<QString>& keysBeingEntered,
                                                 const QString& title);

    [[nodiscard]] bool isShowingStoredDisplay() const;
    [[nodiscard]] QString title() const { return title_; }
    [[nodiscard]] QLineEdit& entryField() const { return *entry_; }
    [[nodiscard]] LinkButton& replaceButton() const { return *replace_; }

    // The row's binding: the field as stored; writing marks the row as typed into first.
    [[nodiscard]] QString text() const;
    void write(const QString& text);
    // "更换": remembers the stored key for the done action, then empties the field.
    void replace();

    // Shows what the settings and the sheet's state say now.
    void refresh();

private:
    QString title_;
    std::function<bool()> isStored_;
    KeyField field_;
    SettingsView& view_;
    QWidget* stored_ = nullptr;
    LinkButton* replace_ = nullptr;
    QLineEdit* entry_ = nullptr;
    bool writing_ = false;
};

// What the rows of the getting-started section show.
namespace KeyRules {
// "验证中…" while a check runs, else "验证 Key".
[[nodiscard]] QString checkButtonText(bool checking);
// The check needs a key and takes one at a time.
[[nodiscard]] bool checkButtonEnabled(bool hasKey, bool checking);
// Secondary after a pass, orange otherwise.
[[nodiscard]] QColor resultColour(bool passed, const LabelColors& labels);
// "检查中" while the inputs are being checked, else "检查声音输入".
[[nodiscard]] QString inputCheckButtonText(InputDiagnosticsReport::Status status);
[[nodiscard]] bool inputCheckButtonEnabled(InputDiagnosticsReport::Status status);
// The teacher voice can be Google's only with a Google key.
[[nodiscard]] bool speechVendorPickerEnabled(bool hasGoogleKey);
// The OpenAI key's explanation, saying where the key is kept only once the key store has said.
[[nodiscard]] QString openAIKeyExplanation(SecretStore::Place keyPlace);
} // namespace KeyRules

// Section "开始使用": the OpenAI key, its check and the sound-input check.
class GettingStartedRows : public QObject {
    Q_OBJECT

public:
    explicit GettingStartedRows(SettingsForm& form);

    [[nodiscard]] KeyRow& keyRow() const { return *keyRow_; }
    // What the key is for and where it is kept.
    [[nodiscard]] FormLabel& keyExplanation() const { return *explanation_; }
    [[nodiscard]] LinkButton& keysLink() const { return *keysLink_; }
    [[nodiscard]] QPushButton& checkButton() const { return *checkButton_; }
    [[nodiscard]] FormLabel& resultLine() const { return *result_; }
    [[nodiscard]] InputDiagnosticsBadge& badge() const { return *badge_; }
    [[nodiscard]] QPushButton& inputCheckButton() const { return *inputCheck_; }
    [[nodiscard]] QPushButton& soundSettingsButton() const { return *soundSettings_; }
    [[nodiscard]] FormLabel& detailsLine() const { return *details_; }
    [[nodiscard]] FormLabel& codeLine() const { return *code_; }
    // Shown while the view model has a sound settings notice.
    [[nodiscard]] FormLabel& soundSettingsNoticeLine() const { return *soundSettingsNotice_; }

    void refresh();

private:
    SettingsView& view_;
    KeyRow* keyRow_ = nullptr;
    FormLabel* explanation_ = nullptr;
    LinkButton* keysLink_ = nullptr;
    QPushButton* checkButton_ = nullptr;
    FormLabel* result_ = nullptr;
    InputDiagnosticsBadge* badge_ = nullptr;
    QPushButton* inputCheck_ = nullptr;
    QPushButton* soundSettings_ = nullptr;
    FormLabel* details_ = nullptr;
    FormLabel* code_ = nullptr;
    FormLabel* soundSettingsNotice_ = nullptr;
};

// Section "可选服务 · 不填也能开始": the Google, Gemini and Zor keys and the teacher voice's vendor.
class OptionalServiceRows : public QObject {
    Q_OBJECT

public:
    explicit OptionalServiceRows(SettingsForm& form);

    [[nodiscard]] KeyRow& googleRow() const { return *google_; }
    [[nodiscard]] KeyRow& geminiRow() const { return *gemini_; }
    [[nodiscard]] KeyRow& zorRow() const { return *zor_; }
    [[nodiscard]] QComboBox& speechVendorPicker() const { return *vendor_; }
    [[nodiscard]] LinkButton& googleLink() const { return *googleLink_; }
    [[nodiscard]] LinkButton& geminiLink() const { return *geminiLink_; }
    [[nodiscard]] LinkButton& zorLink() const { return *zorLink_; }

    void refresh();

private:
    SettingsView& view_;
    KeyRow* google_ = nullptr;
    KeyRow* gemini_ = nullptr;
    KeyRow* zor_ = nullptr;
    QComboBox* vendor_ = nullptr;
    LinkButton* googleLink_ = nullptr;
    LinkButton* geminiLink_ = nullptr;
    LinkButton* zorLink_ = nullptr;
};

} // namespace aurelin
