// Shared pieces of the script-value tests: a fixture that captures console
// output (where runtime errors are reported) and frees every script object at
// the end, and small value makers.
#pragma once

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>

#include "core/console.h"
#include "support/capture_console.h"
#include "value/gc_barrier.h"
#include "value/runtime_error.h"
#include "value/rvalue.h"
#include "value/shared_array.h"
#include "value/shared_string.h"

class ValueTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_ArrayCopyOnWrite = true;
        g_CurrentArrayOwner = 0;
    }
    void TearDown() override {
        GC_FreeAllObjects();
    }

    // Everything reported since the last call, then forgotten. A reported
    // error ends the game, which silences later reports: start a fresh one.
    std::string TakeOutput() {
        std::string out = m_console.Text();
        m_console.Clear();
        g_GameEnding = false;
        return out;
    }

    static RValue Str(const char* text) {
        RValue v = g_undefinedRV;
        RValue_CreateString(&v, text);
        return v;
    }
    // An array value that takes over the given values (and what they hold).
    static RValue Arr(std::initializer_list<RValue> items) {
        RValue v = g_undefinedRV;
        v.kind = RVK_ARRAY;
        v.array = Array_Create();
        Array_SetLength(v.array, static_cast<int32_t>(items.size()));
        int32_t i = 0;
        for (const RValue& item : items) *SharedArray_GetElement(v.array, i++) = item;
        return v;
    }
    static RValue OfKind(uint32_t kind) {
        RValue v = g_undefinedRV;
        v.kind = kind;
        return v;
    }

    CaptureConsole m_console;
};

// Releases a value at the end of a scope.
struct ScopedValue {
    RValue v;
    explicit ScopedValue(RValue value) : v(value) {}
    ~ScopedValue() { RValue_Free(&v); }
    ScopedValue(const ScopedValue&) = delete;
    ScopedValue& operator=(const ScopedValue&) = delete;
};

// The text form of a value in a fresh buffer.
inline std::string TextOf(const RValue* v) {
    char* buffer = nullptr;
    char* cursor = nullptr;
    int32_t capacity = 0;
    RValue_AppendText(&cursor, &buffer, &capacity, v);
    std::string text = buffer ? buffer : "";
    TextBuilder builder{buffer, 0, capacity};
    TextBuilder_Free(&builder);
    return text;
}
