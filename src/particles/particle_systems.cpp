/*
 * Keeps the global table of particle systems and ties each system to a layer element in the
 * running room. Creation, depth changes, layer changes and room changes all end in the same few
 * helpers, which remove the old element, place a new one and link both sides by index and id.
 * Emitters are reached through their system's index and keep their slot until it is reused or the
 * whole system is cleared. Two running totals, for emitters and particles, are adjusted wherever
 * records are created, destroyed or freed, so new code that does either must keep them in step.
 */
#include "particles/particle_systems.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "core/console.h"
#include "core/random.h"
#include "core/owning_list.h"
#include "particles/particle_assets.h"
#include "particles/particle_draw.h"
#include "particles/particle_effects.h"
#include "particles/particle_types.h"
#include "particles/slot_table.h"
#include "world/room.h"
#include "world/room_layers.h"

namespace {

// The vectors are allocated once and never deleted, so no destructor runs on them at program exit.
// A null entry is an empty slot; the table owns the records behind the others.
auto& s_systems = *new std::vector<ParticleSystem*>();
// Systems whose depth changed since the last flush, each once, in order.
auto& s_pendingDepth = *new std::vector<int32_t>();
// Per system slot: the named layer a persistent system left when its room ended.
auto& s_savedLayers = *new std::vector<std::optional<std::string>>();
int32_t s_liveEmitters = 0;
// Changed only through ParticleEmitter_Recount, apart from the reset in ParticleSystem_DestroyAll.
int64_t s_liveParticles = 0;

// Null when no room is running, which every caller has to handle.
RoomLayers* RunningLayers() { return g_RunRoom ? &g_RunRoom->layers : nullptr; }

LayerElement NewElement() {
    LayerElement e;
    e.type = kLayerElementParticleSystem;
    return e;
}

// The system's element in the running room (false when none).
LayerElementRef ElementOf(const ParticleSystem* ps) {
    // An id that is found but belongs to another type of element counts as no element, so callers
    // never write a system index into it.
    RoomLayers* layers = RunningLayers();
    if (!layers || ps->elementId == -1) return {};
    LayerElementRef ref = Layers_FindElement(layers, ps->elementId);
    return ref.type == kLayerElementParticleSystem ? ref : LayerElementRef{};
}

// Links a placed element (-1: none) and the system both ways.
void Link(int32_t index, int32_t elementId) {
    // The id must be stored before ElementOf is called, because ElementOf looks the element up
    // through it. With -1 the lookup gives nothing and only the system's side is written.
    ParticleSystem* ps = s_systems[index];
    ps->elementId = elementId;
    if (LayerElementRef ref = ElementOf(ps)) ref.element->system = index;
}

// Forgets the id even when no room is running, so the system then counts as unplaced and
// ParticleSystem_RoomStart will pick it up.
void RemoveElement(ParticleSystem* ps) {
    if (RoomLayers* layers = RunningLayers(); layers && ps->elementId != -1)
        Layers_RemoveElement(layers, ps->elementId, true, false);
    ps->elementId = -1;
}

// A new element of the system on a managed layer of that depth in the running room.
void PlaceAtDepth(int32_t index, int32_t depth) {
    // Without a running room the system is linked to -1 and simply stays unplaced. An element the
    // system already had is not removed here: callers do that first, or its id would be
    // overwritten and the old element left behind.
    RoomLayers* layers = RunningLayers();
    Link(index, layers ? Layers_AddElementAtDepth(layers, depth, NewElement(), true) : -1);
}

// Deletes the spare records kept for reuse as well as the live ones. Setting the count to 0 before
// the recount takes the emitter's share off the total: with 40 counted before, the total changes
// by 0 - 40.
void FreeParticles(ParticleEmitter* em) {
    for (Particle* p : em->particles) delete p;
    em->particles.clear();
    em->particles.shrink_to_fit();
    em->count = 0;
    ParticleEmitter_Recount(em);
}

void DeleteEmitters(ParticleSystem* ps) {
    for (ParticleEmitter* em : ps->emitters) {
        FreeParticles(em);
        // A draining emitter was already taken off the total by ParticleEmitter_Destroy, so only
        // those still in use are subtracted.
        if (em->inUse) --s_liveEmitters;
        delete em;
    }
    ps->emitters.clear();
    ps->emitters.shrink_to_fit();
}

// Gives every setting its default, which also marks the emitter in use and not draining, but keeps
// its particles.
void ResetEmitter(ParticleEmitter* em) {
    std::vector<Particle*> kept;
    // The records are owned through raw pointers, so they are moved out before the assignment
    // below, which would otherwise drop them without deleting them. The two counts come back
    // together with them, so the global total stays right without a recount.
    kept.swap(em->particles);
    const int32_t count = em->count, counted = em->counted;
    *em = ParticleEmitter();
    em->particles.swap(kept);
    em->count = count;
    em->counted = counted;
}

// The emitter of that index when it is in use.
ParticleEmitter* InUse(int32_t system, int32_t emitter) {
    ParticleEmitter* em = ParticleEmitter_Get(system, emitter);
    return em && em->inUse ? em : nullptr;
}

// The slot is set to null rather than erased, so the indices of the other systems stay valid. The
// record's emitters must already be deleted, since deleting the record does not free them.
void FreeRecord(int32_t index) {
    delete s_systems[index];
    s_systems[index] = nullptr;
}

}  // namespace

