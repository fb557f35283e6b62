/*
 * Keeps registered animation curves in an array of slots, filled from the ACRV chunk and from
 * curve records embedded in sequence data. Both readers leave the channels to ReadChannels, which
 * checks each count against the cursor before allocating for it. PlaceAt is the one step that
 * gives a curve its slot, index, live count and container hold, and removal takes back the slot,
 * the count and the hold. The array can have gaps, so lookups walk the whole capacity and skip
 * null slots. A static flag admits one chunk per load, so AnimCurve_ResetLoad has to run before
 * the next one.
 */
#include "sequence/curve_table.h"

#include <cstring>

#include "core/memory_manager.h"
#include "runner/game_data_reader.h"
#include "runner/game_file.h"
#include "sequence/animation_curve.h"
#include "sequence/sequence_data_cursor.h"
#include "sequence/sequence_object.h"
#include "value/object_container.h"

namespace {

// Set by the first ACRV chunk even if that chunk lists no curves, and cleared only by
// AnimCurve_ResetLoad; Clear does not touch it.
bool s_dataCurvesRead = false;

// The smallest channel record: name, type, iterations and point count.
constexpr uint64_t kChannelHeaderSize = 16;
// Six 4-byte floats, matching the six F32 reads per point in ReadChannels; the two must change
// together.
constexpr uint64_t kPointSize = 24;

// Channel count and channel records into the curve, each channel and point
// touched as it is made. False when they do not fit.
bool ReadChannels(SequenceDataCursor& in, AnimationCurve* curve) {
    const uint32_t channels = in.U32();
    if (!in.Fits(channels, kChannelHeaderSize)) return false;
    curve->Touch();
    for (uint32_t c = 0; c < channels; ++c) {
        auto* channel = new AnimationCurveChannel();
        // Appended before its fields are read, so a failed read further on leaves the channel with
        // its curve.
        curve->AppendChannel(channel);
        channel->SetName(in.Text());
        channel->m_Type = in.I32();
        channel->m_Iterations = in.I32();
        const uint32_t points = in.U32();
        // The header check above covers only the fixed part of each channel, so every point array
        // is checked on its own: 10 points need 240 bytes.
        if (!in.Fits(points, kPointSize)) return false;
        channel->Touch();
        for (uint32_t p = 0; p < points; ++p) {
            auto* point = new CurvePoint();
            point->m_PosX = in.F32();
            point->m_Value = in.F32();
            point->m_InX = in.F32();
            point->m_InY = in.F32();
            point->m_OutX = in.F32();
            point->m_OutY = in.F32();
            point->Touch();
            channel->AppendPoint(point);
        }
    }
    // The reads in the loops are not tested one by one; a failure in any of them shows up here.
    return in.Ok();
}

}  // namespace

// ---- the table ----------------------------------------------------------------------------

AnimationCurve* CAnimCurveManager::NewCurve() {
    // Every slot taken: the capacity doubles (1 when 0).
    SequenceList_Reserve(m_ppCurves, m_LiveCount, m_Capacity);
    // Scanning from 0 reuses the lowest gap: with slots 0, 2 and 3 taken, the new curve gets index
    // 1.
    for (int32_t i = 0; i < m_Capacity; ++i) {
        if (!m_ppCurves[i]) {
            auto* curve = new AnimationCurve();
            PlaceAt(i, curve);
            return curve;
        }
    }
    return nullptr;  // not while the live count matches the occupied slots
}

void CAnimCurveManager::PlaceAt(int32_t slot, AnimationCurve* curve) {
    m_ppCurves[slot] = curve;
    curve->m_Index = slot;
    ++m_LiveCount;
    ObjectContainer_Add(curve);
}

void CAnimCurveManager::RemoveCurve(AnimationCurve* curve) {
    if (!curve) return;
    for (int32_t i = 0; i < m_Capacity; ++i) {
        if (m_ppCurves[i] == curve) {
            // The slot is emptied before the container lets go, so the table no longer points at
            // the curve by then. The capacity stays, and the other curves keep their indices.
            m_ppCurves[i] = nullptr;
            --m_LiveCount;
            ObjectContainer_Remove(curve);
            return;
        }
    }
}

AnimationCurve* CAnimCurveManager::GetCurve(int32_t index) const {
    return index >= 0 && index < m_Capacity ? m_ppCurves[index] : nullptr;
}

bool CAnimCurveManager::Contains(const ScriptObject* obj) const {
    if (!obj) return false;
    for (int32_t i = 0; i < m_Capacity; ++i)
        if (m_ppCurves[i] == obj) return true;
    return false;
}

