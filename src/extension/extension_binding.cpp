// Extension call tables, initialisation and finalisation, and the external-
// function table (extension/extension_binding.h).
#include "extension/extension_binding.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/console.h"
#include "core/file_system.h"
#include "extension/extension_records.h"
#include "platform/native_library.h"
#include "platform/platform_paths.h"
#include "runner/command_line.h"
#include "value/arg_readers.h"
#include "value/instance.h"
#include "value/object_container.h"
#include "value/rvalue.h"
#include "value/runtime_error.h"
#include "value/shared_string.h"
#include "vm/scripts.h"
#include "world/object_table.h"

namespace {
constexpr int32_t kSlots = 17;
constexpr int32_t kCallUnbound = -1, kCallExternal = 0, kCallPlatform = 2;
constexpr const char* kNoBindFolder = "QuibWorks";

// Empty until the shell fills it in. Until then a platform call is not forwarded and returns the
// number 0.
ExtensionPlatformServices s_platform{};

// The three lists are indexed by function id and are all maxId + 1 long. The function pointers
// belong to g_ExtensionPackages, so Extension_Prepare has to run again whenever the packages
// change.
struct CallTables {
    int32_t maxId = 0;
    std::vector<ExtensionFunction*> functionById;
    std::vector<int32_t> callKind;
    std::vector<int32_t> nativeIndex;
    bool built = false;
};
CallTables s_tables;

// Packages in the excluded folder get no entries in the call tables. They are still searched by
// name, and their initialisation and finalisation functions are still looked up.
bool Bindable(const ExtensionPackage* p) { return p && p->folderName != kNoBindFolder; }
// The built flag matters for id 0: maxId starts at 0, so without the flag that id would index
// empty lists before Extension_Prepare has run.
bool InRange(int32_t id) { return s_tables.built && id >= 0 && id <= s_tables.maxId; }
}  // namespace

void Extension_SetPlatformServices(const ExtensionPlatformServices& services) { s_platform = services; }

int32_t Extension_MaxId() { return s_tables.maxId; }
int32_t Extension_CallKind(int32_t id) { return InRange(id) ? s_tables.callKind[static_cast<size_t>(id)] : kCallUnbound; }

// Works in two passes, because the lists can be sized only when the highest id is known. Ids 3 and
// 7 give lists of 8 entries in which the other six stay unbound. If two functions share an id, the
// later one wins.
void Extension_Prepare() {
    s_tables = CallTables{};
    for (const auto& p : g_ExtensionPackages) {
        if (!Bindable(p.get())) continue;
        for (const auto& file : p->files)
            for (const auto& f : file->functions)
                if (f->id > s_tables.maxId) s_tables.maxId = f->id;
    }
    const size_t n = static_cast<size_t>(s_tables.maxId) + 1;
    s_tables.functionById.assign(n, nullptr);
    s_tables.callKind.assign(n, kCallUnbound);
    s_tables.nativeIndex.assign(n, -1);
    s_tables.built = true;
    for (const auto& p : g_ExtensionPackages) {
        if (!Bindable(p.get())) continue;
        for (const auto& file : p->files) {
            // Ids from script files counted towards the size above but stay unbound, so they can't
            // be called through these tables.
            if (file->IsScriptFile()) continue;
            for (const auto& f : file->functions) {
                // Negative ids are never callable.
                if (f->id < 0) continue;
                // Extension_CallPlatformFunction takes the class name from here.
                f->package = p.get();
                const size_t id = static_cast<size_t>(f->id);
                s_tables.functionById[id] = f.get();
                // Native functions are served by the package's class; the
                // file itself is never loaded as a library.
                s_tables.nativeIndex[id] = -1;
                s_tables.callKind[id] = kCallPlatform;
            }
        }
    }
}

