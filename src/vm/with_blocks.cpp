// With-blocks: DoPushEnv sets self and other for a block and gathers the
// instances it runs over; DoPopEnv runs the block again for the next one or
// restores self and other.
//
// The record on the value stack is three words, from the top down: the
// iteration state, the saved other, the saved self. The state is null when no
// instance follows, else a list of the instances still to run, taken from
// its end.
//
// Where the instances come from: the room's instance iteration through the
// room services (g_VarRoom); without a room there are none.
#include <algorithm>
#include <vector>

#include "core/growable_array.h"
#include "core/memory_manager.h"
#include "value/instance.h"
#include "value/instance_map.h"
#include "value/runtime_error.h"
#include "vm/builtin_variables.h"
#include "vm/builtin_variables_services.h"
#include "vm/handler_support.h"
#include "vm/variable_access.h"
#include "vm/variable_access_internal.h"
#include "vm/vm_handlers.h"

namespace {

constexpr uint32_t kSkippedFlags = INSTFLAG_DESTROYED | INSTFLAG_DEACTIVATED | INSTFLAG_AWAITING_DESTROY;

bool Runs(const Instance* inst) { return inst && (inst->m_Instflags & kSkippedFlags) == 0; }

struct WithList {
    int32_t count;
    Instance* items[1];  // count entries, taken from the end
};

struct WithRecord {
    WithList* state;
    ScriptObject* savedOther;
    ScriptObject* savedSelf;
};
static_assert(sizeof(WithRecord) == 24, "a with-block record is three words");

WithList* NewList(Instance* const* items, int32_t count) {
    auto* list = static_cast<WithList*>(MEM_ALLOC(sizeof(WithList) + sizeof(Instance*) * static_cast<size_t>(count)));
    list->count = count;
    std::copy(items, items + count, list->items);
    return list;
}

// The room's instances (-3) or an object's through the with-iteration list:
// an instance met again (an object changed this step) moves to the end.
void Collect(int32_t target, std::vector<Instance*>* out) {
    if (!g_VarRoom.forEachTargetInstance) return;
    if (target == VM_INSTANCE_ALL) {
        g_VarRoom.forEachTargetInstance(
            target,
            [](Instance* inst, void* context) {
                if (Runs(inst)) static_cast<std::vector<Instance*>*>(context)->push_back(inst);
                return true;
            },
            out);
        return;
    }
    g_VarRoom.forEachTargetInstance(
        target,
        [](Instance* inst, void*) {
            if (Runs(inst)) WithList_Append(inst);
            return true;
        },
        nullptr);
    cArray<Instance*> rest;
    Instance* last = nullptr;
    VM_TakeWithList(&rest, &last);
    for (int32_t k = 1; k < rest.length; ++k) out->push_back(rest.items[k]);
    if (last) out->push_back(last);
    rest.Destroy();
}

// Pushes the record for the gathered instances and makes the first one self;
// none skips the block.
uint8_t* Enter(uint32_t word, const uint32_t* operands, VMExecContext* ctx, uint8_t* top,
               const std::vector<Instance*>& gathered) {
    (void)word, (void)operands;  // the branch is the running entry's
    WithRecord rec{nullptr, ctx->pOther, ctx->pSelf};
    size_t n = gathered.size();
    if (n == 0) {
        VM_Store(top, rec);
        VM_TakeBranch(ctx, ctx->pNext - 1);
        return top;
    }
    Instance* first;
    if (n == 1) {
        first = gathered[0];
    } else if (n == 2) {
        first = gathered[0];
        rec.state = NewList(&gathered[1], 1);
    } else {
        first = gathered[n - 1];
        rec.state = NewList(gathered.data(), static_cast<int32_t>(n - 1));
    }
    VM_Store(top, rec);
    ctx->pOther = ctx->pSelf;
    ctx->pSelf = first;
    return top;
}

uint8_t* EnterOne(uint32_t word, const uint32_t* operands, VMExecContext* ctx, uint8_t* top, ScriptObject* self,
                  ScriptObject* other) {
    VM_Store(top, WithRecord{nullptr, ctx->pOther, ctx->pSelf});
    (void)word, (void)operands;
    ctx->pOther = other;
    ctx->pSelf = self;
    return top;
}

uint8_t* Skip(uint32_t word, const uint32_t* operands, VMExecContext* ctx, uint8_t* top) {
    return Enter(word, operands, ctx, top, {});
}

uint8_t* EnterTarget(uint32_t word, const uint32_t* operands, VMExecContext* ctx, uint8_t* top, int32_t target) {
    switch (target) {
        case VM_INSTANCE_SELF:
        case VM_INSTANCE_BUILTIN: return EnterOne(word, operands, ctx, top, ctx->pSelf, ctx->pSelf);
        case VM_INSTANCE_OTHER: return EnterOne(word, operands, ctx, top, ctx->pOther, ctx->pSelf);
        case VM_INSTANCE_NOONE: return Skip(word, operands, ctx, top);
        case VM_INSTANCE_GLOBAL: VM_FatalError(ctx, "Cannot use global in with statement"); return Skip(word, operands, ctx, top);
        case VM_INSTANCE_LOCAL: VM_FatalError(ctx, "Cannot use local in with statement"); return Skip(word, operands, ctx, top);
        default: break;
    }
    std::vector<Instance*> gathered;
    if (target >= kFirstInstanceId) {
        Instance* inst = Instance_FindById(target);
        if (Runs(inst)) gathered.push_back(inst);
    } else if (target >= 0 || target == VM_INSTANCE_ALL) {
        Collect(target, &gathered);
    } else {
        VM_Error("invalid with reference");
    }
    return Enter(word, operands, ctx, top, gathered);
}

void Leave(VMExecContext* ctx, uint8_t* record) {
    WithRecord rec = VM_Load<WithRecord>(record);
    MEM_FREE(rec.state);
    ctx->pSelf = rec.savedSelf;
    ctx->pOther = rec.savedOther;
}

}  // namespace

