// The instance iterator: turns an instance target (self -1, other -2, all
// -3, global -5, an instance id, an object index with its descendants) into
// the instances it designates, for with-blocks, instance-qualified variables
// and the instance built-ins.
//
// An object target walks the object's list of its own and its descendants'
// instances, then the step's object-change list (instances changed into the
// object, or a descendant, since the last deferred-work flush), then the
// activation-change list (instances activated since the flush that still sit
// in the room's deactivated list), and, when asked, the room's deactivated
// list. So an instance is seen under its new object and as active as soon as
// the change is made. An instance changed this step may be met twice (its old
// object's list and the object-change list); users that must not see it twice
// drop the repeat.
//
// The iterator tests no flags: users skip destroyed, deactivated and
// removal-pending instances themselves. It holds no references; the lists it
// walks keep every instance under its cursors until the destruction pass,
// which never runs inside a loop.
//
// Loop: for (it.Begin(...); Instance* i = it.Current(); it.Next()) { ... }
#pragma once

#include <cstdint>

#include "vm/builtin_variables.h"  // kFirstInstanceId
#include "vm/variable_access.h"    // the VM_INSTANCE_ targets

class CObject;
class Instance;
class ScriptObject;
struct ObjectInstanceNode;

struct InstanceIterator {
    ObjectInstanceNode* objectCursor = nullptr;
    Instance* allCursor = nullptr;
    Instance* deactivatedCursor = nullptr;
    CObject* object = nullptr;
    Instance* single = nullptr;
    int32_t target = 0;
    int32_t phase = -1;  // -2 all, -1 single, 0 object list, 1 object-change list, 2 activation list, 3 deactivated
    int32_t index = 0;
    bool includeDeactivated = false;

    void Begin(int32_t target, ScriptObject* self, ScriptObject* other, bool includeDeactivated);
    void BeginForward(int32_t target, ScriptObject* self, ScriptObject* other, bool includeDeactivated) {
        Begin(target, self, other, includeDeactivated);
    }
    Instance* Current();
    void Next();

private:
    bool Descends(const Instance* inst) const;
};

// True when the instance's object is the object index or descends from it.
bool Instance_IsOf(const Instance* inst, int32_t objectIndex);
// None of destroyed, deactivated, awaiting the destruction pass.
bool Instance_InPlay(const Instance* inst);
