// Waiting for what another thread or process reaches. A test never sleeps and
// then expects: how far other threads get in a stretch of wall time depends on
// how busy the machine is. It waits on the condition itself, up to a bound
// long enough that a heavily loaded machine only makes the test slower; the
// bound passes only when the awaited thing will not happen.
#pragma once

#include <chrono>
#include <functional>

// The one bound on every wait of the tests for another thread or process.
inline constexpr std::chrono::seconds kWaitBound{30};

// Calls `condition` until it returns true (then true) or the bound has passed
// (then false, after a last call). It pauses a millisecond between calls, so
// the condition may do a step of work each time: pump the sockets, run a
// frame, poll a device. A wait made of rounds that each take seconds by
// design (a resend timer) may give a multiple of kWaitBound.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::seconds bound = kWaitBound);

// The end of a wait that started when this was made: for a loop that waits in
// its own way (a blocking read with a time-out, say).
class WaitDeadline {
public:
    explicit WaitDeadline(std::chrono::seconds bound = kWaitBound) : m_end(std::chrono::steady_clock::now() + bound) {}
    bool Passed() const { return std::chrono::steady_clock::now() >= m_end; }
    // What is left of the wait, in milliseconds (0 once it has passed).
    int LeftMs() const;

private:
    std::chrono::steady_clock::time_point m_end;
};