VM_HANDLER(DoPushEnv) {
    if (word & VM_WITH_STRUCT_BIT) {
        RValue v = VM_Load<RValue>(sp);
        uint8_t* top = sp + 16 - 24;
        if (RValue_Kind(&v) != RVK_STRUCT || !v.obj) {
            VM_FatalError(ctx, "FOo");
            VM_FreeStackValue(sp);
            return Skip(word, operands, ctx, top);
        }
        VM_FreeStackValue(sp);
        return EnterOne(word, operands, ctx, top, v.obj, ctx->pSelf);
    }
    const VMPrepared* p = ctx->pPrepared;
    int32_t target = VM_Load<int32_t>(sp);
    if (p->shapes[VM_RunningLayout(ctx)].cls != VMC_INSTANCE_VALUE) {
        if (target == VM_INSTANCE_STACK_VALUE || target == VM_INSTANCE_STACK_KEY) {
            VM_Error("invalid with reference");
            return Skip(word, operands, ctx, sp + 4 - 24);
        }
        return EnterTarget(word, operands, ctx, sp + 4 - 24, target);
    }
    // -9: the value below the target designates it.
    RValue v = VM_Load<RValue>(sp + 4);
    uint8_t* top = sp + 20 - 24;
    uint32_t kind = RValue_Kind(&v);
    switch (kind) {
        case RVK_NUMBER: case RVK_STRING: case RVK_INT32: case RVK_INT64: case RVK_BOOL: case RVK_REF: {
            // The value goes once the target can no longer raise an error
            // (the record is written over it).
            uint8_t* result = EnterTarget(word, operands, ctx, top, RValue_ToInt32(&v));
            if (RValue_HoldsRef(&v)) RValue_Free(&v);
            return result;
        }
        case RVK_UNDEFINED: return Skip(word, operands, ctx, top);
        case RVK_STRUCT:
            if (v.obj) {
                VM_FreeStackValue(sp + 4);
                return EnterOne(word, operands, ctx, top, v.obj, ctx->pSelf);
            }
            break;
        default: break;
    }
    VM_Error("invalid with reference");
    VM_FreeStackValue(sp + 4);
    return Skip(word, operands, ctx, top);
}

VM_HANDLER(DoPopEnv) {
    (void)operands;
    WithRecord rec = VM_Load<WithRecord>(sp);
    if (((word >> 16) & 0xFF) != VM_POP_ENV_BREAK && rec.state) {
        WithList* list = rec.state;
        Instance* next = list->items[--list->count];
        if (list->count == 0) {
            MEM_FREE(list);
            rec.state = nullptr;
            VM_Store(sp, rec);
        }
        ctx->pSelf = next;
        VM_TakeBranch(ctx, ctx->pNext - 1);
        return sp;
    }
    Leave(ctx, sp);
    return sp + 24;
}

void VM_FreeWithRecord(uint8_t* record) {
    WithRecord rec = VM_Load<WithRecord>(record);
    MEM_FREE(rec.state);
}

void VM_VisitWithRecord(const uint8_t* record, void (*visit)(ScriptObject* obj, void* context), void* context) {
    WithRecord rec = VM_Load<WithRecord>(record);
    if (rec.savedSelf) visit(rec.savedSelf, context);
    if (rec.savedOther) visit(rec.savedOther, context);
    if (rec.state)
        for (int32_t k = 0; k < rec.state->count; ++k) visit(rec.state->items[k], context);
}
