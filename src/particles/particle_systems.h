// Particle systems and their emitters. Systems live in one global table of
// pointers and are named by index; emitters by their index inside their
// system. Creation takes the lowest empty slot (emitters: the lowest slot
// neither in use nor still draining, found from a hint that only a slot
// freed below it moves back) or grows the table by one. Every
// operation ignores a bad system or emitter index without a report, except
// the two debug-console lines of ParticleEmitter_Stream; the built-ins
// check their arguments first.
//
// Each system shows in the running room through a particle-system layer
// element (the element records the system's index, the system the
// element's id). Depth changes are queued and applied by the deferred flush
// after the event phase. Room-bound systems die when their room ends;
// persistent ones lose their element then and get a new one when the next
// room starts: on the layer of the same name (compared ignoring ASCII case)
// when they were on a named layer, made at their depth when the new room
// has none, else on a managed layer of their depth.
//
// An emitter's slot goes in use -> (destroy) draining -> (the update finds
// it empty) free -> (create) in use; particles of a destroyed emitter live
// on until they die. Main thread only.
#pragma once

#include <cstdint>
#include <vector>

// A particle; its records are kept for reuse when it dies.
struct Particle {
    bool alive = false;
    int32_t type = 0;
    int32_t age = 0, life = 0;
    float x = 0, y = 0, previousX = 0, previousY = 0;
    float speed = 0, direction = 0, orientation = 0;
    uint32_t colour = 0;
    float alpha = 0;
    float xSize = 0, ySize = 0;
    int32_t firstSubimage = 0;
    float subimage = 0;
    int32_t seed = 0;
};

// Time units of delays and intervals.
constexpr int32_t kParticleUnitSeconds = 0;
constexpr int32_t kParticleUnitFrames = 1;

struct ParticleEmitter {
    // Entries 0..count-1 are live; later ones are kept for reuse. Owned.
    std::vector<Particle*> particles;
    int32_t count = 0;
    bool inUse = true;
    bool draining = false;
    const char* name = nullptr;  // an asset emitter's name, shared with the asset
    bool enabled = true;
    int32_t mode = -1;  // 0 stream, 1 burst; -1 script-made (streams)
    float number = 0;
    bool relative = false;
    double delayMin = 0, delayMax = 0, delayRemaining = 0;
    int32_t delayUnit = kParticleUnitFrames;
    double intervalMin = 0, intervalMax = 0, intervalRemaining = 0;
    int32_t intervalUnit = kParticleUnitFrames;
    float xMin = 0, xMax = 0, yMin = 0, yMax = 0;
    int32_t distribution = 0;  // 0 linear, 1 gaussian, 2 inverse gaussian
    int32_t shape = 0;         // 0 rectangle, 1 ellipse, 2 diamond, 3 line
    int32_t type = 0;
    int32_t counted = 0;       // its share of the live particles' total (ParticleEmitter_Recount)
};

struct ParticleSystem {
    int32_t sourceAsset = -1;
    std::vector<ParticleEmitter*> emitters;  // owned; its size is the emitter count
    bool oldToNew = true;
    float depth = 0;
    float x = 0, y = 0;
    bool automaticUpdate = true, automaticDraw = true;
    uint32_t colour = 0xFFFFFF;
    float alpha = 1;
    float angle = 0;
    bool globalSpace = false;
    float matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    int32_t elementId = -1;  // its element in the running room
    bool roomBound = false;  // not persistent: dies with the room
    // No emitter slot below it is free (neither in use nor draining), so
    // that creating emitters one after another costs no walk over the list.
    int32_t freeEmitterHint = 0;
};

// ---- the table ------------------------------------------------------------------------------------

// A new system: with layer id -1 its element goes on a managed layer of
// depth 0 in the running room; else on that layer of the layer functions'
// target room when that is the running room, or at depth 0 of the running
// room when it is another. -1 when there is no target room or no such layer.
int32_t ParticleSystem_Create(int32_t layerId, bool persistent);
// The record for an element already placed (-1: none): the system takes the
// lowest free slot and the element records it.
int32_t ParticleSystem_Alloc(int32_t layerId, bool persistent, int32_t elementId);
bool ParticleSystem_Exists(int32_t index);
ParticleSystem* ParticleSystem_Get(int32_t index);
// The slots (null: empty), ParticleSystem_TableSize() of them.
ParticleSystem* const* ParticleSystem_Slots();
int32_t ParticleSystem_TableSize();
int32_t ParticleSystem_DebugCount(int32_t* highestIndex, int32_t* slotCount);
// Particles and emitters go and every setting takes its cleared value; with
// relink, a system whose element is on no layer or on a layer of a depth
// other than 0 moves to a managed layer of depth 0.
void ParticleSystem_Clear(int32_t index, bool relink);
void ParticleSystem_Destroy(int32_t index);
void ParticleSystem_DestroyAll();

