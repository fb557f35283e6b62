// Activation and deactivation of instances by object, all or region. The
// change is the deactivated bit, set at once (Instance::Activate and
// Deactivate, which note the instance in the step's activation-change list);
// the move between the room's active and deactivated lists waits for the
// deferred-work flush, and the instance iterator makes up for it meanwhile.
//
// The all and region forms work from two snapshots, the live instances and
// the deactivated instances of the current room, kept while nothing changes
// so that repeated calls do not walk the room again. Any real change of an
// instance's bit marks both out of date; so does destruction (the snapshot of
// the instance's list) and an instance leaving the room's lists (both, which
// also empties them).
//
// Main thread only.
#pragma once

#include <cstdint>
#include <vector>

class Instance;
class ScriptObject;

using SnapshotVisitor = void (*)(Instance* inst);

// With a visitor the room is walked and every entry visited (the active
// snapshot then stays out of date); without one the kept snapshot is given,
// rebuilt when out of date. Empty without a room.
const std::vector<Instance*>& Instance_GetActiveSnapshot(SnapshotVisitor visit);
const std::vector<Instance*>& Instance_GetDeactivatedSnapshot(SnapshotVisitor visit);
void Instance_MarkSnapshotsOutOfDate(bool active, bool deactivated);
// Out of date and emptied (an instance left the room's lists, the room ended).
void Instance_DropSnapshots();

void Instance_DeactivateAll(ScriptObject* self, bool notMe);
void Instance_DeactivateObject(ScriptObject* self, ScriptObject* other, int32_t target);
void Instance_DeactivateRegion(ScriptObject* self, float left, float top, float width, float height, bool inside,
                               bool notMe);
void Instance_ActivateAll();
void Instance_ActivateTarget(ScriptObject* self, ScriptObject* other, int32_t target);
void Instance_ActivateRegion(float left, float top, float width, float height, bool inside);
