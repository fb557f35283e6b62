// Memory running out on a worker thread, which has nothing that catches a
// runtime error: the failure goes to the main thread, which reports it as
// its own failed allocation would.
#pragma once

// Called first by a worker thread whose refused blocks must not raise: from
// then on a block it is refused comes back null, unreported, and the failure
// is handed to the main thread.
void Memory_HandFailuresToMainThread();
// Main thread: the report of the first failure a worker handed over, made as
// that of its own failed allocation (the runtime error that ends the game
// unless a script catches it); nothing when none is waiting.
void Memory_RaiseHandedOverFailure();
