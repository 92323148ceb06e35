/*
 * Holds the window's properties, loads the stored ones at construction and announces each change
 * after the new value is in place. The setters come from one macro and share a path: compare,
 * assign, store if it is a preference, emit, then check whether the onboarding answer has flipped.
 * Panel width alone is throttled, by a task sleeping on the view model's clock; flush(), which the
 * destructor also calls, cuts that wait short. The view model must therefore outlive this object.
 */
#include "app/window_state.h"

#include "base/clock.h"
#include "base/text.h"
#include "base/user_defaults.h"
#include "session/core/translator_view_model.h"

namespace aurelin {

namespace {

const QString showAssistantKey = QStringLiteral("show_assistant");
const QString panelWidthKey = QStringLiteral("panel_width");
const QString answerOnTopKey = QStringLiteral("answer_on_top");
const QString transcriptViewKey = QStringLiteral("transcript_view");
const QString finishedOnboardingKey = QStringLiteral("finished_onboarding");

constexpr double panelWidthWriteInterval = 0.25;

template <typename T>
bool sameValue(const T& a, const T& b)
{
    return a == b;
}

// A sheet's source is a snapshot of one recording taken when the sheet opens: another snapshot
// of the same recording is the same sheet.
template <typename Source>
bool sameSource(const std::optional<Source>& a, const std::optional<Source>& b)
{
    // Two empty sources are equal, one empty and one set are not; the ids are read only when both
    // are set.
    return a.has_value() == b.has_value() && (!a || a->id() == b->id());
}
// As non-templates, these overloads win over the general sameValue() in the setters. Setting
// another snapshot with the same id thus keeps the one already held and emits nothing.
bool sameValue(const std::optional<RecordingReplaySource>& a, const std::optional<RecordingReplaySource>& b)
{
    return sameSource(a, b);
}
bool sameValue(const std::optional<HistoryRevalidationSource>& a, const std::optional<HistoryRevalidationSource>& b)
{
    return sameSource(a, b);
}

} // namespace

QString WindowState::toRaw(TranscriptView view)
{
    return view == TranscriptView::lanes ? QStringLiteral("lanes") : QStringLiteral("captions");
}

WindowState::TranscriptView WindowState::transcriptViewFromRaw(const QString& raw)
{
    return raw == QLatin1String("lanes") ? TranscriptView::lanes : TranscriptView::captions;
}

WindowState::WindowState(TranslatorViewModel& viewModel, QObject* parent)
    : QObject(parent)
    , viewModel_(viewModel)
{
    const UserDefaults& defaults = viewModel_.defaults();
    // Assigned directly, not through the setters, so loading neither writes the values back nor
    // emits.
    showAssistant_ = defaults.boolValue(showAssistantKey).value_or(false);
    panelWidth_ = defaults.doubleValue(panelWidthKey).value_or(320.0);
    answerOnTop_ = defaults.boolValue(answerOnTopKey).value_or(false);
    transcriptView_ = transcriptViewFromRaw(defaults.string(transcriptViewKey).value_or(QString()));
    hasFinishedOnboarding_ = defaults.boolValue(finishedOnboardingKey).value_or(false);
    // The baseline for reevaluateOnboarding(); it has to follow the line above, whose value
    // showOnboarding() reads.
    lastShowOnboarding_ = showOnboarding();

    using Field = TranslatorViewModel::Field;
    for (const Field field : {Field::isLoadingStoredKey, Field::settings}) {
        viewModel_.observe(field, this, [this] { reevaluateOnboarding(); });
    }
}

WindowState::~WindowState()
{
    flush();
}

// reevaluateOnboarding() runs after every real change because two of these properties feed
// showOnboarding(); for the others it normally finds nothing new.
#define AURELIN_WINDOW_STATE_SETTER(Type, name, Name, ...)                                                             \
    void WindowState::set##Name(Type value)                                                                           \
    {                                                                                                                  \
        if (sameValue(name##_, value)) {                                                                               \
            return;                                                                                                    \
        }                                                                                                              \
        name##_ = std::move(value);                                                                                    \
        storePreference(Property::name);                                                                               \
        emit changed(Property::name);                                                                                  \
        reevaluateOnboarding();                                                                                        \
    }
AURELIN_WINDOW_STATE(AURELIN_WINDOW_STATE_SETTER)
#undef AURELIN_WINDOW_STATE_SETTER

bool WindowState::showOnboarding() const
{
    if (skippedSetupThisLaunch_) {
        return false;
    }
    if (viewModel_.isLoadingStoredKey()) {
        return false;
    }
    if (!hasFinishedOnboarding_) {
        return true;
    }
    return text::isBlank(viewModel_.settings().apiKey);
}

void WindowState::setShowOnboarding(bool value)
{
    if (value) {
        return;
    }
    // With a blank key the first call alone would leave the sheet showing; the second closes it.
    // That flag is not stored, so a later launch with the key still blank shows the sheet again.
    setHasFinishedOnboarding(true);
    setSkippedSetupThisLaunch(true);
}

void WindowState::reevaluateOnboarding()
{
    const bool now = showOnboarding();
    if (now != lastShowOnboarding_) {
        // Updated before the signal, so a slot that sets another property does not announce the
        // same flip twice.
        lastShowOnboarding_ = now;
        emit changed(Property::showOnboarding);
    }
}

void WindowState::storePreference(Property property)
{
    UserDefaults& defaults = viewModel_.defaults();
    switch (property) {
    case Property::showAssistant:
        defaults.setBool(showAssistantKey, showAssistant_);
        break;
    case Property::answerOnTop:
        defaults.setBool(answerOnTopKey, answerOnTop_);
        break;
    case Property::transcriptView:
        defaults.setString(transcriptViewKey, toRaw(transcriptView_));
        break;
    case Property::hasFinishedOnboarding:
        defaults.setBool(finishedOnboardingKey, hasFinishedOnboarding_);
        break;
    case Property::panelWidth:
        schedulePanelWidthWrite();
        break;
    // The other properties last only as long as this object.
    default:
        break;
    }
}

void WindowState::schedulePanelWidthWrite()
{
    Clock& clock = viewModel_.clock();
    const Date now = clock.now();
    if (panelWidthPending_) {
        return; // the waiting write takes the newest value
    }
    // The first change is written at once. After a write at 0 s, a change at 0.10 s starts a wait
    // of 0.15 s, one at 0.20 s only updates panelWidth_, and the write at 0.25 s stores that
    // newest value.
    if (!lastPanelWidthWrite_ || now.secondsSince(*lastPanelWidthWrite_) >= panelWidthWriteInterval) {
        writePanelWidth();
        return;
    }
    panelWidthPending_ = true;
    const double wait = panelWidthWriteInterval - now.secondsSince(*lastPanelWidthWrite_);
    panelWidthWrite_.start([this, &clock, wait](CancelToken token) -> QCoro::Task<> {
        const bool elapsed = co_await clock.sleep(wait, token);
        // A wait that was cut short writes nothing; flush() does the write itself.
        if (!elapsed) {
            co_return;
        }
        writePanelWidth();
    });
}

void WindowState::writePanelWidth()
{
    panelWidthPending_ = false;
    // Taken on immediate, delayed and flushed writes alike, so the next interval counts from the
    // latest one.
    lastPanelWidthWrite_ = viewModel_.clock().now();
    viewModel_.defaults().setDouble(panelWidthKey, panelWidth_);
}

void WindowState::flush()
{
    // With nothing pending the last width is already stored. Otherwise the wait is cancelled
    // first, so that the task does not write a second time.
    if (panelWidthPending_) {
        panelWidthWrite_.cancel();
        writePanelWidth();
    }
}

} // namespace aurelin
