/*
 * Reads the emitter and system records of a game file into two tables and turns them into live
 * systems, one-off bursts or info structs. Both loaders go through WalkRecords, which checks the
 * bounds and hands each record to a visitor that fills one table slot. A record offset of 0 leaves
 * its slot null, so lookups test for both range and null. Systems name emitters by index and
 * emitters name particle types by index; these links are followed only at use, so assets and the
 * live systems made from them share the same types. Loading must come before any lookup, and
 * freeing resets both tables for the next file.
 */
#include "particles/particle_assets.h"

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "core/console.h"
#include "core/support_utils.h"
#include "data/builtin_support.h"
#include "particles/particle_types.h"
#include "particles/particle_update.h"
#include "runner/game_data_reader.h"
#include "runner/game_file.h"
#include "value/array_values.h"
#include "value/script_object.h"
#include "value/shared_array.h"
#include "value/variable_slots.h"

namespace {

// An emitter asset: the emitter record (its name points at the copy here).
struct EmitterAsset {
    // emitter.name points into the string below, whose short texts can live inside the string
    // object itself. The asset must therefore not be copied or moved once filled, which is why the
    // table holds pointers and not values.
    ParticleEmitter emitter;
    std::string name;
};

// The position in each table is the record's position in its chunk. The vectors are allocated once
// and never deleted, so no destructor runs on them at program exit; the assets in them are
// released by ParticleSystemAsset_FreeAll.
auto& s_emitterAssets = *new std::vector<EmitterAsset*>();
auto& s_systemAssets = *new std::vector<ParticleSystemAsset*>();
// One flag per chunk tag. They are separate from the tables because a chunk with a count of 0
// leaves its table empty and must still count as read.
bool s_emittersRead = false, s_systemsRead = false;

// Walks a chunk's records: after the unread word, the u32 count and one
// file offset per record (0: none). Each record's first `bytes` and its name
// must lie inside the file; visit(index, file, offset, name or null) reads
// the rest and gives false when it does not fit. A second chunk of the tag,
// a count past the chunk or a record outside the file refuses the game.
template <typename Begin, typename Visit>
bool WalkRecords(uint8_t* body, uint32_t size, uint8_t* base, bool* read, const char* tag, const char* what,
                 uint32_t bytes, Begin begin, Visit visit) {
    // The flag is set before anything is parsed, so a chunk that fails halfway also counts as read
    // until the tables are freed.
    if (*read) {
        GameFile_Refuse("a second %s chunk", tag);
        return false;
    }
    *read = true;
    // Layout: unread word at 0, count at 4, offsets from 8. A count of 3 needs bytes 8 to 19
    // inside the chunk.
    DataReader chunk(body, size);
    const uint32_t count = chunk.U32(4);
    if (!chunk.ok || !chunk.Table(8, count, 4)) {
        GameFile_Refuse("%s count %u does not fit its chunk", tag, count);
        return false;
    }
    // The table is sized only after the count has been shown to fit, so a damaged count cannot ask
    // for more slots than the chunk has offsets.
    begin(count);
    // The offsets are measured from the start of the file and not of the chunk, so the records
    // need a second reader over the whole file.
    DataReader file(base, g_GameFileSize);
    for (uint32_t i = 0; i < count; ++i) {
        // The product is taken in 64 bits, so a large index cannot wrap back into the chunk.
        // Record 2 has its offset at 8 + 8 = 16.
        const uint32_t at = chunk.U32(8 + uint64_t{4} * i);
        // The slot keeps the null that begin put there, and later records keep their own indices.
        if (at == 0) continue;
        bool ok = file.Has(at, bytes);
        // The name offset is the record's first word and is read only once the fixed part is known
        // to fit. A bad text clears ok, while a null name with ok still set means the record has
        // none.
        const char* name = ok ? GameFile_Text(file.U32(at), &ok) : nullptr;
        // Records visited before a failing one stay in the table; ParticleSystemAsset_FreeAll is
        // what releases them.
        if (!ok || !visit(i, file, at, name)) {
            GameFile_Refuse("%s %s %u lies outside the file", tag, what, i);
            return false;
        }
    }
    return true;
}

// Fills the type made for an emitter asset from its record at `at`.
void ReadType(DataReader& f, uint64_t at, ParticleType* t) {
    // No read in here is checked: WalkRecords has already established that the 236 bytes fit. The
    // last field starts at 232 and ends exactly there, so a new field further on needs a larger
    // kParticleEmitterAssetBytes.
    t->sprite = f.I32(at + 72);
    t->shape = f.I32(at + 76);
    // The file holds the subimage and both lifetimes as floats, while the type keeps whole
    // numbers; the fraction is dropped, so 2.9 gives 2.
    t->subimage = Math_TruncateToInt32(f.F32(at + 80));
    t->animate = f.U32(at + 84) != 0;
    t->stretch = f.U32(at + 88) != 0;
    t->randomSubimage = f.U32(at + 92) != 0;
    t->colourMode = kParticleColourThree;
    float* alphas[] = {&t->alpha1, &t->alpha2, &t->alpha3};
    for (int i = 0; i < 3; ++i) {
        // The top byte of each colour word is its alpha, scaled to 0 to 1: 0x80 is 128, giving 128
        // / 255, about 0.502.
        t->colour[i] = f.U32(at + 96 + 4u * i);
        *alphas[i] = static_cast<float>(t->colour[i] >> 24) / 255.0f;
    }
    t->additive = f.U32(at + 108) != 0;
    t->lifeMin = Math_TruncateToInt32(f.F32(at + 112));
    t->lifeMax = Math_TruncateToInt32(f.F32(at + 116));
    t->xScale = f.F32(at + 120);
    t->yScale = f.F32(at + 124);
    // The size fields are stored in pairs, x then y, with the increments and wiggles after both
    // limits. They cannot go through the loop below, which expects the four floats of a range side
    // by side.
    t->sizeX.min = f.F32(at + 128);
    t->sizeX.max = f.F32(at + 132);
    t->sizeY.min = f.F32(at + 136);
    t->sizeY.max = f.F32(at + 140);
    t->sizeX.increment = f.F32(at + 144);
    t->sizeY.increment = f.F32(at + 148);
    t->sizeX.wiggle = f.F32(at + 152);
    t->sizeY.wiggle = f.F32(at + 156);
    // Each range takes 16 bytes. Speed fills 160 to 175 and direction starts at 184, because the
    // two gravity floats lie between them at 176 and 180.
    const std::pair<ParticleRange*, uint64_t> ranges[] = {{&t->speed, 160}, {&t->direction, 184}, {&t->orientation, 200}};
    for (const auto& [range, offset] : ranges)
        *range = {f.F32(at + offset), f.F32(at + offset + 4), f.F32(at + offset + 8), f.F32(at + offset + 12)};
    t->gravityAmount = f.F32(at + 176);
    t->gravityDirection = f.F32(at + 180);
    t->orientationRelative = f.U32(at + 216) != 0;
    // The death and step types are copied as plain indices without a lookup, since they may name a
    // type whose record has not been read yet.
    t->deathType = f.I32(at + 220);
    t->deathNumber = f.I32(at + 224);
    t->stepType = f.I32(at + 228);
    t->stepNumber = f.I32(at + 232);
}

void ReadEmitter(DataReader& f, uint64_t at, ParticleEmitter* em) {
    // The word at offset 0 is the name, already handled by WalkRecords. This part ends at byte 67
    // and ReadType goes on at 72 in the same record.
    em->enabled = f.U32(at + 4) != 0;
    em->mode = f.I32(at + 8);
    em->number = f.F32(at + 12);
    em->relative = f.U32(at + 16) != 0;
    em->delayMin = f.F32(at + 20);
    em->delayMax = f.F32(at + 24);
    em->delayUnit = f.I32(at + 28);
    em->intervalMin = f.F32(at + 32);
    em->intervalMax = f.F32(at + 36);
    em->intervalUnit = f.I32(at + 40);
    em->distribution = f.I32(at + 44);
    em->shape = f.I32(at + 48);
    // The file stores a centre and a size, the emitter its edges. A centre x of 100 with a width
    // of 40 gives xMin 80 and xMax 120.
    const float cx = f.F32(at + 52), cy = f.F32(at + 56), w = f.F32(at + 60), h = f.F32(at + 64);
    em->xMin = cx - w * 0.5f;
    em->xMax = cx + w * 0.5f;
    em->yMin = cy - h * 0.5f;
    em->yMax = cy + h * 0.5f;
}

void AddNumbers(ScriptObject* obj, std::initializer_list<std::pair<const char*, double>> members) {
    // The members arrive as doubles, which hold every 32-bit integer and every float exactly, so
    // one helper serves indices, colours and sizes alike.
    for (const auto& [name, value] : members) ScriptObject_AddMemberReal(obj, name, value, RVF_MEMBER_DEFAULT);
}
void AddBool(ScriptObject* obj, const char* name, bool value) {
    ScriptObject_AddMemberBool(obj, name, value, RVF_MEMBER_DEFAULT);
}

ScriptObject* NewPlainStruct(RValue* value) {
    ScriptObject* obj = RValue_NewStruct(value);
    ObjectModel_InitPlainStruct(obj);
    return obj;
}

// The "parttype" struct of a type index; a missing type gives a new type's
// defaults under that index.
void BuildTypeInfo(RValue* out, int32_t index) {
    // The lookup is made on each call, so the struct shows the type as it is now, including
    // changes made since the game file was loaded.
    const ParticleType* live = ParticleType_Get(index);
    const ParticleType defaults;
    const ParticleType& t = live ? *live : defaults;
    ScriptObject* obj = NewPlainStruct(out);
    AddNumbers(obj, {{"ind", index}, {"sprite", t.sprite}, {"frame", t.subimage}});
    AddBool(obj, "animate", t.animate);
    AddBool(obj, "stretch", t.stretch);
    AddBool(obj, "random", t.randomSubimage);
    AddNumbers(obj, {{"shape", t.shape},
                     {"size_xmin", t.sizeX.min},
                     {"size_xmax", t.sizeX.max},
                     {"size_ymin", t.sizeY.min},
                     {"size_ymax", t.sizeY.max},
                     {"size_xincr", t.sizeX.increment},
                     {"size_yincr", t.sizeY.increment},
                     {"size_xwiggle", t.sizeX.wiggle},
                     {"size_ywiggle", t.sizeY.wiggle},
                     {"xscale", t.xScale},
                     {"yscale", t.yScale},
                     {"life_min", t.lifeMin},
                     {"life_max", t.lifeMax},
                     {"death_type", t.deathType},
                     {"death_number", t.deathNumber},
                     {"step_type", t.stepType},
                     {"step_number", t.stepNumber},
                     {"speed_min", t.speed.min},
                     {"speed_max", t.speed.max},
                     {"speed_incr", t.speed.increment},
                     {"speed_wiggle", t.speed.wiggle},
                     {"dir_min", t.direction.min},
                     {"dir_max", t.direction.max},
                     {"dir_incr", t.direction.increment},
                     {"dir_wiggle", t.direction.wiggle},
                     {"grav_amount", t.gravityAmount},
                     {"grav_dir", t.gravityDirection},
                     {"ang_min", t.orientation.min},
                     {"ang_max", t.orientation.max},
                     {"ang_incr", t.orientation.increment},
                     {"ang_wiggle", t.orientation.wiggle}});
    AddBool(obj, "ang_relative", t.orientationRelative);
    AddNumbers(obj, {{"color1", t.colour[0]},
                     {"color2", t.colour[1]},
                     {"color3", t.colour[2]},
                     {"alpha1", t.alpha1},
                     {"alpha2", t.alpha2},
                     {"alpha3", t.alpha3}});
    AddBool(obj, "additive", t.additive);
}

void BuildEmitterInfo(RValue* out, const ParticleEmitter& em) {
    ScriptObject* obj = NewPlainStruct(out);
    // An emitter can have a null name, which must become an empty text before it is made into a
    // string member.
    ScriptObject_AddMemberString(obj, "name", em.name ? em.name : "", RVF_MEMBER_DEFAULT);
    AddNumbers(obj, {{"mode", em.mode}, {"number", em.number}});
    AddBool(obj, "relative", em.relative);
    AddNumbers(obj, {{"delay_min", em.delayMin},
                     {"delay_max", em.delayMax},
                     {"delay_unit", em.delayUnit},
                     {"interval_min", em.intervalMin},
                     {"interval_max", em.intervalMax},
                     {"interval_unit", em.intervalUnit},
                     {"xmin", em.xMin},
                     {"xmax", em.xMax},
                     {"ymin", em.yMin},
                     {"ymax", em.yMax},
                     {"distribution", em.distribution},
                     {"shape", em.shape}});
    AddBool(obj, "enabled", em.enabled);
    HeldValues<1> type;
    BuildTypeInfo(&type[0], em.type);
    ScriptObject_AddMemberValue(obj, "parttype", &type[0], RVF_MEMBER_DEFAULT);
}

// The struct's head and its "emitters" array of the given records.
void BuildInfo(RValue* result, const char* name, double x, double y, bool oldToNew, bool global,
               const std::vector<const ParticleEmitter*>& emitters) {
    // The emitter pointers must not be null, as each is dereferenced below; both callers see to
    // that in their own way. With no emitters the struct still gets an empty array.
    ScriptObject* info = NewPlainStruct(result);
    ScriptObject_AddMemberString(info, "name", name, RVF_MEMBER_DEFAULT);
    AddNumbers(info, {{"xorigin", x}, {"yorigin", y}});
    AddBool(info, "oldtonew", oldToNew);
    AddBool(info, "global_space", global);
    HeldValues<1> list;
    SharedArray* array = Result_SetNewArray(&list[0]);
    for (const ParticleEmitter* em : emitters) {
        HeldValues<1> one;
        BuildEmitterInfo(&one[0], *em);
        Array_Push(array, &one[0]);
    }
    ScriptObject_AddMemberValue(info, "emitters", &list[0], RVF_MEMBER_DEFAULT);
}

}  // namespace

