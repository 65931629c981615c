// A thread with a stack of a chosen size, through POSIX threads.
#include "platform/threads.h"

#include <pthread.h>

#include <cstring>
#include <string>

namespace ksd::platform {

ks::Result<void> run_on_own_stack(std::string_view name, std::size_t stack_bytes,
                                  const std::function<void()>& task) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, stack_bytes);
    pthread_t thread;
    const int rc = pthread_create(
        &thread, &attr,
        [](void* data) -> void* {
            (*static_cast<const std::function<void()>*>(data))();
            return nullptr;
        },
        const_cast<std::function<void()>*>(&task));
    pthread_attr_destroy(&attr);
    if (rc != 0)
        return ks::fail("no se pudo crear el hilo " + std::string(name) + ": " + std::strerror(rc),
                        rc);
    // Thread names are limited to 15 characters.
    pthread_setname_np(thread, std::string(name.substr(0, 15)).c_str());
    pthread_join(thread, nullptr);
    return {};
}

}  // namespace ksd::platform
