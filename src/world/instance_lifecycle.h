// What scripts see of an instance's life: creation with its Pre-Create and
// Create events, copying, destruction with its Destroy and Clean Up events,
// the change into another object, and the bookkeeping of the step's
// deferred-work lists (object changes, activation changes) that the instance
// reports through its services.
//
// Orders:
// - creation: the instance is in the room, the id map and on its layer
//   before Pre-Create; the variables struct is applied between Pre-Create and
//   Create; the created bit (0x4) is set last;
// - destruction: 0x80, Destroy, Clean Up, 0x1; the instance stays in its
//   room list until the destruction pass;
// - change with events: Destroy and Clean Up (not once destruction started),
//   the change, Pre-Create, Create of the new object.
// Whenever an instance leaves the room's lists both activation snapshots are
// marked out of date and emptied, so no snapshot ever holds a freed
// instance.
//
// Main thread only.
#pragma once

#include <cstdint>

class Instance;
class ScriptObject;

// Null when nothing was made (no room, no such object: the runtime error
// "Creating instance for non-existing object: N").
Instance* Instance_Create(int32_t objectIndex, float depth, ScriptObject* owner, ScriptObject* vars, float x, float y);
// A layer id that names no layer of the room: "Specified layer does not exist"
// on the debug console, null.
Instance* Instance_CreateLayer(int32_t objectIndex, int32_t layerId, ScriptObject* owner, ScriptObject* vars, float x,
                               float y);
// A missing layer name raises the runtime error naming it; null.
Instance* Instance_CreateLayerByName(int32_t objectIndex, const char* layerName, ScriptObject* owner,
                                     ScriptObject* vars, float x, float y);
// A copy of self with a new id, on no layer yet; the events only when asked.
// Null without a room or when self is not an instance (after the error).
Instance* Instance_Copy(ScriptObject* self, bool performEvents);

void Instance_Destroy(ScriptObject* obj);
void Instance_DestroyOne(Instance* inst, bool runDestroyEvent, bool force);
void Instance_DestroyTarget(ScriptObject* self, ScriptObject* other, int32_t target, bool runDestroyEvent, bool force);

void Instance_Change(ScriptObject* obj, int32_t objectIndex, bool performEvents);

// ---- the instance's services -----------------------------------------------------------------

// Each notes the instance once in its deferred-work list.
void Instance_RecordObjectChange(Instance* inst);
void Instance_RecordActivationChange(Instance* inst);
// The instance leaves the room's lists: out of the deferred-work lists and
// every snapshot.
void Instance_RemoveFromRoomLists(Instance* inst);

// The part of the frame's deferred-work flush that belongs to instances:
// activation changes move instances between the room's lists, and instances
// whose object changed leave their old object's lists for the new one's.
void Instance_FlushDeferred();