// ---- loading ------------------------------------------------------------------------------------

bool ParticleEmitterAsset_LoadAll(uint8_t* body, uint32_t size, uint8_t* base) {
    return WalkRecords(
        body, size, base, &s_emittersRead, "PSEM", "emitter", kParticleEmitterAssetBytes,
        [](uint32_t count) { s_emitterAssets.assign(count, nullptr); },
        [](uint32_t i, DataReader& file, uint32_t at, const char* name) {
            // The fixed record size covers all that is read here, so unlike the system visitor
            // this one has nothing more to check and always succeeds.
            auto* asset = new EmitterAsset();
            s_emitterAssets[i] = asset;
            if (name) asset->name = name;
            // The pointer is taken after the name is assigned, because assigning can move the
            // text. Without a name it points at an empty text and is not null.
            asset->emitter.name = asset->name.c_str();
            ReadEmitter(file, at, &asset->emitter);
            asset->emitter.type = ParticleType_Create();
            ReadType(file, at, ParticleType_Get(asset->emitter.type));
            return true;
        });
}

bool ParticleSystemAsset_LoadAll(uint8_t* body, uint32_t size, uint8_t* base) {
    return WalkRecords(
        body, size, base, &s_systemsRead, "PSYS", "system", kParticleSystemAssetHeadBytes,
        [](uint32_t count) { s_systemAssets.assign(count, nullptr); },
        [](uint32_t i, DataReader& file, uint32_t at, const char* name) {
            // The count is the last word of the 24-byte head and the indices follow it. A record
            // at 1000 with 3 emitters has its list at 1024 to 1035.
            const int32_t n = file.I32(at + 20);
            const uint64_t list = uint64_t{at} + kParticleSystemAssetHeadBytes;
            // A negative count is turned away before the cast, which would make it huge. Testing
            // before the allocation means a refused record leaves nothing behind.
            if (n < 0 || !file.Table(list, static_cast<uint64_t>(n), 4)) return false;
            auto* asset = new ParticleSystemAsset();
            s_systemAssets[i] = asset;
            // Kept apart from the text so that an asset without a name is not found by a search
            // for an empty one.
            asset->named = name != nullptr;
            if (name) asset->name = name;
            asset->originX = file.I32(at + 4);
            asset->originY = file.I32(at + 8);
            asset->drawOrder = file.I32(at + 12);
            asset->globalSpace = file.U32(at + 16) != 0;
            asset->index = static_cast<int32_t>(i);
            asset->emitters.resize(static_cast<size_t>(n));
            for (int32_t k = 0; k < n; ++k) asset->emitters[k] = file.I32(list + 4u * k);
            return true;
        });
}

