// What the virtual machine keeps alive outside the object graph, reported to
// the collector as roots: every running execution context (self, other,
// locals, arguments, the value stack of the running code and of every caller
// below it, with-records, try records), the pending exception, the
// unhandled-exception handler and the static structs and constants of
// scripts and code entries. (The collector reports the global object itself.)
#pragma once

// Registers the enumerator with the collector; calling it again changes
// nothing.
void VM_RegisterGCRoots();
// The enumerator itself (registered by VM_RegisterGCRoots).
void VM_ReportGCRoots(void* user);
