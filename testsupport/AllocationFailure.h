// Makes this test program's operator new fail on purpose, on one thread.
#pragma once

namespace quorvel::testsupport {

// While alive, the n-th allocation on this thread (n counted from 1) fails
// and the others succeed. Counted are operator new, which then throws
// std::bad_alloc, and COM's task allocator, which SysAllocString and
// CoTaskMemAlloc use and which then returns null.
class FailNthAllocation {
public:
    explicit FailNthAllocation(int n);
    ~FailNthAllocation();
    FailNthAllocation(const FailNthAllocation&) = delete;
    FailNthAllocation& operator=(const FailNthAllocation&) = delete;

    bool Failed() const;
    // Whether the allocation that failed was COM's.
    bool FailedInComAllocator() const;
};

// While alive, allocations on this thread are neither counted nor failed:
// for fakes and test bookkeeping inside code under test.
class AllowAllocations {
public:
    AllowAllocations();
    ~AllowAllocations();
    AllowAllocations(const AllowAllocations&) = delete;
    AllowAllocations& operator=(const AllowAllocations&) = delete;

private:
    bool wasPaused_;
};

}  // namespace quorvel::testsupport