void ParticleSystemAsset_FreeAll() {
    // Empty slots are null, which delete accepts. Live emitters made from these assets hold
    // pointers into the names freed here, so those names must not be read afterwards. The particle
    // types made while loading are not destroyed here.
    for (EmitterAsset* a : s_emitterAssets) delete a;
    for (ParticleSystemAsset* a : s_systemAssets) delete a;
    s_emitterAssets.clear();
    s_systemAssets.clear();
    s_emittersRead = s_systemsRead = false;
}

// ---- lookups ------------------------------------------------------------------------------------

const ParticleEmitter* ParticleEmitterAsset_Get(int32_t index) {
    // Range and empty slot give the same null, so callers need one test to skip a bad emitter
    // index.
    if (index < 0 || index >= static_cast<int32_t>(s_emitterAssets.size()) || !s_emitterAssets[index]) return nullptr;
    return &s_emitterAssets[index]->emitter;
}
int32_t ParticleEmitterAsset_Count() { return static_cast<int32_t>(s_emitterAssets.size()); }

const ParticleSystemAsset* ParticleSystemAsset_Get(int32_t index) {
    return index >= 0 && index < static_cast<int32_t>(s_systemAssets.size()) ? s_systemAssets[index] : nullptr;
}
bool ParticleSystemAsset_Exists(int32_t index) { return ParticleSystemAsset_Get(index) != nullptr; }

