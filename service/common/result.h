// Result values with a chain of Spanish error texts.
//
// Untrusted input and environment failures return a Result; the caller decides whether the
// error ends the command or only the current step. Broken invariants are assertions instead.
#pragma once

#include <cassert>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace ks {

/// An error: a chain of texts, outermost first ("listas: no se pudo leer: ...").
class Error {
  public:
    explicit Error(std::string message, int os_code = 0)
        : chain_{std::move(message)}, os_code_(os_code) {}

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

    /// The operating system's error code behind this error, or 0.
    int os_code() const { return os_code_; }

  private:
    std::vector<std::string> chain_;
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

}  // namespace ks
