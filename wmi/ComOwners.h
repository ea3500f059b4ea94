// Owners for the platform resources of one call: COM interface pointers,
// BSTRs, VARIANTs and the COM apartment entry. Each releases what it holds
// in its destructor, so every path out of a function, an exception
// included, gives back what it took.
//
// One rule for handing an owner to an out-parameter: Put() first gives up
// what the owner held, then returns the address to fill, so a reused owner
// never leaks its earlier value. WRL's ComPtr follows the same rule through
// `&pointer` (as in IID_PPV_ARGS(&pointer)) and ReleaseAndGetAddressOf().
#pragma once

#include <windows.h>
#include <oleauto.h>
#include <wrl/client.h>

#include <new>
#include <utility>

namespace quorvel {

// The COM pointer Windows developers know: one reference, released once.
using Microsoft::WRL::ComPtr;

// Owns one value of a handle-like type T and gives it to Close when done.
// Invalid is the value that owns nothing. Movable, not copyable, and the
// same size as T.
template <class T, auto Close, T Invalid = T{}>
class UniqueAny {
public:
    UniqueAny() noexcept = default;
    explicit UniqueAny(T value) noexcept : value_(value) {}
    UniqueAny(const UniqueAny&) = delete;
    UniqueAny& operator=(const UniqueAny&) = delete;
    UniqueAny(UniqueAny&& other) noexcept : value_(other.Release()) {}
    UniqueAny& operator=(UniqueAny&& other) noexcept {
        if (this != &other) {
            Reset(other.Release());
        }
        return *this;
    }
    ~UniqueAny() { Reset(); }

    T Get() const noexcept { return value_; }
    explicit operator bool() const noexcept { return value_ != Invalid; }

    // Closes what was held and takes value instead.
    void Reset(T value = Invalid) noexcept {
        const T old = std::exchange(value_, value);
        if (old != Invalid) {
            Close(old);
        }
    }
    // Gives up ownership without closing.
    T Release() noexcept { return std::exchange(value_, Invalid); }
    // The Put rule above.
    T* Put() noexcept {
        Reset();
        return &value_;
    }

private:
    T value_ = Invalid;
};

using UniqueBstr = UniqueAny<BSTR, &::SysFreeString>;

// A BSTR copy of a NUL-terminated wide string. SysAllocString returns null
// only when memory runs out, which must not pass for an empty string.
inline UniqueBstr CopyToBstr(const wchar_t* text) {
    UniqueBstr copy(::SysAllocString(text));
    if (!copy) {
        throw std::bad_alloc();
    }
    return copy;
}

// Owns a VARIANT: initialised on construction, cleared when done. A move
// hands the value over and leaves the source empty (VT_EMPTY).
class UniqueVariant {
public:
    UniqueVariant() noexcept { ::VariantInit(&variant_); }
    UniqueVariant(const UniqueVariant&) = delete;
    UniqueVariant& operator=(const UniqueVariant&) = delete;
    UniqueVariant(UniqueVariant&& other) noexcept : variant_(other.variant_) { ::VariantInit(&other.variant_); }
    UniqueVariant& operator=(UniqueVariant&& other) noexcept {
        if (this != &other) {
            Reset();
            variant_ = other.variant_;
            ::VariantInit(&other.variant_);
        }
        return *this;
    }
    ~UniqueVariant() { Reset(); }

    const VARIANT& Get() const noexcept { return variant_; }

    // Clears the value; the VARIANT is VT_EMPTY afterwards.
    void Reset() noexcept {
        ::VariantClear(&variant_);
        ::VariantInit(&variant_);
    }
    // The Put rule above.
    VARIANT* Put() noexcept {
        Reset();
        return &variant_;
    }

private:
    VARIANT variant_;
};

// Enters COM on this thread and leaves it again only if entering succeeded:
// after RPC_E_CHANGED_MODE the thread's COM belongs to someone else. Neither
// copied nor moved: an apartment belongs to the thread that entered it and
// must be left there, by the scope that entered it.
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

static_assert(sizeof(UniqueBstr) == sizeof(BSTR));
static_assert(sizeof(UniqueVariant) == sizeof(VARIANT));

}  // namespace quorvel
