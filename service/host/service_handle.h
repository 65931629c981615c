// Closes a service-manager handle when it goes out of scope, so that every way out of a
// command (success or failure) calls CloseServiceHandle on each handle it obtained.
#pragma once

#include "platform/service_manager.h"

namespace ks {

class ServiceHandle {
  public:
    ServiceHandle(platform::ServiceControlManager& scm, platform::ScHandle handle)
        : scm_(&scm), handle_(handle) {}
    ServiceHandle(const ServiceHandle&) = delete;
    ServiceHandle& operator=(const ServiceHandle&) = delete;
    ~ServiceHandle() { close(); }

    platform::ScHandle get() const { return handle_; }

    /// Closes now; a close error is of no use to any caller and is dropped.
    void close() {
        if (handle_.id != 0) (void)scm_->close_service_handle(handle_);
        handle_ = {};
    }

  private:
    platform::ServiceControlManager* scm_;
    platform::ScHandle handle_;
};

}  // namespace ks
