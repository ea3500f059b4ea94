// The call turn: calls of the library run one at a time in the process.
#pragma once

#include <windows.h>

namespace quorvel {

// The turn of one call, waited for at most the given milliseconds. Not had
// when the wait ran out, or when this thread has the turn already: a
// re-entered call must not wait for itself. Calls waiting for the turn are
// served in the order they asked for it, whatever their apartment, so a
// call waits for the calls ahead of it and no longer. While it waits, a
// thread in a single-threaded apartment, or one outside COM with a message
// queue, goes on dispatching COM calls and sent messages.
class CallTurn {
public:
    explicit CallTurn(DWORD waitMilliseconds) noexcept;
    CallTurn(const CallTurn&) = delete;
    CallTurn& operator=(const CallTurn&) = delete;
    ~CallTurn();
    bool Had() const noexcept { return had_; }
    // Not had because this thread is inside a call already; otherwise the
    // wait ran out.
    bool Reentered() const noexcept { return reentered_; }

private:
    void Take(DWORD self) noexcept;

    bool had_ = false;
    bool reentered_ = false;
};

}  // namespace quorvel
