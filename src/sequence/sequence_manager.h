// The sequence manager: the one global holder of the sequence subsystem's
// tables: the sequence table, the global track map (track id to track, every
// track ever constructed in this game while it lives) with its id counter,
// and the animation-curve table (curve_table.h).
//
// Sequence table: a registered sequence sits in a slot, its index field is
// that slot, and the table keeps it alive through the ObjectContainer until
// it is removed. The sequences that sprites carry are in no slot; the
// manager keeps them alive the same way until the game ends. New sequences take the first empty slot, the capacity
// doubling (1 when 0) when every slot is taken; the SEQN chunk's sequence i
// takes slot i.
//
// Track ids come from a counter that starts at 0 for each game and grows by
// one per track; an id is never handed out twice in a game, also after its
// track is freed. A track enters the map when constructed and leaves it when
// the collector clears or frees it; a leaving track removes only its own
// entry.
//
// Lifetime: ResetForLoad before a game's data is read (tables, the instance
// table among them, empty, ids from 0, no ACRV chunk seen). When a game ends its objects are freed by the last
// collection, each leaving its table as it goes; ReleaseAll lets the tables
// go of every entry at once. Main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "sequence/curve_table.h"
#include "world/event_map.h"

class CRoom;
class ScriptObject;
class Sequence;
class SequenceInstance;
class SequenceTrack;
struct LayerElement;
struct RoomLayer;

class CSequenceManager {
public:
    SequenceTrack* FindTrack(int32_t id) const;
    // Gives the track the next id and enters it; returns the id.
    int32_t AddTrack(SequenceTrack* track);
    // Takes the track's id out when the map holds this track under it.
    void RemoveTrack(const SequenceTrack* track);
    int32_t TrackCount() const;

    // The sequence table.
    Sequence* NewSequence();
    Sequence* GetSequence(int32_t index) const;  // null outside 0 .. capacity - 1 or for an empty slot
    void RemoveSequence(Sequence* sequence);      // also a sprite's; nothing for one in neither
    // Keeps a sprite's sequence (in no slot) alive until the game ends.
    void KeepSpriteSequence(Sequence* sequence);
    int32_t SpriteSequenceCount() const { return m_pSpriteSequences ? static_cast<int32_t>(m_pSpriteSequences->size()) : 0; }
    Sequence* SpriteSequence(int32_t i) const { return (*m_pSpriteSequences)[static_cast<size_t>(i)]; }
    bool HasSequence(const ScriptObject* obj) const;
    Sequence* FindByName(const char* name) const;  // the first in slot order, or null
    int32_t SequenceCapacity() const { return m_SequenceCapacity; }
    int32_t SequenceCount() const { return m_SequenceCount; }

    // The instance table: a new instance takes the first empty slot (the
    // capacity doubling, 1 when 0, when every slot is taken) and stays alive
    // through the ObjectContainer until destroyed. GetInstance is null for a
    // bad index or an empty slot; DestroyInstance ignores null, and one asked
    // for during the instance's own event pass is carried out when the pass
    // ends. An instance the collector frees leaves its slot. NewInstance is
    // null while the instance limit's count of instances is alive.
    SequenceInstance* NewInstance();
    // The most instances alive at once (the runner takes it from the setting
    // WF_SEQUENCE_INSTANCE_CAP); none below 1 is kept.
    void SetInstanceLimit(int32_t limit) { m_InstanceLimit = limit > 0 ? limit : INT32_MAX; }
    SequenceInstance* GetInstance(int32_t index) const;
    void DestroyInstance(SequenceInstance* instance);
    void LeaveInstanceTable(const SequenceInstance* instance);
    int32_t InstanceCapacity() const { return m_InstanceCapacity; }
    int32_t InstanceCount() const { return m_InstanceCount; }
    // Every sequence and instance leaves the ObjectContainer (without the
    // instances' release steps) and both tables are emptied.
    void DestroyAll();
    // Teardown: DestroyAll, then the curve table.
    void Free();
    // A room's own sequence list: one "Sequence" layer at depth 0 with an
    // unbuilt element per index that names a present sequence; nothing for
    // an empty list.
    void AddRoomSequences(CRoom* room, const std::vector<int32_t>& list);

    // Once a frame: every element of the room's sequence-element list, in order.
    void UpdateAll(CRoom* room);
    // Advances and evaluates the element's instance. flags bit 0: a refresh
    // before drawing, done only when the element's change mask is set, which
    // evaluates at the current head without advancing.
    void UpdateInstance(LayerElement* element, const RoomLayer* layer, int32_t flags);

    CAnimCurveManager& Curves() { return m_Curves; }
    bool HasAnimCurve(const ScriptObject* obj) const { return m_Curves.Contains(obj); }

    void ResetForLoad();
    void ReleaseAll();

private:
    IntMap<SequenceTrack>& Tracks() const;

    void ClearSequences();

    CAnimCurveManager m_Curves;
    Sequence** m_ppSequences = nullptr;
    std::vector<Sequence*>* m_pSpriteSequences = nullptr;  // made on first use
    int32_t m_SequenceCount = 0;
    int32_t m_SequenceCapacity = 0;
    SequenceInstance** m_ppInstances = nullptr;
    int32_t m_InstanceCount = 0;
    int32_t m_InstanceCapacity = 0;
    int32_t m_InstanceLimit = INT32_MAX;
    mutable IntMap<SequenceTrack>* m_pTracks = nullptr;  // capacity 8 at first; made on first use
    int32_t m_NextTrackId = 0;
};

CSequenceManager& SequenceManager();

// The asset-kind operations of sequences.
bool Sequence_Exists(int32_t index);
const char* Sequence_GetName(int32_t index);  // null when none
int32_t Sequence_Find(const char* name);      // the index field of the first match in slot order, or -1
void Sequence_GetIds(std::vector<int32_t>* out);

