// Variable access on instance targets: every instance of the room, of an
// object, or one instance by id; and what a target designates.
#include <cstring>
#include <vector>

#include "value/instance.h"
#include "value/instance_map.h"
#include "value/runtime_error.h"
#include "vm/builtin_variables.h"
#include "vm/builtin_variables_services.h"

namespace {

// Resolves a numeric target to instances and reads or writes a variable on them. Reads stop at the
// first match and pass it to Variable_GetValue, while writes collect every match and then call
// Variable_SetValue on each. The room, object and pending lists come from the g_VarRoom services,
// and single ids from the instance map. Reads and descriptions that find nothing raise
// g_VariableNotFound, whereas writes report through VM_Error.
constexpr int32_t kTargetAll = -3;
constexpr uint32_t kInactiveFlags = INSTFLAG_DESTROYED | INSTFLAG_DEACTIVATED | INSTFLAG_AWAITING_DESTROY;
// Unlike kInactiveFlags this leaves out the deactivated flag, so access by instance id still
// reaches a deactivated instance, while walks over the room or an object skip it.
constexpr uint32_t kGoneFlags = INSTFLAG_DESTROYED | INSTFLAG_AWAITING_DESTROY;

bool IsActive(const Instance* inst) { return (inst->m_Instflags & kInactiveFlags) == 0; }

// Walks a list with a lambda (returning false stops the walk).
template <typename Walk, typename Fn>
void Visit(Walk walk, Fn&& fn) {
    // A service that is not installed acts as an empty list.
    if (!walk) return;
    // The service takes a plain function pointer, so the captureless lambda gets the real callable
    // back from the context pointer. That callable lives only for this call, so the walk must not
    // keep the pointer.
    walk([](Instance* inst, void* context) { return (*static_cast<Fn*>(context))(inst); }, &fn);
}
template <typename Fn>
void VisitObject(int32_t objectIndex, Fn&& fn) {
    if (!g_VarRoom.forEachObjectInstance) return;
    g_VarRoom.forEachObjectInstance(
        objectIndex, [](Instance* inst, void* context) { return (*static_cast<Fn*>(context))(inst); }, &fn);
}

bool PendingIsOf(Instance* inst, int32_t objectIndex) {
    // Without the service only an exact object match counts, so instances of descendant objects
    // are missed.
    return g_VarRoom.instanceIsOf ? g_VarRoom.instanceIsOf(inst, objectIndex) : inst->i_objectindex == objectIndex;
}

Instance* FirstActiveInRoom() {
    Instance* found = nullptr;
    Visit(g_VarRoom.forEachRoomInstance, [&](Instance* inst) {
        if (IsActive(inst)) found = inst;
        // Returning false once an instance is found ends the walk, so list order decides which one
        // is first.
        return found == nullptr;
    });
    return found;
}

Instance* FirstActiveOfObject(int32_t objectIndex, bool withPending) {
    Instance* found = nullptr;
    VisitObject(objectIndex, [&](Instance* inst) {
        if (IsActive(inst)) found = inst;
        return found == nullptr;
    });
    // The pending lists are searched only when the object's own list has no active instance, so a
    // settled instance wins over one that has just changed object or activation.
    if (found || !withPending) return found;
    Visit(g_VarRoom.forEachPendingInstance, [&](Instance* inst) {
        if (IsActive(inst) && PendingIsOf(inst, objectIndex)) found = inst;
        return found == nullptr;
    });
    return found;
}

Instance* LiveById(int32_t id) {
    Instance* inst = InstanceMap_Find(id);
    return inst && !(inst->m_Instflags & kGoneFlags) ? inst : nullptr;
}

Instance* AsLiveInstance(ScriptObject* obj) {
    // The kind is checked before the cast because self and other can be structs or other script
    // objects, which then count as no instance.
    if (!obj || obj->m_Kind != OBJKIND_INSTANCE) return nullptr;
    auto* inst = static_cast<Instance*>(obj);
    return (inst->m_Instflags & (INSTFLAG_DESTROYED | INSTFLAG_DEACTIVATED)) ? nullptr : inst;
}

// Returns false so that a getter can raise the flag and fail in one expression.
bool NotFound() {
    g_VariableNotFound = true;
    return false;
}

}  // namespace

Instance* Variable_FindFirstInstance(int32_t target, ScriptObject* self, ScriptObject* other) {
    // An installed service replaces the whole built-in walk below, including the handling of self
    // and other.
    if (g_VarRoom.firstInstance) return g_VarRoom.firstInstance(target, self, other);
    switch (target) {
        case -1: return AsLiveInstance(self);
        case -2: return AsLiveInstance(other);
        case kTargetAll: return FirstActiveInRoom();
        default: break;
    }
    if (target >= kFirstInstanceId) return AsLiveInstance(InstanceMap_Find(target));
    // Pending instances are not considered here, unlike in Variable_GetOnObject. Negative targets
    // other than -1, -2 and -3 give null.
    return target >= 0 ? FirstActiveOfObject(target, false) : nullptr;
}

