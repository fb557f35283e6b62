// What the rest of the engine tells the garbage collector: stores of object
// references, the current holder context and the registration of new objects.
#pragma once

#include <cstdint>

class ScriptObject;

// Follows every store of an object reference into another object.
void GC_WriteBarrier(ScriptObject* holder, ScriptObject* stored);
// The current holder context (the owner of slots that are not objects), or null.
ScriptObject* GC_TopContext();
void GC_PushContext(ScriptObject* obj);
void GC_PopContext(int32_t n);

// Every script object is entered in the collector's object table when it is
// made and leaves it when it is freed.
int32_t GC_RegisterObject(ScriptObject* obj);
void GC_UnregisterObject(ScriptObject* obj);
int32_t GC_ObjectCount();
// Frees every registered object at once (process teardown and test teardown).
void GC_FreeAllObjects();
