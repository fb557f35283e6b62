// The animation-curve table (part of the sequence manager): the registered
// curves by slot, the lookups of the asset kind "animation curve" (12), and
// the readers of the ACRV chunk and of the curve records embedded in tracks
// and keyframes.
//
// Slots. A registered curve sits in a slot and its index field is that slot;
// the table keeps it alive through the ObjectContainer until it leaves (
// RemoveCurve, or the curve is freed). New curves take the first empty slot,
// the capacity doubling (1 when 0) when every slot is taken; a freed slot is
// reused. The ACRV chunk's curve i always ends in slot i with index i: curves
// registered before the chunk is read (a track's owned curves) move up by the
// chunk's count, keeping their order, and take their new slot as index. So a
// curve index in the data, animcurve_get(i), asset_get_ids and a track's
// owned-curve match (by index) name the same curve whatever the chunk order.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <vector>

class AnimationCurve;
class ScriptObject;
class SequenceDataCursor;

class CAnimCurveManager {
public:
    // Trivially destroyed: the storage goes with Clear, never at process exit.
    CAnimCurveManager() = default;
    CAnimCurveManager(const CAnimCurveManager&) = delete;
    CAnimCurveManager& operator=(const CAnimCurveManager&) = delete;

    // A new curve in the first empty slot (held by the object container);
    // null only when no slot is empty after growing.
    AnimationCurve* NewCurve();
    // Empties the curve's slot and lets the container go of it; nothing for
    // null or a curve not in the table. The curve is found by its address
    // alone, so this is safe for a curve that is being freed.
    void RemoveCurve(AnimationCurve* curve);
    // The curve in slot index; null outside 0 .. capacity - 1 or for an empty slot.
    AnimationCurve* GetCurve(int32_t index) const;
    bool Contains(const ScriptObject* obj) const;

    // The ACRV placement: the occupied slots move up by n (their curves take
    // the new slot as index), leaving slots 0 .. n - 1 empty.
    void OpenDataSlots(int32_t n);
    // Stores a curve in an empty slot (index = slot, held by the container).
    void PlaceAt(int32_t slot, AnimationCurve* curve);
    // Every slot emptied and let go of (game end, a new load).
    void Clear();

    int32_t LiveCount() const { return m_LiveCount; }
    int32_t Capacity() const { return m_Capacity; }
    AnimationCurve* const* Slots() const { return m_ppCurves; }

private:
    int32_t m_LiveCount = 0;
    int32_t m_Capacity = 0;
    AnimationCurve** m_ppCurves = nullptr;
};

// The one table (the sequence manager's).
CAnimCurveManager& AnimCurve_Table();

// The asset-kind operations.
bool AnimCurve_Exists(int32_t index);
const char* AnimCurve_GetName(int32_t index);  // null when none
// The index field of the first curve, in slot order, with that name, or -1.
int32_t AnimCurve_Find(const char* name);
void AnimCurve_GetIds(std::vector<int32_t>* out);

// The ACRV chunk handler: {version word, curve count n, n file offsets of
// curve records}. Curve i goes to slot i marked as from the data (an offset
// of 0 leaves an empty unnamed curve there; a body that ends before the
// count lists no curves). False refuses the file: a
// count, offset, text or point array that does not fit the file, or a
// second ACRV chunk in one load.
bool AnimCurve_Load(uint8_t* body, uint32_t size, uint8_t* base);
// Forgets that an ACRV chunk was read (a new load).
void AnimCurve_ResetLoad();

// Reads an embedded curve record {unread word, channel count, channel
// records} at the cursor and moves past it. With `registerIt` the curve gets
// a table slot (NewCurve), else it is in no table (index -1). Embedded curves
// have no name and are not marked as from the data. Null when the record
// does not fit (the cursor is then not Ok()).
AnimationCurve* AnimationCurve_Read(SequenceDataCursor& in, bool registerIt);
