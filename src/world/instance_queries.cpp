/*
 * Answers questions about which instances exist (count, nearest, furthest, the nth, existence) and
 * copies a struct's variables onto an instance. The queries skip instances that are not in play.
 * Nearest and furthest share one walk over the room's active list or an object's list, while
 * finding by index goes through InstanceIterator. Counting also consults the deferred-work lists,
 * since object lists lag behind changes made during the step.
 */
#include "world/instance_queries.h"

#include <vector>

#include "value/gc_barrier.h"
#include "value/instance.h"
#include "value/instance_map.h"
#include "value/script_method.h"
#include "value/var_map.h"
#include "value/variable_slots.h"
#include "vm/builtin_variables.h"
#include "world/instance_iterator.h"
#include "world/object_table.h"
#include "world/room.h"

namespace {

// Walks the in-play instances of the active list (-3) or of an object's
// descendants-included list.
template <typename Fn>
void ForEachInPlay(int32_t target, Fn&& fn) {
    // The next link is read after the callback returns, so a callback must not take the visited
    // instance out of the list. Other negative targets and instance ids visit nothing.
    if (!g_RunRoom) return;
    if (target == VM_INSTANCE_ALL) {
        for (Instance* inst = g_RunRoom->active.head; inst; inst = Room_NextInList(inst))
            if (Instance_InPlay(inst)) fn(inst);
        return;
    }
    if (target < 0 || target >= kFirstInstanceId) return;
    const CObject* object = Object_Get(target);
    for (ObjectInstanceNode* node = object ? object->instancesRecursive.first : nullptr; node; node = node->next)
        if (node->instance && Instance_InPlay(node->instance)) fn(node->instance);
}

// The square root is left out because comparing squares gives the same order.
float SquaredDistance(const Instance* inst, float x, float y) {
    const float dx = inst->i_x - x;
    const float dy = inst->i_y - y;
    return dx * dx + dy * dy;
}

bool BoundTo(ScriptMethod* method, const ScriptObject* obj) {
    return RValue_Kind(&method->m_BoundSelf) == RVK_STRUCT && method->m_BoundSelf.obj == obj;
}

// The method now refers to the instance, and the barrier tells the garbage collector about that
// new reference.
void Bind(ScriptMethod* method, Instance* inst) {
    method->m_BoundSelf.kind = RVK_STRUCT;
    method->m_BoundSelf.flags = 0;
    method->m_BoundSelf.obj = inst;
    GC_WriteBarrier(method, inst);
}

}  // namespace

int32_t Instance_Count(int32_t target) {
    if (!g_RunRoom) return 0;
    int32_t count = 0;
    if (target == VM_INSTANCE_ALL) {
        ForEachInPlay(target, [&](Instance*) { ++count; });
        return count;
    }
    // Targets from the first instance id upwards name a single instance, so the count is 0 or 1.
    if (target >= kFirstInstanceId) {
        Instance* inst = InstanceMap_Find(target);
        return inst && Instance_InPlay(inst) ? 1 : 0;
    }
    const CObject* object = target >= 0 ? Object_Get(target) : nullptr;
    if (!object) return 0;
    // Changed this step: counted under the new object (from the change list),
    // not the old one whose list still holds them.
    for (ObjectInstanceNode* node = object->instancesRecursive.first; node; node = node->next)
        if (node->instance && Instance_InPlay(node->instance) &&
            !(node->instance->m_Instflags & INSTFLAG_OBJECT_CHANGED))
            ++count;
    // Tests the object the instance has now, which makes up for those skipped in the loop above.
    for (Instance* inst : g_ObjectChangedInstances)
        if (Instance_InPlay(inst) && Instance_IsOf(inst, target)) ++count;
    for (Instance* inst : g_ActivationChangedInstances)
        if ((inst->m_Instflags & INSTFLAG_ACTIVATION_TRACKED) && Instance_InPlay(inst) && Instance_IsOf(inst, target))
            ++count;
    return count;
}

