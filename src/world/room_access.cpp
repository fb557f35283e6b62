#include "world/room_access.h"

namespace {
WorldRoomAccess s_access{};
}

void World_SetRoomAccess(const WorldRoomAccess& access) { s_access = access; }

bool Room_IsCurrent() { return s_access.hasRoom && s_access.hasRoom(); }
bool Room_CurrentIsPersistent() { return s_access.roomPersistent && s_access.roomPersistent(); }
Instance* Room_FirstActive() { return s_access.firstActive && Room_IsCurrent() ? s_access.firstActive() : nullptr; }
Instance* Room_NextActive(Instance* inst) { return s_access.nextActive ? s_access.nextActive(inst) : nullptr; }
