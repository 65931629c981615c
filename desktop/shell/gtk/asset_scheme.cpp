// The application's own scheme: every request of the web view for korin://localhost is
// answered from the embedded, Brotli-compressed assets, decompressed per request.
#include <libsoup/soup.h>

#include "core/constants.h"
#include "shell/gtk/shell.h"

namespace ksd {
namespace {

bool on_own_host(std::string_view uri) {
    const std::string_view origin = constants::kOrigin;
    if (uri.substr(0, origin.size()) != origin) return false;
    return uri.size() == origin.size() ||
           std::string_view("/?#").find(uri[origin.size()]) != std::string_view::npos;
}

void fail_request(WebKitURISchemeRequest* request, const std::string& message) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

}  // namespace

// Each step can fail: a foreign host, a name the embedded index cannot resolve, or a Brotli stream
// that will not decode. Any of these ends the request with an error and no response. Decompression
// runs again on every request, and nothing is cached.
void Shell::serve_asset(WebKitURISchemeRequest* request, gpointer self) {
    const auto* shell = static_cast<Shell*>(self);
    const std::string uri = webkit_uri_scheme_request_get_uri(request);
    if (!on_own_host(uri)) return fail_request(request, "recurso no encontrado: " + uri);
    const auto name = requested_name(uri, constants::kOrigin);
    auto entry = resolve_asset(shell->config_.assets, name);
    if (!entry) return fail_request(request, entry.error().full());
    auto bytes = brotli_decode(entry.value()->brotli);
    if (!bytes) return fail_request(request, bytes.error().full());

    const std::string type(content_type_for(name));
    // The decoded vector moves to the heap and the GBytes frees it, so the body outlives this
    // function for as long as the stream still reads from it.
    auto* owned = new std::vector<std::uint8_t>(std::move(bytes).value());
    GBytes* body = g_bytes_new_with_free_func(
        owned->data(), owned->size(),
        [](gpointer data) { delete static_cast<std::vector<std::uint8_t>*>(data); }, owned);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", type.c_str());
    // The cross-origin header names only the application's own origin.
    soup_message_headers_append(headers, "Access-Control-Allow-Origin",
                                std::string(constants::kOrigin).c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response);
    // These unrefs drop only the references this function created.
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(body);
}

}  // namespace ksd
