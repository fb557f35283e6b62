// What event dispatch and the timeline pass need of the running room: whether
// there is one, whether it is persistent, and its active instance list walked
// from the head. The room code installs these; until a room is installed
// there is no current room, so instance events do nothing.
//
// The walk reads an instance's successor before the instance's event runs,
// so the room must keep `next` valid for an instance that leaves the list
// during its own event (its destruction is deferred to the destruction pass).
#pragma once

class Instance;

struct WorldRoomAccess {
    bool (*hasRoom)();
    bool (*roomPersistent)();
    Instance* (*firstActive)();
    Instance* (*nextActive)(Instance* inst);
};
void World_SetRoomAccess(const WorldRoomAccess& access);

bool Room_IsCurrent();
bool Room_CurrentIsPersistent();
Instance* Room_FirstActive();
Instance* Room_NextActive(Instance* inst);
