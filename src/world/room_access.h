// What event dispatch and the timeline pass need of the running room: whether
// there is one, whether it is persistent, and its active instance list walked
// from the head. The room code installs these; until a room is installed
// there is no current room, so instance events do nothing.
//
// The walk reads an instance's successor before the instance's event runs,
// so the room must keep `next` valid for an instance that leaves the list
// during its own event (its destruction is deferred to the destruction pass).
#pragma once

class CRoom;
class Instance;

struct WorldRoomAccess {
    bool (*hasRoom)();
    bool (*roomPersistent)();
    Instance* (*firstActive)();
    Instance* (*nextActive)(Instance* inst);
    // When given, there is a room while it names one, and hasRoom is not
    // called: the event passes ask for every instance they visit.
    CRoom* const* currentRoom = nullptr;
};
void World_SetRoomAccess(const WorldRoomAccess& access);

namespace room_access_detail {
extern CRoom* const* g_currentRoom;  // the installed currentRoom
bool HasRoomByCall();
}  // namespace room_access_detail

inline bool Room_IsCurrent() {
    if (CRoom* const* current = room_access_detail::g_currentRoom) return *current != nullptr;
    return room_access_detail::HasRoomByCall();
}
bool Room_CurrentIsPersistent();
Instance* Room_FirstActive();
Instance* Room_NextActive(Instance* inst);