// With capacity 4 and n = 3 the array grows to 7, and a curve in slot 1 moves to slot 4. Gaps move
// along with the curves, and the live count stays because no curve enters or leaves.
void CAnimCurveManager::OpenDataSlots(int32_t n) {
    if (n <= 0) return;
    const int32_t grown = m_Capacity + n;
    auto* slots = static_cast<AnimationCurve**>(MEM_ALLOC(sizeof(AnimationCurve*) * static_cast<uint64_t>(grown)));
    for (int32_t i = 0; i < grown; ++i) slots[i] = nullptr;
    for (int32_t i = 0; i < m_Capacity; ++i) {
        if (!m_ppCurves[i]) continue;
        slots[i + n] = m_ppCurves[i];
        slots[i + n]->m_Index = i + n;
    }
    MEM_FREE(m_ppCurves);
    m_ppCurves = slots;
    m_Capacity = grown;
}

void CAnimCurveManager::Clear() {
    for (int32_t i = 0; i < m_Capacity; ++i) {
        if (AnimationCurve* curve = m_ppCurves[i]) {
            m_ppCurves[i] = nullptr;
            ObjectContainer_Remove(curve);
        }
    }
    MEM_FREE(m_ppCurves);
    m_ppCurves = nullptr;
    m_Capacity = m_LiveCount = 0;
}

// ---- the asset kind ---------------------------------------------------------------------------

bool AnimCurve_Exists(int32_t index) { return AnimCurve_Table().GetCurve(index) != nullptr; }

const char* AnimCurve_GetName(int32_t index) {
    const AnimationCurve* curve = AnimCurve_Table().GetCurve(index);
    return curve ? curve->m_pName : nullptr;
}

int32_t AnimCurve_Find(const char* name) {
    if (!name) return -1;
    for (int32_t i = 0; i < AnimCurve_Table().Capacity(); ++i) {
        const AnimationCurve* curve = AnimCurve_Table().Slots()[i];
        if (curve && curve->m_pName && strcmp(curve->m_pName, name) == 0) return curve->m_Index;
    }
    return -1;
}

// Appends to the vector without clearing it first.
void AnimCurve_GetIds(std::vector<int32_t>* out) {
    for (int32_t i = 0; i < AnimCurve_Table().Capacity(); ++i)
        if (AnimCurve_Table().Slots()[i]) out->push_back(i);
}

// ---- readers --------------------------------------------------------------------------------

bool AnimCurve_Load(uint8_t* body, uint32_t size, uint8_t* base) {
    if (s_dataCurvesRead) {
        GameFile_Refuse("a second ACRV chunk");
        return false;
    }
    s_dataCurvesRead = true;
    // A body that ends before the count (the version word alone) lists no curves.
    if (size < 8) return true;
    DataReader chunk(body, size);
    const uint32_t count = chunk.U32(4);
    // This check must pass before the count is made signed and used to size the table.
    if (!chunk.ok || !chunk.Table(8, count, 4)) {
        GameFile_Refuse("ACRV count %u does not fit its chunk", count);
        return false;
    }
    const int32_t n = static_cast<int32_t>(count);
    AnimCurve_Table().OpenDataSlots(n);
    // The offsets count from the start of the file, not of the chunk, hence a second reader over
    // the whole file.
    DataReader file(base, g_GameFileSize);
    for (int32_t i = 0; i < n; ++i) {
        auto* curve = new AnimationCurve();
        AnimCurve_Table().PlaceAt(i, curve);
        curve->m_FromData = true;
        // Offsets follow the two leading words, so curve 3 has its offset at byte 8 + 4 * 3 = 20.
        const uint32_t offset = chunk.U32(8 + uint64_t{4} * static_cast<uint32_t>(i));
        if (offset == 0) continue;
        SequenceDataCursor in(file, offset);
        curve->SetName(in.Text());
        in.U32();  // a word the reader has no use for
        if (!ReadChannels(in, curve)) {
            GameFile_Refuse("ACRV curve %d does not fit the file", i);
            return false;
        }
    }
    return true;
}

void AnimCurve_ResetLoad() { s_dataCurvesRead = false; }

AnimationCurve* AnimationCurve_Read(SequenceDataCursor& in, bool registerIt) {
    // Unlike a chunk record, an embedded one has no name ahead of this word.
    in.U32();  // a word the reader has no use for
    AnimationCurve* curve = registerIt ? AnimCurve_Table().NewCurve() : new AnimationCurve();
    if (!curve) return nullptr;
    return ReadChannels(in, curve) ? curve : nullptr;
}
