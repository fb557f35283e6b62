// The sequence manager: the one global holder of the sequence subsystem's
// tables. So far the global track map (track id to track, every track ever
// constructed in this game while it lives) with its id counter, and the
// animation-curve table (curve_table.h).
//
// Track ids come from a counter that starts at 0 for each game and grows by
// one per track; an id is never handed out twice in a game, also after its
// track is freed. A track enters the map when constructed and leaves it when
// the collector clears or frees it; a leaving track removes only its own
// entry.
//
// Lifetime: ResetForLoad before a game's data is read (tables empty, ids from
// 0, no ACRV chunk seen). When a game ends its objects are freed by the last
// collection, each leaving its table as it goes; ReleaseAll lets the tables
// go of every entry at once. Main thread only.
#pragma once

#include <cstdint>

#include "sequence/curve_table.h"
#include "world/event_map.h"

class ScriptObject;
class SequenceTrack;

class CSequenceManager {
public:
    SequenceTrack* FindTrack(int32_t id) const;
    // Gives the track the next id and enters it; returns the id.
    int32_t AddTrack(SequenceTrack* track);
    // Takes the track's id out when the map holds this track under it.
    void RemoveTrack(const SequenceTrack* track);
    int32_t TrackCount() const;

    CAnimCurveManager& Curves() { return m_Curves; }
    bool HasAnimCurve(const ScriptObject* obj) const { return m_Curves.Contains(obj); }

    void ResetForLoad();
    void ReleaseAll();

private:
    IntMap<SequenceTrack>& Tracks() const;

    CAnimCurveManager m_Curves;
    mutable IntMap<SequenceTrack>* m_pTracks = nullptr;  // capacity 8 at first; made on first use
    int32_t m_NextTrackId = 0;
};

CSequenceManager& SequenceManager();
