// Shared pieces of the collector tests: a fresh collector for each test (no
// thread, thread mode off, automatic collection on, the default budget, a
// cycle begun at every frame step), a game "loaded" on request (the global
// object in generation 4 with the object container), and small helpers that
// build object graphs through the object API and watch objects through weak
// references.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "support/error_capture.h"
#include "value/garbage_collector.h"
#include "value/gc_barrier.h"
#include "value/object_container.h"
#include "value/object_set.h"
#include "value/rvalue.h"
#include "value/script_method.h"
#include "value/script_object.h"
#include "value/shared_array.h"
#include "value/weak_ref.h"

// A step budget that is spent before the step begins: every time-limited
// step stops at its first clock reading after the minimum work.
constexpr int64_t kSpentBudget = -1;

class GCTest : public ErrorTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // What the game data loader does: a global object and the object
    // container made in generation 4, the global object in generation 4's
    // object set, new objects in generation 0 afterwards.
    void LoadGame();
    ScriptObject* Global() const { return g_GlobalObject; }
    // Member "holders" of the global object: an array of n new structs.
    SharedArray* HoldStructs(int32_t n);
    // The same, each struct holding a new struct as member "child".
    SharedArray* HoldParents(int32_t n);

public:
    static ScriptObject* NewStruct();
    static SharedArray* NewArray(int32_t length);
    static RValue StructValue(ScriptObject* obj);
    static RValue ArrayValue(SharedArray* array);
    // holder.name = value (through the member setters, so with the barrier).
    static void Set(ScriptObject* holder, const char* name, ScriptObject* value);
    static void SetArray(ScriptObject* holder, const char* name, SharedArray* array);
    static void SetElement(SharedArray* array, int32_t index, ScriptObject* value);
    // holder.name = undefined.
    static void Clear(ScriptObject* holder, const char* name);
    static ScriptObject* Member(ScriptObject* holder, const char* name);

    // A weak reference to obj, kept alive by the object container (LoadGame
    // first): Alive tells whether obj has been freed.
    static WeakRef* Watch(ScriptObject* obj);
    static bool Alive(WeakRef* watch) { return WeakRef_Target(watch) != nullptr; }

    // A method whose native function is fn, kept alive by the container; the
    // value-call service runs it with the object as self.
    static ScriptObject* NativeMethod(BuiltinFn fn);
    static RValue MethodValue(ScriptObject* method) { return StructValue(method); }

    // Every registered object sits in the slot it records, with its
    // generation beside it, and the table counts them all.
    static void ExpectTableConsistent();

    // Runs steps until the cycle in progress (or a new one) has ended.
    static void FinishCycle();
    static int32_t Steps(int32_t n);  // runs n automatic steps; returns how many completed a cycle

    // Whether generation `generation`'s object set names obj.
    static bool InSet(int32_t generation, ScriptObject* obj) {
        return ObjectSet_Contains(g_GCGenerations[generation].objectSet, reinterpret_cast<uint64_t>(obj));
    }
};