int32_t ParticleSystemAsset_FindByName(const char* name) {
    if (!name) return -1;
    // The texts are compared byte for byte, so case matters; among duplicates the lowest index
    // wins.
    for (const ParticleSystemAsset* a : s_systemAssets)
        if (a && a->named && a->name == name) return a->index;
    return -1;
}

const char* ParticleSystemAsset_GetName(int32_t index) {
    const ParticleSystemAsset* a = ParticleSystemAsset_Get(index);
    // The text belongs to the asset and is valid until the tables are freed.
    return a ? a->name.c_str() : nullptr;
}

void ParticleSystemAsset_ListIds(std::vector<int32_t>* out) {
    for (const ParticleSystemAsset* a : s_systemAssets)
        if (a) out->push_back(a->index);
}

// ---- instancing ---------------------------------------------------------------------------------

int32_t ParticleSystem_CreateFromAsset(int32_t asset, int32_t layerId, bool persistent, int32_t elementId) {
    const ParticleSystemAsset* a = ParticleSystemAsset_Get(asset);
    // Tested before a system is made, so a bad index leaves no empty system behind.
    if (!a) return -1;
    // An element already placed keeps the depth of 0 its system starts with.
    const int32_t system = elementId != -1 ? ParticleSystem_Alloc(-1, persistent, elementId)
                                           : ParticleSystem_Create(layerId, persistent);
    if (system == -1) return -1;
    ParticleSystem* ps = ParticleSystem_Get(system);
    // Remembered so that ParticleInfo_BuildFromSystem can give the system its asset's name.
    ps->sourceAsset = asset;
    ps->oldToNew = a->drawOrder == 0;
    ps->globalSpace = a->globalSpace;
    // The counter is signed so that an empty list starts at -1 and ends at once. A missing emitter
    // asset takes no slot: with the list 4, 99, 7 and no asset 99, a fresh system gets 7 first and
    // then 4.
    for (auto k = static_cast<int32_t>(a->emitters.size()) - 1; k >= 0; --k) {
        const ParticleEmitter* from = ParticleEmitterAsset_Get(a->emitters[k]);
        if (!from) continue;
        const int32_t index = ParticleEmitter_Create(system);
        ParticleEmitter* em = ParticleEmitter_Get(system, index);
        // Only the pointer is copied, so the emitter depends on the asset's name staying
        // allocated.
        em->name = from->name;
        em->enabled = from->enabled;
        em->mode = from->mode;
        em->number = from->number;
        em->relative = from->relative;
        em->distribution = from->distribution;
        em->shape = from->shape;
        em->xMin = from->xMin;
        em->xMax = from->xMax;
        em->yMin = from->yMin;
        em->yMax = from->yMax;
        em->type = from->type;
        em->delayMin = static_cast<float>(from->delayMin);
        em->delayMax = static_cast<float>(from->delayMax);
        em->delayUnit = from->delayUnit;
        // Called once the delay limits and unit are in place; the burst test below reads
        // delayRemaining, so it has to come after this.
        ParticleEmitter_RearmDelay(em);
        em->intervalMin = static_cast<float>(from->intervalMin);
        em->intervalMax = static_cast<float>(from->intervalMax);
        em->intervalUnit = from->intervalUnit;
        em->intervalRemaining = ParticleEmitter_DrawTime(em->intervalMin, em->intervalMax, em->intervalUnit);
        // Emitters of mode 0 do not fire here. The call takes a corner and a size, so edges 80 and
        // 120 are passed as 80 and 40.
        if (em->enabled && em->mode != 0 && em->delayRemaining <= 0)
            ParticleEmitter_Emit(system, index, em->shape, em->distribution, from->type, em->xMin, em->yMin,
                                 em->xMax - em->xMin, em->yMax - em->yMin, em->number);
    }
    return system;
}

