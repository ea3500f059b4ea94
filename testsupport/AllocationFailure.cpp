#include "testsupport/AllocationFailure.h"

#include <cstdlib>
#include <new>

namespace quorvel::testsupport {
namespace {

// Plain thread-local integers: no constructor, so no allocation of their own.
thread_local int remaining = 0;  // 0: not armed
thread_local bool failed = false;
thread_local bool paused = false;

void* Allocate(std::size_t size) {
    if (remaining > 0 && !paused && --remaining == 0) {
        failed = true;
        throw std::bad_alloc();
    }
    if (void* memory = std::malloc(size ? size : 1)) {
        return memory;
    }
    throw std::bad_alloc();
}

}  // namespace

FailNthAllocation::FailNthAllocation(int n) {
    remaining = n;
    failed = false;
}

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
