#pragma once

#include "base/enum_raw.h"
#include "records/assist_setup.h"
#include "records/enumerations.h"

#include <QString>
#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;
class QScrollArea;

namespace aurelin {

class CheckRowView;
class OnlineNotes;
class OptionCards;
class SheetChrome;
class TranslatorViewModel;

// The sheet between the start command and an assist session: where the conversation happens,
// the counterpart's language, whose speech is translated and how answers should sound, with
// the readiness checks above them. The choices live only in the sheet until "开始助答" commits
// them to the settings and the user defaults, closes the sheet and starts; every presentation
// builds a new sheet from the settings of that moment. Main thread only.
class AssistPreflight : public QWidget {
    Q_OBJECT

public:
    // Where the conversation happens; never stored: read from the capture mode and written back
    // as one at the start.
    enum class Venue { online, inPerson };

    // dismiss closes the sheet (the dialog presenting it); onAddMaterial and onStart run after it.
    AssistPreflight(TranslatorViewModel& viewModel, std::function<void()> onAddMaterial, std::function<void()> onStart,
                    std::function<void()> dismiss, QWidget* parent = nullptr);

    // --- the rules the sheet shows ----------------------------------------------------------
    // In person exactly for the microphone alone.
    [[nodiscard]] static Venue venueFor(AudioCaptureMode mode);
    [[nodiscard]] static AudioCaptureMode captureModeFor(Venue venue);
    [[nodiscard]] static bool separatesChannels(Venue venue);
    // The counterpart-language section's explanation, naming the language the user reads.
    [[nodiscard]] static QString languageExplanation(TargetLanguage target);
    // The in-person venue's warning.
    [[nodiscard]] static QString inPersonNotice(bool hasZorKey);
    [[nodiscard]] static QString footerNote(bool materialReady);

    // --- the sheet's own choices ------------------------------------------------------------
    [[nodiscard]] const AssistSetup& setup() const { return setup_; }
    [[nodiscard]] RecognitionLanguage counterpartLanguage() const { return counterpartLanguage_; }
    [[nodiscard]] Perspective perspective() const { return perspective_; }
    [[nodiscard]] Venue venue() const { return venue_; }

    // Commits every choice, closes the sheet and starts ("开始助答").
    void start();

    // --- parts ------------------------------------------------------------------------------
    [[nodiscard]] SheetChrome& chrome() const { return *chrome_; }
    [[nodiscard]] QScrollArea& scrollArea() const { return *scroll_; }
    // The model and glossary rows are hidden while they have nothing to say.
    [[nodiscard]] CheckRowView& modelRow() const { return *modelRow_; }
    [[nodiscard]] CheckRowView& materialRow() const { return *materialRow_; }
    [[nodiscard]] CheckRowView& glossaryRow() const { return *glossaryRow_; }
    [[nodiscard]] OnlineNotes& onlineNotes() const { return *onlineNotes_; }
    [[nodiscard]] QLabel& inPersonNoticeLabel() const { return *inPersonNotice_; }
    [[nodiscard]] QLabel& languageExplanationLabel() const { return *languageExplanation_; }
    [[nodiscard]] QLabel& footerNoteLabel() const { return *footerNote_; }
    [[nodiscard]] QPushButton& cancelButton() const { return *cancel_; }
    [[nodiscard]] QPushButton& startButton() const { return *start_; }
    // The six option rows: venue, language, perspective, stance, length, pace.
    [[nodiscard]] OptionCards& venueCards() const { return *venueCards_; }
    [[nodiscard]] OptionCards& languageCards() const { return *languageCards_; }
    [[nodiscard]] OptionCards& perspectiveCards() const { return *perspectiveCards_; }
    [[nodiscard]] OptionCards& stanceCards() const { return *stanceCards_; }
    [[nodiscard]] OptionCards& lengthCards() const { return *lengthCards_; }
    [[nodiscard]] OptionCards& paceCards() const { return *paceCards_; }

    static constexpr int sheetWidth = 560;
    static constexpr int sheetHeight = 560;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    [[nodiscard]] QWidget* buildColumn();
    [[nodiscard]] QWidget* buildFooter();
    void addMaterial();
    void refreshSettings();
    void refreshLibrary();
    void refreshInput();
    void showVenue();
    void styleStart();

    TranslatorViewModel& viewModel_;
    std::function<void()> onAddMaterial_;
    std::function<void()> onStart_;
    std::function<void()> dismiss_;

    AssistSetup setup_;
    RecognitionLanguage counterpartLanguage_ = RecognitionLanguage::auto_;
    Perspective perspective_ = Perspective::solo;
    Venue venue_ = Venue::online;

    SheetChrome* chrome_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    CheckRowView* modelRow_ = nullptr;
    CheckRowView* materialRow_ = nullptr;
    CheckRowView* glossaryRow_ = nullptr;
    OnlineNotes* onlineNotes_ = nullptr;
    QLabel* inPersonNotice_ = nullptr;
    QLabel* languageExplanation_ = nullptr;
    QLabel* footerNote_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* start_ = nullptr;
    OptionCards* venueCards_ = nullptr;
    OptionCards* languageCards_ = nullptr;
    OptionCards* perspectiveCards_ = nullptr;
    OptionCards* stanceCards_ = nullptr;
    OptionCards* lengthCards_ = nullptr;
    OptionCards* paceCards_ = nullptr;
    bool styling_ = false;
};

template <> struct EnumRaw<AssistPreflight::Venue> { static constexpr std::array raw{"online", "inPerson"}; };

[[nodiscard]] QString title(AssistPreflight::Venue venue);
[[nodiscard]] QString detail(AssistPreflight::Venue venue);

} // namespace aurelin
