// Particle-system assets: systems designed in the editor and stored in the
// game file. The PSEM chunk holds the emitter assets, each with a complete
// particle type; the PSYS chunk the system assets, each an ordered list of
// emitter-asset indices with a name, an origin, a draw order and a space
// flag. Assets are instanced into live systems (room layer elements, the
// asset forms of part_system_create and part_system_create_layer,
// sequences), fired once into a system (part_particles_burst) and described
// as structs (particle_get_info, part_system_get_info).
//
// Loading: both chunk bodies are a word the loader does not read, a record
// count and one file offset per record (0: no record). Every record must lie
// inside the file with its 236 (PSEM) or 24 + 4n (PSYS) bytes, n bounded by
// the bytes left; names are texts of the file. A damaged chunk, or a second
// chunk of either tag, refuses the game with a line naming the tag. PSEM
// makes one particle type per record in record order into the type table,
// which is empty at that point, so emitter asset k owns type k. A system
// asset's emitter index outside the PSEM table is skipped where it is used
// (instancing, bursts, info), so the two chunks may come in either order;
// spawn types are checked when particles spawn.
//
// The tables keep private copies of the names; the emitters of live systems
// share those texts. ParticleSystemAsset_FreeAll releases the tables (at
// teardown, and before a game file is read); a game restart keeps them,
// with their types. Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "particles/particle_systems.h"

struct RValue;

constexpr uint32_t kParticleEmitterAssetBytes = 236;
constexpr uint32_t kParticleSystemAssetHeadBytes = 24;

struct ParticleSystemAsset {
    std::string name;
    bool named = false;  // a name offset of 0 gives none
    int32_t originX = 0, originY = 0;
    int32_t drawOrder = 0;  // 0 old to new, else new to old
    bool globalSpace = false;
    int32_t index = 0;
    std::vector<int32_t> emitters;  // emitter-asset indices, in editor order
};

// The chunk handlers (file base: the game file in memory).
bool ParticleEmitterAsset_LoadAll(uint8_t* body, uint32_t size, uint8_t* base);
bool ParticleSystemAsset_LoadAll(uint8_t* body, uint32_t size, uint8_t* base);
// Both tables go; the next file's chunks may be read again.
void ParticleSystemAsset_FreeAll();

// The emitter asset of that index (its type is the one made for it), or null.
const ParticleEmitter* ParticleEmitterAsset_Get(int32_t index);
int32_t ParticleEmitterAsset_Count();

bool ParticleSystemAsset_Exists(int32_t index);
const ParticleSystemAsset* ParticleSystemAsset_Get(int32_t index);
// The first present asset of exactly that name, or -1.
int32_t ParticleSystemAsset_FindByName(const char* name);
// The asset's name ("" when it has none), or null when it does not exist.
const char* ParticleSystemAsset_GetName(int32_t index);
// Appends the index of every present asset, in index order.
void ParticleSystemAsset_ListIds(std::vector<int32_t>* out);

// A live system from an asset. With an element (a room's particle-system
// element, already on its layer) the system takes the lowest free slot and
// the element shows it; without one (-1) it is made as ParticleSystem_Create
// makes it, and -1 comes back when that fails. The asset's emitters are
// instanced last first, so emitter 0 is the asset's last; enabled burst
// emitters without a delay fire at once. The asset must exist (-1 otherwise).
int32_t ParticleSystem_CreateFromAsset(int32_t asset, int32_t layerId, bool persistent, int32_t elementId);
// Fires every enabled emitter of the asset once into the system, moved by
// (x, y), making emitters in it as needed. A missing system or asset gives
// its line on the debug console.
void ParticleSystem_BurstAsset(int32_t system, float x, float y, int32_t asset);

// The struct of particle_get_info and part_system_get_info, written to result.
void ParticleInfo_BuildFromSystem(RValue* result, int32_t system);
void ParticleInfo_BuildFromAsset(RValue* result, int32_t asset);
