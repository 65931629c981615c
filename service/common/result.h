// Result values with a chain of Spanish error texts.
//
// Untrusted input and environment failures return a Result; the caller decides whether the
// error ends the command or only the current step, by the error's cause and never by its text.
// Broken invariants are assertions instead.
//
// Propagating a failure unchanged is one line:
//     KS_TRY(save_config(dir, config));            // Result<void> or any Result<T>
//     KS_TRY_ASSIGN(auto text, read_file(path));   // text is the T of a Result<T>
#pragma once

#include <cassert>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace ks {

/// Why an operation failed, for the callers that take another path for some failures. The
/// texts say the rest; a failure no caller tells apart is `other`.
enum class ErrorCause {
    other,
    not_found,      ///< a file, folder, registry value or service that does not exist
    access_denied,  ///< the system refused the rights the caller asked for
    unauthorized,   ///< the remote API refused the device's credentials (HTTP 401)
};

/// An error: a chain of texts, outermost first ("listas: no se pudo leer: ..."), its cause and
/// the operating system's code behind it, when there is one.
class Error {
  public:
    explicit Error(std::string message, int os_code = 0)
        : chain_{std::move(message)}, os_code_(os_code) {}
    Error(std::string message, ErrorCause cause, int os_code = 0)
        : chain_{std::move(message)}, cause_(cause), os_code_(os_code) {}

    /// Wraps this error in an outer text, which becomes the outermost message.
    [[nodiscard]] Error context(std::string outer) && {
        chain_.insert(chain_.begin(), std::move(outer));
        return std::move(*this);
    }

    /// The outermost message only (what lastError shows after its prefix).
    const std::string& message() const { return chain_.front(); }

    /// Every text of the chain joined with ": ".
    std::string full() const {
        std::string out;
        for (const auto& text : chain_) {
            if (!out.empty()) out += ": ";
            out += text;
        }
        return out;
    }

    const std::vector<std::string>& chain() const { return chain_; }

    /// Why it failed; wrapping in outer texts keeps the cause.
    ErrorCause cause() const { return cause_; }

    /// The operating system's error code behind this error, or 0.
    int os_code() const { return os_code_; }

  private:
    std::vector<std::string> chain_;
    ErrorCause cause_ = ErrorCause::other;
    int os_code_ = 0;
};

/// A value or an error.
template <class T>
class [[nodiscard]] Result {
  public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & {
        assert(ok());
        return std::get<0>(v_);
    }
    const T& value() const& {
        assert(ok());
        return std::get<0>(v_);
    }
    T&& value() && {
        assert(ok());
        return std::get<0>(std::move(v_));
    }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const Error& error() const& {
        assert(!ok());
        return std::get<1>(v_);
    }
    Error&& error() && {
        assert(!ok());
        return std::get<1>(std::move(v_));
    }

  private:
    std::variant<T, Error> v_;
};

/// Success without a value, or an error.
template <>
class [[nodiscard]] Result<void> {
  public:
    Result() = default;
    Result(Error error) : error_(std::move(error)), failed_(true) {}

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }

    const Error& error() const& {
        assert(failed_);
        return error_;
    }
    Error&& error() && {
        assert(failed_);
        return std::move(error_);
    }

  private:
    Error error_{""};
    bool failed_ = false;
};

/// Shorthand for a failed result: `return fail("texto");`.
inline Error fail(std::string message, int os_code = 0) {
    return Error(std::move(message), os_code);
}

/// A failed result with a cause: `return fail("texto", ErrorCause::not_found);`.
inline Error fail(std::string message, ErrorCause cause, int os_code = 0) {
    return Error(std::move(message), cause, os_code);
}

}  // namespace ks

#define KS_RESULT_CONCAT_INNER(a, b) a##b
#define KS_RESULT_CONCAT(a, b) KS_RESULT_CONCAT_INNER(a, b)

/// Returns the error of the expression (any Result) from the enclosing function, unchanged.
#define KS_TRY(...)                                               \
    do {                                                          \
        if (auto ks_try_result_ = (__VA_ARGS__); !ks_try_result_) \
            return std::move(ks_try_result_).error();             \
    } while (false)

/// Declares or assigns `lhs` from the value of the expression (a Result<T>), or returns its error
/// from the enclosing function. Takes a whole statement; `lhs` may be `auto name` or `Type name`.
#define KS_TRY_ASSIGN(lhs, ...) \
    KS_TRY_ASSIGN_IMPL(KS_RESULT_CONCAT(ks_try_result_, __LINE__), lhs, __VA_ARGS__)
#define KS_TRY_ASSIGN_IMPL(tmp, lhs, ...)    \
    auto tmp = (__VA_ARGS__);                \
    if (!tmp) return std::move(tmp).error(); \
    lhs = std::move(tmp).value()
