#pragma once

#include "base/cancel_token.h"
#include "views/settings/settings_sheet_state.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

class QDialog;

namespace aurelin {

class SettingsView;
class SheetChrome;
class TranslatorViewModel;

// Builds the form the sheet hosts; it reads and writes the sheet's state through the view.
using SettingsFormFactory = std::function<QWidget*(SettingsView&)>;
// Builds the teacher-voice dialog's content.
using VoiceStudioFactory = std::function<QWidget*(TranslatorViewModel&)>;

// The settings sheet's frame: a sheet titled "设置" whose done button "完成" puts back keys whose
// replacement was left empty, saves the settings and closes the sheet. It edits the view model's
// settings directly and keeps the sheet's state for the form it hosts, the local console's
// status and the teacher-voice dialog. Every opening builds a new one. Main thread only.
class SettingsView : public QWidget {
    Q_OBJECT

public:
    using ModelScope = SettingsSheetState::ModelScope;
    using CorvaneHubDisplayStatus = SettingsSheetState::CorvaneHubDisplayStatus;
    using KeyField = SettingsSheetState::KeyField;

    static constexpr int sheetWidth = 640;
    static constexpr int sheetHeight = 620;

    // An empty form factory leaves the sheet empty; without a voice-studio factory the teacher
    // voice opens nothing.
    SettingsView(TranslatorViewModel& viewModel, SettingsFormFactory formFactory, VoiceStudioFactory voiceStudioFactory,
                 QWidget* parent = nullptr);
    ~SettingsView() override;

    [[nodiscard]] TranslatorViewModel& viewModel() const { return viewModel_; }
    [[nodiscard]] SettingsSheetState& state() { return state_; }
    [[nodiscard]] const SettingsSheetState& state() const { return state_; }

    // Puts back the previous key of every replacement whose field was left exactly empty, then
    // forgets the replacements.
    void restoreUntypedKeys();
    // Asks the local console for its state: `checking` now, then `connected` or `offline` when
    // the answer comes. Calls do not cancel each other; the sheet's destruction cancels them all.
    void refreshCorvaneHubStatus();

    // The switch that names recordings after the calendar's current event. Turning it on needs a
    // readable calendar file, looked for away from the window's thread: the setting changes once
    // one is found; without one the refusal is shown and the switch stays off. Turning it off
    // takes effect at once and drops a look still running.
    [[nodiscard]] bool calendarNaming() const;
    void setCalendarNaming(bool on);
    // While the look for a calendar file runs.
    [[nodiscard]] bool checkingCalendars() const { return calendarCheck_.isActive(); }

    // The voices the teacher voice uses now, "Japanese / Chinese".
    [[nodiscard]] QString currentVoiceSummary() const;

    [[nodiscard]] SheetChrome& chrome() const { return *chrome_; }
    // The form widget; null without a form factory.
    [[nodiscard]] QWidget* form() const { return form_; }
    // The open teacher-voice dialog; null when none is shown.
    [[nodiscard]] QDialog* voiceStudioDialog() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    class Ground;

    void done();
    void attachToSheet();
    void updateVoiceStudio();
    void editSettings(const std::function<void(TranslatorSettings&)>& change);

    TranslatorViewModel& viewModel_;
    VoiceStudioFactory voiceStudioFactory_;
    SettingsSheetState state_;
    SheetChrome* chrome_ = nullptr;
    QWidget* form_ = nullptr;
    QPointer<QDialog> voiceStudio_;
    QString lastAPIKey_;
    std::vector<TaskRef> refreshes_;
    TaskHandle calendarCheck_;
    bool shown_ = false;
    bool closingByDone_ = false;
};

} // namespace aurelin
