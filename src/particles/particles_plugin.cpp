#include "particles/particles_plugin.h"

#include <cstdlib>
#include <cstring>

#include "core/support_utils.h"
#include "data/builtin_support.h"
#include "layers/layer_draw.h"
#include "particles/particle_assets.h"
#include "particles/particle_builtins.h"
#include "particles/particle_draw.h"
#include "particles/particle_effects.h"
#include "particles/particle_sequence_services.h"
#include "particles/particle_systems.h"
#include "particles/particle_update.h"
#include "runner/game_file.h"
#include "world/room_switch.h"
#include "world/update_phase.h"

namespace {

void Register(const char* point) {
    if (strcmp(point, "particles.functions") != 0) return;
    Builtins_RegisterFamily(ParticleBuiltins_Table);
    ParticleBuiltins_InstallValidators();
}

// Before a game file is read: the assets of the last one go (a new game
// after "-exit" reads its own), and PSEM and PSYS come to this subsystem.
void InstallChunkHandlers() {
    ParticleSystemAsset_FreeAll();
    GameFile_SetChunkHandler(ChunkTag("PSEM"), ParticleEmitterAsset_LoadAll);
    GameFile_SetChunkHandler(ChunkTag("PSYS"), ParticleSystemAsset_LoadAll);
}

// A room's particle-system element: a room-bound system from its asset.
void BuildElement(int32_t layerId, int32_t elementId, int32_t asset) {
    if (ParticleSystemAsset_Exists(asset)) ParticleSystem_CreateFromAsset(asset, layerId, false, elementId);
}

// Once the whole game file is read, whatever the order of its chunks: the
// games's replacements of the shapes.
void StartGame() {
    ParticleSystem_InitShapeTextures();
    Particle_ResetCapNotice();
}

// The setting "WF_PARTICLE_CAP": the most particles alive in all systems
// together (a whole number of at least 1; anything else keeps the default).
void ReadCapSetting() {
    const int64_t cap = Support_EnvWholeNumber("WF_PARTICLE_CAP", 0, INT32_MAX);
    if (cap > 0) Particle_SetCap(static_cast<int32_t>(cap));
}

}  // namespace

RunnerPlugin Particles_RunnerPlugin() {
    RunnerPlugin plugin{};
    plugin.name = "particles";
    plugin.registerBuiltins = Register;
    plugin.installChunkHandlers = InstallChunkHandlers;
    plugin.startGame = StartGame;
    return plugin;
}

void Particles_Install() {
    ReadCapSetting();
    RunnerServices services = Runner_GetServices();
    services.particles.freeTypes = ParticleType_FreeAll;
    services.particles.freeAll = ParticleSystem_FreeAll;
    services.particles.createShapeTextures = ParticleSystem_CreateShapeTextures;
    Runner_SetServices(services);
    RoomSwitchServices room = RoomSwitch_GetServices();
    room.roomStart = ParticleSystem_RoomStart;
    room.roomEnd = ParticleSystem_RoomEnd;
    room.flushDepthChanges = ParticleSystem_FlushDepthChanges;
    room.clearEffects = Effect_ClearSystems;
    room.buildParticleElement = BuildElement;
    RoomSwitch_SetServices(room);
    UpdateServices update = Run_GetUpdateServices();
    update.particlesUpdate = ParticleSystem_UpdateAll;
    Run_SetUpdateServices(update);
    LayerDrawHooks hooks = Layer_GetDrawHooks();
    hooks.drawParticleSystem = ParticleSystem_DrawElement;
    Layer_SetDrawHooks(hooks);
    ParticleSequence_Install();
}
