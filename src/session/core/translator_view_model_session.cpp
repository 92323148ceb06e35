/*
 * Answers what the session captures, whether it is on air and whether it may start, and forwards
 * the session's controls. The answers are worked out on each call from the settings, the mode and
 * the running flags, so they follow a change at once. Commands go to the live engine or, for
 * spoken turns, to the coach, and change no field here themselves.
 */
#include "session/core/translator_view_model.h"

#include "base/text.h"
#include "session/coach/coach_mode.h"
#include "session/live/live_engine.h"
#include "session/passes/transcript_passes.h"

#include <QPointer>

namespace aurelin {

// Both sources share one setting, so each is on unless the mode names the other one alone.
bool TranslatorViewModel::capturesSystemAudio() const
{
    return settings_.captureMode != AudioCaptureMode::microphone;
}

// Passes the microphone's present state along, so that only one source changes. With the mode at
// microphone, turning this on sends (true, true); with systemAudio, turning it off sends (false,
// false), and the engine has to deal with having no source.
void TranslatorViewModel::setCapturesSystemAudio(bool on)
{
    live().setCaptureSources(on, settings_.captureMode != AudioCaptureMode::systemAudio);
}

bool TranslatorViewModel::capturesMicrophone() const
{
    return settings_.captureMode != AudioCaptureMode::systemAudio;
}

void TranslatorViewModel::setCapturesMicrophone(bool on)
{
    live().setCaptureSources(settings_.captureMode != AudioCaptureMode::microphone, on);
}

// A session still starting already counts, except in record mode, where nothing is interpreted
// live.
bool TranslatorViewModel::isLiveSessionOnAir() const
{
    return isLiveInterpreting_ || (isStartingSession_ && mode_ != AppMode::record);
}

bool TranslatorViewModel::isLiveOnAir(const QUuid& recordingID) const
{
    return activeRecordingID_ == recordingID && isLiveSessionOnAir();
}

// Work still starting, stopping, transcribing or finishing blocks a new session in every mode.
// After that, record mode needs no API key and the other modes do. Missing material is not
// considered; assistBlockedForMissingMaterial answers that.
bool TranslatorViewModel::canStartSessionIgnoringMaterial() const
{
    if (isStartingSession_ || isStoppingManualRecording_ || isTranscribingSelectedRecording_
        || passes().isFinishingLiveSession()) {
        return false;
    }
    return mode_ == AppMode::record || passes().hasAPIKey();
}

bool TranslatorViewModel::assistBlockedForMissingMaterial() const
{
    return mode_ == AppMode::assist && text::isBlank(library_.background());
}

// A selected recording decides the label only while no session is active or starting; otherwise
// the current mode does, even with a recording selected.
SessionLabel TranslatorViewModel::viewingMode() const
{
    if (!isSessionActive() && !isStartingSession_) {
        if (const RecordingEntry* selected = selectedRecording()) {
            return selected->mode;
        }
    }
    switch (mode_) {
    case AppMode::interpret:
        return SessionLabel::interpret;
    case AppMode::record:
        return SessionLabel::record;
    case AppMode::assist:
        return SessionLabel::assist;
    case AppMode::coach:
        return SessionLabel::coach;
    }
    // Reached only if mode_ holds a value outside the cases above. With no default in the switch,
    // a compiler can warn when a new mode is left out.
    return SessionLabel::interpret;
}

// Empty unless live interpretation is running, so a session that is still starting has no badge
// yet.
std::optional<QString> TranslatorViewModel::activeEngineBadge() const
{
    if (!isLiveInterpreting_) {
        return std::nullopt;
    }
    return activeLiveEngine_ == LiveInterpretationEngine::realtimeTranslation ? QStringLiteral("实时")
                                                                               : QStringLiteral("切片");
}

void TranslatorViewModel::toggleSession()
{
    live().toggleSession();
}

void TranslatorViewModel::pauseLiveInterpretation()
{
    live().pauseLiveInterpretation();
}

void TranslatorViewModel::resumeLiveInterpretation()
{
    live().resumeLiveInterpretation();
}

void TranslatorViewModel::stopLiveInterpretation()
{
    live().stopLiveInterpretation();
}

void TranslatorViewModel::toggleCoachUtterance()
{
    coach().toggleCoachUtterance();
}

void TranslatorViewModel::sendCoachTurnNow()
{
    coach().sendCoachTurnNow();
}

bool TranslatorViewModel::canSendCoachTurnNow() const
{
    return coach().canSendCoachTurnNow();
}

void TranslatorViewModel::speakCoachTurn(const QUuid& cardID, const std::optional<QUuid>& captureFor)
{
    coach().speakCoachTurn(cardID, captureFor);
}

void TranslatorViewModel::startManualRecording()
{
    live().startManualRecording();
}

void TranslatorViewModel::stopManualRecording(bool processAfterSaving)
{
    live().stopManualRecording(processAfterSaving);
}

void TranslatorViewModel::runInputDiagnostics()
{
    live().runInputDiagnostics();
}

// The work runs in a task of its own and the caller gets nothing to wait on. The QPointer turns
// null if the view model is destroyed before the body runs, and then nothing is opened.
void TranslatorViewModel::openInputPrivacySettings()
{
    startTask([viewModel = QPointer(this)](CancelToken) -> QCoro::Task<> {
        if (viewModel) {
            auto opening = viewModel->live().openInputPrivacySettings();
            co_await std::move(opening);
        }
    });
}

} // namespace aurelin
