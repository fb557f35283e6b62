// Binding the game's extension functions to call tables and calling them.
//
// Extension_Prepare, right after the EXTN chunk is read, enters every function
// of every native file (not the "wfl" script-language files, and not the
// "QuibWorks" package) in tables indexed by id; each is served by a method of
// the platform extension class that its package names (the shell's bridge,
// ExtensionPlatformServices). Extension_Initialize and Extension_Finalize run
// each file's initialisation and finalisation function: a script named
// "wfl_Script_" + the name when the game has one, else the package's function
// of that name.
//
// The external-function table serves external_define and external_call:
// entries are made only when the host allows the game's own libraries
// ("-allowexternal"); they are then called through one of the declared
// prototypes (0 to 4 real or text arguments, or 5 to 16 reals, returning a
// real or a text), never a guessed one. Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct RValue;
class ScriptObject;

// One call of a platform extension method: the class of the function's
// package, its external name, the id, and the arguments in 17 text and 17
// real slots with the function's 16 argument kinds (1 text).
struct ExtensionMethodCall {
    const char* className;
    const char* methodName;
    int32_t id;
    int32_t argc;
    const char* const* texts;
    const double* reals;
    const int32_t* kinds;
};
struct ExtensionPlatformServices {
    // Stores a real result in *number or a text result in *text (and sets
    // *isText); leaves all three alone when no method serves the call.
    void (*callMethod)(const ExtensionMethodCall& call, double* number, std::string* text, bool* isText);
};
void Extension_SetPlatformServices(const ExtensionPlatformServices& services);

void Extension_Prepare();
bool Extension_Initialize();
bool Extension_Finalize();
int32_t Extension_FindFunctionByName(const char* name);
bool Extension_CallWithBoundArgs(ScriptObject* self, ScriptObject* other, int32_t id, int32_t argc, RValue* args,
                                 RValue* result);
void Extension_CallPlatformFunction(ScriptObject* self, ScriptObject* other, int32_t id, int32_t argc, RValue* args,
                                    RValue* result);
// The call tables and every package go.
void Extension_ReleaseAll();

// The highest bound id and the call kind of an id (-1 unbound, 2 platform, 0 external).
int32_t Extension_MaxId();
int32_t Extension_CallKind(int32_t id);

// The folders the game may write (save area, temporary and caches folders):
// native code is never loaded from them.
std::vector<std::string> Extension_WritableFolders();

// ---- external functions ----

// Whether external_define may load libraries of the bundle directory (the
// host's "-allowexternal"); off by default.
void External_SetLibrariesAllowed(bool allowed);
// The new table index, or -1 (with a console line saying why, when a library
// was refused). textArgs[i] is 1 for a text argument.
int32_t External_Define(const char* library, const char* name, int32_t convention, int32_t argc,
                        const int32_t* textArgs, bool textResult);
void External_Call(ScriptObject* self, ScriptObject* other, int32_t index, int32_t argc, RValue* args,
                   RValue* result);
// Closes a library opened by External_Define; its entries are never called again.
void External_FreeLibrary(const char* library);
// Every entry and library goes.
void External_FreeAll();
