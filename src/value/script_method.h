// ScriptMethod (object kind 3): the only callable kind of object, a script or
// a built-in bound (or not) to a self, with its static struct.
#pragma once

#include <cstdint>

#include "value/builtin_registry.h"
#include "value/script_object.h"

struct CScript;

// A method's construct and has-instance hooks (used by new and instanceof).
using MethodConstructHook = void (*)(ScriptObject* method, RValue* result, int32_t argc, RValue* args);
using MethodHasInstanceHook = int (*)(ScriptObject* method, const RValue* value);

class ScriptMethod : public ScriptObject {
public:
    // Kind 3 with the captured value and bound self unset, the shared
    // "[[Method]]" prototype, registered with the collector.
    ScriptMethod(uint32_t slotCount, uint32_t defaultKind);
    // The captured value and the bound self are not released: they hold
    // collector objects.
    ~ScriptMethod() override = default;

    bool Mark(uint32_t* bitmap, int32_t bitCount) override;
    void Free(bool keep) override;
    void FreeDeferred(bool keep, GCDecrefList* list) override;

    bool IsBound() const { return RValue_Kind(&m_BoundSelf) != RVK_UNSET; }

    CScript* m_pScript = nullptr;           // the script it runs, or null
    BuiltinFn m_pNativeFunction = nullptr;  // a built-in wrapped as a method, or null
    void* m_pCompiledEntry = nullptr;       // native-code entry, or null
    RValue m_Captured;                      // environment captured at creation
    RValue m_BoundSelf;                     // the struct or instance bound to; unset when unbound
    ScriptObject* m_pStaticStruct = nullptr;  // prototype of the structs it constructs
    MethodHasInstanceHook m_HasInstance = nullptr;
    MethodConstructHook m_Construct = nullptr;
    const char* m_pName = nullptr;          // not owned
};
