// ds_set_precision, ds_exists, the registration of every ds built-in, and
// the stack, queue, list and priority families.
#include "data/ds_builtins.h"

#include "core/console.h"
#include "data/builtin_support.h"
#include "data/ds_grid.h"
#include "data/ds_list.h"
#include "data/ds_map.h"
#include "data/ds_stack_queue_priority.h"
#include "value/shared_string.h"

namespace {

// ---- family-free ------------------------------------------------------------------------------

WF_BUILTIN(F_DsSetPrecision) { DS_SetPrecision(Arg_ReadReal(args, 0)); }

// Whether the handle names a live container of the family's table.
template <class T>
bool Exists(const DsTable<T>& table, uint32_t type, const RValue* handle) {
    int32_t index;
    // A typed reference must match the family: a list reference asked about as a map is false,
    // even when a map lives at the same index. A plain number carries no type and is tried as an
    // index in the table of the kind asked for.
    if (RValue_Kind(handle) == RVK_REF) {
        if (Ref_PayloadType(handle->i64) != type) return false;
        index = Ref_PayloadIndex(handle->i64);
    } else {
        index = Arg_ReadInt32(handle, 0);
    }
    return table.Get(index) != nullptr;
}

WF_BUILTIN(F_DsExists) {
    // Set before anything is looked up, so a kind outside the switch answers false.
    Ds_SetBool(result, false);
    DsLockGuard lock;
    bool exists = false;
    switch (Arg_ReadInt32(args, 1)) {
        case DSKIND_MAP: exists = Exists(g_DsMaps, REFID_DS_MAP, &args[0]); break;
        case DSKIND_LIST: exists = Exists(g_DsLists, REFID_DS_LIST, &args[0]); break;
        case DSKIND_STACK: exists = Exists(g_DsStacks, REFID_DS_STACK, &args[0]); break;
        case DSKIND_QUEUE: exists = Exists(g_DsQueues, REFID_DS_QUEUE, &args[0]); break;
        case DSKIND_GRID: exists = Exists(g_DsGrids, REFID_DS_GRID, &args[0]); break;
        case DSKIND_PRIORITY: exists = Exists(g_DsPriorities, REFID_DS_PRIORITY, &args[0]); break;
        default: break;
    }
    if (exists) Ds_SetBool(result, true);
}

// ---- stack and queue ------------------------------------------------------------------------------

template <class T, void (T::*Put)(const RValue*)>
WF_BUILTIN(F_DsPutEach) {
    // Argument 0 is the container and the rest are the values, so a call with fewer than two
    // arguments has nothing to add.
    if (argc < 2) return;
    T* c = Ds_ReadFamilyHandle<T>(args, 0);
    if (!c) return;
    // Values go in from left to right: with the arguments (c, 1, 2, 3), Put runs for 1, then 2,
    // then 3.
    for (int32_t i = 1; i < argc; ++i) (c->*Put)(&args[i]);
}

// The value leaves the container for the result; undefined when empty.
template <class T, bool (T::*Take)(RValue*)>
WF_BUILTIN(F_DsTake) {
    T* c = Ds_ReadFamilyHandle<T>(args, 0);
    if (!c) return;
    // The bool from Take is not looked at. Undefined is put in place first, so it remains the
    // answer when Take writes nothing.
    Ds_SetUndefined(result);
    (c->*Take)(result);
}

template <class T, RValue* (T::*Peek)()>
WF_BUILTIN(F_DsPeek) {
    T* c = Ds_ReadFamilyHandle<T>(args, 0);
    // Peek points at the value inside the container, which stays there; the script gets a copy, or
    // undefined for a null pointer.
    if (c) Ds_SetCopyOrUndefined(result, (c->*Peek)());
}

template <class T>
WF_BUILTIN(F_DsRead) {
    T* c = Ds_ReadFamilyHandle<T>(args, 0);
    if (!c) return;
    const char* text = Arg_ReadString(args, 1);
    c->Read(text, Ds_LegacyArg(argc, args));
}

// ---- list ----------------------------------------------------------------------------------------

CDS_List* ListArg(RValue* args, int32_t* index = nullptr) { return Ds_ReadFamilyHandle<CDS_List>(args, 0, index); }

WF_BUILTIN(F_DsListInsert) {
    // The lock is taken before the handle is looked up and held until the function returns, so the
    // list cannot be changed under this call by a thread that uses the same lock. The other list
    // functions written out below follow the same order.
    DsLockGuard lock;
    if (CDS_List* list = ListArg(args)) list->Insert(Arg_ReadInt32(args, 1), &args[2]);
}

WF_BUILTIN(F_DsListReplace) {
    DsLockGuard lock;
    if (CDS_List* list = ListArg(args)) list->Replace(Arg_ReadInt32(args, 1), &args[2]);
}

WF_BUILTIN(F_DsListDelete) {
    DsLockGuard lock;
    if (CDS_List* list = ListArg(args)) list->Delete(Arg_ReadInt32(args, 1));
}

WF_BUILTIN(F_DsListFindIndex) {
    DsLockGuard lock;
    if (CDS_List* list = ListArg(args)) Ds_SetReal(result, list->Find(&args[1]));
}

WF_BUILTIN(F_DsListFindValue) {
    DsLockGuard lock;
    // GetItem gives null when there is no item at the position, and the script then sees
    // undefined.
    if (CDS_List* list = ListArg(args)) Ds_SetCopyOrUndefined(result, list->GetItem(Arg_ReadInt32(args, 1)));
}

template <uint32_t kMark>
WF_BUILTIN(F_DsListIsMarked) {
    DsLockGuard lock;
    CDS_List* list = ListArg(args);
    if (!list) return;
    const RValue* item = list->GetItem(Arg_ReadInt32(args, 1));
    // A mark is a bit kept in the item's kind field, beside the value's own kind. A missing item
    // answers undefined, so a script can tell it from an unmarked one, which answers false.
    if (item) Ds_SetBool(result, (item->kind & kMark) != 0);
    else Ds_SetUndefined(result);
}

template <uint32_t kMark>
WF_BUILTIN(F_DsListMark) {
    DsLockGuard lock;
    // The answer when the handle gives no list or the position holds no item; success replaces it
    // with the item's value below.
    Ds_SetReal(result, -1);
    CDS_List* list = ListArg(args);
    if (!list) return;
    RValue* item = list->GetItem(Arg_ReadInt32(args, 1));
    if (!item) return;
    // The item's value is read as the index of a container, and the identity found there for the
    // kind of the mark is stored along with it. Both lookups are arguments, so they finish before
    // Ds_SetMark touches the item.
    Ds_SetMark(item, kMark, Ds_IdentityAt(kMark, Ds_MarkedIndex(item)));
    Ds_CopyOut(result, item);
}

WF_BUILTIN(F_DsListSort) {
    DsLockGuard lock;
    if (CDS_List* list = ListArg(args)) list->Sort(Arg_ReadBool(args, 1));
}

WF_BUILTIN(F_DsListShuffle) {
    DsLockGuard lock;
    if (CDS_List* list = ListArg(args)) list->Shuffle();
}

WF_BUILTIN(F_DsListRead) {
    DsLockGuard lock;
    CDS_List* list = ListArg(args);
    if (!list) return;
    const char* text = Arg_ReadString(args, 1);
    // An empty text leaves the list as it is. The shared F_DsRead, used for stacks and queues, has
    // no such test and hands the text on to Read.
    if (text[0]) list->Read(text, Ds_LegacyArg(argc, args));
}

WF_BUILTIN(F_DsListSet) {
    DsLockGuard lock;
    // Filled in by ListArg and used only after the list is known to exist.
    int32_t index;
    CDS_List* list = ListArg(args, &index);
    if (!list) return;
    int32_t position = Arg_ReadInt32(args, 1);
    // Negative positions are reported and refused here, before Set is called. The post and pre
    // variants have no such test and pass the position on to Set.
    if (position < 0) {
        g_ReleaseConsole->Output("LIST %d index is negative (%d)\n", index, position);
        return;
    }
    list->Set(position, &args[2], nullptr);
}

WF_BUILTIN(F_DsListSetPost) {
    DsLockGuard lock;
    // The result is handed to Set as its output, so Set itself decides what the script gets back;
    // the other two variants pass null there.
    if (CDS_List* list = ListArg(args)) list->Set(Arg_ReadInt32(args, 1), &args[2], result);
}

WF_BUILTIN(F_DsListSetPre) {
    DsLockGuard lock;
    CDS_List* list = ListArg(args);
    if (!list) return;
    list->Set(Arg_ReadInt32(args, 1), &args[2], nullptr);
    // The script gets back the value it passed in, copied from the argument and not read back from
    // the list.
    Ds_CopyOut(result, &args[2]);
}

// ---- priority ------------------------------------------------------------------------------------

CDS_Priority* PriorityArg(RValue* args) { return Ds_ReadFamilyHandle<CDS_Priority>(args, 0); }

WF_BUILTIN(F_DsPriorityAdd) {
    // Argument 1 is the value and argument 2 its priority, the same order as in
    // F_DsPriorityChange. Both are passed on as whole values, without conversion to numbers here.
    if (CDS_Priority* q = PriorityArg(args)) q->Add(&args[1], &args[2]);
}

WF_BUILTIN(F_DsPriorityChange) {
    if (CDS_Priority* q = PriorityArg(args)) q->ChangePriority(&args[1], &args[2]);
}

WF_BUILTIN(F_DsPriorityFindPriority) {
    // The pointer found is copied for the script; a null one gives undefined.
    if (CDS_Priority* q = PriorityArg(args)) Ds_SetCopyOrUndefined(result, q->FindPriority(&args[1]));
}

WF_BUILTIN(F_DsPriorityDeleteValue) {
    if (CDS_Priority* q = PriorityArg(args)) q->DeleteValue(&args[1]);
}

template <void (CDS_Priority::*Delete)(RValue*)>
WF_BUILTIN(F_DsPriorityDelete) {
    // Unlike F_DsTake, nothing is put in the result beforehand, so the Delete method alone
    // determines the answer, also for an empty queue.
    if (CDS_Priority* q = PriorityArg(args)) (q->*Delete)(result);
}

WF_BUILTIN(F_DsPriorityRead) {
    CDS_Priority* q = PriorityArg(args);
    if (!q) return;
    const char* text = Arg_ReadString(args, 1);
    // The third argument is optional: argc is tested first, so args[2] is read only when the call
    // supplied it, and the flag is false otherwise.
    q->Read(text, argc > 2 && Arg_ReadBool(args, 2));
}

// ---- tables -----------------------------------------------------------------------------------------

const DsBuiltin kFamilyFree[] = {
    {"ds_set_precision", F_DsSetPrecision, 1},
    {"ds_exists", F_DsExists, 2},
};

// Most rows are shared templates made for CDS_Stack. The count of -1 goes with F_DsPutEach, which
// works from argc and takes any number of values.
const DsBuiltin kStack[] = {
    {"ds_stack_create", F_DsCreate<CDS_Stack>, 0},
    {"ds_stack_destroy", F_DsDestroy<CDS_Stack, true>, 1},
    {"ds_stack_clear", F_DsClear<CDS_Stack>, 1},
    {"ds_stack_copy", F_DsCopy<CDS_Stack>, 2},
    {"ds_stack_size", F_DsSize<CDS_Stack>, 1},
    {"ds_stack_empty", F_DsEmpty<CDS_Stack>, 1},
    {"ds_stack_push", F_DsPutEach<CDS_Stack, &CDS_Stack::Push>, -1},
    {"ds_stack_pop", F_DsTake<CDS_Stack, &CDS_Stack::Pop>, 1},
    {"ds_stack_top", F_DsPeek<CDS_Stack, &CDS_Stack::Top>, 1},
    {"ds_stack_write", F_DsWrite<CDS_Stack>, 1},
    {"ds_stack_read", F_DsRead<CDS_Stack>, 2},
};

// Only the dequeue row goes through F_DsTake; head and tail use F_DsPeek and give copies.
const DsBuiltin kQueue[] = {
    {"ds_queue_create", F_DsCreate<CDS_Queue>, 0},
    {"ds_queue_destroy", F_DsDestroy<CDS_Queue, true>, 1},
    {"ds_queue_clear", F_DsClear<CDS_Queue>, 1},
    {"ds_queue_copy", F_DsCopy<CDS_Queue>, 2},
    {"ds_queue_size", F_DsSize<CDS_Queue>, 1},
    {"ds_queue_empty", F_DsEmpty<CDS_Queue>, 1},
    {"ds_queue_enqueue", F_DsPutEach<CDS_Queue, &CDS_Queue::Enqueue>, -1},
    {"ds_queue_dequeue", F_DsTake<CDS_Queue, &CDS_Queue::Dequeue>, 1},
    {"ds_queue_head", F_DsPeek<CDS_Queue, &CDS_Queue::Head>, 1},
    {"ds_queue_tail", F_DsPeek<CDS_Queue, &CDS_Queue::Tail>, 1},
    {"ds_queue_write", F_DsWrite<CDS_Queue>, 1},
    {"ds_queue_read", F_DsRead<CDS_Queue>, 2},
};

// The map and list variants of the mark functions share one body and differ only in the mark bit
// given as template argument. A row's count must cover the highest args index its function reads
// without testing argc.
const DsBuiltin kList[] = {
    {"ds_list_create", F_DsCreate<CDS_List>, 0},
    {"ds_list_destroy", F_DsDestroy<CDS_List, false>, 1},
    {"ds_list_clear", F_DsClear<CDS_List>, 1},
    {"ds_list_copy", F_DsCopy<CDS_List>, 2},
    {"ds_list_size", F_DsSize<CDS_List>, 1},
    {"ds_list_empty", F_DsEmpty<CDS_List>, 1},
    {"ds_list_add", F_DsPutEach<CDS_List, &CDS_List::Add>, -1},
    {"ds_list_insert", F_DsListInsert, 3},
    {"ds_list_replace", F_DsListReplace, 3},
    {"ds_list_delete", F_DsListDelete, 2},
    {"ds_list_find_index", F_DsListFindIndex, 2},
    {"ds_list_find_value", F_DsListFindValue, 2},
    {"ds_list_is_map", F_DsListIsMarked<DS_MARK_MAP>, 2},
    {"ds_list_is_list", F_DsListIsMarked<DS_MARK_LIST>, 2},
    {"ds_list_mark_as_list", F_DsListMark<DS_MARK_LIST>, 2},
    {"ds_list_mark_as_map", F_DsListMark<DS_MARK_MAP>, 2},
    {"ds_list_sort", F_DsListSort, 2},
    {"ds_list_shuffle", F_DsListShuffle, 1},
    {"ds_list_write", F_DsWrite<CDS_List>, 1},
    {"ds_list_read", F_DsListRead, 2},
    {"ds_list_set", F_DsListSet, 3},
    {"ds_list_set_post", F_DsListSetPost, 3},
    {"ds_list_set_pre", F_DsListSetPre, 3},
};

// The find rows give copies through F_DsPeek, while the delete rows let the queue's own method
// write the result.
const DsBuiltin kPriority[] = {
    {"ds_priority_create", F_DsCreate<CDS_Priority>, 0},
    {"ds_priority_destroy", F_DsDestroy<CDS_Priority, true>, 1},
    {"ds_priority_clear", F_DsClear<CDS_Priority>, 1},
    {"ds_priority_copy", F_DsCopy<CDS_Priority>, 2},
    {"ds_priority_size", F_DsSize<CDS_Priority>, 1},
    {"ds_priority_empty", F_DsEmpty<CDS_Priority>, 1},
    {"ds_priority_add", F_DsPriorityAdd, 3},
    {"ds_priority_change_priority", F_DsPriorityChange, 3},
    {"ds_priority_find_priority", F_DsPriorityFindPriority, 2},
    {"ds_priority_delete_value", F_DsPriorityDeleteValue, 2},
    {"ds_priority_delete_min", F_DsPriorityDelete<&CDS_Priority::DeleteMin>, 1},
    {"ds_priority_find_min", F_DsPeek<CDS_Priority, &CDS_Priority::FindMin>, 1},
    {"ds_priority_delete_max", F_DsPriorityDelete<&CDS_Priority::DeleteMax>, 1},
    {"ds_priority_find_max", F_DsPeek<CDS_Priority, &CDS_Priority::FindMax>, 1},
    {"ds_priority_write", F_DsWrite<CDS_Priority>, 1},
    {"ds_priority_read", F_DsPriorityRead, 2},
};

void RegisterAll(std::span<const DsBuiltin> builtins) {
    // Each row is rebuilt as the record type of the built-in table, with its flags carried over;
    // the count is given both in the record and on its own.
    for (const DsBuiltin& b : builtins) Builtins_Register({b.name, b.function, b.argCount, b.flags}, b.argCount);
}

}  // namespace

// These spans view constant tables with static storage, so they stay valid for the whole run.
std::span<const DsBuiltin> Ds_StackBuiltins() { return kStack; }
std::span<const DsBuiltin> Ds_QueueBuiltins() { return kQueue; }
std::span<const DsBuiltin> Ds_ListBuiltins() { return kList; }
std::span<const DsBuiltin> Ds_PriorityBuiltins() { return kPriority; }

void Ds_InitFunctions() {
    // The thread that registers the built-ins is the one that runs them.
    g_DsMutex.BiasToThisThread();
    // The lock is biased before the first built-in is entered. This function must therefore be
    // called on the thread that will run the scripts.
    RegisterAll(kFamilyFree);
    RegisterAll(kStack);
    RegisterAll(kQueue);
    RegisterAll(kList);
    RegisterAll(Ds_MapBuiltins());
    Ds_MapSetBuiltinForms();
    RegisterAll(kPriority);
    RegisterAll(Ds_GridBuiltins());
}
