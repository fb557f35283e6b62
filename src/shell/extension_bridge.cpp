// Native extension classes (shell/extension_bridge.h).
#include "shell/extension_bridge.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "core/console.h"
#include "extension/extension_binding.h"
#include "platform/native_library.h"
#include "platform/platform_paths.h"
#include "runner/game_header.h"

namespace {
// Owned through unique_ptr, so the destructor runs once for each object; a copy would destroy self
// twice. destroy gets self back before the library closes, since its code may live in that
// library. After a failed load the descriptor is null and only the close runs.
struct ExtensionObject {
    NativeLibrary* library = nullptr;
    const WfExtClass* descriptor = nullptr;
    void* self = nullptr;
    ~ExtensionObject() {
        if (descriptor && descriptor->destroy) descriptor->destroy(self);
        NativeLibrary_Close(library);
    }
};

ExtensionConfigFn s_config = nullptr;
// Absent until a start names at least one class.
std::unique_ptr<std::vector<std::unique_ptr<ExtensionObject>>> s_objects;

void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Text beyond 1023 characters is cut. The finished text goes out as an argument of "%s\n", so a
// percent sign inside a class name is not read as a format again.
void Log(const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    g_ReleaseConsole->Output("%s\n", text);
}

// Each object's callback, walking by index as the list may change under it.
void Forward(void (*WfExtClass::*member)(void*)) {
    if (!s_objects) return;
    for (size_t i = 0; i < s_objects->size(); ++i) {
        const ExtensionObject& o = *(*s_objects)[i];
        // The member pointer picks which callback of the descriptor runs; a class that leaves it
        // null is skipped.
        if (void (*callback)(void*) = o.descriptor->*member) callback(o.self);
    }
}

// Every other letter counts as a number when methods are matched, even one that SetArgument does
// not know.
bool IsTextKind(char kind) { return kind == '*' || kind == '@'; }

// The argument of kind `kind` from slot k.
bool SetArgument(char kind, const char* text, double number, WfExtValue* v) {
    v->kind = kind;
    switch (kind) {
        case 'd': v->as.d = number; break;
        // Only the pointer is handed over, so the text must stay alive until the method returns.
        // Null becomes "".
        case '*': case '@': v->as.text = text ? text : ""; break;
        // Going through int64_t makes a negative number wrap: -1 arrives as 4294967295, where a
        // direct conversion from double would be undefined.
        case 'I': v->as.u32 = static_cast<uint32_t>(static_cast<int64_t>(number)); break;
        case 'i': v->as.i32 = static_cast<int32_t>(number); break;
        case 'f': v->as.f = static_cast<float>(number); break;
        case 'l': v->as.i64 = static_cast<int64_t>(number); break;
        case 'L': v->as.u64 = static_cast<uint64_t>(number); break;
        // The narrow kinds keep the low bits of the 32-bit value: 40000 arrives as -25536 for 's',
        // and 300 as 44 for 'C'.
        case 's': v->as.i16 = static_cast<int16_t>(static_cast<int32_t>(number)); break;
        case 'S': v->as.u16 = static_cast<uint16_t>(static_cast<int32_t>(number)); break;
        case 'c': v->as.i8 = static_cast<int8_t>(static_cast<int32_t>(number)); break;
        case 'C': v->as.u8 = static_cast<uint8_t>(static_cast<int32_t>(number)); break;
        default: return false;
    }
    return true;
}
}  // namespace

void ExtensionBridge_Install(ExtensionConfigFn config) {
    s_config = config;
    // The current record is read, changed in one field and written back, so that the other option
    // services stay as they were.
    OptionServices options = Option_GetServices();
    options.setupExtensions = ExtensionBridge_Setup;
    Option_SetServices(options);
    Extension_SetPlatformServices({ExtensionBridge_Call});
}

void ExtensionBridge_Setup() {
    std::string value;
    if (!s_config || !s_config("QBNumExtensionClasses", &value)) {
        Log("Expecting %d extensions", 0);
    } else {
        // Text that is not a number gives 0 and counts as naming no class; the previous list then
        // stays and goes through the launch loop below.
        const int count = atoi(value.c_str());
        Log("Expecting %d extensions", count);
        if (count >= 1) {
            // The new list is filled on the side. The old objects are destroyed only when it is
            // assigned to s_objects, so new classes are created while the old ones still exist.
            auto objects = std::make_unique<std::vector<std::unique_ptr<ExtensionObject>>>();
            for (int i = 0; i < count; ++i) {
                char key[64];
                snprintf(key, sizeof key, "QBExtensionClass%d", i);
                std::string name;
                // A gap does not end the loop: with a count of 3 and no QBExtensionClass1, classes
                // 0 and 2 load and become objects 0 and 1 in the launch messages.
                if (!s_config(key, &name) || name.empty()) continue;
                auto object = std::make_unique<ExtensionObject>();
                std::string why;
                object->descriptor = ExtensionClass_Load(Platform_Bundle(), name, Extension_WritableFolders(),
                                                         &object->library, &why);
                if (!object->descriptor) {
                    Log("Unable to create extension class %s: %s", name.c_str(), why.c_str());
                    continue;
                }
                Log("Attempting to create extension class %s", name.c_str());
                // Without a create function self stays null, and the callbacks and methods receive
                // that null.
                if (object->descriptor->create) object->self = object->descriptor->create();
                objects->push_back(std::move(object));
            }
            s_objects = std::move(objects);
        }
    }
    if (s_objects) {
        Log("Created %d classes ", static_cast<int>(s_objects->size()));
        // Launching waits until the whole list is in s_objects, so a callback that calls back into
        // the bridge finds every loaded class. Each object gets both calls before the next object
        // gets its first.
        for (size_t i = 0; i < s_objects->size(); ++i) {
            const ExtensionObject& o = *(*s_objects)[i];
            if (o.descriptor->onLaunch) {
                Log("Calling onLaunch for extension %d", static_cast<int>(i));
                o.descriptor->onLaunch(o.self);
            }
            if (o.descriptor->init) {
                Log("Calling Init for extension %d ", static_cast<int>(i));
                o.descriptor->init(o.self);
            }
        }
    }
    Log("End SetupExtensions ");
}