// ---- the table ------------------------------------------------------------------------------------

ParticleSystem* ParticleSystem_Get(int32_t index) {
    return index >= 0 && index < static_cast<int32_t>(s_systems.size()) ? s_systems[index] : nullptr;
}
ParticleSystem* const* ParticleSystem_Slots() { return s_systems.data(); }
bool ParticleSystem_Exists(int32_t index) { return ParticleSystem_Get(index) != nullptr; }
int32_t ParticleSystem_TableSize() { return static_cast<int32_t>(s_systems.size()); }

int32_t ParticleSystem_DebugCount(int32_t* highestIndex, int32_t* slotCount) {
    return SlotTable_DebugCount(s_systems, highestIndex, slotCount);
}

int32_t ParticleSystem_Create(int32_t layerId, bool persistent) {
    RoomLayers* running = RunningLayers();
    int32_t elementId = -1;
    if (layerId == -1) {
        if (running) elementId = Layers_AddElementAtDepth(running, 0, NewElement(), true);
    } else {
        CRoom* target = Layers_GetTargetRoom();
        // Both failures return before ParticleSystem_Alloc, so a bad layer takes no slot in the
        // table.
        if (!target) return -1;
        RoomLayer* layer = Layers_FindById(&target->layers, layerId);
        if (!layer) return -1;
        // The target is not null here, so a match means a room is running and its layers are not
        // null either.
        if (target == g_RunRoom)
            elementId = Layers_AddElement(running, layer, NewElement());
        else if (running)
            elementId = Layers_AddElementAtDepth(running, 0, NewElement(), true);
    }
    return ParticleSystem_Alloc(layerId, persistent, elementId);
}

int32_t ParticleSystem_Alloc(int32_t layerId, bool persistent, int32_t elementId) {
    const int32_t index = SlotTable_Put(s_systems, new ParticleSystem());
    ParticleSystem_Clear(index, false);
    ParticleSystem* ps = s_systems[index];
    Link(index, elementId);
    ps->roomBound = !persistent;
    // Runs after Link, since the depth is read through the linked element. A system put on a layer
    // of depth 300 starts with depth 300; without an element it keeps 0.
    if (layerId != -1)
        if (LayerElementRef ref = ElementOf(ps)) ps->depth = static_cast<float>(ref.layer->depth);
    return index;
}

