/*
 * Keeps one client connection to the PulseAudio server on a threaded main loop and turns its C
 * callbacks into results and handlers for the main thread. The constructor starts the loop and
 * posts the connection attempt to it; onState then settles connected() or reports a loss. Each
 * request adds a Query to a list and passes its address as userdata, and the callback on the loop
 * thread settles the promise and removes the Query. The list and flags are guarded by the loop
 * lock, which PulseAudio holds while callbacks run. Requests are refused until the context is
 * ready, so connected() comes first.
 */
#include "platform/pulse_connection.h"

#include "platform/pulse_error.h"
#include "platform/pulse_handles.h"

#include <pulse/error.h>
#include <pulse/introspect.h>

#include <pulse/subscribe.h>

#include <algorithm>
#include <list>
#include <type_traits>
#include <variant>

namespace aurelin {
namespace {

// Copies the string, since the info structures belong to the library and are valid only during the
// callback. A missing string becomes a null QString.
QString text(const char* value)
{
    return value != nullptr ? QString::fromUtf8(value) : QString();
}

// The context holds just its latest error, so this belongs directly after the failing call, with
// the loop lock held.
PlatformError failureOf(pa_context* context)
{
    return soundServerError(pa_context_errno(context));
}

} // namespace

// The static functions are the C callbacks. Their userdata is either this object, for events that
// last as long as the connection, or one Query, for a single answer; each callback must cast to
// exactly the type that was passed.
struct PulseConnection::Impl {
    // A query in flight. The server does not call back for a query whose context failed, so the
    // connection keeps every query until it completes and fails the rest itself.
    struct PendingQuery {
        virtual ~PendingQuery() = default;
        virtual void fail(const PlatformError& error) = 0;
    };

    template <class T>
    struct Query final : PendingQuery {
        explicit Query(Impl* owner) : owner(owner) {}
        void fail(const PlatformError& error) override { promise.fail(error); }

        // The callback is given nothing but the Query, so this is its way back to the list it must
        // be removed from.
        Impl* owner;
        MainThreadPromise<T> promise;
        // List queries gather their elements here until the end arrives. A member cannot be void,
        // so queries without a value hold an empty monostate instead.
        std::conditional_t<std::is_void_v<T>, std::monostate, T> collected{};
    };

    pulse::MainloopPtr loop;
    pulse::ContextPtr context;
    MainThreadPromise<void> connectedPromise;
    MainThreadCallback<QString> failureHandler;
    MainThreadCallback<PulsePlaybackChange> playbackHandler;
    // Touched only with the loop lock held.
    bool closing = false;
    // Separates losing a connection from never having had one.
    bool wasReady = false;
    std::list<std::unique_ptr<PendingQuery>> queries;

    // The list owns the query. The returned pointer stays good while other queries come and go,
    // because each one is a separate heap object, and it ends with finish() or when the list is
    // cleared. Needs the loop lock.
    template <class T>
    Query<T>* addQuery()
    {
        queries.push_back(std::make_unique<Query<T>>(this));
        return static_cast<Query<T>*>(queries.back().get());
    }

    // Destroys the query, so the caller must not touch it afterwards. A pointer that is no longer
    // in the list changes nothing.
    void finish(PendingQuery* query)
    {
        queries.remove_if([query](const auto& pending) { return pending.get() == query; });
    }

    // Starts a query with start(context, userdata); when the server refuses it, it fails at once.
    template <class T, class Start>
    MainThreadResult<T> query(Start start)
    {
        // Construction may have failed before there was a loop to lock, so this case is answered
        // without one.
        if (!loop || !context) {
            MainThreadPromise<T> failed;
            failed.fail(soundServerUnreachable(QStringLiteral("not connected")));
            return failed.result();
        }
        pulse::LoopLock lock(loop.get());
        Query<T>* pending = addQuery<T>();
        // Taken before the start, because a refused query is destroyed a few lines further down.
        // The lock keeps the loop thread from answering before this function is finished.
        MainThreadResult<T> result = pending->promise.result();
        // The operation is only tested for null, which means refused, for instance because the
        // context is not ready. The answer itself comes through the callback.
        if (pulse::OperationPtr operation(start(context.get(), pending)); !operation) {
            pending->fail(failureOf(context.get()));
            finish(pending);
        }
        return result;
    }

