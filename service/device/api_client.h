// The device's client of the remote API: base URL, the device's authorization text and an
// HTTPS client with the 60-second limit. Built for one tick (or one tamper report) and dropped.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "common/result.h"
#include "net/http_types.h"
#include "net/https_client.h"
#include "records/config.h"

namespace ks::device {

/// Display text of the 401 answer; the jobs tell it apart by its cause,
/// ErrorCause::unauthorized, never by this text.
inline constexpr const char* kUnauthorizedText =
    "el dispositivo fue retirado o su token no es válido";

/// 200-299 and 304 succeed; 401 fails with ErrorCause::unauthorized; anything else fails with
/// "la API respondió N".
Result<void> check_api_status(int status);

/// True when the server refused the device's credentials: the jobs then unlink the PC.
inline bool is_unauthorized(const Error& e) {
    return e.cause() == ErrorCause::unauthorized;
}

/// The device client's request limit.
inline constexpr std::chrono::seconds kDeviceRequestLimit{60};

/// Options of a device client: the 60-second limit, no proxy, and no redirect (the token must
/// never follow a redirect, least of all to plain http).
HttpClientOptions device_client_options();

class DeviceApiClient {
  public:
    /// Builds the client from the link's apiUrl and deviceToken over a new HTTPS client with
    /// `options`. Fails only when the HTTPS client cannot be built.
    static Result<DeviceApiClient> make(const Config& config, HttpClientOptions options);

    /// The link this client was built from.
    const Config& link() const { return link_; }
    /// apiUrl without its trailing run of "/".
    const std::string& base_url() const { return base_url_; }
    /// "Device " followed by the token. Never put into an error or a log.
    const std::string& authorization() const { return authorization_; }

    /// GET base + path with the authorization header; no status check.
    Result<HttpResponse> get(const std::string& path_and_query) const;
    /// POST base + path with a JSON body and the authorization header; no status check.
    Result<HttpResponse> post_json(const std::string& path, std::string body) const;

  private:
    Result<HttpResponse> send(HttpRequest request) const;
    Config link_;
    std::string base_url_;
    std::string authorization_;
    std::shared_ptr<HttpsClient> http_;
};

/// apiUrl with its whole trailing run of "/" removed.
std::string strip_trailing_slashes(std::string url);

}  // namespace ks::device