void ParticleSystem_Clear(int32_t index, bool relink) {
    ParticleSystem* ps = ParticleSystem_Get(index);
    if (!ps) return;
    DeleteEmitters(ps);
    // The element id and the room binding describe where the system lives, not how it looks, so
    // they survive the reset. Losing the id would leave the element in its layer with no way to
    // remove it.
    const int32_t elementId = ps->elementId;
    const bool roomBound = ps->roomBound;
    *ps = ParticleSystem();
    ps->elementId = elementId;
    ps->roomBound = roomBound;
    if (!relink) return;
    const LayerElementRef ref = ElementOf(ps);
    // The reset has set the system's depth to 0, so an element already on a layer of that depth
    // can stay where it is.
    if (ref && ref.layer->depth == 0) return;
    RemoveElement(ps);
    PlaceAtDepth(index, 0);
}

void ParticleSystem_Destroy(int32_t index) {
    ParticleSystem* ps = ParticleSystem_Get(index);
    if (!ps) return;
    // The order matters: the clear deletes the emitters but keeps the element id, the removal
    // needs that id, and only then may the record go.
    ParticleSystem_Clear(index, false);
    RemoveElement(ps);
    FreeRecord(index);
}

void ParticleSystem_DestroyAll() {
    for (size_t i = 0; i < s_systems.size(); ++i) ParticleSystem_Destroy(static_cast<int32_t>(i));
    s_systems.clear();
    s_systems.shrink_to_fit();
    // Queued depths and saved layer names go by slot index, so they must not outlive the table and
    // apply to new systems in the same slots.
    s_pendingDepth.clear();
    s_savedLayers.clear();
    s_liveParticles = 0;
}

// ---- placement --------------------------------------------------------------------------------------

void ParticleSystem_SetDepth(int32_t index, float depth) {
    ParticleSystem* ps = ParticleSystem_Get(index);
    if (!ps) return;
    ps->depth = depth;
    // The queue holds only the index and the flush reads the depth at that time, so the last value
    // wins: setting 10 and then 20 gives one entry and a move to depth 20.
    if (std::find(s_pendingDepth.begin(), s_pendingDepth.end(), index) == s_pendingDepth.end())
        s_pendingDepth.push_back(index);
}

void ParticleSystem_FlushDepthChanges() {
    std::vector<int32_t> queued;
    // The queue is swapped out first, so a depth set while the loop runs goes to the next flush
    // and cannot disturb the iteration.
    queued.swap(s_pendingDepth);
    for (int32_t index : queued) ParticleSystem_ApplyDepthChange(index);
}

void ParticleSystem_ApplyDepthChange(int32_t index) {
    ParticleSystem* ps = ParticleSystem_Get(index);
    if (!ps) return;
    RemoveElement(ps);
    // The cast drops the fraction, so depth 99.9 goes to a layer of depth 99 and -0.5 to one of
    // depth 0.
    PlaceAtDepth(index, static_cast<int32_t>(ps->depth));
}

int32_t ParticleSystem_GetLayer(int32_t index) {
    ParticleSystem* ps = ParticleSystem_Get(index);
    if (!ps) return -1;
    const LayerElementRef ref = ElementOf(ps);
    return ref ? ref.layer->id : -1;
}

void ParticleSystem_SetLayer(int32_t index, int32_t layerId) {
    ParticleSystem* ps = ParticleSystem_Get(index);
    if (!ps) return;
    // The old element goes before the new layer is looked up, so the id is -1 from here on unless
    // the link below succeeds. The last check relies on that.
    RemoveElement(ps);
    CRoom* target = Layers_GetTargetRoom();
    RoomLayer* layer = target ? Layers_FindById(&target->layers, layerId) : nullptr;
    if (layer && target == g_RunRoom) {
        Link(index, Layers_AddElement(&target->layers, layer, NewElement()));
        ps->depth = static_cast<float>(layer->depth);
    }
    // The layer is missing or in another room: the system stays shown at its depth.
    if (ps->elementId == -1) PlaceAtDepth(index, static_cast<int32_t>(ps->depth));
}

