// STAND-INS, to be removed; see vm_standins.h.
#include "vm/vm_standins.h"

#include "vm/handler_support.h"

void VM_ThrowReferenceError(const char* message) { throw VMStandInError(std::string("ReferenceError: ") + message); }