// Each failed lookup logs and returns without touching the outputs, so the caller must set number,
// text and isText to their defaults beforehand.
void ExtensionBridge_Call(const ExtensionMethodCall& call, double* number, std::string* text, bool* isText) {
    if (!s_objects) {
        Log("Attempting to call extension function without any extensions");
        return;
    }
    const ExtensionObject* object = nullptr;
    for (const auto& o : *s_objects)
        if (strcmp(o->descriptor->className, call.className) == 0) {
            object = o.get();
            break;
        }
    if (!object) {
        Log("Unable to find extension class for %s", call.className);
        return;
    }
    // Only this many characters are compared, so "log" also matches a method named "logEvent"; the
    // order in the descriptor decides between them.
    const size_t prefix = strlen(call.methodName);
    const WfExtMethod* method = nullptr;
    for (int32_t m = 0; m < object->descriptor->methodCount && !method; ++m) {
        const WfExtMethod& candidate = object->descriptor->methods[m];
        // A null kind list is treated as empty and so matches only a call without arguments, which
        // is why the loops over argKinds below never read a null.
        const char* kinds = candidate.argKinds ? candidate.argKinds : "";
        if (!candidate.name || !candidate.call || static_cast<int32_t>(strlen(kinds)) != call.argc ||
            strncmp(candidate.name, call.methodName, prefix) != 0)
            continue;
        bool agree = true;
        // Only text against number is checked: of two methods taking 'i' and 'd', the first one
        // listed gets the call.
        for (int32_t k = 0; k < call.argc && agree; ++k) agree = IsTextKind(kinds[k]) == (call.kinds[k] == 1);
        if (agree) method = &candidate;
    }
    if (!method) {
        Log("Unable to find extension method %s on class %s", call.methodName, call.className);
        return;
    }
    // Zeroed, so that a slot whose kind is unknown still holds a defined value.
    WfExtValue args[17] = {};
    for (int32_t k = 0; k < call.argc; ++k)
        if (!SetArgument(method->argKinds[k], call.texts[k], call.reals[k], &args[k]))
            Log("Unknown argument type %c", method->argKinds[k]);
    WfExtValue result{};
    // Tells the extension which field of the result to fill. The switch below goes by the method's
    // declared kind, whatever the extension writes here.
    result.kind = method->resultKind;
    method->call(object->self, args, call.argc, &result);
    switch (method->resultKind) {
        case 'd': *number = result.as.d; break;
        // A null text leaves isText as the caller set it, like the numeric kinds do.
        case '*': case '@':
            // Copied at once: the text belongs to the extension.
            if (result.as.text) {
                *text = result.as.text;
                *isText = true;
            }
            break;
        case 'I': *number = result.as.u32; break;
        case 'i': *number = result.as.i32; break;
        case 'f': *number = result.as.f; break;
        // A double holds whole numbers exactly up to 2^53, so 9007199254740993 comes back as
        // 9007199254740992.
        case 'l': *number = static_cast<double>(result.as.i64); break;
        case 'L': *number = static_cast<double>(result.as.u64); break;
        case 's': *number = result.as.i16; break;
        case 'S': *number = result.as.u16; break;
        case 'c': *number = result.as.i8; break;
        case 'C': *number = result.as.u8; break;
        case 'v': break;
        default: Log("Extension function returning unknown type %c", method->resultKind); break;
    }
}

void ExtensionBridge_Pause() { Forward(&WfExtClass::onPause); }
void ExtensionBridge_Resume() { Forward(&WfExtClass::onResume); }

void ExtensionBridge_Stop() {
    Forward(&WfExtClass::onStop);
    // The list itself becomes null, so a later call only logs and a second stop does nothing.
    s_objects.reset();
}

// Also 0 when classes were named but none of them loaded.
int ExtensionBridge_Count() { return s_objects ? static_cast<int>(s_objects->size()) : 0; }