    static void onState(pa_context* context, void* userdata)
    {
        auto* self = static_cast<Impl*>(userdata);
        switch (pa_context_get_state(context)) {
        case PA_CONTEXT_READY:
            self->wasReady = true;
            self->connectedPromise.resolve();
            break;
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED: {
            const PlatformError failure = failureOf(context);
            self->connectedPromise.fail(failure);
            // Failing the queries before clearing the list gives their awaiters the server's error
            // rather than a cancellation.
            for (const auto& pending : self->queries) {
                pending->fail(failure);
            }
            self->queries.clear();
            // The handler hears of a loss once, and only after the connection had been ready. A
            // failed first attempt is told through connected() alone.
            if (std::exchange(self->wasReady, false)) {
                self->failureHandler.sender()(failure.errorDescription());
            }
            break;
        }
        // The states on the way to ready need no action.
        default:
            break;
        }
    }

    // Runs once on the loop thread, posted by the constructor. The null server name selects the
    // default server, and the flag keeps the library from starting one when none is running. A
    // failure that shows only later arrives through onState.
    static void connect(pa_mainloop_api*, void* userdata)
    {
        auto* self = static_cast<Impl*>(userdata);
        if (!self->closing && pa_context_connect(self->context.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            self->connectedPromise.fail(failureOf(self->context.get()));
        }
    }

    static void onServerInfo(pa_context*, const pa_server_info* info, void* userdata)
    {
        auto* query = static_cast<Query<PulseServerInfo>*>(userdata);
        // This request has a single answer and no end marker; null information stands for failure.
        if (info != nullptr) {
            query->promise.resolve(PulseServerInfo{text(info->default_source_name), text(info->default_sink_name)});
        } else {
            query->fail(PlatformError(QStringLiteral("声音服务器没有给出它的设置。"), QStringLiteral("no server information")));
        }
        query->owner->finish(query);
    }

    // Completes a list query: each element goes through make, the end resolves it.
    template <class Info, class Item>
    static void collect(pa_context* context, const Info* info, int eol, void* userdata, Item (*make)(const Info&))
    {
        auto* query = static_cast<Query<std::vector<Item>>*>(userdata);
        // PulseAudio calls once per element with eol 0 and then once more with a positive eol, or
        // with a negative one on error. Two sinks make three calls: two add to collected, and the
        // third resolves the promise with both.
        if (eol < 0) {
            query->fail(failureOf(context));
        } else if (eol > 0) {
            query->promise.resolve(std::move(query->collected));
        } else if (info != nullptr) {
            query->collected.push_back(make(*info));
            // More calls will follow with the same userdata, so the query must not be finished
            // yet.
            return;
        }
        query->owner->finish(query);
    }

    static PulseSinkInfo sinkOf(const pa_sink_info& info)
    {
        return PulseSinkInfo{info.index, text(info.name), text(info.monitor_source_name), info.sample_spec.channels,
                             static_cast<int>(info.sample_spec.rate)};
    }

    // The process id is a text property that the client may leave out: "4321" gives 4321, while a
    // missing or non-numeric value gives 0.
    static PulseSinkInputInfo sinkInputOf(const pa_sink_input_info& info)
    {
        return PulseSinkInputInfo{
            info.index,
            info.sink,
            text(info.name),
            text(pa_proplist_gets(info.proplist, PA_PROP_APPLICATION_NAME)),
            text(pa_proplist_gets(info.proplist, PA_PROP_APPLICATION_PROCESS_ID)).toLongLong(),
        };
    }

    static void onSinkInfo(pa_context* context, const pa_sink_info* info, int eol, void* userdata)
    {
        collect(context, info, eol, userdata, &sinkOf);
    }

    static void onSinkInputInfo(pa_context* context, const pa_sink_input_info* info, int eol, void* userdata)
    {
        collect(context, info, eol, userdata, &sinkInputOf);
    }

    // A single playback stream: the first element answers, the end (or an error) finishes.
    static void onOneSinkInputInfo(pa_context* context, const pa_sink_input_info* info, int eol, void* userdata)
    {
        // For a stream that is found, the first call resolves the promise and returns, keeping the
        // query alive for the end marker. That second call reaches the fail below as well, so this
        // relies on the promise keeping its first outcome.
        auto* query = static_cast<Query<PulseSinkInputInfo>*>(userdata);
        if (eol == 0 && info != nullptr) {
            query->promise.resolve(sinkInputOf(*info));
            return;
        }
        query->fail(eol < 0 ? failureOf(context)
                            : PlatformError(QStringLiteral("这个播放流已经不在了。"), QStringLiteral("no such playback stream")));
        query->owner->finish(query);
    }

    static void onSubscribed(pa_context* context, int success, void* userdata)
    {
        auto* query = static_cast<Query<void>*>(userdata);
        // Zero means the server refused the subscription, and the reason is on the context.
        if (success != 0) {
            query->promise.resolve();
        } else {
            query->fail(failureOf(context));
        }
        query->owner->finish(query);
    }

    static void onChange(pa_context*, pa_subscription_event_type_t type, std::uint32_t index, void* userdata)
    {
        // The event packs the kind of object and what happened to it into one number, so each part
        // has to be masked out before it is compared.
        if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SINK_INPUT) {
            return;
        }
        PulsePlaybackChange change;
        switch (type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) {
        case PA_SUBSCRIPTION_EVENT_NEW:
            change.kind = PulsePlaybackChange::Kind::added;
            break;
        case PA_SUBSCRIPTION_EVENT_REMOVE:
            change.kind = PulsePlaybackChange::Kind::removed;
            break;
        // With new and removed handled above, what remains is a change to an existing stream.
        default:
            change.kind = PulsePlaybackChange::Kind::changed;
            break;
        }
        change.sinkInput = index;
        // The userdata is the connection's Impl here, not a Query, because changes keep coming
        // after the subscription query is finished.
        static_cast<Impl*>(userdata)->playbackHandler.sender()(change);
    }

