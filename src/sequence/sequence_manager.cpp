/*
 * Hands out and takes back the entries of the sequence and track tables behind one global manager.
 * A sequence is reached either through a slot of a pointer array or through the list kept for
 * sprites, and entering either is paired with ObjectContainer_Add, leaving with
 * ObjectContainer_Remove. Nothing here deletes a sequence: once it has left the container, its
 * release is the collector's business. The free functions further down answer by index or name
 * from the slots alone, so sprite sequences do not show up in them.
 */
#include "sequence/sequence_manager.h"

#include <algorithm>
#include <cstring>

#include "core/memory_manager.h"
#include "sequence/sequence.h"
#include "sequence/sequence_events.h"
#include "sequence/sequence_track.h"
#include "value/object_container.h"

namespace {
// Trivially destroyed: nothing runs at process exit.
CSequenceManager s_manager;
}  // namespace

CSequenceManager& SequenceManager() { return s_manager; }

CAnimCurveManager& AnimCurve_Table() { return s_manager.Curves(); }

IntMap<SequenceTrack>& CSequenceManager::Tracks() const {
    // Made even by a lookup, which is why the pointer is mutable. ReleaseAll empties the map but
    // keeps it allocated for the next game.
    if (!m_pTracks) m_pTracks = new IntMap<SequenceTrack>(8);
    return *m_pTracks;
}

SequenceTrack* CSequenceManager::FindTrack(int32_t id) const { return Tracks().Find(id); }

int32_t CSequenceManager::AddTrack(SequenceTrack* track) {
    const int32_t id = m_NextTrackId++;
    Tracks().Insert(id, track);
    return id;
}

void CSequenceManager::RemoveTrack(const SequenceTrack* track) {
    // The pointer is compared because ids start again at 0 for a new game: a track of the previous
    // game that is freed late may carry an id that a new track now holds, and must not take that
    // entry out.
    if (Tracks().Find(track->m_Id) == track) Tracks().Remove(track->m_Id);
}

int32_t CSequenceManager::TrackCount() const { return Tracks().count; }

// ---- the sequence table -----------------------------------------------------------------------

Sequence* CSequenceManager::NewSequence() {
    // Grows the array only when all slots are taken: with 4 of 4 in use it becomes 8, slots 4 to 7
    // are null, and the new sequence gets index 4.
    SequenceList_Reserve(m_ppSequences, m_SequenceCount, m_SequenceCapacity);
    // The scan starts at 0, so a gap is filled first: after slot 1 of 0 to 2 is emptied, the next
    // sequence takes 1.
    for (int32_t i = 0; i < m_SequenceCapacity; ++i) {
        if (m_ppSequences[i]) continue;
        auto* sequence = new Sequence();
        m_ppSequences[i] = sequence;
        sequence->m_Index = i;
        ++m_SequenceCount;
        ObjectContainer_Add(sequence);
        return sequence;
    }
    return nullptr;  // not while the live count matches the occupied slots
}

Sequence* CSequenceManager::GetSequence(int32_t index) const {
    return index >= 0 && index < m_SequenceCapacity ? m_ppSequences[index] : nullptr;
}

// Sets no index: m_Index stays as the caller left it.
void CSequenceManager::KeepSpriteSequence(Sequence* sequence) {
    if (!m_pSpriteSequences) m_pSpriteSequences = new std::vector<Sequence*>();
    m_pSpriteSequences->push_back(sequence);
    ObjectContainer_Add(sequence);
}

void CSequenceManager::RemoveSequence(Sequence* sequence) {
    if (!sequence) return;
    if (m_pSpriteSequences) {
        std::vector<Sequence*>& kept = *m_pSpriteSequences;
        if (auto it = std::find(kept.begin(), kept.end(), sequence); it != kept.end()) {
            // Later sprite sequences move down by one, so a position used with SpriteSequence does
            // not outlast a removal.
            kept.erase(it);
            ObjectContainer_Remove(sequence);
            return;
        }
    }
    for (int32_t i = 0; i < m_SequenceCapacity; ++i) {
        if (m_ppSequences[i] != sequence) continue;
        // The slot stays as a gap and the capacity does not shrink, so other sequences keep their
        // indices.
        m_ppSequences[i] = nullptr;
        --m_SequenceCount;
        ObjectContainer_Remove(sequence);
        return;
    }
}

// Compares addresses without reading through `obj`.
bool CSequenceManager::HasSequence(const ScriptObject* obj) const {
    if (!obj) return false;
    for (int32_t i = 0; i < m_SequenceCapacity; ++i)
        if (m_ppSequences[i] == obj) return true;
    return false;
}

Sequence* CSequenceManager::FindByName(const char* name) const {
    if (!name) return nullptr;
    for (int32_t i = 0; i < m_SequenceCapacity; ++i) {
        Sequence* sequence = m_ppSequences[i];
        // Unnamed sequences, such as those left by an offset of 0, are passed over; the comparison
        // is case-sensitive.
        if (sequence && sequence->m_pName && strcmp(sequence->m_pName, name) == 0) return sequence;
    }
    return nullptr;
}

void CSequenceManager::ClearSequences() {
    for (int32_t i = 0; i < m_SequenceCapacity; ++i) {
        if (Sequence* sequence = m_ppSequences[i]) {
            m_ppSequences[i] = nullptr;
            ObjectContainer_Remove(sequence);
        }
    }
    MEM_FREE(m_ppSequences);
    m_ppSequences = nullptr;
    if (m_pSpriteSequences) {
        for (Sequence* sequence : *m_pSpriteSequences) ObjectContainer_Remove(sequence);
        delete m_pSpriteSequences;
        m_pSpriteSequences = nullptr;
    }
    // With a capacity of 0 and a null array, the next NewSequence starts again with one slot.
    m_SequenceCapacity = m_SequenceCount = 0;
}

bool Sequence_Exists(int32_t index) { return s_manager.GetSequence(index) != nullptr; }

const char* Sequence_GetName(int32_t index) {
    const Sequence* sequence = s_manager.GetSequence(index);
    return sequence ? sequence->m_pName : nullptr;
}

int32_t Sequence_Find(const char* name) {
    const Sequence* sequence = s_manager.FindByName(name);
    return sequence ? sequence->m_Index : -1;
}

// Appends in ascending order without clearing `out` first.
void Sequence_GetIds(std::vector<int32_t>* out) {
    for (int32_t i = 0; i < s_manager.SequenceCapacity(); ++i)
        if (s_manager.GetSequence(i)) out->push_back(i);
}

// ---- load and release ----------------------------------------------------------------------------

void CSequenceManager::ResetForLoad() {
    // The tables are emptied before the counter goes back to 0; otherwise a new id could meet an
    // old track still entered under it.
    ReleaseAll();
    m_NextTrackId = 0;
    AnimCurve_ResetLoad();
}

void CSequenceManager::ReleaseAll() {
    SequenceEvents_Clear();
    DestroyAll();
    m_Curves.Clear();
    Tracks().Clear();
}
