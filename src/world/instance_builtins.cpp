/*
 * Exposes instance creation, lookup, change and activation to scripts as functions with one common
 * signature. Each reads its arguments by position, passes them to the world functions that do the
 * work, and writes any answer into result. A local table ties script names to these functions, and
 * InstanceBuiltins_Table joins it once with the collision, motion, path and motion-planning
 * tables. Functions that act on the caller receive it as self, which may be a struct, so its kind
 * is checked before it is used as an instance.
 */
#include "world/instance_builtins.h"

#include <iterator>
#include <vector>

#include "data/builtin_support.h"
#include "value/arg_readers.h"
#include "value/instance.h"
#include "value/runtime_error.h"
#include "value/script_object.h"
#include "vm/builtin_variables_services.h"
#include "world/collision_builtins.h"
#include "world/instance_activation.h"
#include "world/instance_motion.h"
#include "world/motion_grid.h"
#include "world/instance_iterator.h"
#include "world/instance_lifecycle.h"
#include "world/instance_queries.h"
#include "world/object_table.h"
#include "world/path_builtins.h"
#include "world/room.h"

namespace {

constexpr int32_t kNoone = -4;

// A found instance is given as a typed reference, but a miss is the plain number -4, so the two
// results differ in kind as well as in value.
void SetInstance(RValue* result, const Instance* inst) {
    if (inst) *result = RValue_MakeRef(REFID_INSTANCE, inst->m_ID);
    else Result_SetReal(result, kNoone);
}

Instance* AsInstance(ScriptObject* obj) {
    // The kind test must come before the cast: static_cast checks nothing at run time, and a
    // struct taken for an instance would be read with the wrong layout.
    return obj && obj->m_Kind == OBJKIND_INSTANCE ? static_cast<Instance*>(obj) : nullptr;
}

// The optional variables struct of the creation built-ins (argument 5).
ScriptObject* VariablesArg(int32_t argc, RValue* args) {
    // Four arguments mean that no struct was given, which is no error; null then stands for no
    // variables.
    if (argc < 5) return nullptr;
    if (RValue_Kind(&args[4]) != RVK_STRUCT || !args[4].obj) {
        VM_Error("argument 5 needs to be a struct");
        return nullptr;
    }
    return args[4].obj;
}

// ---- creation, destruction, change ----

void F_InstanceCreateDepth(RValue* result, ScriptObject*, ScriptObject*, int32_t argc, RValue* args) {
    const float x = Arg_ReadFloat(args, 0);
    const float y = Arg_ReadFloat(args, 1);
    // Depth passes through an integer, so a fraction is not kept. Beyond 16777216 a float cannot
    // hold every integer: 16777217 becomes 16777216.
    const int32_t depth = Arg_ReadInt32(args, 2);
    const int32_t object = Arg_ReadInt32(args, 3);
    ScriptObject* vars = VariablesArg(argc, args);
    // The null owner makes the creation code skip its attachment step. A null instance, as when
    // there is no room or the object does not exist, gives a reference holding -1.
    const Instance* inst = Instance_Create(object, static_cast<float>(depth), nullptr, vars, x, y);
    *result = RValue_MakeRef(REFID_INSTANCE, inst ? inst->m_ID : -1);
}

void F_InstanceCreateLayer(RValue* result, ScriptObject*, ScriptObject*, int32_t argc, RValue* args) {
    const float x = Arg_ReadFloat(args, 0);
    const float y = Arg_ReadFloat(args, 1);
    const int32_t object = Arg_ReadInt32(args, 3);
    ScriptObject* vars = VariablesArg(argc, args);
    const Instance* inst =
        RValue_Kind(&args[2]) == RVK_STRING
            ? Instance_CreateLayerByName(object, Arg_ReadString(args, 2), nullptr, vars, x, y)
            : Instance_CreateLayer(object, Arg_ReadInt32(args, 2), nullptr, vars, x, y);
    *result = RValue_MakeRef(REFID_INSTANCE, inst ? inst->m_ID : kNoone);
}

void F_InstanceCopy(RValue* result, ScriptObject* self, ScriptObject*, int32_t, RValue* args) {
    const bool events = Arg_ReadBool(args, 0);
    // The source is the calling instance, not an argument. Failure gives the plain number -1 here,
    // not a reference.
    const Instance* copy = Instance_Copy(self, events);
    if (copy) *result = RValue_MakeRef(REFID_INSTANCE, copy->m_ID);
    else Result_SetReal(result, -1);
}

void F_InstanceDestroy(RValue*, ScriptObject* self, ScriptObject* other, int32_t argc, RValue* args) {
    // Called with no arguments it destroys the caller, and with one it destroys the target; both
    // run the Destroy event. Passing false as the second argument skips that event, but the Clean
    // Up event still runs.
    const int32_t target = argc >= 1 ? Arg_ReadInt32(args, 0) : VM_INSTANCE_SELF;
    const bool events = argc >= 2 ? Arg_ReadBool(args, 1) : true;
    // The last argument leaves force off, so during an active rollback session a managed instance
    // is scheduled for destruction and not destroyed at once.
    Instance_DestroyTarget(self, other, target, events, false);
}

void F_InstanceChange(RValue*, ScriptObject* self, ScriptObject*, int32_t, RValue* args) {
    const int32_t object = Arg_ReadInt32(args, 0);
    const bool events = Arg_ReadBool(args, 1);
    Instance* inst = AsInstance(self);
    // The flag is tested on the object the instance has now, not on the one it is to become. The
    // guard is an optional service, so it is checked for null before the call.
    if (inst && inst->m_pObject && (inst->m_pObject->flags & OBJECT_MANAGED) && g_VarRunner.rollbackGuard) {
        const char* reason = "No error";
        // A positive result means refusal. The null check on reason matters because printing a
        // null pointer with %s is undefined.
        if (g_VarRunner.rollbackGuard(&reason) > 0) VM_Error("Unable to change managed object: %s", reason ? reason : "");
    }
    Instance_Change(self, object, events);
}

// ---- queries ----

void F_InstanceFind(RValue* result, ScriptObject* self, ScriptObject* other, int32_t, RValue* args) {
    const int32_t target = Arg_ReadInt32(args, 0);
    const int32_t n = Arg_ReadInt32(args, 1);
    SetInstance(result, Instance_Find(self, other, target, n));
}

void F_InstanceExists(RValue* result, ScriptObject* self, ScriptObject* other, int32_t, RValue* args) {
    const uint32_t kind = RValue_Kind(&args[0]);
    // These kinds name no instance or object, so the answer is 0 without reading them as a number.
    bool refused = kind == RVK_ARRAY || kind == RVK_UNDEFINED;
    if (kind == RVK_REF) {
        const uint32_t type = Ref_PayloadType(args[0].i64);
        // A reference to some other type of resource is refused, as its index could match an
        // object's index by chance.
        refused = type != REFID_INSTANCE && type != REFID_OBJECT;
    }
    // The refusal is tested first, so a refused value never reaches Arg_ReadInt32.
    Result_SetReal(result, !refused && Instance_Exists(self, other, Arg_ReadInt32(args, 0)) ? 1 : 0);
}

void F_InstanceNumber(RValue* result, ScriptObject* self, ScriptObject* other, int32_t, RValue* args) {
    const int32_t target = Arg_ReadInt32(args, 0);
    // These two targets name at most one instance, so the answer is 0 or 1. A struct caller, or an
    // instance destroyed, deactivated or awaiting destruction, counts as 0.
    if (target == VM_INSTANCE_SELF || target == VM_INSTANCE_OTHER) {
        const Instance* inst = AsInstance(target == VM_INSTANCE_SELF ? self : other);
        return Result_SetReal(result, inst && Instance_InPlay(inst) ? 1 : 0);
    }
    Result_SetReal(result, Instance_Count(target));
}

void F_InstanceNearest(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    const float x = Arg_ReadFloat(args, 0);
    const float y = Arg_ReadFloat(args, 1);
    // The object comes last, after the coordinates, and a search without a match gives -4 through
    // SetInstance.
    SetInstance(result, Instance_Nearest(Arg_ReadInt32(args, 2), x, y));
}

void F_InstanceFurthest(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    const float x = Arg_ReadFloat(args, 0);
    const float y = Arg_ReadFloat(args, 1);
    SetInstance(result, Instance_Furthest(Arg_ReadInt32(args, 2), x, y));
}

// The n-th instance of the room's active list, as the instance_id variable gives it.
void F_InstanceIdGet(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    // Counts down along the list: n = 2 is compared as 2, 1, 0 and stops at the third instance. A
    // negative n, or one past the end, leaves -4. No flags are tested, so an instance deactivated
    // since the flush still holds its place. Each call walks from the head, so reading the whole
    // list this way takes quadratic time.
    int32_t n = Arg_ReadInt32(args, 0);
    int32_t id = kNoone;
    if (g_RunRoom && n >= 0)
        for (Instance* inst = g_RunRoom->active.head; inst; inst = Room_NextInList(inst))
            if (n-- == 0) {
                id = inst->m_ID;
                break;
            }
    Result_SetReal(result, id);
}

// ---- activation ----

void F_InstanceDeactivateAll(RValue*, ScriptObject* self, ScriptObject*, int32_t, RValue* args) {
    Instance_DeactivateAll(self, Arg_ReadBool(args, 0));
}

void F_InstanceDeactivateObject(RValue*, ScriptObject* self, ScriptObject* other, int32_t, RValue* args) {
    Instance_DeactivateObject(self, other, Arg_ReadInt32(args, 0));
}

void F_InstanceDeactivateRegion(RValue*, ScriptObject* self, ScriptObject*, int32_t, RValue* args) {
    // The rectangle is given as a corner and a size, not as two corners: 10, 20, 30, 40 covers x
    // from 10 to 40 and y from 20 to 60.
    const float left = Arg_ReadFloat(args, 0);
    const float top = Arg_ReadFloat(args, 1);
    const float width = Arg_ReadFloat(args, 2);
    const float height = Arg_ReadFloat(args, 3);
    const bool inside = Arg_ReadBool(args, 4);
    const bool notMe = Arg_ReadBool(args, 5);
    Instance_DeactivateRegion(self, left, top, width, height, inside, notMe);
}

void F_InstanceActivateAll(RValue*, ScriptObject*, ScriptObject*, int32_t, RValue*) { Instance_ActivateAll(); }

void F_InstanceActivateObject(RValue*, ScriptObject* self, ScriptObject* other, int32_t, RValue* args) {
    Instance_ActivateTarget(self, other, Arg_ReadInt32(args, 0));
}

void F_InstanceActivateRegion(RValue*, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    const float left = Arg_ReadFloat(args, 0);
    const float top = Arg_ReadFloat(args, 1);
    const float width = Arg_ReadFloat(args, 2);
    const float height = Arg_ReadFloat(args, 3);
    Instance_ActivateRegion(left, top, width, height, Arg_ReadBool(args, 4));
}

// The number is the argument count, with the optional struct included for the two creation
// functions. The -1 marks instance_destroy, which looks at argc itself. Apart from those three,
// the functions index args without checking argc, so the count must cover the highest index they
// read.
const BuiltinFunction kInstanceBuiltins[] = {
    {"instance_find", F_InstanceFind, 2},
    {"instance_exists", F_InstanceExists, 1},
    {"instance_number", F_InstanceNumber, 1},
    {"instance_nearest", F_InstanceNearest, 3},
    {"instance_furthest", F_InstanceFurthest, 3},
    {"instance_create_depth", F_InstanceCreateDepth, 5},
    {"instance_create_layer", F_InstanceCreateLayer, 5},
    {"instance_copy", F_InstanceCopy, 1},
    {"instance_change", F_InstanceChange, 2},
    {"instance_destroy", F_InstanceDestroy, -1},
    {"instance_id_get", F_InstanceIdGet, 1},
    {"instance_deactivate_all", F_InstanceDeactivateAll, 1},
    {"instance_deactivate_object", F_InstanceDeactivateObject, 1},
    {"instance_deactivate_region", F_InstanceDeactivateRegion, 6},
    {"instance_activate_all", F_InstanceActivateAll, 0},
    {"instance_activate_object", F_InstanceActivateObject, 1},
    {"instance_activate_region", F_InstanceActivateRegion, 5},
};

}  // namespace

// The instance built-ins, then the collision, motion, path and motion-planning built-ins.
const BuiltinFunction* InstanceBuiltins_Table(int32_t* count) {
    // Built on the first call and kept for the life of the program, so the returned pointer stays
    // valid and later calls give the same records.
    static const std::vector<BuiltinFunction> table = [] {
        std::vector<BuiltinFunction> all(std::begin(kInstanceBuiltins), std::end(kInstanceBuiltins));
        int32_t n = 0;
        const BuiltinFunction* collision = CollisionBuiltins_Table(&n);
        all.insert(all.end(), collision, collision + n);
        using TableFn = const BuiltinFunction* (*)(int32_t*);
        // The tables are appended in this order, and n is set anew by each call before the insert
        // uses it.
        for (TableFn more : {MotionBuiltins_Table, PathBuiltins_Table, MotionGridBuiltins_Table}) {
            const BuiltinFunction* records = more(&n);
            all.insert(all.end(), records, records + n);
        }
        return all;
    }();
    *count = static_cast<int32_t>(table.size());
    return table.data();
}
