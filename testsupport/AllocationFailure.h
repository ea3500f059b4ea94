// Makes this test program's operator new fail on purpose, on one thread.
#pragma once

namespace quorvel::testsupport {

// While alive, the n-th allocation through operator new on this thread
// (n counted from 1) throws std::bad_alloc; the others succeed.
class FailNthAllocation {
public:
    explicit FailNthAllocation(int n);
    ~FailNthAllocation();
    FailNthAllocation(const FailNthAllocation&) = delete;
    FailNthAllocation& operator=(const FailNthAllocation&) = delete;

    bool Failed() const;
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
