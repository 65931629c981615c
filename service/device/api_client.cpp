#include "device/api_client.h"

namespace ks::device {

std::optional<ApiError> check_api_status(long status) {
    if ((status >= 200 && status <= 299) || status == 304) return std::nullopt;
    if (status == 401) return ApiError{true, Error(kUnauthorizedText)};
    return ApiError::from(Error("la API respondió " + std::to_string(status)));
}

std::string strip_trailing_slashes(std::string url) {
    while (!url.empty() && url.back() == '/')
        url.pop_back();
    return url;
}

Result<DeviceApiClient> DeviceApiClient::make(const std::string& api_url, const std::string& token,
                                              net::FetchOptions options) {
    auto http = net::FetchClient::build(std::move(options));
    if (!http) return std::move(http).error();
    DeviceApiClient client;
    client.base_url_ = strip_trailing_slashes(api_url);
    client.authorization_ = "Device " + token;
    client.http_ = std::shared_ptr<net::FetchClient>(std::move(*http));
    return client;
}

ApiResult<net::FetchResponse> DeviceApiClient::send(
    net::FetchRequest request, std::optional<std::chrono::milliseconds> limit) {
    // A CR or LF in the stored link would let it add headers or a second request; refused here,
    // before any request text exists. The message names neither the token nor the URL.
    if (net::has_control_char(base_url_) || net::has_control_char(authorization_)) {
        return ApiError::from(Error("el enlace del dispositivo contiene caracteres de control")
                                  .context(net::kBadRequestText));
    }
    request.headers.insert(request.headers.begin(), {"authorization", authorization_});
    auto response = http_->send(request, limit);
    if (!response) return ApiError::from(std::move(response).error());
    return std::move(*response);
}

ApiResult<net::FetchResponse> DeviceApiClient::get(const std::string& path_and_query) {
    net::FetchRequest request;
    request.method = "GET";
    request.url = base_url_ + path_and_query;
    return send(std::move(request), std::nullopt);
}

ApiResult<net::FetchResponse> DeviceApiClient::post_json(
    const std::string& path, std::string body, std::optional<std::chrono::milliseconds> limit) {
    net::FetchRequest request;
    request.method = "POST";
    request.url = base_url_ + path;
    request.headers.emplace_back("content-type", "application/json");
    request.body = std::move(body);
    return send(std::move(request), limit);
}

}  // namespace ks::device