void ParticleSystem_BurstAsset(int32_t system, float x, float y, int32_t asset) {
    ParticleSystem* ps = ParticleSystem_Get(system);
    if (!ps) {
        g_DebugConsole->Output("part_particles_burst :: particle system does not exist!\n");
        return;
    }
    const ParticleSystemAsset* a = ParticleSystemAsset_Get(asset);
    if (!a) {
        g_DebugConsole->Output("part_particles_burst :: particle system asset does not exist!\n");
        return;
    }
    // Emitters that are updated: in use and enabled.
    std::vector<int32_t> targets;
    // The indices are gathered before any emitter is added, and ps is not used again after that.
    for (size_t i = 0; i < ps->emitters.size(); ++i)
        if (ps->emitters[i]->inUse && ps->emitters[i]->enabled) targets.push_back(static_cast<int32_t>(i));
    // With one enabled emitter in the system and three in the asset, two are made, and they stay
    // in the system afterwards. Surplus targets are simply not used.
    const size_t n = a->emitters.size();
    while (targets.size() < n) targets.push_back(ParticleEmitter_Create(system));
    for (size_t i = 0; i < n; ++i) {
        // Taken last first, the same order as instancing. Here a missing or disabled entry leaves
        // its target idle and does not shift the others: with three entries, targets[2] always
        // stands for entry 0.
        const ParticleEmitter* from = ParticleEmitterAsset_Get(a->emitters[n - 1 - i]);
        if (!from || !from->enabled) continue;
        // Only the corner moves by x and y; the size stays. The asset's mode, delay and interval
        // play no part in a burst.
        ParticleEmitter_Emit(system, targets[i], from->shape, from->distribution, from->type, from->xMin + x,
                             from->yMin + y, from->xMax - from->xMin, from->yMax - from->yMin, from->number);
    }
}

