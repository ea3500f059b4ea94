// A bound on work that a fault would make hang (a lock that waits for
// itself, WMI that never answers), so that the test program fails with the
// step's name instead of running into the test runner's timeout.
#pragma once

#include <windows.h>

#include <cstdio>
#include <functional>
#include <thread>

namespace quorvel::testsupport {

// Runs work on a thread of its own, which has not entered COM, and waits for
// it. If it has not returned after the given seconds, names it and ends the
// test program: the hung thread still uses the caller's objects, so the test
// cannot go on.
inline void RunWithDeadline(const char* what, DWORD seconds, const std::function<void()>& work) {
    HANDLE done = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread worker([&] {
        work();
        ::SetEvent(done);
    });
    if (::WaitForSingleObject(done, seconds * 1000) != WAIT_OBJECT_0) {
        std::fprintf(stderr, "FAILED: %s did not return within %lu s\n", what, static_cast<unsigned long>(seconds));
        std::fflush(stderr);
        ::TerminateProcess(::GetCurrentProcess(), 3);
    }
    worker.join();
    ::CloseHandle(done);
}

}  // namespace quorvel::testsupport