    static void onSourceInfo(pa_context* context, const pa_source_info* info, int eol, void* userdata)
    {
        // Follows the same protocol as collect(): elements with eol 0, then one closing call that
        // settles and removes the query.
        auto* query = static_cast<Query<std::vector<PulseSourceInfo>>*>(userdata);
        if (eol < 0) {
            query->fail(failureOf(context));
        } else if (eol > 0) {
            query->promise.resolve(std::move(query->collected));
        } else if (info != nullptr) {
            query->collected.push_back(PulseSourceInfo{
                text(info->name),
                text(info->driver),
                text(pa_proplist_gets(info->proplist, PA_PROP_DEVICE_MASTER_DEVICE)),
                info->monitor_of_sink != PA_INVALID_INDEX,
                info->sample_spec.channels,
                static_cast<int>(info->sample_spec.rate),
            });
            return;
        }
        query->owner->finish(query);
    }
};

// Does not throw when the sound server cannot be set up: each failing step fails the connected()
// promise and returns. Loop or context may then be null, which the other methods have to allow
// for.
PulseConnection::PulseConnection(const QString& clientName) : impl_(std::make_unique<Impl>())
{
    impl_->loop.reset(pa_threaded_mainloop_new());
    if (!impl_->loop) {
        impl_->connectedPromise.fail(soundServerUnreachable(QStringLiteral("cannot create the sound server's main loop")));
        return;
    }
    pulse::ProplistPtr properties(pa_proplist_new());
    pa_proplist_sets(properties.get(), PA_PROP_APPLICATION_NAME, clientName.toUtf8().constData());
    pa_proplist_sets(properties.get(), PA_PROP_APPLICATION_ID, "app.aurelin.Aurelin");
    impl_->context.reset(pa_context_new_with_proplist(pa_threaded_mainloop_get_api(impl_->loop.get()),
                                                      clientName.toUtf8().constData(), properties.get()));
    if (!impl_->context) {
        impl_->connectedPromise.fail(soundServerUnreachable(QStringLiteral("cannot create a sound server context")));
        return;
    }
    // The loop thread is not running yet, so no lock is needed before it starts.
    pa_context_set_state_callback(impl_->context.get(), &Impl::onState, impl_.get());
    if (pa_threaded_mainloop_start(impl_->loop.get()) < 0) {
        impl_->connectedPromise.fail(soundServerUnreachable(QStringLiteral("cannot start the sound server's main loop")));
        return;
    }
    // Connecting may resolve a host name; that happens on the loop's thread, not the caller's.
    pulse::LoopLock lock(impl_->loop.get());
    // From here on the loop thread is running, so its interface may be used only under the lock.
    // The posted call holds a pointer to Impl, which stays valid because the destructor stops the
    // loop before Impl is released.
    pa_mainloop_api_once(pa_threaded_mainloop_get_api(impl_->loop.get()), &Impl::connect, impl_.get());
}

PulseConnection::~PulseConnection()
{
    // Without both of these the loop thread was never started, so there is nothing to disconnect
    // or stop.
    if (impl_->loop && impl_->context) {
        {
            pulse::LoopLock lock(impl_->loop.get());
            impl_->closing = true;
            // Callbacks are detached before disconnecting, because the disconnect ends the context
            // and would otherwise reach onState, which would report a deliberate close as a loss.
            pa_context_set_state_callback(impl_->context.get(), nullptr, nullptr);
            pa_context_set_subscribe_callback(impl_->context.get(), nullptr, nullptr);
            pa_context_disconnect(impl_->context.get());
            impl_->queries.clear(); // their awaiters resume with "cancelled"
        }
        // Must come after the lock is released: stopping waits for the loop thread to end, and
        // that thread needs the lock to get there. Once it returns, no callback is running.
        pa_threaded_mainloop_stop(impl_->loop.get());
    }
    // The context uses the loop's interface, so it has to be released first.
    impl_->context.reset();
    impl_->loop.reset();
}

MainThreadResult<void> PulseConnection::connected()
{
    return impl_->connectedPromise.result();
}

MainThreadResult<PulseServerInfo> PulseConnection::serverInfo()
{
    // The type given to query() must match the cast in the callback. Both go through a void
    // pointer, so the compiler cannot notice a mismatch.
    return impl_->query<PulseServerInfo>([](pa_context* context, void* query) {
        return pa_context_get_server_info(context, &Impl::onServerInfo, query);
    });
}

MainThreadResult<std::vector<PulseSourceInfo>> PulseConnection::sources()
{
    return impl_->query<std::vector<PulseSourceInfo>>([](pa_context* context, void* query) {
        return pa_context_get_source_info_list(context, &Impl::onSourceInfo, query);
    });
}

MainThreadResult<std::vector<PulseSinkInfo>> PulseConnection::sinks()
{
    // onSinkInfo casts to a query for a vector of what sinkOf returns, so a change to that return
    // type has to be made here too.
    return impl_->query<std::vector<PulseSinkInfo>>([](pa_context* context, void* query) {
        return pa_context_get_sink_info_list(context, &Impl::onSinkInfo, query);
    });
}

MainThreadResult<std::vector<PulseSinkInputInfo>> PulseConnection::sinkInputs()
{
    return impl_->query<std::vector<PulseSinkInputInfo>>([](pa_context* context, void* query) {
        return pa_context_get_sink_input_info_list(context, &Impl::onSinkInputInfo, query);
    });
}

MainThreadResult<PulseSinkInputInfo> PulseConnection::sinkInput(std::uint32_t index)
{
    // The index can be captured by value without further care, since query() calls the lambda
    // before it returns.
    return impl_->query<PulseSinkInputInfo>([index](pa_context* context, void* query) {
        return pa_context_get_sink_input_info(context, index, &Impl::onOneSinkInputInfo, query);
    });
}

MainThreadResult<void> PulseConnection::watchPlayback(MainThreadCallback<PulsePlaybackChange>::Handler handler)
{
    // The handler is in place before the subscription starts, so the first change already finds
    // it.
    impl_->playbackHandler.set(std::move(handler));
    Impl* impl = impl_.get();
    return impl_->query<void>([impl](pa_context* context, void* query) {
        // Set inside the query, and so under the loop lock. Its userdata is Impl, which outlives
        // the subscription's Query.
        pa_context_set_subscribe_callback(context, &Impl::onChange, impl);
        return pa_context_subscribe(context, PA_SUBSCRIPTION_MASK_SINK_INPUT, &Impl::onSubscribed, query);
    });
}

void PulseConnection::setFailureHandler(MainThreadCallback<QString>::Handler handler)
{
    impl_->failureHandler.set(std::move(handler));
}

// Null when the loop could not be created; PulseCaptureStream checks this before it takes the
// lock.
pa_threaded_mainloop* PulseConnection::mainloop() const
{
    return impl_->loop.get();
}

pa_context* PulseConnection::context() const
{
    return impl_->context.get();
}

// Meant to be called with the loop lock held and straight after the failing call, as
// PulseCaptureStream does when no stream could be created.
PlatformError PulseConnection::lastFailure() const
{
    return impl_->context ? failureOf(impl_->context.get()) : soundServerUnreachable(QStringLiteral("no context"));
}

} // namespace aurelin
