// A blocking HTTPS client for the service's periodic jobs (list feed, device API).
//
// One client holds one connection cache, so the jobs of a tick reuse their connection. It never
// uses a proxy (the environment's proxy variables included) and never follows a redirect: every
// address it talks to is the one the caller built. A CA file given in the options replaces the
// system store; that is how tests trust their own throwaway CA. Verification is never turned off.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/result.h"

namespace ks::net {

struct FetchOptions {
    /// Whole exchange: connecting, sending and reading the answer, body included.
    std::chrono::milliseconds total_timeout{60'000};
    /// PEM file of the CA that replaces the system store; empty means the system store.
    std::string ca_file;
    /// Answers with a longer body fail instead of filling memory.
    std::size_t max_body_bytes = 16u << 20;
};

struct FetchRequest {
    std::string method = "GET";
    std::string url;
    /// Sent in this order, names as given.
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> body;
    /// Overrides the options' body cap for this request.
    std::optional<std::size_t> max_body_bytes;
};

struct FetchResponse {
    long status = 0;
    std::string body;
};

/// Texts of the client's own failures, for callers and tests that match them.
inline constexpr const char* kTimeoutText = "tiempo de espera agotado";
inline constexpr const char* kTooLargeText = "respuesta demasiado grande";
inline constexpr const char* kBadRequestText = "solicitud no válida";
inline constexpr const char* kDecodeText = "no se pudo decodificar el cuerpo de la respuesta";

class FetchClient {
  public:
    /// Builds the client; fails only when the HTTP library cannot make a handle.
    static Result<std::unique_ptr<FetchClient>> build(FetchOptions options);
    ~FetchClient();
    FetchClient(const FetchClient&) = delete;
    FetchClient& operator=(const FetchClient&) = delete;

    /// Sends one request and reads the whole answer. Any HTTP status is a success here: the
    /// callers decide what a status means. `limit` shortens the options' total time limit for
    /// this request only. A URL or header holding a control character fails before anything is
    /// sent; error texts never contain the URL or a header value.
    Result<FetchResponse> send(const FetchRequest& request,
                               std::optional<std::chrono::milliseconds> limit = std::nullopt);

    const FetchOptions& options() const { return options_; }

  private:
    struct Impl;
    FetchClient(FetchOptions options, std::unique_ptr<Impl> impl);
    FetchOptions options_;
    std::unique_ptr<Impl> impl_;
};

/// The error a caller returns when an answer's body does not read as the expected record; the
/// reader's own message stays in the chain below the client's text.
Error decode_error(Error reader_error);

/// True when the text holds a byte below 0x20 or 0x7f (CR and LF included).
bool has_control_char(std::string_view text);

}  // namespace ks::net
