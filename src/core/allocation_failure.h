// How a refused block fails: calls into foreign libraries as the memory
// manager sees them, the route of a failure no script error carried, and the
// failure switch for tests.
//
// A refused block must not unwind through code that cannot take an
// exception: the GL driver's C, whose shader compiler takes its blocks from
// the global operator new, above all. Inside a foreign call (the scope below;
// scopes nest, per thread) a failed allocation therefore ends the process
// with the report "Memory allocation failed" and status 1, as when even the
// report finds no memory, and nothing calls back into the library's half-made
// state on the way out.
//
// The failure switch: WF_ALLOC_FAIL_AT=<n> refuses the nth counted
// allocation, "<n>+" it and every later one, taking the route of a block the
// system refuses (the same report and error). Counted are the blocks the
// engine asks for on the process's first thread outside foreign calls, so
// that the count is the same run after run whatever the driver takes or the
// other threads do; "lib:<n>" and "lib:<n>+" count the blocks asked for
// inside foreign calls on that thread instead. With the switch set, a normal
// end prints "WF_ALLOC_FAIL_AT: <count> allocations counted" on stderr. In the
// sanitizer builds, WF_ALLOC_FAIL_TRACE (set to anything) also shows the
// stack that asked for the nth block.
#pragma once

void Memory_EnterForeignCall();
void Memory_LeaveForeignCall();

// Set once by the runner as it starts: a refused block whose report raised
// no script error (before the game's variables exist none can be raised,
// and once the game is ending errors are only noted) unwinds as
// std::bad_alloc, as the throwing operator new's does, which the start and
// the teardown take, instead of giving its caller null to carry on with.
// Off (the manager's own contract: report, then null) until then.
void Memory_SetUnraisedFailuresThrow(bool on);

// Marks a call into a foreign library.
class ForeignCallScope {
public:
    ForeignCallScope() { Memory_EnterForeignCall(); }
    ~ForeignCallScope() { Memory_LeaveForeignCall(); }
    ForeignCallScope(const ForeignCallScope&) = delete;
    ForeignCallScope& operator=(const ForeignCallScope&) = delete;
};
