// Shared pieces of the object-model tests: errors become exceptions (the game
// counts as loaded), copy-on-write is on with no current owner, and every
// script object, the container and the services are dropped at the end.
#pragma once

#include <gtest/gtest.h>

#include "support/error_capture.h"
#include "value/gc_barrier.h"
#include "value/object_container.h"
#include "value/rvalue.h"
#include "value/script_object.h"
#include "value/shared_array.h"
#include "value/shared_string.h"
#include "value/variable_names.h"
#include "value/variable_slots.h"

class ObjectTest : public ErrorTest {
protected:
    void SetUp() override {
        ErrorTest::SetUp();
        Variable_InitTables(0, 0, 0);
        g_ArrayCopyOnWrite = true;
        g_CurrentArrayOwner = 0;
        g_ArrayIndexError = {0, 0, 0, 0, -1};
    }
    void TearDown() override {
        g_ObjectContainer = nullptr;
        g_GlobalObject = nullptr;
        GC_FreeAllObjects();
        ObjectModel_SetServices({});
        g_CurrentArrayOwner = 0;
        ErrorTest::TearDown();
    }

    static RValue Str(const char* text) {
        RValue v = g_undefinedRV;
        RValue_CreateString(&v, text);
        return v;
    }
    static RValue StructOf(ScriptObject* obj) {
        RValue v = g_undefinedRV;
        v.kind = RVK_STRUCT;
        v.obj = obj;
        return v;
    }
    static ScriptObject* NewStruct() {
        RValue v;
        return RValue_NewStruct(&v);
    }
    static int32_t Id(const char* name) { return Variable_FindOrAdd(0, name); }
    static const char* TextOf(const RValue* v) { return RValue_Kind(v) == RVK_STRING ? SharedString_Text(v->str) : nullptr; }
};
