// Small COM helpers for the WebView2 host: an owning pointer, IUnknown for its own objects,
// callback objects made from lambdas, and UTF-8 <-> UTF-16 for the strings that cross the
// interface.
#pragma once

// winsock2.h before windows.h: libcurl's headers, which the facilities include, need it first.
#include <winsock2.h>
// clang-format off
#include <windows.h>
#include <objbase.h>
// clang-format on

#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace ksd {

/// Owns one reference to a COM object.
template <class T>
class ComPtr {
  public:
    ComPtr() = default;
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    ComPtr(ComPtr&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
    ComPtr& operator=(ComPtr&& other) noexcept {
        if (this != &other) {
            reset();
            ptr_ = std::exchange(other.ptr_, nullptr);
        }
        return *this;
    }
    ~ComPtr() { reset(); }

    /// Takes a new reference to `ptr` (which the caller keeps).
    static ComPtr share(T* ptr) {
        ComPtr out;
        out.ptr_ = ptr;
        if (ptr) ptr->AddRef();
        return out;
    }

    void reset() {
        if (ptr_) std::exchange(ptr_, nullptr)->Release();
    }
    /// For out-parameters: releases what is held, then receives a new reference.
    T** put() {
        reset();
        return &ptr_;
    }
    T* get() const { return ptr_; }
    T* operator->() const { return ptr_; }
    explicit operator bool() const { return ptr_ != nullptr; }

  private:
    T* ptr_ = nullptr;
};

// The interfaces have no virtual destructor (COM objects are released, never deleted through
// them); ComObject's own destructor is virtual for the classes built on it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
/// IUnknown for an object implementing `Interface`: it answers QueryInterface for IUnknown and
/// `iid`, counts its references atomically and deletes itself with its last one.
template <class Interface>
class ComObject : public Interface {
  public:
    explicit ComObject(const IID& iid) : iid_(iid) {}
    virtual ~ComObject() = default;
    ComObject(const ComObject&) = delete;
    ComObject& operator=(const ComObject&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iid_)) {
            *out = static_cast<Interface*>(this);
            this->AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }

  private:
    IID iid_;
    std::atomic<ULONG> refs_{1};
};

/// A COM callback object implementing `Interface`, whose one method is Invoke(Args...), by
/// calling a function.
template <class Interface, class... Args>
class Callback final : public ComObject<Interface> {
  public:
    Callback(const IID& iid, std::function<HRESULT(Args...)> fn)
        : ComObject<Interface>(iid), fn_(std::move(fn)) {}

    HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return fn_(args...); }

  private:
    std::function<HRESULT(Args...)> fn_;
};
#pragma GCC diagnostic pop

/// A new callback object (one reference, owned by the returned pointer).
template <class Interface, class... Args>
ComPtr<Interface> make_callback(const IID& iid,
                                std::type_identity_t<std::function<HRESULT(Args...)>> fn) {
    ComPtr<Interface> out;
    *out.put() = new Callback<Interface, Args...>(iid, std::move(fn));
    return out;
}

/// UTF-16 from UTF-8 (invalid sequences replaced).
std::wstring widen(std::string_view text);

/// UTF-8 from UTF-16 (unpaired surrogates replaced).
std::string narrow(std::wstring_view text);

/// Takes a string the callee allocated with CoTaskMemAlloc, frees it, answers it as UTF-8.
std::string take_co_string(LPWSTR text);

}  // namespace ksd
