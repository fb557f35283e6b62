// The debug-message built-ins: a value or a text with placeholders, printed
// on the release console.
#pragma once

#include <cstdint>
#include <string>

struct RValue;
class ScriptObject;

// Prints the value (a string's own text, else the value's text form) on the
// release console with a line end; text that would not fit one console line
// goes out in pieces of 1023 characters, the line end after the last piece.
void Debug_PrintValue(const RValue* value);
void Debug_PrintText(const char* text);

// Fills each "{n}" (n a decimal index below count, written without leading
// zeros) with texts[n]; other braces stay as they are.
std::string Debug_FillPlaceholders(const char* format, const char* const* texts, int32_t count);

void F_ShowDebugMessage(RValue* result, ScriptObject* self, ScriptObject* other, int32_t argc, RValue* args);
void F_ShowDebugMessageExt(RValue* result, ScriptObject* self, ScriptObject* other, int32_t argc, RValue* args);

// The debug subsystem's plug-in (runner/runner_plugins.h): it enters the two
// built-ins above at the "debug.messages" point of the Misc group.
struct RunnerPlugin;
RunnerPlugin Debug_RunnerPlugin();