void ParticleSystem_SetGlobalSpace(int32_t index, bool global) {
    if (ParticleSystem* ps = ParticleSystem_Get(index)) ps->globalSpace = global;
}
void ParticleSystem_SetDrawOrder(int32_t index, bool oldToNew) {
    if (ParticleSystem* ps = ParticleSystem_Get(index)) ps->oldToNew = oldToNew;
}
void ParticleSystem_SetColour(int32_t index, uint32_t colour, float alpha) {
    if (ParticleSystem* ps = ParticleSystem_Get(index)) {
        ps->colour = colour;
        ps->alpha = alpha;
    }
}
void ParticleSystem_SetPosition(int32_t index, float x, float y) {
    if (ParticleSystem* ps = ParticleSystem_Get(index)) {
        ps->x = x;
        ps->y = y;
    }
}
void ParticleSystem_SetAngle(int32_t index, float degrees) {
    if (ParticleSystem* ps = ParticleSystem_Get(index)) ps->angle = degrees;
}
void ParticleSystem_SetAutomaticUpdate(int32_t index, bool on) {
    if (ParticleSystem* ps = ParticleSystem_Get(index)) ps->automaticUpdate = on;
}
void ParticleSystem_SetAutomaticDraw(int32_t index, bool on) {
    if (ParticleSystem* ps = ParticleSystem_Get(index)) ps->automaticDraw = on;
}
void ParticleSystem_SetMatrix(int32_t index, const float matrix[16]) {
    if (ParticleSystem* ps = ParticleSystem_Get(index)) memcpy(ps->matrix, matrix, sizeof(ps->matrix));
}

// ---- rooms ------------------------------------------------------------------------------------------

void ParticleSystem_RoomEnd() {
    // Gives every slot an entry, empty unless a layer name is saved for it below.
    s_savedLayers.resize(s_systems.size());
    for (size_t i = 0; i < s_systems.size(); ++i) {
        ParticleSystem* ps = s_systems[i];
        if (!ps) continue;
        const LayerElementRef ref = ElementOf(ps);
        if (ps->roomBound) {
            if (ref && !ref.layer->managed) {
                // The element keeps its place on the room's own layer, showing nothing.
                ref.element->system = -1;
                // With the id cleared, the destroy below finds no element to remove, so the one on
                // the room's layer stays in place.
                ps->elementId = -1;
            }
            ParticleSystem_Destroy(static_cast<int32_t>(i));
            continue;
        }
        // The name must be read before the element is removed, as the layer is reached through it.
        if (ref && !ref.layer->managed && !ref.layer->name.empty()) s_savedLayers[i] = ref.layer->name;
        RemoveElement(ps);
    }
}

void ParticleSystem_RoomStart() {
    // Systems created since the last room ended may have made the table longer, so the names are
    // resized before they are indexed.
    s_savedLayers.resize(s_systems.size());
    RoomLayers* layers = RunningLayers();
    for (size_t i = 0; i < s_systems.size(); ++i) {
        ParticleSystem* ps = s_systems[i];
        // A system that already has an element in the new room is left alone.
        if (!ps || ps->elementId != -1) continue;
        const auto index = static_cast<int32_t>(i);
        const int32_t depth = static_cast<int32_t>(ps->depth);
        if (layers && s_savedLayers[i]) {
            const char* name = s_savedLayers[i]->c_str();
            RoomLayer* layer = Layers_FindByName(layers, name);
            // When several systems shared a layer the new room lacks, the first creates it and the
            // later ones find it by name.
            if (!layer) layer = Layers_Create(layers, depth, name, false);
            Link(index, Layers_AddElement(layers, layer, NewElement()));
        }
        if (ps->elementId == -1) PlaceAtDepth(index, depth);
    }
    // Names serve one room change only; a system on a managed layer at the next room end must not
    // find an old one.
    s_savedLayers.clear();
}