namespace {
// An unbound id does nothing and leaves the result as it was.
void CallById(ScriptObject* self, ScriptObject* other, int32_t id, int32_t argc, RValue* args, RValue* result) {
    if (!InRange(id)) return;
    const int32_t kind = s_tables.callKind[static_cast<size_t>(id)];
    if (kind == kCallPlatform) Extension_CallPlatformFunction(self, other, id, argc, args, result);
    else if (kind == kCallExternal) External_Call(self, other, s_tables.nativeIndex[static_cast<size_t>(id)], argc, args, result);
}

// The runtime error of a failed initialisation; at the game's end no script
// can catch it and the teardown must go on, so it is reported there and not
// thrown.
void Fail(bool init, const char* text) {
    if (init) VM_Error("%s", text);
    else Error_RaiseRuntime(text, false, true);
}

// Runs each file's initialisation (true) or finalisation (false) function.
bool RunLifeFunctions(bool init) {
    // One result value serves all the calls and is freed before each reuse. Packages and their
    // files run in stored order, and the first failure ends the run with the later files
    // untouched.
    RValue result = RValue_MakeUndefined();
    for (const auto& p : g_ExtensionPackages) {
        if (!p) continue;
        for (const auto& file : p->files) {
            const std::string& name = init ? file->initName : file->finalName;
            if (name.empty()) continue;
            // The instance that is self and other of the call: the one made at
            // the start lives on with the game; the one at the end goes after.
            auto* inst = new Instance(0, init ? g_InternalObjectIndex : 0, false, 0, 0);
            ObjectContainer_Add(inst);
            auto done = [&]() {
                // The check covers an instance that the called function has already taken out of
                // the container.
                if (!init && ObjectContainer_Contains(inst)) ObjectContainer_Remove(inst);
            };
            RValue_Free(&result);
            result = RValue_MakeUndefined();
            // A script with the prefixed name takes precedence; a native function of the package
            // is looked for only if there is none.
            const int32_t script = Script_FindByName(("wfl_Script_" + name).c_str());
            if (script >= 0) {
                if (!Script_Perform(script, inst, inst, 0, &result, nullptr)) {
                    RValue_Free(&result);
                    // The result and the instance are dealt with before Fail, since at the start
                    // Fail raises an error that may not come back here.
                    done();
                    Fail(init, Error_LastText());
                    return false;
                }
                done();
                continue;
            }
            const ExtensionFunction* f = p->FindFunction(name);
            if (!f) {
                RValue_Free(&result);
                done();
                char text[1024];
                snprintf(text, sizeof text,
                         init ? "Could not locate initialization function %s" : "Could not locate finalization function %s",
                         name.c_str());
                Fail(init, text);
                return false;
            }
            // There is no success value to test: a function whose id is unbound is passed over
            // silently and counts as done.
            CallById(inst, inst, f->id, 0, nullptr, &result);
            done();
        }
    }
    RValue_Free(&result);
    return true;
}
}  // namespace

bool Extension_Initialize() { return RunLifeFunctions(true); }
bool Extension_Finalize() { return RunLifeFunctions(false); }

int32_t Extension_FindFunctionByName(const char* name) {
    if (!name) return -1;
    for (const auto& p : g_ExtensionPackages) {
        if (!p) continue;
        // A match with a negative id is skipped and the search goes on in the next package;
        // otherwise the first package with the name wins.
        if (const ExtensionFunction* f = p->FindFunction(name); f && f->id >= 0) return f->id;
    }
    return -1;
}

// True means that the id is bound and was passed on, not that the function succeeded. On false the
// result is untouched, so the caller can try something else.
bool Extension_CallWithBoundArgs(ScriptObject* self, ScriptObject* other, int32_t id, int32_t argc, RValue* args,
                                 RValue* result) {
    if (!InRange(id)) return false;
    const int32_t kind = s_tables.callKind[static_cast<size_t>(id)];
    if (kind != kCallPlatform && kind != kCallExternal) return false;
    CallById(self, other, id, argc, args, result);
    return true;
}

void Extension_CallPlatformFunction(ScriptObject*, ScriptObject*, int32_t id, int32_t argc, RValue* args,
                                    RValue* result) {
    if (!InRange(id)) {
        g_DebugConsole->Output("Attempting to call extension function with invalid index %d with max %d\n", id,
                               s_tables.maxId);
        return;
    }
    const ExtensionFunction* f = s_tables.functionById[static_cast<size_t>(id)];
    if (!f) return;
    if (argc > kExtensionMaxArgs) {
        g_DebugConsole->Output("Extension function %s takes at most %d arguments: %d given, the rest dropped\n",
                               f->name.c_str(), kExtensionMaxArgs, argc);
        // Keeps the loop below within the two fixed arrays.
        argc = kExtensionMaxArgs;
    }
    // Each argument keeps its position in both arrays and fills one of them. Called with "a" and
    // 5, texts holds "a", null and reals holds 0, 5. Other kinds, such as undefined, arrive as 0
    // and null.
    double reals[kSlots] = {};
    const char* texts[kSlots] = {};
    for (int32_t i = 0; i < argc; ++i) {
        switch (args[i].kind) {
            case RVK_NUMBER: case RVK_INT32: case RVK_INT64: case RVK_BOOL: case RVK_REF:
                reals[i] = Arg_ReadReal(args, i);
                break;
            case RVK_STRING:
                texts[i] = Arg_ReadString(args, i);
                break;
            case RVK_PTR:
                texts[i] = static_cast<const char*>(Arg_ReadPtr(args, i));
                break;
            default:
                break;
        }
    }
    double number = 0;
    std::string text;
    bool isText = false;
    if (s_platform.callMethod) {
        // The call record points into these local arrays and into the arguments' strings, so the
        // service must copy whatever it needs after returning.
        const ExtensionMethodCall call{f->package ? f->package->className.c_str() : "", f->externalName.c_str(), id,
                                       argc, texts, reals, f->argKinds};
        s_platform.callMethod(call, &number, &text, &isText);
    }
    if (isText) {
        RValue_SetString(result, text.c_str());
    } else {
        RValue_Free(result);
        *result = RValue_MakeReal(number);
    }
}

