#pragma once
// A named thread that can be joined with a time limit. The owner joins it; it never outlives its owner.

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "orvane/proc.h"
#include "orvane/status.h"

namespace orvane {

// Runs `body`; what it threw becomes a failure: no exception crosses a thread.
inline Status run_guarded(const std::function<void()>& body)
{
    try {
        body();
    } catch (const std::exception& e) {
        return Status::fail(e.what());
    } catch (...) {
        return Status::fail("알 수 없는 실패");
    }
    return {};
}

// A named background thread that nobody waits for: the process may end while it runs, so its
// body must touch nothing that is destroyed at exit.
inline void start_detached(std::string name, std::function<void()> body)
{
    std::thread([name = std::move(name), body = std::move(body)] {
        set_thread_name(name);
        (void)run_guarded(body);
    }).detach();
}

class Worker {
public:
    Worker() = default;
    // Joins; a thread that destroys its own Worker is detached instead, touching nothing after.
    ~Worker()
    {
        if (on_this_thread())
            thread_.detach();
        else
            join(-1);
    }
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    void start(std::string name, std::function<void()> body)
    {
        state_ = std::make_shared<State>();
        thread_ = std::thread([state = state_, name = std::move(name), body = std::move(body)] {
            set_thread_name(name);
            body();
            std::lock_guard lock(state->mutex);
            state->done = true;
            state->cv.notify_all();
        });
    }

    // Gives the thread up to whatever holds it: it runs on, and nobody waits for it.
    void abandon()
    {
        if (thread_.joinable())
            thread_.detach();
    }

    bool started() const { return thread_.joinable(); }
    bool on_this_thread() const { return thread_.joinable() && thread_.get_id() == std::this_thread::get_id(); }

    // True once the thread has ended and is joined (or never ran); a negative timeout waits for ever.
    bool join(double timeout_seconds)
    {
        if (!thread_.joinable())
            return true;
        if (on_this_thread())
            return false;
        std::unique_lock lock(state_->mutex);
        auto done = [this] { return state_->done; };
        if (timeout_seconds < 0)
            state_->cv.wait(lock, done);
        else if (!state_->cv.wait_for(lock, std::chrono::duration<double>(timeout_seconds), done))
            return false;
        lock.unlock();
        thread_.join();
        return true;
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false;
    };
    std::shared_ptr<State> state_;
    std::thread thread_;
};

}  // namespace orvane
