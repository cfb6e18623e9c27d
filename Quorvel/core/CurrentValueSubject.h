/*
 * Keeps a current value and pushes changes to subscribers, each of whom holds a move-only handle
 * that ends the subscription. `sendMutex` is held through a whole send or subscribe, callbacks
 * included, while `valueMutex` covers only brief access to the value, the ids and the subscriber
 * map. `sendMutex` is taken first, and `valueMutex` is free during callbacks, so a callback may
 * call value() or cancel. The handle refers to the state weakly and may outlive the subject.
 */
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace quorvel {

/// Cancels its subscription when destroyed (or on `cancel()`).
class Subscription {
  public:
    Subscription() = default;
    explicit Subscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
    Subscription(Subscription&& other) noexcept : cancel_(std::exchange(other.cancel_, {})) {}
    Subscription& operator=(Subscription&& other) noexcept {
        if (this != &other) {
            // Ends the subscription held so far before taking over the other one.
            cancel();
            cancel_ = std::exchange(other.cancel_, {});
        }
        return *this;
    }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription() { cancel(); }

    void cancel() {
        if (cancel_) {
            // The member is emptied before the call, so a repeated or nested cancel does nothing.
            std::exchange(cancel_, {})();
        }
    }

  private:
    std::function<void()> cancel_;
};

/// Holds a current value and hands it to each new subscriber at once, then every new one.
/// Callbacks run on the sending thread, outside the value lock; sends are delivered in order.
template <class T>
class CurrentValueSubject {
  public:
    explicit CurrentValueSubject(T initial) : state_(std::make_shared<State>(std::move(initial))) {}

    T value() const {
        std::lock_guard lock(state_->valueMutex);
        return state_->value;
    }

    void send(T value) {
        std::lock_guard sendLock(state_->sendMutex);
        std::map<std::uint64_t, std::shared_ptr<Callback>> receivers;
        {
            std::lock_guard lock(state_->valueMutex);
            state_->value = value;
            // Iterating over a copy lets callbacks subscribe or cancel freely; a subscriber
            // cancelled after this point still receives this value.
            receivers = state_->subscribers;
        }
        for (auto& [id, callback] : receivers) {
            (*callback)(value);
        }
    }

    [[nodiscard]] Subscription subscribe(std::function<void(const T&)> receive) {
        // Held until the first callback returns, so another thread's send cannot deliver a newer
        // value ahead of the current one.
        std::lock_guard sendLock(state_->sendMutex);
        auto callback = std::make_shared<Callback>(std::move(receive));
        // Optional, so that T needs no default constructor.
        std::optional<T> current;
        std::uint64_t id;
        {
            std::lock_guard lock(state_->valueMutex);
            id = state_->nextId++;
            state_->subscribers.emplace(id, callback);
            current = state_->value;
        }
        (*callback)(*current);
        std::weak_ptr<State> weak = state_;
        return Subscription([weak, id] {
            if (auto state = weak.lock()) {
                std::lock_guard lock(state->valueMutex);
                state->subscribers.erase(id);
            }
        });
    }

  private:
    using Callback = std::function<void(const T&)>;
    struct State {
        explicit State(T initial) : value(std::move(initial)) {}
        mutable std::mutex valueMutex;
        // Recursive because callbacks run with it held and may call send or subscribe on the same
        // thread.
        std::recursive_mutex sendMutex;
        T value;
        std::uint64_t nextId = 0;
        std::map<std::uint64_t, std::shared_ptr<Callback>> subscribers;
    };
    std::shared_ptr<State> state_;
};

}  // namespace quorvel