void Extension_ReleaseAll() {
    // The tables are emptied first because they hold bare pointers into the packages freed next.
    s_tables = CallTables{};
    Extension_FreePackages();
    External_FreeAll();
}

// ---- external functions ---------------------------------------------------------------------

namespace {
// Functions of one library share its handle, which is owned by s_libraries and not closed from
// here.
struct ExternalFunction {
    std::string library, name;
    NativeLibrary* handle = nullptr;  // null: never called
    void* address = nullptr;
    int32_t convention = 0;
    int32_t argc = 0;
    int32_t argKinds[kExtensionMaxArgs] = {};
    int32_t resultKind = 0;
};
// The position in this list is the id that scripts hold, so single entries are not removed:
// freeing a library only clears their handles.
std::vector<std::unique_ptr<ExternalFunction>> s_external;
std::map<std::string, NativeLibrary*> s_libraries;  // by the name the script gave
bool s_librariesAllowed = false;

// ---- the declared prototypes ----
template <bool Text>
using Param = std::conditional_t<Text, const char*, double>;

// The choice between the arrays is made at compile time, so the argument has the exact type that
// the prototype in CallSmall declares.
template <bool Text>
Param<Text> Slot(int32_t i, const double* reals, const char* const* texts) {
    if constexpr (Text) return texts[i];
    else return reals[i];
}

// (R)(A0..An-1) where argument i is a text when bit i of Mask is set.
template <typename R, int N, unsigned Mask>
R CallSmall(void* f, const double* r, const char* const* t) {
    if constexpr (N == 0) {
        return reinterpret_cast<R (*)()>(f)();
    } else if constexpr (N == 1) {
        return reinterpret_cast<R (*)(Param<(Mask & 1) != 0>)>(f)(Slot<(Mask & 1) != 0>(0, r, t));
    } else if constexpr (N == 2) {
        return reinterpret_cast<R (*)(Param<(Mask & 1) != 0>, Param<(Mask & 2) != 0>)>(f)(
            Slot<(Mask & 1) != 0>(0, r, t), Slot<(Mask & 2) != 0>(1, r, t));
    } else if constexpr (N == 3) {
        return reinterpret_cast<R (*)(Param<(Mask & 1) != 0>, Param<(Mask & 2) != 0>, Param<(Mask & 4) != 0>)>(f)(
            Slot<(Mask & 1) != 0>(0, r, t), Slot<(Mask & 2) != 0>(1, r, t), Slot<(Mask & 4) != 0>(2, r, t));
    } else {
        return reinterpret_cast<R (*)(Param<(Mask & 1) != 0>, Param<(Mask & 2) != 0>, Param<(Mask & 4) != 0>,
                                      Param<(Mask & 8) != 0>)>(f)(
            Slot<(Mask & 1) != 0>(0, r, t), Slot<(Mask & 2) != 0>(1, r, t), Slot<(Mask & 4) != 0>(2, r, t),
            Slot<(Mask & 8) != 0>(3, r, t));
    }
}

template <typename R>
using SmallFn = R (*)(void*, const double*, const char* const*);

// The 31 prototypes of one result type, by argument count and text mask.
template <typename R, int N, unsigned... M>
constexpr std::array<SmallFn<R>, sizeof...(M)> SmallRow(std::integer_sequence<unsigned, M...>) {
    return {&CallSmall<R, N, M>...};
}
// A separate prototype is needed for each mix of types because common calling conventions pass
// doubles and pointers in different registers; a wrong type would make the function read the wrong
// place.
template <typename R>
SmallFn<R> SmallPrototype(int32_t n, unsigned mask) {
    static constexpr auto r0 = SmallRow<R, 0>(std::make_integer_sequence<unsigned, 1>());
    static constexpr auto r1 = SmallRow<R, 1>(std::make_integer_sequence<unsigned, 2>());
    static constexpr auto r2 = SmallRow<R, 2>(std::make_integer_sequence<unsigned, 4>());
    static constexpr auto r3 = SmallRow<R, 3>(std::make_integer_sequence<unsigned, 8>());
    static constexpr auto r4 = SmallRow<R, 4>(std::make_integer_sequence<unsigned, 16>());
    switch (n) {
        case 0: return r0[0];
        // Masking keeps the index inside the row even if bits beyond the argument count are set.
        case 1: return r1[mask & 1];
        case 2: return r2[mask & 3];
        case 3: return r3[mask & 7];
        case 4: return r4[mask & 15];
        default: return nullptr;
    }
}

template <typename R, size_t... I>
R CallWideN(void* f, const double* r, std::index_sequence<I...>) {
    return reinterpret_cast<R (*)(std::conditional_t<true, double, std::integral_constant<size_t, I>>...)>(f)(r[I]...);
}
template <typename R, size_t N>
R CallWide(void* f, const double* r) {
    return CallWideN<R>(f, r, std::make_index_sequence<N>());
}
template <typename R>
using WideFn = R (*)(void*, const double*);
template <typename R, size_t... N>
constexpr std::array<WideFn<R>, sizeof...(N)> WideRow(std::index_sequence<N...>) {
    // Entry 0 takes 5 arguments and entry 11 takes 16, which is why WidePrototype subtracts 5.
    return {&CallWide<R, N + 5>...};
}
template <typename R>
WideFn<R> WidePrototype(int32_t n) {
    static constexpr auto row = WideRow<R>(std::make_index_sequence<12>());
    return n >= 5 && n <= 16 ? row[static_cast<size_t>(n - 5)] : nullptr;
}

void StoreResult(const ExternalFunction& e, double number, const char* text, RValue* result) {
    if (e.resultKind == 1) {
        RValue_SetString(result, text);
    } else {
        RValue_Free(result);
        *result = RValue_MakeReal(number);
    }
}

// Both dispatchers: nothing is called with "-ext".
void Dispatch(const ExternalFunction& e, int32_t argc, const double* reals, const char* const* texts, RValue* result) {
    // The result keeps the 0 that External_Call stored beforehand.
    if (g_RunnerSwitches.noExtensionCalls) return;
    const bool textResult = e.resultKind == 1;
    if (argc < 5) {
        // The declared kinds build the mask, not the values passed. Text, number, text gives 1 + 4
        // = 5 and selects the prototype (const char*, double, const char*).
        unsigned mask = 0;
        for (int32_t i = 0; i < argc; ++i)
            if (e.argKinds[i] == 1) mask |= 1u << i;
        if (textResult) {
            SmallFn<const char*> call = SmallPrototype<const char*>(argc, mask);
            StoreResult(e, 0, call ? call(e.address, reals, texts) : nullptr, result);
        } else {
            SmallFn<double> call = SmallPrototype<double>(argc, mask);
            StoreResult(e, call ? call(e.address, reals, texts) : 0, nullptr, result);
        }
        return;
    }
    // From five arguments on there are only numbers, which External_Define has ensured, so no mask
    // is needed.
    if (textResult) {
        WideFn<const char*> call = WidePrototype<const char*>(argc);
        StoreResult(e, 0, call ? call(e.address, reals) : nullptr, result);
    } else {
        WideFn<double> call = WidePrototype<double>(argc);
        StoreResult(e, call ? call(e.address, reals) : 0, nullptr, result);
    }
}
}  // namespace