// ---- info ----------------------------------------------------------------------------------------

void ParticleInfo_BuildFromSystem(RValue* result, int32_t system) {
    const ParticleSystem* ps = ParticleSystem_Get(system);
    if (!ps) return;
    // Null when the system's sourceAsset names no present asset; the struct then carries an empty
    // name.
    const char* name = ParticleSystemAsset_GetName(ps->sourceAsset);
    // Every slot is passed on without an inUse test, so a position in the array is the emitter's
    // index in the system.
    std::vector<const ParticleEmitter*> emitters(ps->emitters.begin(), ps->emitters.end());
    // The origin members hold the system's current position here, whereas the asset form below
    // gives the stored origin.
    BuildInfo(result, name ? name : "", ps->x, ps->y, ps->oldToNew, ps->globalSpace, emitters);
}

void ParticleInfo_BuildFromAsset(RValue* result, int32_t asset) {
    const ParticleSystemAsset* a = ParticleSystemAsset_Get(asset);
    if (!a) return;
    std::vector<const ParticleEmitter*> emitters;
    // Indices without an emitter asset are dropped, so the array can be shorter than the asset's
    // list.
    for (int32_t k : a->emitters)
        if (const ParticleEmitter* em = ParticleEmitterAsset_Get(k)) emitters.push_back(em);
    BuildInfo(result, a->name.c_str(), a->originX, a->originY, a->drawOrder == 0, a->globalSpace, emitters);
}