// ---- particles ----------------------------------------------------------------------------------

void ParticleSystem_ClearParticles(int32_t index) {
    if (ParticleSystem* ps = ParticleSystem_Get(index))
        for (ParticleEmitter* em : ps->emitters) FreeParticles(em);
}

int32_t ParticleSystem_CountParticles(int32_t index) {
    ParticleSystem* ps = ParticleSystem_Get(index);
    int32_t total = 0;
    if (ps)
        for (const ParticleEmitter* em : ps->emitters) total += em->count;
    return total;
}

// ---- emitters ----------------------------------------------------------------------------------

ParticleEmitter* ParticleEmitter_Get(int32_t system, int32_t emitter) {
    ParticleSystem* ps = ParticleSystem_Get(system);
    if (!ps || emitter < 0 || emitter >= static_cast<int32_t>(ps->emitters.size())) return nullptr;
    return ps->emitters[emitter];
}

int32_t ParticleEmitter_Create(int32_t system) {
    ParticleSystem* ps = ParticleSystem_Get(system);
    if (!ps) return -1;
    // The hint is clamped to the list, so the search always starts inside it or at its end. With
    // emitters 0 to 3 in use and a hint of 4, nothing is searched and index 4 is appended; if slot
    // 1 is then freed, the hint drops to 1 and the next creation reuses it.
    const auto hint = std::min<size_t>(static_cast<size_t>(std::max(0, ps->freeEmitterHint)), ps->emitters.size());
    auto it = std::find_if(ps->emitters.begin() + static_cast<std::ptrdiff_t>(hint), ps->emitters.end(),
                           [](const ParticleEmitter* em) { return !em->inUse && !em->draining; });
    const auto index = static_cast<int32_t>(it - ps->emitters.begin());
    if (it == ps->emitters.end())
        OwningList_Append(ps->emitters);
    else
        ResetEmitter(*it);
    // Every slot below the hint was known to be taken and this one now is too, so the hint may
    // move just past it.
    ps->freeEmitterHint = index + 1;
    ++s_liveEmitters;
    return index;
}

// Called when a slot has finished draining, not when its emitter is destroyed, because a draining
// slot cannot be reused yet.
void ParticleEmitter_SlotFreed(int32_t system, int32_t emitter) {
    if (ParticleSystem* ps = ParticleSystem_Get(system)) ps->freeEmitterHint = std::min(ps->freeEmitterHint, emitter);
}

void ParticleEmitter_Destroy(int32_t system, int32_t emitter) {
    // The check for use makes a second destroy do nothing, so the total drops once per emitter.
    if (ParticleEmitter* em = InUse(system, emitter)) {
        em->inUse = false;
        em->draining = true;
        --s_liveEmitters;
    }
}

void ParticleEmitter_DestroyAll(int32_t system) {
    ParticleSystem* ps = ParticleSystem_Get(system);
    if (!ps) return;
    for (auto i = static_cast<int32_t>(ps->emitters.size()) - 1; i >= 0; --i) ParticleEmitter_Destroy(system, i);
}

void ParticleEmitter_Clear(int32_t system, int32_t emitter) {
    // Only the settings are reset: the slot stays in use and the particles already emitted live
    // on.
    if (ParticleEmitter* em = InUse(system, emitter)) ResetEmitter(em);
}

bool ParticleEmitter_Exists(int32_t system, int32_t emitter) { return InUse(system, emitter) != nullptr; }

void ParticleEmitter_Enable(int32_t system, int32_t emitter, bool enabled) {
    if (ParticleEmitter* em = InUse(system, emitter)) em->enabled = enabled;
}

void ParticleEmitter_SetRelative(int32_t system, int32_t emitter, bool relative) {
    if (ParticleEmitter* em = InUse(system, emitter)) em->relative = relative;
}

