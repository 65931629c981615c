// What the facilities need from the shell: a way back to the user-interface thread and a few
// background workers for requests that wait on the network or the disk.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace ksd {

/// A command's answer, called exactly once on the user-interface thread.
using Reply = std::function<void(ks::Result<nlohmann::json>)>;

/// Runs a task on the user-interface thread (the shell implements it over its event loop).
/// Callable from any thread; a task posted once the loop has ended is never run.
class UiDispatcher {
  public:
    virtual ~UiDispatcher() = default;
    virtual void post(std::function<void()> task) = 0;
};

/// A fixed set of background threads working through a queue.
class WorkerPool {
  public:
    explicit WorkerPool(unsigned threads);
    /// Stops the pool (see stop).
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    /// Queues `task` for the next free worker. After stop, the task is dropped unrun.
    void submit(std::function<void()> task);

    /// Drops the tasks still queued (destroyed on the calling thread) and waits until the
    /// running ones have returned; no worker runs afterwards. A task that waits on the network
    /// must have been told to give up first, or this waits as long as it does. Idempotent.
    void stop();

  private:
    void run();
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace ksd