// The save area is always listed; the temporary and cache folders are added only when they can be
// obtained. External_Define passes the list on when it opens a library.
std::vector<std::string> Extension_WritableFolders() {
    std::vector<std::string> folders{Platform_SaveArea()};
    if (const char* temp = File_TempDirectory()) folders.push_back(temp);
    if (const char* caches = File_PrepareCacheDirectory()) folders.push_back(caches);
    return folders;
}

// Off by default: until it is switched on, External_Define returns -1. Functions defined earlier
// stay callable after it is switched off.
void External_SetLibrariesAllowed(bool allowed) { s_librariesAllowed = allowed; }

int32_t External_Define(const char* library, const char* name, int32_t convention, int32_t argc,
                        const int32_t* textArgs, bool textResult) {
    if (!s_librariesAllowed || !library || !name || !*name) return -1;
    // Only the declared prototypes can be called: the two native conventions,
    // up to 16 arguments, texts only among the first four.
    if (convention < 0 || convention > 1 || argc < 0 || argc > kExtensionMaxArgs) return -1;
    // The wide prototypes take doubles only, so a text among five or more arguments is refused
    // wherever it stands.
    for (int32_t i = 0; i < argc; ++i)
        if (argc >= 5 && textArgs && textArgs[i] == 1) return -1;
    // Looking the name up creates an empty entry, and the reference lets the opened handle be
    // stored straight into it. A later definition with the same name reuses the handle.
    NativeLibrary*& handle = s_libraries[library];
    if (!handle) {
        std::string why;
        handle = NativeLibrary_Open(Platform_Bundle(), library, Extension_WritableFolders(), &why);
        if (!handle) {
            // Removes the empty entry, so that a null handle is never left to be closed and a
            // later attempt starts afresh. The reference is dead from here on.
            s_libraries.erase(library);
            g_DebugConsole->Output("external_define: refused to load \"%s\": %s\n", library, why.c_str());
            return -1;
        }
    }
    void* address = NativeLibrary_Symbol(handle, name);
    if (!address) {
        g_DebugConsole->Output("external_define: \"%s\" has no function \"%s\"\n", library, name);
        // The library stays open for other definitions until it is freed by name or with all the
        // rest.
        return -1;
    }
    auto e = std::make_unique<ExternalFunction>();
    e->library = library;
    e->name = name;
    e->handle = handle;
    e->address = address;
    e->convention = convention;
    e->argc = argc;
    for (int32_t i = 0; i < argc; ++i) e->argKinds[i] = textArgs && textArgs[i] == 1 ? 1 : 0;
    e->resultKind = textResult ? 1 : 0;
    s_external.push_back(std::move(e));
    // Defining the same function twice gives two ids.
    return static_cast<int32_t>(s_external.size() - 1);
}