Instance* Instance_Nearest(int32_t target, float x, float y) {
    Instance* best = nullptr;
    float bestDistance = 3.4028235e38f;
    ForEachInPlay(target, [&](Instance* inst) {
        const float d = SquaredDistance(inst, x, y);
        // Strictly less, so of several at the same distance the first in the list wins. With no
        // candidate the result stays null.
        if (d < bestDistance) bestDistance = d, best = inst;
    });
    return best;
}

Instance* Instance_Furthest(int32_t target, float x, float y) {
    Instance* best = nullptr;
    // Starts below zero so that an instance exactly on the point, at distance 0, can still be
    // chosen.
    float bestDistance = -1;
    ForEachInPlay(target, [&](Instance* inst) {
        const float d = SquaredDistance(inst, x, y);
        if (d > bestDistance) bestDistance = d, best = inst;
    });
    return best;
}

Instance* Instance_Find(ScriptObject* self, ScriptObject* other, int32_t target, int32_t n) {
    if (n < 0) return nullptr;  // no instance comes before the first
    InstanceIterator it;
    // The in-play test comes first, so skipped instances don't use up n. With n = 2, two instances
    // in play are passed over and the third is returned.
    for (it.Begin(target, self, other, false); Instance* inst = it.Current(); it.Next())
        if (Instance_InPlay(inst) && n-- == 0) return inst;
    return nullptr;
}

bool Instance_Exists(ScriptObject* self, ScriptObject* other, int32_t target) {
    return Instance_Find(self, other, target, 0) != nullptr;
}

// Copies each member through the normal variable setter. Methods bound to the struct get special
// care, so that on the instance they run with the instance as self.
void Instance_ApplyStructVars(Instance* inst, ScriptObject* vars) {
    if (!vars || !vars->m_pMembers) return;
    // The members are taken first: a setter may change the struct.
    std::vector<std::pair<int32_t, RValue>> members;
    vars->m_pMembers->ForEach([&](int32_t id, RValue* cell) {
        if (!cell) return;
        // Each entry holds its own value, so it outlives changes to the struct, and it is released
        // at the end of its turn in the second loop.
        RValue held = g_undefinedRV;
        RValue_Assign(&held, cell);
        members.emplace_back(id, held);
    });
    for (auto& [id, value] : members) {
        if (Variable_SetValue(inst, id, kArrayIndexNone, &value)) {
            // Looks at what was really stored. A variable that left no member cell, or a value
            // that is no method bound to the struct, needs nothing more.
            RValue* stored = inst->m_pMembers ? inst->m_pMembers->Find(id) : nullptr;
            ScriptObject* held = stored && RValue_Kind(stored) == RVK_STRUCT ? stored->obj : nullptr;
            if (held && held->m_Kind == OBJKIND_METHOD && BoundTo(static_cast<ScriptMethod*>(held), vars)) {
                auto* original = static_cast<ScriptMethod*>(held);
                RValue made = g_undefinedRV;
                // A separate method object is filled field by field, so the instance doesn't share
                // the struct's one.
                auto* copy = static_cast<ScriptMethod*>(RValue_NewMethod(&made));
                copy->m_pClassName = original->m_pClassName;
                copy->m_pPrototype = original->m_pPrototype;
                copy->m_Flags = original->m_Flags;
                copy->m_pScript = original->m_pScript;
                copy->m_pNativeFunction = original->m_pNativeFunction;
                copy->m_pCompiledEntry = original->m_pCompiledEntry;
                copy->m_Captured = original->m_Captured;
                copy->m_pStaticStruct = original->m_pStaticStruct;
                copy->m_HasInstance = original->m_HasInstance;
                copy->m_Construct = original->m_Construct;
                copy->m_pName = original->m_pName;
                // The fields were assigned directly, so the collector must be told about the
                // references the copy now holds.
                GC_RememberValue(&copy->m_Captured);
                GC_WriteBarrier(copy, copy->m_pPrototype);
                GC_WriteBarrier(copy, copy->m_pStaticStruct);
                Bind(copy, inst);
                // Replaces the method stored a moment ago with the copy; the local hold on it is
                // then released.
                Variable_SetValue(inst, id, kArrayIndexNone, &made);
                RValue_Free(&made);
                // The struct's own method is rebound as well, so after this call it too has the
                // instance as self.
                Bind(original, inst);
            }
        }
        RValue_Free(&value);
    }
}
