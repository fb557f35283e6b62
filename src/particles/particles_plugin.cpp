#include "particles/particles_plugin.h"

#include <cstring>

#include "data/builtin_support.h"
#include "particles/particle_builtins.h"
#include "particles/particle_systems.h"
#include "world/room_switch.h"

namespace {

void Register(const char* point) {
    if (strcmp(point, "particles.functions") != 0) return;
    Builtins_RegisterFamily(ParticleBuiltins_Table);
    ParticleBuiltins_InstallValidators();
}

}  // namespace

RunnerPlugin Particles_RunnerPlugin() {
    RunnerPlugin plugin{};
    plugin.name = "particles";
    plugin.registerBuiltins = Register;
    return plugin;
}

void Particles_Install() {
    RunnerServices services = Runner_GetServices();
    services.particles.freeTypes = ParticleType_FreeAll;
    services.particles.freeAll = ParticleSystem_FreeAll;
    Runner_SetServices(services);
    RoomSwitchServices room = RoomSwitch_GetServices();
    room.roomStart = ParticleSystem_RoomStart;
    room.roomEnd = ParticleSystem_RoomEnd;
    room.flushDepthChanges = ParticleSystem_FlushDepthChanges;
    RoomSwitch_SetServices(room);
}