// ---- placement --------------------------------------------------------------------------------------

// Stores the depth and queues the system (once) for the deferred flush.
void ParticleSystem_SetDepth(int32_t index, float depth);
// The flush: every queued system's element moves to a managed layer of its
// depth, in queue order; the queue empties.
void ParticleSystem_FlushDepthChanges();
void ParticleSystem_ApplyDepthChange(int32_t index);
// The id of the running room's layer holding the system's element, or -1.
int32_t ParticleSystem_GetLayer(int32_t index);
// Moves the system's element to that layer of the target room when that is
// the running room; otherwise (no such layer, another room) to a managed
// layer of the system's depth, so that the system is never left unplaced.
void ParticleSystem_SetLayer(int32_t index, int32_t layerId);
void ParticleSystem_SetGlobalSpace(int32_t index, bool global);
void ParticleSystem_SetDrawOrder(int32_t index, bool oldToNew);
void ParticleSystem_SetColour(int32_t index, uint32_t colour, float alpha);
void ParticleSystem_SetPosition(int32_t index, float x, float y);
void ParticleSystem_SetAngle(int32_t index, float degrees);
void ParticleSystem_SetAutomaticUpdate(int32_t index, bool on);
void ParticleSystem_SetAutomaticDraw(int32_t index, bool on);
void ParticleSystem_SetMatrix(int32_t index, const float matrix[16]);

// ---- rooms ------------------------------------------------------------------------------------------

// While the ending room is still running: room-bound systems die (an
// element on a named layer stays, showing no system); persistent ones drop
// their element and remember their named layer.
void ParticleSystem_RoomEnd();
// Once the new room's layers exist: every system without an element gets one.
void ParticleSystem_RoomStart();

// ---- particles ----------------------------------------------------------------------------------

void ParticleSystem_ClearParticles(int32_t index);
// Live particles of every emitter, destroyed ones included; 0 for a bad index.
int32_t ParticleSystem_CountParticles(int32_t index);

// ---- emitters ----------------------------------------------------------------------------------

ParticleEmitter* ParticleEmitter_Get(int32_t system, int32_t emitter);  // in use or not; null outside the list
int32_t ParticleEmitter_Create(int32_t system);
void ParticleEmitter_Destroy(int32_t system, int32_t emitter);
void ParticleEmitter_DestroyAll(int32_t system);
void ParticleEmitter_Clear(int32_t system, int32_t emitter);
bool ParticleEmitter_Exists(int32_t system, int32_t emitter);
void ParticleEmitter_Enable(int32_t system, int32_t emitter, bool enabled);
void ParticleEmitter_SetRelative(int32_t system, int32_t emitter, bool relative);
void ParticleEmitter_SetRegion(int32_t system, int32_t emitter, float xMin, float xMax, float yMin, float yMax,
                               int32_t shape, int32_t distribution);
void ParticleEmitter_Stream(int32_t system, int32_t emitter, int32_t type, float number);
void ParticleEmitter_SetDelay(int32_t system, int32_t emitter, int32_t unit, double min, double max);
void ParticleEmitter_SetInterval(int32_t system, int32_t emitter, int32_t unit, double min, double max);
void ParticleEmitter_RearmDelay(ParticleEmitter* emitter);
// A delay or interval: the smaller bound when they are equal, else in
// whole frames (unit 1) or in seconds between the bounds.
double ParticleEmitter_DrawTime(double min, double max, int32_t unit);
// Emitters created and not yet destroyed.
int32_t ParticleEmitter_LiveCount();
// The update found a destroyed emitter empty: its slot is free again.
void ParticleEmitter_SlotFreed(int32_t system, int32_t emitter);

// Particles alive in all systems together, as their emitters were last
// counted: ParticleEmitter_Recount takes in what an emitter's count did
// since (the emission, spawning and compaction call it as they change it).
int64_t ParticleSystem_LiveParticles();
void ParticleEmitter_Recount(ParticleEmitter* emitter);

// ---- release ------------------------------------------------------------------------------------------

// Start-up: every type and system goes, and the effects forget theirs.
void ParticleType_FreeAll();
// Teardown: every particle, emitter, system and type goes, with the
// particle-system assets.
void ParticleSystem_FreeAll();