void ParticleEmitter_SetRegion(int32_t system, int32_t emitter, float xMin, float xMax, float yMin, float yMax,
                               int32_t shape, int32_t distribution) {
    if (ParticleEmitter* em = InUse(system, emitter)) {
        em->xMin = xMin;
        em->xMax = xMax;
        em->yMin = yMin;
        em->yMax = yMax;
        em->shape = shape;
        em->distribution = distribution;
    }
}

void ParticleEmitter_Stream(int32_t system, int32_t emitter, int32_t type, float number) {
    if (!ParticleSystem_Exists(system)) {
        g_DebugConsole->Output("part_emitter_stream :: particle system does not exist!\n");
        return;
    }
    ParticleEmitter* em = ParticleEmitter_Get(system, emitter);
    if (!em) {
        g_DebugConsole->Output("part_emitter_stream :: specified emitter does not exist\n");
        return;
    }
    em->number = number;
    em->type = type;
}

double ParticleEmitter_DrawTime(double min, double max, int32_t unit) {
    // The bounds may come in either order. A span of 5 frames from 10 gives 10 plus Random_Int(5),
    // while a span of 0.5 frames truncates to 0 and gives the lower bound.
    const double lo = std::min(min, max), hi = std::max(min, max);
    // No span (or no number: a game file's NaN) draws nothing.
    if (!(hi - lo > 0)) return lo;
    // The cap keeps the conversion to int32_t in range for huge spans.
    if (unit == kParticleUnitFrames) {
        // Whole frames below the span; under one frame of span there is nothing to draw.
        const double span = std::min(hi - lo, 2147483647.0);
        const auto frames = static_cast<int32_t>(span);
        return frames > 0 ? lo + Random_Int(frames) : lo;
    }
    return lo + Random_Real(hi - lo);
}

void ParticleEmitter_SetDelay(int32_t system, int32_t emitter, int32_t unit, double min, double max) {
    if (ParticleEmitter* em = InUse(system, emitter)) {
        em->delayMin = min;
        em->delayMax = max;
        em->delayUnit = unit;
        // Draws a new delay at once, so changing the bounds restarts a delay that is already
        // running. ParticleEmitter_SetInterval does the same for its interval.
        ParticleEmitter_RearmDelay(em);
    }
}

void ParticleEmitter_SetInterval(int32_t system, int32_t emitter, int32_t unit, double min, double max) {
    if (ParticleEmitter* em = InUse(system, emitter)) {
        em->intervalMin = min;
        em->intervalMax = max;
        em->intervalUnit = unit;
        em->intervalRemaining = ParticleEmitter_DrawTime(min, max, unit);
    }
}

void ParticleEmitter_RearmDelay(ParticleEmitter* emitter) {
    if (emitter) emitter->delayRemaining = ParticleEmitter_DrawTime(emitter->delayMin, emitter->delayMax, emitter->delayUnit);
}

int32_t ParticleEmitter_LiveCount() { return s_liveEmitters; }

int64_t ParticleSystem_LiveParticles() { return s_liveParticles; }

void ParticleEmitter_Recount(ParticleEmitter* em) {
    // Adds only the change since the last recount: a count of 12 with 10 counted adds 2, and
    // calling again adds 0.
    s_liveParticles += em->count - em->counted;
    em->counted = em->count;
}

// ---- release ------------------------------------------------------------------------------------------

void ParticleType_FreeAll() {
    // The shared effect systems are forgotten as well as destroyed, since their indices would
    // otherwise name empty or reused slots.
    ParticleType_ReleaseTable();
    Effect_Forget();
    ParticleSystem_DestroyAll();
}

void ParticleSystem_FreeAll() {
    // Emitters go before the assets because an emitter's name may point into its asset. Their
    // lists are left empty, so the later ParticleSystem_DestroyAll subtracts nothing twice.
    for (ParticleSystem* ps : s_systems)
        if (ps) DeleteEmitters(ps);
    ParticleType_FreeAll();
    ParticleSystemAsset_FreeAll();
    ParticleSystem_FreeShapeTextures();
}
