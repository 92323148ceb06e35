#include "platform/media_backend.h"

#include "base/completion.h"
#include "platform/library_opening.h"
#include "platform/sound_output_probe.h"
#include "platform/sound_thread.h"

#include <QAudioDevice>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMediaDevices>
#include <QMediaFormat>
#include <QTimer>

#include <glib-object.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace aurelin::mediaBackend {

namespace {

// Main thread only. Never destroyed: a start may end after the process's end began.
struct State {
    bool ended = false;
    std::optional<PlatformError> unusable; // once ended: why nothing can play
    std::vector<std::weak_ptr<Completion>> waiting;
};

State& state()
{
    static auto* const made = new State;
    return *made;
}

std::once_flag starting;
std::once_flag openedAhead;
std::atomic<int> startsRunning{0};
// Set once the start knows what it decodes and asks the sound server for its devices.
std::atomic<bool> askingSoundServer{false};

PlatformError noDecoders()
{
    return PlatformError(QStringLiteral("系统缺少播放声音所需的 GStreamer 插件。"),
                         QStringLiteral("the media backend started without any format it can decode (no GStreamer plug-ins)"));
}

PlatformError startTooLong()
{
    const QString detail = QStringLiteral("the media backend's start did not end within %1 s").arg(startWaitLimitSeconds);
    if (askingSoundServer.load()) {
        return soundOutput::silent(detail + QStringLiteral(": Qt Multimedia's list of sound devices waits for the sound server"));
    }
    return PlatformError(QStringLiteral("播放组件启动超时，暂时无法播放。"), detail);
}

void settle(int decodableFormats)
{
    State& current = state();
    current.ended = true;
    if (decodableFormats == 0) {
        current.unusable = noDecoders();
    }
    for (const std::weak_ptr<Completion>& waiter : std::exchange(current.waiting, {})) {
        const std::shared_ptr<Completion> completion = waiter.lock();
        if (!completion || completion->isSettled()) {
            continue;
        }
        if (current.unusable) {
            completion->fail(std::make_exception_ptr(*current.unusable));
        } else {
            completion->succeed();
        }
    }
}

// How many of GStreamer's PulseAudio sinks have joined a pipeline: each gets a name of its own.
std::atomic<unsigned> pulseSinksMade{0};

// Each of GStreamer's PulseAudio sinks is set up as it joins a player's pipeline:
// - Qt Multimedia 6.4 names every output's device from its list of sound devices, and that list
//   keeps the sinks it first read where it never connects again (below). After a restart whose
//   sinks are named otherwise, every player would ask for a sink that is no more, and fail. So the
//   sink is told no device: the stream then goes to the server's default sink as it connects, the
//   output the user chose in the desktop's settings, whatever server answers then.
// - The sinks of a process share one connection to the server per client name, for as long as
//   any of them holds it. A connection that went with its server (a restart), or that a server
//   held through a hang, stays with the players still holding it (a paused one, the replay
//   sheet's cues), and a new player would join it and fail, however well the server answers by
//   now. So each sink connects under a name of its own: a player made anew connects anew.
gboolean setUpPulseSink(GSignalInvocationHint*, guint count, const GValue* values, gpointer)
{
    if (count >= 2 && G_VALUE_HOLDS_OBJECT(&values[1])) {
        auto* element = static_cast<GObject*>(g_value_get_object(&values[1]));
        if (element && std::strcmp(G_OBJECT_TYPE_NAME(element), "GstPulseSink") == 0) {
            g_object_set(element, "device", nullptr, nullptr);
            // Named once, should it join another bin later.
            static const char* const named = "aurelin-own-connection";
            if (g_object_get_data(element, named) == nullptr
                && g_object_class_find_property(G_OBJECT_GET_CLASS(element), "client-name") != nullptr) {
                g_object_set_data(element, named, GINT_TO_POINTER(1));
                gchar* name = nullptr;
                g_object_get(element, "client-name", &name, nullptr);
                gchar* own = g_strdup_printf("%s #%u", name != nullptr ? name : "aurelin", ++pulseSinksMade);
                g_object_set(element, "client-name", own, nullptr);
                g_free(own);
                g_free(name);
            }
        }
    }
    return TRUE; // stays for every later element
}

// Once GStreamer has started (its types are registered).
void setUpPulseSinks()
{
    const GType bin = g_type_from_name("GstBin");
    if (bin == 0) {
        return;
    }
    // Kept for the process's life: the class holds the signal the hook is on.
    g_type_class_ref(bin);
    const guint added = g_signal_lookup("element-added", bin);
    if (added != 0) {
        (void)g_signal_add_emission_hook(added, 0, setUpPulseSink, nullptr, nullptr);
    }
}

} // namespace

void startAhead()
{
    // Counted from the request, before its thread runs: an end that asks meanwhile finds it
    // running.
    std::call_once(starting, [] { ++startsRunning; });
    openAhead(openedAhead, "Velmora.Media", [] {
        int formats = 0;
        {
            const LibraryOpening opening;
            // Asking what the backend decodes makes Qt Multimedia load it and start GStreamer
            // (gst_init, with the registry's scan and write), creating no object that belongs to
            // this thread.
            formats = int(QMediaFormat().supportedFileFormats(QMediaFormat::Decode).size());
            if (formats > 0) {
                askingSoundServer = true;
                // Qt Multimedia makes its list of sound devices at its first use, on the thread
                // that uses it, and connects to the sound server there: a server that accepts
                // and never answers holds it for libpulse's half a minute. Every audio output
                // asks the list for its default device, so it is made here, before any player.
                // And on this thread, which runs no event loop: once the server has gone, the
                // list tries to connect again every 3 s on the thread it was made on, each try
                // as long a wait where the server takes the connection and never answers; on
                // the sound thread that would hold every player behind it, and here no such try
                // ever runs. Nothing plays by the list's names (see above).
                (void)QMediaDevices::audioOutputs();
                setUpPulseSinks();
                // Qt Multimedia's end handlers are registered by now: the sound thread's, which
                // lets the players' jobs end first, comes before them.
                soundThread::finishAtExit();
            }
            --startsRunning; // before the opening ends: an end that waited for it finds it over
        }
        return std::function<void()>([formats] { settle(formats); });
    });
}

bool isStarting()
{
    return startsRunning.load() > 0;
}

QCoro::Task<> ready()
{
    startAhead();
    if (!state().ended) {
        auto waiting = std::make_shared<Completion>();
        state().waiting.push_back(waiting);
        QTimer::singleShot(std::chrono::milliseconds(qint64(startWaitLimitSeconds * 1000)), Qt::PreciseTimer,
                           QCoreApplication::instance(),
                           [held = std::weak_ptr<Completion>(waiting)] {
                               const std::shared_ptr<Completion> completion = held.lock();
                               if (completion && !completion->isSettled()) {
                                   completion->fail(std::make_exception_ptr(startTooLong()));
                               }
                           });
        Completion::Awaiter started{*waiting};
        co_await started;
        co_return;
    }
    if (state().unusable) {
        throw *state().unusable;
    }
}

QCoro::Task<> readyToPlay()
{
    const QDeadlineTimer limit(std::chrono::milliseconds(qint64(startWaitLimitSeconds * 1000)));
    QCoro::Task<> started = ready();
    co_await std::move(started);
    QCoro::Task<> answering = soundOutput::answers(double(std::max<qint64>(limit.remainingTime(), 0)) / 1000.0);
    co_await std::move(answering);
}

} // namespace aurelin::mediaBackend
