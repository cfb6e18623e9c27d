#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace quorvel {

/// Cancels its subscription when destroyed (or on `cancel()`).
class Subscription {
  public:
    Subscription() = default;
    explicit Subscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
    Subscription(Subscription&& other) noexcept : cancel_(std::exchange(other.cancel_, {})) {}
    Subscription& operator=(Subscription&& other) noexcept {
        if (this != &other) {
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
            std::exchange(cancel_, {})();
        }
    }

  private:
    std::function<void()> cancel_;
};

/// Holds a current value and hands it to each new subscriber at once, then every new one.
///
/// Thread contract: any thread may send, subscribe, cancel and read. No lock of the subject is
/// held while a callback runs, so a callback may take other locks (the record lock) and may
/// send, subscribe or cancel itself. Deliveries never overlap: one thread at a time delivers,
/// in the order the values were sent, and each subscriber sees every value sent after it
/// subscribed, exactly once, with its last value equal to `value()` once sending stops.
/// A send (or subscribe) that arrives while another thread is delivering, or from inside a
/// callback, is queued and delivered by that delivering thread, and the call returns at once;
/// an uncontended send delivers on the sender's thread before it returns.
/// Cancelling waits for the subscriber's running callback on another thread to end (never
/// for its own, when called from inside it), so do not cancel while holding a lock that the
/// callback takes.
template <class T>
class CurrentValueSubject {
  public:
    explicit CurrentValueSubject(T initial) : state_(std::make_shared<State>(std::move(initial))) {}

    T value() const {
        std::lock_guard lock(state_->mutex);
        return state_->value;
    }

    void send(T value) {
        std::shared_ptr<State> state = state_;
        std::unique_lock lock(state->mutex);
        state->value = value;
        state->pending.push_back(Delivery{state->nextSequence++, std::move(value), kEveryone});
        deliver(*state, lock);
    }

    [[nodiscard]] Subscription subscribe(std::function<void(const T&)> receive) {
        std::shared_ptr<State> state = state_;
        std::unique_lock lock(state->mutex);
        const std::uint64_t id = state->nextId++;
        const std::uint64_t joinedAt = state->nextSequence++;
        state->receivers.emplace(id, std::make_shared<Receiver>(std::move(receive), joinedAt));
        // The current value goes to the new subscriber alone; values queued before it joined
        // are older than that value and skip it.
        state->pending.push_back(Delivery{joinedAt, state->value, id});
        deliver(*state, lock);
        lock.unlock();
        std::weak_ptr<State> weak = state_;
        return Subscription([weak, id] {
            if (auto alive = weak.lock()) {
                cancel(*alive, id);
            }
        });
    }

  private:
    static constexpr std::uint64_t kEveryone = 0;

    struct Receiver {
        Receiver(std::function<void(const T&)> r, std::uint64_t j)
            : receive(std::move(r)), joinedAt(j) {}
        std::function<void(const T&)> receive;
        std::uint64_t joinedAt;
        bool active = true;
        bool running = false;
    };
    struct Delivery {
        std::uint64_t sequence;
        T value;
        std::uint64_t target;
    };
    struct State {
        explicit State(T initial) : value(std::move(initial)) {}
        mutable std::mutex mutex;
        std::condition_variable callbackEnded;
        T value;
        std::uint64_t nextId = 1;
        std::uint64_t nextSequence = 0;
        std::map<std::uint64_t, std::shared_ptr<Receiver>> receivers;
        std::deque<Delivery> pending;
        bool delivering = false;
        std::thread::id deliverer;
    };

    /// Drains the queue unless another call is delivering already; that one will deliver
    /// what was queued. Called and returns with `lock` held; releases it around callbacks.
    static void deliver(State& state, std::unique_lock<std::mutex>& lock) {
        if (state.delivering) {
            return;
        }
        state.delivering = true;
        state.deliverer = std::this_thread::get_id();
        struct Done {
            State& state;
            std::unique_lock<std::mutex>& lock;
            ~Done() {
                if (!lock.owns_lock()) {
                    lock.lock();
                }
                state.delivering = false;
                state.deliverer = {};
            }
        } done{state, lock};
        while (!state.pending.empty()) {
            Delivery delivery = std::move(state.pending.front());
            state.pending.pop_front();
            std::vector<std::shared_ptr<Receiver>> targets;
            for (const auto& [id, receiver] : state.receivers) {
                if (delivery.target == kEveryone ? receiver->joinedAt < delivery.sequence
                                                 : id == delivery.target) {
                    targets.push_back(receiver);
                }
            }
            for (const auto& receiver : targets) {
                if (!receiver->active) {
                    continue;
                }
                receiver->running = true;
                lock.unlock();
                struct Ended {
                    State& state;
                    Receiver& receiver;
                    std::unique_lock<std::mutex>& lock;
                    ~Ended() {
                        lock.lock();
                        receiver.running = false;
                        state.callbackEnded.notify_all();
                    }
                } ended{state, *receiver, lock};
                receiver->receive(delivery.value);
            }
        }
    }

    static void cancel(State& state, std::uint64_t id) {
        std::shared_ptr<Receiver> receiver;
        std::unique_lock lock(state.mutex);
        auto it = state.receivers.find(id);
        if (it == state.receivers.end()) {
            return;
        }
        receiver = it->second;
        state.receivers.erase(it);
        receiver->active = false;
        if (state.deliverer != std::this_thread::get_id()) {
            state.callbackEnded.wait(lock, [&] { return !receiver->running; });
        }
        lock.unlock();
        // The callback (and what it captured) is released here, outside the lock.
        receiver.reset();
    }

    std::shared_ptr<State> state_;
};

}  // namespace quorvel
