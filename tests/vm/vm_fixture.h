// Shared pieces of the interpreter tests: a fixture whose runtime errors
// arrive as exceptions (as once a game's code is loaded) or, on request, as
// direct reports; running assembled programs; and calling one handler on a
// hand-laid value stack, for the tables of the instructions.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/assembler.h"
#include "support/error_capture.h"
#include "value/gc_barrier.h"
#include "value/runtime_error.h"
#include "value/rvalue.h"
#include "value/shared_array.h"
#include "value/shared_string.h"
#include "value/variable_names.h"
#include "vm/bytecode.h"
#include "vm/interpreter.h"
#include "vm/vm_handlers.h"

class VMTest : public ErrorTest {
protected:
    void SetUp() override {
        ErrorTest::SetUp();
        VM_Init();
        Variable_InitTables(0, 0, 0);  // runtime errors become exceptions
    }
    void TearDown() override {
        GC_FreeAllObjects();
        ErrorTest::TearDown();
    }

    // Errors from now on are reported directly (printed, the game ended)
    // instead of thrown.
    static void ReportDirectly() { Variable_FreeTables(); }

    static RValue Run(const std::string& text, const AsmCodeOptions& options = {}) { return Asm_Run(text, options); }
    // The message of the runtime error a program raises.
    static std::string RunError(const std::string& text) {
        return ThrownMessage([&] {
            RValue r = Asm_Run(text);
            RValue_Free(&r);
        });
    }
    static double RunReal(const std::string& text) {
        RValue r = Asm_Run(text);
        EXPECT_TRUE(RValue_Kind(&r) == RVK_NUMBER || RValue_Kind(&r) == RVK_BOOL) << RValue_Kind(&r);
        return r.real;
    }
    static std::string RunText(const std::string& text) {
        RValue r = Asm_Run(text);
        EXPECT_EQ(RValue_Kind(&r), RVK_STRING);
        std::string s = RValue_Kind(&r) == RVK_STRING ? SharedString_Text(r.str) : "";
        RValue_Free(&r);
        return s;
    }

    static RValue Str(const char* text) {
        RValue v = g_undefinedRV;
        RValue_CreateString(&v, text);
        return v;
    }
    static RValue NewArray() {
        RValue v = g_undefinedRV;
        v.kind = RVK_ARRAY;
        v.array = Array_Create();
        return v;
    }
};

// One entry of a hand-laid value stack: a raw typed word or a value.
struct StackIn {
    uint32_t type;
    RValue v;  // the payload of a raw word; the value itself for VMT_VAR
};
inline StackIn InD(double d) { return {VMT_DOUBLE, RValue_MakeReal(d)}; }
inline StackIn InI(int32_t i) { return {VMT_INT32, RValue_MakeInt32(i)}; }
inline StackIn InL(int64_t l) { return {VMT_INT64, RValue_MakeInt64(l)}; }
inline StackIn InB(int32_t b) { return {VMT_BOOL, RValue_MakeInt32(b)}; }
inline StackIn InV(RValue v) { return {VMT_VAR, v}; }
// Whether an entry holds a reference that running a handler releases: a
// second handler cannot run over the same entry.
inline bool HoldsReference(const StackIn& in) {
    return in.type == VMT_STRING || (in.type == VMT_VAR && RValue_HoldsRef(&in.v));
}
// A typed string entry (a record with one reference).
inline StackIn InS(const char* text) {
    RValue v = g_undefinedRV;
    RValue_CreateString(&v, text);
    return {VMT_STRING, v};
}

// What a handler left on top: its width in bytes and the entry read as a
// value (raw words as number, int32 or int64 values; a string pointer as a
// string value that the caller releases).
struct StackOut {
    int32_t width = 0;
    RValue v = g_undefinedRV;
};

// Calls a handler on [left, right] (right on top, or only `right` for a
// one-input instruction) and reads back the entry it left, as `resultType`.
// When the handler raises, the inputs are released and the error passes on.
class HandlerCall {
public:
    static StackOut Run(VMHandler handler, uint32_t word, const StackIn* left, const StackIn& right, uint32_t resultType) {
        alignas(16) uint8_t stack[256] = {};
        uint8_t* end = stack + 192;
        uint8_t* sp = end;
        if (left) sp = Place(sp, *left);
        sp = Place(sp, right);
        VMExecContext ctx{};
        uint8_t* top;
        try {
            top = handler(word, sp, nullptr, &ctx);
        } catch (...) {
            ReleaseEntry(sp, right.type);
            if (left) ReleaseEntry(sp + VM_StackWidth(right.type), left->type);
            throw;
        }
        StackOut out;
        out.width = static_cast<int32_t>(end - top);
        switch (resultType) {
            case VMT_DOUBLE: { double d; memcpy(&d, top, 8); out.v = RValue_MakeReal(d); break; }
            case VMT_INT64: { int64_t l; memcpy(&l, top, 8); out.v = RValue_MakeInt64(l); break; }
            case VMT_INT32:
            case VMT_BOOL: { int32_t i; memcpy(&i, top, 4); out.v = RValue_MakeInt32(i); break; }
            case VMT_STRING: memcpy(&out.v.str, top, 8); out.v.flags = 0; out.v.kind = RVK_STRING; break;
            case VMT_VAR: memcpy(&out.v, top, 16); break;
            default: break;
        }
        return out;
    }

private:
    static uint8_t* Place(uint8_t* sp, const StackIn& in) {
        int32_t w = VM_StackWidth(in.type);
        sp -= w;
        switch (in.type) {
            case VMT_INT32:
            case VMT_BOOL: memcpy(sp, &in.v.i32, 4); break;
            case VMT_STRING: memcpy(sp, &in.v.str, 8); break;
            case VMT_VAR: memcpy(sp, &in.v, 16); break;
            default: memcpy(sp, &in.v.i64, 8); break;
        }
        return sp;
    }
    static void ReleaseEntry(uint8_t* p, uint32_t type) {
        RValue v;
        if (type == VMT_STRING) {
            memcpy(&v.str, p, 8);
            v.kind = RVK_STRING;
        } else if (type == VMT_VAR) {
            memcpy(&v, p, 16);
        } else {
            return;
        }
        RValue_Free(&v);
    }
};

// Word of a two-input instruction: slot, left type B, right type A, low half.
inline uint32_t Word2(uint32_t slot, uint32_t typeB, uint32_t typeA, uint32_t low = 0) {
    return (slot << 24) | (typeB << 20) | (typeA << 16) | low;
}
