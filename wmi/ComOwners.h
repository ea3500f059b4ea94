// Owners for the platform resources of one call: a COM interface pointer, a
// BSTR, a VARIANT and the COM apartment entry. Each releases what it holds in
// its destructor, so every path out of a function, an exception included,
// gives back what it took. Move-only; the same size as what they own.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <new>
#include <utility>

namespace quorvel {

template <class Interface>
class ComPtr {
public:
    ComPtr() noexcept = default;
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    ComPtr(ComPtr&& other) noexcept : pointer_(std::exchange(other.pointer_, nullptr)) {}
    ComPtr& operator=(ComPtr&& other) noexcept {
        if (this != &other) {
            Reset();
            pointer_ = std::exchange(other.pointer_, nullptr);
        }
        return *this;
    }
    ~ComPtr() { Reset(); }

    Interface* Get() const noexcept { return pointer_; }
    Interface* operator->() const noexcept { return pointer_; }
    explicit operator bool() const noexcept { return pointer_ != nullptr; }

    // For an out-parameter: gives up what was held first, so nothing leaks.
    Interface** Put() noexcept {
        Reset();
        return &pointer_;
    }

    void Reset() noexcept {
        if (Interface* pointer = std::exchange(pointer_, nullptr)) {
            pointer->Release();
        }
    }

private:
    Interface* pointer_ = nullptr;
};

class UniqueBstr {
public:
    UniqueBstr() noexcept = default;
    UniqueBstr(const UniqueBstr&) = delete;
    UniqueBstr& operator=(const UniqueBstr&) = delete;
    UniqueBstr(UniqueBstr&& other) noexcept : bstr_(std::exchange(other.bstr_, nullptr)) {}
    UniqueBstr& operator=(UniqueBstr&& other) noexcept {
        if (this != &other) {
            Reset();
            bstr_ = std::exchange(other.bstr_, nullptr);
        }
        return *this;
    }
    ~UniqueBstr() { Reset(); }

    // A copy of a NUL-terminated wide string. SysAllocString only returns
    // null when memory runs out, which must not pass for an empty string.
    static UniqueBstr Copy(const wchar_t* text) {
        UniqueBstr copy;
        copy.bstr_ = ::SysAllocString(text);
        if (!copy.bstr_) {
            throw std::bad_alloc();
        }
        return copy;
    }

    BSTR Get() const noexcept { return bstr_; }

    void Reset() noexcept {
        if (BSTR bstr = std::exchange(bstr_, nullptr)) {
            ::SysFreeString(bstr);
        }
    }

private:
    BSTR bstr_ = nullptr;
};

class UniqueVariant {
public:
    UniqueVariant() noexcept { ::VariantInit(&variant_); }
    UniqueVariant(const UniqueVariant&) = delete;
    UniqueVariant& operator=(const UniqueVariant&) = delete;
    ~UniqueVariant() { ::VariantClear(&variant_); }

    const VARIANT& Get() const noexcept { return variant_; }

    // For an out-parameter: clears what was held first.
    VARIANT* Put() noexcept {
        ::VariantClear(&variant_);
        return &variant_;
    }

private:
    VARIANT variant_;
};

// Enters COM on this thread and leaves it again only if entering succeeded:
// after RPC_E_CHANGED_MODE the thread's COM belongs to someone else.
class ComApartment {
public:
    explicit ComApartment(DWORD concurrencyModel) noexcept
        : result_(::CoInitializeEx(nullptr, concurrencyModel)) {}
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;
    ~ComApartment() {
        if (Entered()) {
            ::CoUninitialize();
        }
    }

    bool Entered() const noexcept { return SUCCEEDED(result_); }
    HRESULT Result() const noexcept { return result_; }

private:
    HRESULT result_;
};

static_assert(sizeof(ComPtr<IUnknown>) == sizeof(IUnknown*));
static_assert(sizeof(UniqueBstr) == sizeof(BSTR));
static_assert(sizeof(UniqueVariant) == sizeof(VARIANT));

}  // namespace quorvel
