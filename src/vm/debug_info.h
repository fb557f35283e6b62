// Debug line tables and source lines: from a bytecode offset to the line of
// source it came from, following "#line" directives, for error reports and
// the debugger.
//
// A line table (a code entry's lineTable, a VMBuffer over the debug file's
// words) is a u32 count of the 32-bit words that follow, then pairs {u32
// bytecode offset, u32 source position}, sorted by offset; a source position
// counts UTF-8 code points of the code's source text. The debug file is
// outside input: a count larger than the table is cut to what is there.
#pragma once

#include <cstdint>

class VMBuffer;
struct ErrorScriptState;

// The last pair at or before a bytecode offset; null when the table is
// missing, holds fewer than 8 bytes, or the offset lies before its first pair.
const uint32_t* DebugInfo_FindEntry(const VMBuffer* lineTable, uint32_t offset);
// The text of the source line holding the pair's position (valid until the
// next call), or "<unknown source line>" without a pair.
const char* DebugInfo_GetSourceLine(const uint32_t* pair, const char* source);
// The line number of the pair's position after "#line" directives; -1
// without a pair or beyond the text. When fileName is given and the line
// follows a directive, *fileName receives a copy of its file name (the
// caller frees it with MemoryManager::Free); else null.
int32_t DebugInfo_GetLineNumber(const uint32_t* pair, const char* source, char** fileName);

// Writes "Wrenforge: <text>" to the debug console and shows the text in the
// platform's message view.
void VM_ShowMessage(const char* text);

// The running scripts as the error report describes them: the innermost
// context's code and line, and the call stack over every context and frame.
void VM_DescribeScript(ErrorScriptState* out);
