#include "app/application.h"

#include "app/app_delegate.h"
#include "app/content_view.h"
#include "app/library_claim.h"
#include "app/quit_backstop.h"
#include "app/quit_signals.h"
#include "app/start_notes.h"
#include "base/support_paths.h"
#include "platform/ffmpeg_library.h"
#include "platform/media_backend.h"
#include "platform/portal_appearance.h"
#include "platform/sound_thread.h"
#include "session/core/app_lifecycle.h"
#include "session/core/translator_view_model.h"
#include "views/app_icon.h"
#include "views/design/fonts.h"

#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QIcon>
#include <QPointer>
#include <QStyleFactory>

#include <unistd.h>

namespace aurelin {

namespace {

// Calls the probe once, after the window's first paint has been handled.
class FirstPaintWatcher : public QObject {
public:
    FirstPaintWatcher(QWidget& window, const StartupProbe& probe)
        : QObject(&window)
        , probe_(probe)
    {
        window.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && !reported_) {
            reported_ = true;
            watched->removeEventFilter(this);
            // Queued: the paint in progress ends first.
            QMetaObject::invokeMethod(
                this, [this] { if (probe_.firstPaintEnded) probe_.firstPaintEnded(); }, Qt::QueuedConnection);
        }
        return false;
    }

private:
    const StartupProbe& probe_;
    bool reported_ = false;
};

} // namespace

ProductionEnvironment::ProductionEnvironment()
    : defaults_(UserDefaults::defaultPath())
{
}

ViewModelEnvironment ProductionEnvironment::environment()
{
    return ViewModelEnvironment::system(clock_, defaults_, keychain_);
}

int runApplication(int argc, char** argv, const StartupProbe* probe)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Aurelin"));
    QGuiApplication::setDesktopFileName(QStringLiteral("app.aurelin.Aurelin"));
    QGuiApplication::setWindowIcon(applicationIcon());
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setFont(fonts::sized(13));
    QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));

    SingleInstance instance;
    switch (claimLibrary(instance, defaultSupportFolder())) {
    case SingleInstance::Outcome::primary:
        break;
    case SingleInstance::Outcome::handedOver:
        return 0;
    case SingleInstance::Outcome::locked:
    case SingleInstance::Outcome::failed:
        return 1;
    }
    // Never destroyed: a key-store read still running on its worker thread when the event loop
    // ends (a quit right after the start) goes on using the key store and the clock until the
    // process exits.
    auto* production = new ProductionEnvironment;
    // A quit's limit runs from its request, on the steady clock, and the process is gone within
    // a second after it, teardown included: a quit signal arms the backstop from its own thread
    // at once, whatever the window's thread is doing, and the event loop hears of it afterwards;
    // closing the window and Ctrl+Q arm it when they ask. Until the window is there, a signal
    // ends the loop outright.
    const auto armAtRequest = [](double requestedAt) {
        armQuitBackstop(requestedAt + quitLimitSeconds + quitEndMarginSeconds);
    };
    ContentView* quitting = nullptr;
    QuitSignals quitSignals(
        [&quitting](double requestedAt) {
            if (quitting) {
                quitting->requestQuit(requestedAt);
            } else {
                QCoreApplication::exit(0);
            }
        },
        armAtRequest);

    // Ends after the window, whose teardown lets its players go on the sound thread, and before
    // the application object: those players are stopped and destroyed there within a bound, or
    // the process ends at once, the quit having saved.
    struct SoundEnd {
        int status = 0;
        SoundEnd() = default;
        SoundEnd(const SoundEnd&) = delete;
        SoundEnd& operator=(const SoundEnd&) = delete;
        ~SoundEnd()
        {
            if (!soundThread::finish()) {
                ::_exit(status);
            }
        }
    } soundEnd;

    // The desktop portal decides light or dark; without one, the application palette does.
    PortalAppearance appearance;
    ViewModelEnvironment environment = production->environment();
    AppDelegate delegate(environment.clock);
    ContentView window(environment, appearance);
    quitting = &window;
    window.onQuitRequested(armAtRequest);
    if (probe) {
        new FirstPaintWatcher(window, *probe);
    }
    QObject::connect(&instance, &SingleInstance::showRequested, &delegate,
                     [&delegate] { delegate.applicationShouldHandleReopen(); });
    TranslatorViewModel& viewModel = window.viewModel();
    // What main learned before the debug log existed.
    for (const StartNote& note : takeStartNotes()) {
        viewModel.addDebug(note.level, DebugEvent::Category::app, note.title, note.details, note.code);
    }
    // The backstop's line goes to the debug log, known on any thread once opened.
    const auto nameTheLog = [&viewModel] {
        const auto handle = viewModel.sessionLogHandle();
        setQuitBackstopLog(handle ? handle->fileName() : QString());
    };
    nameTheLog();
    viewModel.observe(TranslatorViewModel::Field::sessionLogHandle, &window, nameTheLog);
    // A quit the view model began itself (the update's announcement) arms it as it begins.
    viewModel.observe(TranslatorViewModel::Field::isQuitting, &window, [&viewModel, clock = &environment.clock] {
        if (viewModel.isQuitting()) {
            armQuitBackstop(clock->monotonicNow() + quitLimitSeconds + quitEndMarginSeconds);
        }
    });
    // A closed window, Ctrl+Q, the update's exit and the quit signals all end here, once the
    // window's quit has finished and saved; the view model saves here only for an end that did
    // not come that way, and waits for the disk then: the same limit, from the loop's end, is
    // armed first. A start-up measurement ends the loop itself and goes on after it.
    const std::shared_ptr<AppLifecycle> lifecycle = environment.lifecycle;
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &window, [lifecycle, probe, clock = &environment.clock] {
        if (!probe) {
            armQuitBackstop(clock->monotonicNow() + quitLimitSeconds + quitEndMarginSeconds);
        }
        if (lifecycle) {
            emit lifecycle->willTerminate();
        }
    });

    window.show();
    delegate.applicationDidFinishLaunching();
    ffmpeg::openLibrariesAhead();
    // Before any view can ask for sound: its first start on a machine may scan and write
    // GStreamer's registry, and it asks the sound server for its devices, which may not answer;
    // it runs on the sound thread, and the window's thread waits for neither.
    mediaBackend::startAhead();
    soundEnd.status = app.exec();
    if (window.quitCutShort() || mediaBackend::isStarting() || soundThread::isBusy()) {
        // The last index write is still held up by the disk and the teardown would wait for it.
        // The file keeps the previous index until the write's rename; the next launch recovers
        // the rest. Or the media backend's start still runs (held up by the disk or the sound
        // server), whose lock Qt Multimedia's end would wait for, or the sound thread runs a
        // player's command the sound server holds. The quit has saved by now.
        ::_exit(soundEnd.status);
    }
    return soundEnd.status;
}

} // namespace aurelin