bool Variable_GetOnObject(int32_t objectIndex, int32_t id, int32_t index, RValue* out, bool forWrite, bool grow) {
    // Cleared first so that a flag left by an earlier lookup is not taken for the outcome of this
    // one.
    g_VariableNotFound = false;
    Instance* inst = FirstActiveOfObject(objectIndex, true);
    return inst ? Variable_GetValue(inst, id, index, out, forWrite, grow) : NotFound();
}

bool Variable_GetOnTarget(int32_t target, int32_t id, int32_t index, RValue* out, bool forWrite, bool grow) {
    g_VariableNotFound = false;
    Instance* inst = nullptr;
    // Self (-1) and other (-2) match no branch here and end as not found, so callers have to
    // resolve them beforehand.
    if (target == kTargetAll)
        inst = FirstActiveInRoom();
    else if (target >= 0 && target < kFirstInstanceId)
        return Variable_GetOnObject(target, id, index, out, forWrite, grow);
    else if (target >= kFirstInstanceId)
        inst = LiveById(target);
    return inst ? Variable_GetValue(inst, id, index, out, forWrite, grow) : NotFound();
}

bool Variable_SetOnTarget(int32_t target, int32_t id, int32_t index, const RValue* value) {
    // The instances are gathered first: a setter may run events that change the lists.
    std::vector<Instance*> targets;
    // Tracks whether the target matched anything, apart from whether there is something to write
    // to; it decides only whether an error is raised.
    bool found = false;
    if (target == kTargetAll) {
        Visit(g_VarRoom.forEachRoomInstance, [&](Instance* inst) {
            if (IsActive(inst)) targets.push_back(inst);
            return true;
        });
        found = !targets.empty();
        if (!found) VM_Error("Unable to find any instance for object index '%d'", target);
    } else if (target >= kFirstInstanceId) {
        Instance* inst = InstanceMap_Find(target);
        if (!inst) VM_Error("Unable to find any instance for object index '%d'", target);
        // An instance that exists but is being destroyed is skipped without an error, and the call
        // returns false.
        if (inst && !(inst->m_Instflags & kGoneFlags)) targets.push_back(inst);
    } else if (target >= 0) {
        VisitObject(target, [&](Instance* inst) {
            if (IsActive(inst)) targets.push_back(inst);
            return true;
        });
        found = !targets.empty();
        Visit(g_VarRoom.forEachPendingInstance, [&](Instance* inst) {
            if (!PendingIsOf(inst, target)) return true;
            // Set even for an inactive instance: if object 5 has just one pending, deactivated
            // instance, nothing is written and no error is raised.
            found = true;
            if (IsActive(inst)) targets.push_back(inst);
            return true;
        });
        if (!found) {
            const char* name = g_VarRoom.objectName ? g_VarRoom.objectName(target) : nullptr;
            VM_Error("Unable to find any instance for object index '%d' name '%s'", target, name ? name : "(null)");
        }
    }
    bool result = false;
    // The result is that of the last instance written, so earlier failures do not show; with no
    // targets it stays false.
    for (Instance* inst : targets) result = Variable_SetValue(inst, id, index, value);
    return result;
}

const char* Variable_DescribeTarget(ScriptObject* self, ScriptObject* other, int32_t target) {
    // Self and other are used as they are, without the live-instance test, so methods, accessors
    // and structs can be described too.
    ScriptObject* obj = target == -1 ? self : target == -2 ? other : Variable_FindFirstInstance(target, self, other);
    const char* name = nullptr;
    if (obj) {
        switch (obj->m_Kind) {
            case OBJKIND_METHOD: return "function";
            case OBJKIND_ACCESSOR: return "accessor";
            case OBJKIND_INSTANCE:
                name = g_VarRoom.objectName ? g_VarRoom.objectName(static_cast<Instance*>(obj)->i_objectindex) : nullptr;
                break;
            default:
                name = obj->m_pClassName;
                // Drops the 11-character prefix, so "wfl_Script_Foo" becomes "Foo". This comes
                // before the next test so that a prefixed "___struct___" is also reported as
                // "struct".
                if (name && strncmp(name, "wfl_Script_", 11) == 0) name += 11;
                if (name && strcmp(name, "___struct___") == 0) name = "struct";
                break;
        }
    }
    // An object without a name falls through to the same not-found result as a missing object.
    if (name) return name;
    g_VariableNotFound = true;
    return "<unknown_object>";
}
