// External-function and extension query built-ins (extension/extension_builtins.h).
#include "extension/extension_builtins.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/hashes.h"
#include "data/builtin_support.h"
#include "extension/extension_binding.h"
#include "extension/extension_records.h"
#include "runner/command_line.h"
#include "value/arg_readers.h"
#include "value/builtin_registry.h"
#include "value/rvalue.h"
#include "value/runtime_error.h"
#include "value/script_object.h"
#include "value/shared_array.h"
#include "value/shared_string.h"
#include "value/variable_slots.h"

// Serves the script calls that define and call external functions and that ask about the game's
// packages. The external group checks its arguments and hands them to the external-function table;
// a definition returns an index that later calls pass back. The query group finds a package by
// name in the list read from the game file and turns its records into values, with option values
// going through one shared decoder. A failed lookup gives undefined, except in the existence test,
// which gives 0.
void Extension_GetOptionValue(const ExtensionOption* option, RValue* out) {
    *out = RValue_MakeUndefined();
    if (!option) return;
    // Four characters decode to three bytes, and the 4 extra zeroed bytes keep the text
    // terminated: 8 characters get a 10-byte buffer for at most 6 decoded bytes.
    std::vector<char> decoded(option->value.size() * 3 / 4 + 4, 0);
    base64_decode(option->value.c_str(), static_cast<int32_t>(decoded.size()), decoded.data(), true);
    switch (option->kind) {
        case 2: RValue_CreateString(out, decoded.data()); break;
        // The pass through float shows in the result: "0.1" becomes about 0.100000001. Text with
        // no leading number gives 0.
        case 1: *out = RValue_MakeReal(static_cast<double>(strtof(decoded.data(), nullptr))); break;
        case 0: *out = RValue_MakeBool(strcmp(decoded.data(), "True") == 0); break;
        default: break;
    }
}

