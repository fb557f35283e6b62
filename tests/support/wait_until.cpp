/*
 * Polls a condition until it holds or a steady-clock deadline passes, so changes to the system
 * time do not matter.
 */
#include "support/wait_until.h"

#include <thread>

bool WaitUntil(const std::function<bool()>& condition, std::chrono::seconds bound) {
    const WaitDeadline deadline(bound);
    for (;;) {
        const bool passed = deadline.Passed();  // read before the call: the last call comes after the bound
        if (condition()) return true;
        if (passed) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

int WaitDeadline::LeftMs() const {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_end - std::chrono::steady_clock::now());
    // Part milliseconds are cut off, so this can be 0 shortly before Passed() turns true.
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}
