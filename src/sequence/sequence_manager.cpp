#include "sequence/sequence_manager.h"

#include "sequence/sequence_track.h"

namespace {
// Trivially destroyed: nothing runs at process exit.
CSequenceManager s_manager;
}  // namespace

CSequenceManager& SequenceManager() { return s_manager; }

CAnimCurveManager& AnimCurve_Table() { return s_manager.Curves(); }

IntMap<SequenceTrack>& CSequenceManager::Tracks() const {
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
    if (Tracks().Find(track->m_Id) == track) Tracks().Remove(track->m_Id);
}

int32_t CSequenceManager::TrackCount() const { return Tracks().count; }

void CSequenceManager::ResetForLoad() {
    ReleaseAll();
    m_NextTrackId = 0;
    AnimCurve_ResetLoad();
}

void CSequenceManager::ReleaseAll() {
    m_Curves.Clear();
    Tracks().Clear();
}
