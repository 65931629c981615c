#include "device/api_client.h"

#include "net/request_checks.h"

namespace ks::device {

Result<void> check_api_status(int status) {
    if ((status >= 200 && status <= 299) || status == 304) return {};
    if (status == 401) return fail(kUnauthorizedText, ErrorCause::unauthorized);
    return fail("la API respondió " + std::to_string(status));
}

std::string strip_trailing_slashes(std::string url) {
    while (!url.empty() && url.back() == '/')
        url.pop_back();
    return url;
}

HttpClientOptions device_client_options() {
    HttpClientOptions options;
    options.total_timeout = kDeviceRequestLimit;
    options.use_proxy = false;
    options.max_redirects = 0;
    options.max_response_bytes = 16u << 20;  // a policy with a long allowlist fits easily
    return options;
}

Result<DeviceApiClient> DeviceApiClient::make(const Config& config, HttpClientOptions options) {
    KS_TRY_ASSIGN(auto http, HttpsClient::create(std::move(options)));
    DeviceApiClient client;
    client.link_ = config;
    client.base_url_ = strip_trailing_slashes(config.api_url);
    client.authorization_ = "Device " + config.device_token;
    client.http_ = std::move(http);
    return client;
}

Result<HttpResponse> DeviceApiClient::send(HttpRequest request) const {
    // A control character in the stored link would let it end the request line or the header
    // early and add headers of its own; refused before any request exists. The message names
    // neither the token nor the URL.
    if (net::has_control_char(base_url_) || net::has_control_char(authorization_)) {
        return Error("el enlace del dispositivo contiene caracteres de control")
            .context(net::kBadRequestText);
    }
    request.headers.insert(request.headers.begin(), {"authorization", authorization_});
    return http_->request(std::move(request));
}

Result<HttpResponse> DeviceApiClient::get(const std::string& path_and_query) const {
    HttpRequest request;
    request.method = "GET";
    request.url = base_url_ + path_and_query;
    return send(std::move(request));
}

Result<HttpResponse> DeviceApiClient::post_json(const std::string& path, std::string body) const {
    HttpRequest request;
    request.method = "POST";
    request.url = base_url_ + path;
    request.headers.emplace_back("content-type", "application/json");
    request.body = std::move(body);
    return send(std::move(request));
}

}  // namespace ks::device
