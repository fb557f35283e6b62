/*
 * Holds the installed room callbacks and forwards queries to them, answering false or null where
 * one is not set.
 */
#include "world/room_access.h"

namespace {
WorldRoomAccess s_access{};
}

CRoom* const* room_access_detail::g_currentRoom = nullptr;

void World_SetRoomAccess(const WorldRoomAccess& access) {
    s_access = access;
    // Copied out of s_access because the header's inline Room_IsCurrent reads it directly, without
    // a call.
    room_access_detail::g_currentRoom = access.currentRoom;
}

bool room_access_detail::HasRoomByCall() { return s_access.hasRoom && s_access.hasRoom(); }
bool Room_CurrentIsPersistent() { return s_access.roomPersistent && s_access.roomPersistent(); }
Instance* Room_FirstActive() { return s_access.firstActive && Room_IsCurrent() ? s_access.firstActive() : nullptr; }
Instance* Room_NextActive(Instance* inst) { return s_access.nextActive ? s_access.nextActive(inst) : nullptr; }