namespace {
constexpr int32_t kFixedDefineArgs = 5;

// Takes library, name, convention, result kind, a count n, then n argument kinds. The result
// starts at -1, so each early return reports failure.
WF_BUILTIN(F_ExternalDefine) {
    *result = RValue_MakeReal(-1);
    if (argc < kFixedDefineArgs) {
        VM_Error("Wrong number of arguments to external_define()");
        return;
    }
    const char* library = Arg_ReadString(args, 0);
    const char* name = Arg_ReadString(args, 1);
    const int32_t convention = Arg_ReadInt32(args, 2);
    const int32_t resultKind = Arg_ReadInt32(args, 3);
    const int32_t n = Arg_ReadInt32(args, 4);
    // With n = 2 the call must carry exactly 7 arguments.
    if (n < 0 || argc != n + kFixedDefineArgs) {
        VM_Error("Wrong number of arguments to external_define()");
        return;
    }
    // Has to come before the kinds are stored, since it bounds the writes into textArgs.
    if (n >= 17) {
        VM_Error("DLL functions can have at most 16 arguments");
        return;
    }
    int32_t textArgs[kExtensionMaxArgs] = {};
    for (int32_t i = 0; i < n; ++i) textArgs[i] = Arg_ReadInt32(args, kFixedDefineArgs + i) == 1 ? 1 : 0;
    // Tests the raw kind, not textArgs: a kind of 2 is refused here, while with four or fewer
    // arguments it counts as real.
    if (n >= 5) {
        for (int32_t i = 0; i < n; ++i) {
            if (Arg_ReadInt32(args, kFixedDefineArgs + i) != 0) {
                VM_Error("DLL functions with more than 4 arguments cannot have string arguments");
                return;
            }
        }
    }
    const int32_t index = External_Define(library, name, convention, n, textArgs, resultKind == 1);
    *result = RValue_MakeReal(index);
    if (index == -1) VM_Error("Error defining an external function.");
}

WF_BUILTIN(F_ExternalCall) {
    const int32_t index = argc > 0 ? Arg_ReadInt32(args, 0) : -1;
    // A missing or negative index, such as the -1 of a failed definition, gives -1 without an
    // error.
    if (index < 0) {
        *result = RValue_MakeReal(-1);
        return;
    }
    // The index is dropped, so the function's own arguments start at args[1].
    External_Call(self, other, index, argc - 1, args + 1, result);
}

WF_BUILTIN(F_ExternalFree) {
    if (const char* library = Arg_ReadString(args, 0)) External_FreeLibrary(library);
}

// The package a query names, or null after the message when the argument
// count is wrong.
const ExtensionPackage* QueryPackage(int32_t argc, RValue* args, int32_t wanted, const char* builtin) {
    // Callers also get null for an unknown name, but then no error is raised. The message knows
    // two wordings, so wanted must be 1 or 2.
    if (argc != wanted) {
        VM_Error("%s() - requires %s to be passed in", builtin, wanted == 1 ? "one argument" : "two arguments");
        return nullptr;
    }
    return Extension_FindPackageByName(Arg_ReadString(args, 0));
}

WF_BUILTIN(F_ExtensionExists) {
    if (argc != 1) {
        VM_Error("extension_exists() - requires one argument to be passed in");
        return;
    }
    *result = RValue_MakeReal(Extension_FindPackageByName(Arg_ReadString(args, 0)) ? 1 : 0);
}

WF_BUILTIN(F_ExtensionGetVersion) {
    if (const ExtensionPackage* p = QueryPackage(argc, args, 1, "extension_get_version"))
        RValue_SetString(result, p->version.c_str());
    else result->kind = RVK_UNDEFINED;
}

WF_BUILTIN(F_ExtensionGetOptionValue) {
    const ExtensionPackage* p = QueryPackage(argc, args, 2, "extension_get_option_value");
    // Read only once a package is found, because a null package may mean that the argument count
    // was wrong and args[1] is absent.
    const char* option = p ? Arg_ReadString(args, 1) : nullptr;
    // The decoder overwrites its output without releasing it, so the old value goes first.
    RValue_Free(result);
    Extension_GetOptionValue(p && option ? p->FindOption(option) : nullptr, result);
}

WF_BUILTIN(F_ExtensionGetOptions) {
    const ExtensionPackage* p = QueryPackage(argc, args, 1, "extension_get_options");
    RValue_Free(result);
    *result = RValue_MakeUndefined();
    if (!p) return;
    ScriptObject* object = RValue_NewStruct(result);
    for (const auto& o : p->options) {
        // An option of kind 2 puts a string here, so the temporary is released on each pass, after
        // the member is added.
        RValue value;
        Extension_GetOptionValue(o.get(), &value);
        ScriptObject_AddMemberValue(object, o->name.c_str(), &value, 0);
        RValue_Free(&value);
    }
}

// Counts slots, so an option whose record offset was 0 in the chunk is included.
WF_BUILTIN(F_ExtensionGetOptionCount) {
    if (const ExtensionPackage* p = QueryPackage(argc, args, 1, "extension_get_option_count"))
        *result = RValue_MakeReal(static_cast<double>(p->options.size()));
    else result->kind = RVK_UNDEFINED;
}

WF_BUILTIN(F_ExtensionGetOptionNames) {
    const ExtensionPackage* p = QueryPackage(argc, args, 1, "extension_get_option_names");
    RValue_Free(result);
    *result = RValue_MakeUndefined();
    if (!p) return;
    SharedArray* names = Result_SetNewArray(result);
    // The length is set first so that each element exists before its name is written; names keep
    // the package's option order.
    Array_SetLength(names, static_cast<int32_t>(p->options.size()));
    for (size_t i = 0; i < p->options.size(); ++i)
        RValue_CreateString(SharedArray_GetElement(names, static_cast<int32_t>(i)), p->options[i]->name.c_str());
}
}  // namespace

// A point that matches neither name registers nothing. Handlers registered with -1 check argc
// themselves.
void ExtensionBuiltins_RegisterAt(const char* point) {
    if (strcmp(point, "extension.external") == 0) {
        if (g_RunnerSwitches.noExternalCallBuiltins) return;
        Function_Register("external_define", F_ExternalDefine, -1);
        Function_Register("external_call", F_ExternalCall, -1);
        Function_Register("external_free", F_ExternalFree, 1);
    } else if (strcmp(point, "extension.queries") == 0) {
        Function_Register("extension_exists", F_ExtensionExists, 1);
        Function_Register("extension_get_version", F_ExtensionGetVersion, 1);
        Function_Register("extension_get_options", F_ExtensionGetOptions, 1);
        Function_Register("extension_get_option_count", F_ExtensionGetOptionCount, 1);
        Function_Register("extension_get_option_names", F_ExtensionGetOptionNames, 1);
        Function_Register("extension_get_option_value", F_ExtensionGetOptionValue, 2);
    }
}
