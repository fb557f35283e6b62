// What the rest of the engine tells the garbage collector: stores of object
// references, the current holder context, the registration of new objects in
// the object table, the remembered list that marking feeds, and the list of
// releases that the collector thread hands back to the main thread.
//
// The collector's cycles, generations and thread come later; until then the
// write barrier records nothing and every object stays in generation 0.
#pragma once

#include <cstdint>

class ScriptObject;
class ArrayObject;
struct RValue;

// ---- write barrier and holder context -------------------------------------------

// Follows every store of an object reference into another object. Nothing
// happens when either is null.
void GC_WriteBarrier(ScriptObject* holder, ScriptObject* stored);
// The current holder context (the owner of slots that are not objects), or null.
ScriptObject* GC_TopContext();
void GC_PushContext(ScriptObject* obj);
// Drops n entries, never below empty.
void GC_PopContext(int32_t n);

// Pushes an object as the holder context for the life of the scope.
class GCContextScope {
public:
    explicit GCContextScope(ScriptObject* obj) { GC_PushContext(obj); }
    ~GCContextScope() { GC_PopContext(1); }
    GCContextScope(const GCContextScope&) = delete;
    GCContextScope& operator=(const GCContextScope&) = delete;
};

// ---- object table --------------------------------------------------------------

// Every script object is entered in the collector's object table when it is
// made (the lowest free slot is handed out first) and leaves it when it is
// freed. GC_RegisterObject stores the slot in the object and returns it.
int32_t GC_RegisterObject(ScriptObject* obj);
void GC_UnregisterObject(ScriptObject* obj);
int32_t GC_ObjectCount();
ScriptObject* GC_ObjectAt(int32_t slot);  // null for a free or out-of-range slot
// Frees every registered object at once (process teardown and test teardown),
// then deletes the per-kind pools and clears every pointer registered with
// GC_ForgetOnFreeAll.
void GC_FreeAllObjects();
// Registers a process-wide pointer to a shared object made on first use (a
// class prototype), so that it is made anew after GC_FreeAllObjects.
void GC_ForgetOnFreeAll(ScriptObject** var);

// The generation given to new objects.
int32_t GC_GetGeneration();
// The cycle counter: an object whose mark cycle equals it is marked in the
// current cycle.
uint32_t GC_CycleCounter();

// ---- marking -------------------------------------------------------------------------

// Puts an object on the remembered list (see ScriptObject::Mark).
void GC_Remember(ScriptObject* obj, bool force);
// The same, not forced, for the object a value holds: an array's collector
// object, a struct's or accessor's object; nothing for other kinds.
void GC_RememberValue(const RValue* v);
// Takes and clears the force byte that GC_Remember's forced entries set.
bool GC_TakeForce();
// The highest generation that marking traces (5 outside marking).
int32_t GC_MarkingLimit();
void GC_CountTouched();

// ---- releases handed back by the collector thread --------------------------------

// Filled only by the collector thread while it frees objects; the main thread
// finishes the releases in GC_ProcessDecrefList.
struct GCDecrefList {
    RValue* cellChainHead;    // cells to return to the free cells
    RValue* cellChainTail;
    RValue** values;          // values whose release was deferred
    uint8_t* cellMarkers;     // 1: the value's cell returns to the free cells afterwards
    int32_t valueCapacity;
    int32_t valueCount;
    ArrayObject** arrays;     // arrays whose deletion was deferred
    int32_t arrayCapacity;
    int32_t arrayCount;
};
extern GCDecrefList g_GCDecrefList;

void GCDecrefList_AddValue(GCDecrefList* list, RValue* value, uint8_t cellMarker);
void GCDecrefList_AddArray(GCDecrefList* list, ArrayObject* array);
// Deletes the arrays whose deletion was deferred (the collector thread's step
// before its next batch).
void GCDecrefList_DeleteArrays(GCDecrefList* list);
// Main thread: splices the per-kind pending pools into the pools, releases the
// deferred values and returns the chained cells to the free cells.
void GC_ProcessDecrefList();