void External_Call(ScriptObject*, ScriptObject*, int32_t index, int32_t argc, RValue* args, RValue* result) {
    // Set first, so that each early return below leaves a plain 0.
    RValue_Free(result);
    *result = RValue_MakeReal(0);
    // The cast turns a negative index into a huge one, so a single comparison covers both ends: -1
    // becomes 4294967295.
    if (static_cast<uint32_t>(index) >= s_external.size()) return;
    const ExternalFunction* e = s_external[static_cast<size_t>(index)].get();
    // The count must match exactly, because it selects the prototype through which the address is
    // called.
    if (!e || !e->handle || e->convention > 1 || argc != e->argc) return;
    double reals[kSlots] = {};
    const char* texts[kSlots] = {};
    for (int32_t j = 0; j < argc; ++j) {
        const uint32_t kind = RValue_Kind(&args[j]);
        if (kind == RVK_NUMBER || kind == RVK_INT32 || kind == RVK_INT64 || kind == RVK_BOOL || kind == RVK_REF)
            reals[j] = Arg_ReadReal(args, j);
        // The text is borrowed from the argument and is not copied here. The declared kind decides
        // which array is read, so a number given for a text parameter arrives as null and a string
        // given for a number as 0.
        if (args[j].kind == RVK_PTR) texts[j] = static_cast<const char*>(args[j].ptr);
        else if (kind == RVK_STRING) texts[j] = SharedString_Text(args[j].str);
    }
    Dispatch(*e, argc, reals, texts, result);
}

// The name must be spelt as it was in External_Define, since it is the key. Handles are cleared
// before closing, so the old ids remain valid numbers whose calls return 0; defining the function
// again gives a new id.
void External_FreeLibrary(const char* library) {
    if (!library) return;
    auto it = s_libraries.find(library);
    if (it == s_libraries.end()) return;
    for (auto& e : s_external)
        if (e && e->handle == it->second) e->handle = nullptr;
    NativeLibrary_Close(it->second);
    s_libraries.erase(it);
}

void External_FreeAll() {
    // The functions go before the libraries their addresses point into. With the list empty, ids
    // start again from 0.
    s_external.clear();
    for (auto& [name, handle] : s_libraries) NativeLibrary_Close(handle);
    s_libraries.clear();
}
