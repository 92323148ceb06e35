#pragma once

#include "platform/sound_settings_opener.h"
#include "views/onboarding/onboarding_flow.h"
#include "views/onboarding/onboarding_pages.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QDialog;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace aurelin {

class FilePicker;
class InputAccessProbe;
class TranslatorViewModel;
class UrlOpener;

// The sheet that leads a new user through the OpenAI key, the two inputs on the sound server and
// the optional reference material, one page at a time; and, as the re-check sheet, opens on the
// first page that still needs attention. Its state is its own and starts afresh with every
// sheet; what lasts is the key it saves, the materials added through it and, through onDismiss,
// the window's record of a finished setup. Main thread only.
//
// The checks wait for the sound server, so refresh() and what calls it are coroutines; each
// holds the view through a QPointer and does nothing more once the sheet has gone.
class OnboardingView : public QWidget {
    Q_OBJECT

public:
    using Page = OnboardingFlow::Page;
    using ScreenGrantStage = OnboardingFlow::ScreenGrantStage;
    using States = OnboardingFlow::States;

    // onDismiss runs when the done page's "开始使用" is pressed. The probe, the openers and the
    // file picker (for the materials sheet) must outlive the view.
    OnboardingView(TranslatorViewModel& viewModel, std::function<void()> onDismiss, bool isRecheck,
                   InputAccessProbe& probe, SoundSettingsOpener& soundSettings, UrlOpener& urlOpener,
                   FilePicker& filePicker, QWidget* parent = nullptr);
    ~OnboardingView() override;

    [[nodiscard]] bool isRecheck() const { return isRecheck_; }
    [[nodiscard]] Page page() const { return page_; }
    [[nodiscard]] const QString& keyDraft() const { return keyDraft_; }
    void setKeyDraft(const QString& draft);
    [[nodiscard]] const States& states() const { return states_; }
    [[nodiscard]] ScreenGrantStage screenStage() const { return screenStage_; }
    [[nodiscard]] bool showMaterials() const { return showMaterials_; }
    // Opens the materials sheet over this one; false closes it.
    void setShowMaterials(bool show);

    // Derived from the state above.
    [[nodiscard]] bool canAdvance() const;
    [[nodiscard]] std::optional<Readiness::Step> pendingPermission() const;
    [[nodiscard]] Page firstUnfinishedPage() const;
    [[nodiscard]] std::optional<QString> skipLabel() const;
    [[nodiscard]] QString primaryLabel() const;

    // The apiKey entry at once, then both inputs once the sound server has answered; a refresh
    // started later wins over this one when this one returns after it.
    QCoro::Task<> refresh();
    // Refreshes, then shows the page.
    QCoro::Task<> step(Page to);
    // The primary button.
    QCoro::Task<> primaryAction();
    // The key as typed into the settings, saved; the draft emptied; refreshed. Never changes page.
    QCoro::Task<> saveKey();
    // Probes the computer's sound: when it is there the states are refreshed, else the output
    // devices open and the stage becomes needsSettings.
    QCoro::Task<> requestScreenRecording();
    // The sound settings on the step's devices; nothing for apiKey.
    void openSettings(Readiness::Step step);
    // Which settings program to install, after a try to open the sound settings found none.
    [[nodiscard]] const std::optional<QString>& soundSettingsNotice() const { return soundSettingsNotice_; }

    // The page area's current body; null while the re-check sheet waits for its first refresh.
    [[nodiscard]] QWidget* pageBody() const { return body_; }
    [[nodiscard]] QToolButton& backButton() const { return *back_; }
    [[nodiscard]] QWidget& dots() const;
    [[nodiscard]] QPushButton& skipButton() const { return *skip_; }
    [[nodiscard]] QPushButton& primaryButton() const { return *primary_; }
    // The materials sheet while it is open.
    [[nodiscard]] QDialog* materialsDialog() const { return materialsDialog_; }

    static constexpr int dotSpacing = 6;

signals:
    // Anything the view shows changed (a page, the states, the stage, the draft).
    void stateChanged();

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    class Dots;

    QCoro::Task<> appear();
    // Runs one of the coroutines above as a detached job, for a button.
    void run(QCoro::Task<> (OnboardingView::*action)());
    void setPage(Page page);
    void setStage(ScreenGrantStage stage);
    void replaceKey();
    // Opens the sound settings on pane, or notes that no program could.
    void openSoundSettings(SoundSettingsOpener::Pane pane);
    void rebuildBody();
    void updateFooter();
    [[nodiscard]] OnboardingStyle style() const;
    [[nodiscard]] QString background() const;

    TranslatorViewModel& viewModel_;
    std::function<void()> onDismiss_;
    bool isRecheck_;
    InputAccessProbe& probe_;
    SoundSettingsOpener& soundSettings_;
    UrlOpener& urlOpener_;
    FilePicker& filePicker_;

    Page page_ = Page::welcome;
    QString keyDraft_;
    States states_;
    ScreenGrantStage screenStage_ = ScreenGrantStage::none;
    bool showMaterials_ = false;
    std::optional<QString> soundSettingsNotice_;
    // The re-check sheet shows no page until its first refresh has returned.
    bool appeared_ = false;
    bool shownOnce_ = false;
    quint64 refreshGeneration_ = 0;

    QWidget* pageArea_ = nullptr;
    QVBoxLayout* pageLayout_ = nullptr;
    QPointer<QWidget> body_;
    QWidget* footer_ = nullptr;
    QToolButton* back_ = nullptr;
    Dots* dots_ = nullptr;
    QPushButton* skip_ = nullptr;
    QPushButton* primary_ = nullptr;
    QPointer<QDialog> materialsDialog_;
};

} // namespace aurelin
