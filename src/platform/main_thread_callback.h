#pragma once

#include <QCoreApplication>
#include <QMetaObject>

#include <functional>
#include <memory>
#include <tuple>
#include <utility>

namespace aurelin {

// A handler that runs on the main thread with values sent from any thread (the sound server's,
// a capture queue's). Each send queues one call on the main event loop; the handler present when
// that call runs is the one called, and nothing runs once the callback is destroyed.
template <class... Args>
class MainThreadCallback {
public:
    using Handler = std::function<void(Args...)>;

    // What another thread keeps to send with; it never keeps the handler alive.
    class Sender {
    public:
        Sender() = default;

        template <class... Values>
        void operator()(Values&&... values) const
        {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [slot = slot_, arguments = std::make_tuple(std::decay_t<Args>(std::forward<Values>(values))...)] {
                    if (const auto handler = slot.lock(); handler && *handler) {
                        std::apply(*handler, arguments);
                    }
                },
                Qt::QueuedConnection);
        }

    private:
        friend class MainThreadCallback;
        explicit Sender(std::weak_ptr<Handler> slot) : slot_(std::move(slot)) {}
        std::weak_ptr<Handler> slot_;
    };

    MainThreadCallback() = default;
    explicit MainThreadCallback(Handler handler) { *slot_ = std::move(handler); }
    MainThreadCallback(const MainThreadCallback&) = delete;
    MainThreadCallback& operator=(const MainThreadCallback&) = delete;

    // Main thread only.
    void set(Handler handler) { *slot_ = std::move(handler); }
    [[nodiscard]] bool isSet() const { return static_cast<bool>(*slot_); }
    void operator()(Args... values) const
    {
        if (*slot_) {
            (*slot_)(values...);
        }
    }

    [[nodiscard]] Sender sender() const { return Sender(slot_); }

private:
    std::shared_ptr<Handler> slot_ = std::make_shared<Handler>();
};

} // namespace aurelin
