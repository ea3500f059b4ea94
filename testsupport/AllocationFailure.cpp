#include "testsupport/AllocationFailure.h"

#include <windows.h>
#include <objbase.h>

#include <cstdlib>
#include <new>

namespace quorvel::testsupport {
namespace {

// Plain thread-local integers: no constructor, so no allocation of their own.
thread_local int remaining = 0;  // 0: not armed
thread_local bool failed = false;
thread_local bool failedInComAllocator = false;
thread_local bool paused = false;

// Whether this allocation is the one to fail.
bool FailsNow() { return remaining > 0 && !paused && --remaining == 0; }

void* Allocate(std::size_t size) {
    if (FailsNow()) {
        failed = true;
        throw std::bad_alloc();
    }
    if (void* memory = std::malloc(size ? size : 1)) {
        return memory;
    }
    throw std::bad_alloc();
}

// COM's task allocator, which SysAllocString uses, asks a registered spy
// how much to allocate before each allocation; 0 makes it fail. Allocations
// that the BSTR cache serves never reach it.
class FailingMallocSpy final : public IMallocSpy {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (iid == IID_IUnknown || iid == IID_IMallocSpy) {
            *out = static_cast<IMallocSpy*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // Lives as long as the process.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }

    SIZE_T STDMETHODCALLTYPE PreAlloc(SIZE_T size) override {
        if (size != 0 && FailsNow()) {
            failed = true;
            failedInComAllocator = true;
            return 0;
        }
        return size;
    }
    void* STDMETHODCALLTYPE PostAlloc(void* memory) override { return memory; }
    void* STDMETHODCALLTYPE PreFree(void* memory, BOOL) override { return memory; }
    void STDMETHODCALLTYPE PostFree(BOOL) override {}
    SIZE_T STDMETHODCALLTYPE PreRealloc(void* memory, SIZE_T size, void** newMemory, BOOL) override {
        *newMemory = memory;
        return size;
    }
    void* STDMETHODCALLTYPE PostRealloc(void* memory, BOOL) override { return memory; }
    void* STDMETHODCALLTYPE PreGetSize(void* memory, BOOL) override { return memory; }
    SIZE_T STDMETHODCALLTYPE PostGetSize(SIZE_T size, BOOL) override { return size; }
    void* STDMETHODCALLTYPE PreDidAlloc(void* memory, BOOL) override { return memory; }
    int STDMETHODCALLTYPE PostDidAlloc(void*, BOOL, int actual) override { return actual; }
    void STDMETHODCALLTYPE PreHeapMinimize() override {}
    void STDMETHODCALLTYPE PostHeapMinimize() override {}
};

// Registered once, on first use, and never revoked: COM refuses to revoke a
// spy while memory it saw allocated is still held.
void RegisterSpyOnce() {
    static FailingMallocSpy spy;
    static const HRESULT registered = ::CoRegisterMallocSpy(&spy);
    (void)registered;
}

}  // namespace

FailNthAllocation::FailNthAllocation(int n) {
    RegisterSpyOnce();
    remaining = n;
    failed = false;
    failedInComAllocator = false;
}

bool FailNthAllocation::FailedInComAllocator() const { return failedInComAllocator; }

FailNthAllocation::~FailNthAllocation() { remaining = 0; }

bool FailNthAllocation::Failed() const { return failed; }

AllowAllocations::AllowAllocations() : wasPaused_(paused) { paused = true; }

AllowAllocations::~AllowAllocations() { paused = wasPaused_; }

}  // namespace quorvel::testsupport

void* operator new(std::size_t size) { return quorvel::testsupport::Allocate(size); }
void* operator new[](std::size_t size) { return quorvel::testsupport::Allocate(size); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
