#pragma once

#include "records/material_note.h"
#include "session/core/secret_store.h"
#include "views/design/label_colors.h"
#include "views/design/palette.h"

#include <QFont>
#include <QIcon>
#include <QString>
#include <QTextDocument>
#include <QWidget>

#include <functional>
#include <vector>

class QLineEdit;

namespace aurelin {

// The colours a page is built in: the sheet's palette and label levels, taken when the page is
// built (a change of skin rebuilds the page).
struct OnboardingStyle {
    Palette palette;
    LabelColors labels;
};

// Plain text that wraps at any character (Chinese has no spaces) with extra space between its
// lines; its height follows its width.
class SpacedText : public QWidget {
public:
    SpacedText(const QString& text, const QFont& font, const QColor& colour, double lineSpacing,
               Qt::Alignment alignment = Qt::AlignLeft, QWidget* parent = nullptr);

    [[nodiscard]] const QString& text() const { return text_; }
    [[nodiscard]] QColor colour() const { return colour_; }
    // The widest the text asks to be; it wraps beyond that (a column of limited width).
    void setPreferredWidth(int width);

    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    QColor colour_;
    int preferredWidth_ = QWIDGETSIZE_MAX;
    mutable QTextDocument document_;
};

// A filled circle of a colour with a symbol over it, both in one tint.
class SymbolDisc : public QWidget {
public:
    SymbolDisc(const QString& symbol, const QColor& tint, double discOpacity, int diameter, double symbolSize,
               QWidget* parent = nullptr);

    [[nodiscard]] const QString& symbol() const { return symbol_; }
    [[nodiscard]] const QColor& tint() const { return tint_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString symbol_;
    QColor tint_;
    double discOpacity_;
    double symbolSize_;
};

// The bodies of the welcome, account, material and done pages and the two pieces they share.
// A body holds no state: the sheet builds a new one whenever what it shows changes. Widgets a
// test reaches carry object names.
namespace onboarding_pages {

// A leading column (26 apart) of the title (25 semibold) over the subtitle (callout, secondary),
// the content (a column 14 apart) and a stretch. content is taken over.
[[nodiscard]] QWidget* page(const QString& title, const QString& subtitle, QWidget* content,
                            const OnboardingStyle& style);
// "checkmark.circle.fill" in positive beside the wrapping text, on the first baseline.
[[nodiscard]] QWidget* doneRow(const QString& text, const OnboardingStyle& style);

// icon: the application's window icon.
[[nodiscard]] QWidget* welcomePage(const QIcon& icon, const OnboardingStyle& style);

struct AccountPage {
    bool keySatisfied = false;
    // Where the key store last found or put the OpenAI key.
    SecretStore::Place keyPlace = SecretStore::Place::unknown;
    QString keyDraft;
    std::function<void(const QString&)> draftEdited;
    std::function<void()> submit;         // Return in the key field
    std::function<void()> replaceKey;     // "换一个 Key"
    std::function<void()> openKeysPage;   // the link to the key page of OpenAI
};
// Says where the key is kept only when the key store has said so.
[[nodiscard]] QString accountSubtitle(SecretStore::Place keyPlace);
[[nodiscard]] QWidget* accountPage(const AccountPage& inputs, const OnboardingStyle& style);

// notesInUse: PrompterLibrary::enabledNotes(); showMaterials opens the materials sheet.
[[nodiscard]] QString notesInUseLine(const std::vector<MaterialNote>& notesInUse);
[[nodiscard]] QWidget* materialPage(const std::vector<MaterialNote>& notesInUse, std::function<void()> showMaterials,
                                    const OnboardingStyle& style);

[[nodiscard]] QString doneSummary(bool notesInUse);
[[nodiscard]] QWidget* donePage(bool notesInUse, const OnboardingStyle& style);

inline const QString keysPage = QStringLiteral("https://platform.openai.com/api-keys");

} // namespace onboarding_pages

} // namespace aurelin
