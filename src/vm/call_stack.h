// The script call stack as text and as an array, and the copy of a C string
// that native code keeps: small helpers used all over the engine.
//
// VM_GetCallStack gives one "name:line" line per active script, innermost
// first (the running code of each interpreter context, then the callers its
// script-call frames saved), line -1 for code without a line table, and
// "allocated_outside_vm:-1" when no script runs. debug_get_callstack gives
// the same entries as strings in an array that always ends with the number 0.
#pragma once

#include <cstdint>

struct RValue;
class ScriptObject;

// A copy through the memory manager (freed with MemoryManager::Free); null for null.
char* VM_StrDup(const char* text);
// A new block (freed with MemoryManager::Free), never null.
char* VM_GetCallStack();
// debug_get_callstack([maximum]): registered for one argument, called with none or one.
void F_DebugGetCallstack(RValue* result, ScriptObject* self, ScriptObject* other, int32_t argc, RValue* args);
