// The seam between query handling and the outside resolver: one message in, one reply out.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "common/result.h"
#include "dns/message.h"

namespace ks {

class Upstream {
  public:
    virtual ~Upstream() = default;
    /// Sends message unchanged and returns the reply exactly as received. An error only means
    /// "no reply"; callers never show or keep it. Safe to call from many tasks at once.
    virtual boost::asio::awaitable<Result<Bytes>> resolve(Bytes message) = 0;
};

}  // namespace ks
