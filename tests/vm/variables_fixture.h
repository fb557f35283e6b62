// Running assembled code that reads and writes variables: the built-in
// variable world (registry, stand-in room, instances), a global struct, the
// interpreter, and helpers that spell variable references in assembly.
#pragma once

#include <cstdio>
#include <string>

#include "builtin_variables_fixture.h"
#include "support/assembler.h"
#include "value/language_builtins.h"
#include "value/object_container.h"
#include "value/runtime_error.h"
#include "value/script_object.h"
#include "value/shared_array.h"
#include "value/shared_string.h"
#include "value/variable_names.h"
#include "value/variable_slots.h"
#include "vm/interpreter.h"
#include "vm/variable_access.h"

// The instance words of variable references.
inline constexpr int32_t kSelf = VM_INSTANCE_SELF, kOther = VM_INSTANCE_OTHER, kGlobal = VM_INSTANCE_GLOBAL,
                         kLocal = VM_INSTANCE_LOCAL, kValue = VM_INSTANCE_STACK_VALUE, kKey = VM_INSTANCE_STACK_KEY,
                         kStatics = VM_INSTANCE_STATICS, kArgs = VM_INSTANCE_ARGUMENTS,
                         kBuiltin = VM_INSTANCE_BUILTIN;

class VarAccessTest : public VariableTest {
protected:
    void SetUp() override {
        VariableTest::SetUp();
        VM_Init();
        g_GlobalObject = ScriptObject_Alloc(16, kDefaultKindUnset, OBJKIND_STRUCT, false);
        VM_SetMaxLocals(8);
        g_VMBadRefsIgnored = false;
    }
    void TearDown() override {
        VM_SetMaxLocals(0);
        VariableTest::TearDown();
    }

    static int32_t Id(const char* name) { return Variable_FindOrAdd(0, name); }

    // A variable reference: the instance in the word unless it is popped.
    static std::string Ref(int32_t instance, int32_t id, bool indexed = false, uint32_t extra = 0, bool onStack = false) {
        uint32_t ref = static_cast<uint32_t>(id) | extra;
        if (!indexed) ref |= VMREF_NO_INDEX;
        if (!onStack) ref |= VMREF_INSTANCE_IN_WORD;
        return std::to_string(ref) + " lo=" + std::to_string(instance & 0xFFFF);
    }
    // Push of a variable; Pop of a value of type letter t into one.
    static std::string PushVar(int32_t instance, int32_t id, bool indexed = false, uint32_t extra = 0, bool onStack = false) {
        return "push.v " + Ref(instance, id, indexed, extra, onStack) + "\n";
    }
    static std::string PopVar(const char* t, int32_t instance, int32_t id, bool indexed = false, bool onStack = false) {
        uint32_t ref = static_cast<uint32_t>(id) | (indexed ? 0 : VMREF_NO_INDEX) | (onStack ? 0 : VMREF_INSTANCE_IN_WORD);
        return std::string("pop.v.") + t + " " + std::to_string(instance & 0xFFFF) + " " + std::to_string(ref) + "\n";
    }

    // A result as text, for comparing runs: its kind and value (numbers to
    // the bit, an array by its length). The value is released.
    static std::string ResultText(RValue& r) {
        std::string text = std::to_string(RValue_Kind(&r)) + ":";
        switch (RValue_Kind(&r)) {
            case RVK_NUMBER:
            case RVK_BOOL: {
                char bits[40];
                snprintf(bits, sizeof bits, "%a", r.real);
                text += bits;
                break;
            }
            case RVK_INT32: text += std::to_string(r.i32); break;
            case RVK_INT64: text += std::to_string(r.i64); break;
            case RVK_STRING: text += SharedString_Text(r.str); break;
            case RVK_ARRAY: text += std::to_string(r.array ? r.array->length : -1); break;
            default: break;
        }
        RValue_Free(&r);
        return text;
    }

    // Runs a program with self and other; the value it left (undefined for none).
    static RValue RunOn(const std::string& text, ScriptObject* self = nullptr, ScriptObject* other = nullptr) {
        auto code = Asm_MakeCode(text);
        RValue result = g_undefinedRV;
        VM_ExecScript(code.get(), self, other, &result, nullptr, 0, nullptr);
        return result;
    }
    double RealOn(const std::string& text, ScriptObject* self = nullptr, ScriptObject* other = nullptr) {
        RValue r = Hold(RunOn(text, self, other));
        EXPECT_TRUE(RValue_Kind(&r) == RVK_NUMBER || RValue_Kind(&r) == RVK_BOOL) << RValue_Kind(&r);
        return r.real;
    }
    std::string RunText(const std::string& text) {
        RValue r = Hold(RunOn(text));
        EXPECT_EQ(RValue_Kind(&r), RVK_STRING);
        return RValue_Kind(&r) == RVK_STRING ? SharedString_Text(r.str) : "";
    }
    static std::string ErrorOn(const std::string& text, ScriptObject* self = nullptr, ScriptObject* other = nullptr) {
        return ThrownMessage([&] {
            RValue r = RunOn(text, self, other);
            RValue_Free(&r);
        });
    }
    // Why a program is refused when prepared ("" when accepted).
    static std::string Refusal(const std::string& text) {
        auto code = Asm_MakeCode(text);
        return code->buffer->Prepare() ? "" : code->buffer->Error();
    }

    static void SetMember(ScriptObject* obj, const char* name, double v) {
        RValue value = RValue_MakeReal(v);
        Variable_SetValue(obj, Id(name), INT32_MIN, &value);
    }
    static double Member(ScriptObject* obj, const char* name) {
        RValue out = g_undefinedRV;
        Variable_GetValue(obj, Id(name), INT32_MIN, &out, false, false);
        double d = RValue_Kind(&out) == RVK_NUMBER ? out.real : -999;
        RValue_Free(&out);
        return d;
    }
    RValue NewStruct() {
        RValue v = g_undefinedRV;
        JS_NewObject(&v);
        return Hold(v);
    }
};
