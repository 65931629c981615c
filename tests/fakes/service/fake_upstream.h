// An in-process upstream resolver: answers at once from a script and logs every message.
#pragma once

#include <functional>
#include <mutex>
#include <vector>

#include "upstream/upstream.h"

namespace ks::test {

// Each resolve call records the message and then answers from the current script. Tests read the
// record with messages() and reset it with clear().
class FakeUpstream final : public Upstream {
  public:
    using Script = std::function<Result<Bytes>(const Bytes& message)>;

    explicit FakeUpstream(Script script = {}) : script_(std::move(script)) {}

    // The script is copied under the lock and run after the lock is released, so a script may call
    // set_script or messages() without deadlocking on the non-recursive mutex. With no script set,
    // the call returns a failure.
    boost::asio::awaitable<Result<Bytes>> resolve(Bytes message) override {
        Script script;
        {
            std::lock_guard lock(mutex_);
            log_.push_back(message);
            script = script_;
        }
        if (!script) co_return fail("sin respuesta");
        co_return script(message);
    }

    void set_script(Script script) {
        std::lock_guard lock(mutex_);
        script_ = std::move(script);
    }
    std::vector<Bytes> messages() const {
        std::lock_guard lock(mutex_);
        return log_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        log_.clear();
    }

  private:
    // This is mutable so the const messages() can lock it.
    mutable std::mutex mutex_;
    Script script_;
    std::vector<Bytes> log_;
};

}  // namespace ks::test
