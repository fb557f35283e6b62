/*
 * Pairs reports about mixer sources with the plays recorded on them. A pending entry holds only a
 * source id; Drain gives it to the oldest play on that source, so the order of each list decides
 * which play a report ends.
 */
#include "audio/source_events.h"

#include <algorithm>

void SourceEventQueue::SetSourceIds(const uint32_t* ids, int32_t count) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The table is kept by pointer, so it must stay in place until it is replaced. A null table
    // gets count 0, which makes IdOf refuse every index.
    m_sourceIds = ids;
    m_sourceCount = ids ? count : 0;
}

bool SourceEventQueue::IdOf(int32_t sourceIndex, uint32_t* id) const {
    if (sourceIndex < 0 || sourceIndex >= m_sourceCount) return false;
    *id = m_sourceIds[sourceIndex];
    return true;
}

size_t SourceEventQueue::PendingCount(uint32_t id) const {
    return static_cast<size_t>(std::count(m_pending.begin(), m_pending.end(), id));
}

void SourceEventQueue::Push(int32_t sourceIndex, int32_t voiceId, int32_t soundId) {
    std::lock_guard<std::mutex> lock(m_mutex);
    uint32_t id;
    if (!IdOf(sourceIndex, &id)) return;
    m_plays[id].push_back({voiceId, soundId, 0});
}

void SourceEventQueue::MarkStopped(int32_t sourceIndex) {
    std::lock_guard<std::mutex> lock(m_mutex);
    uint32_t id;
    if (!IdOf(sourceIndex, &id)) return;
    std::deque<SourceEvent>& plays = m_plays[id];
    // With two plays and one pending entry, one play is still open and the newest is marked. With
    // two pending entries both are already due, and nothing changes.
    if (plays.empty() || PendingCount(id) >= plays.size()) return;
    plays.back().stopped = 1;
    m_pending.push_back(id);
}

void SourceEventQueue::NotifyFinished(const uint32_t* sourceIds, size_t count) {
    if (count == 0) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    for (size_t i = 0; i < count; ++i) {
        auto found = m_plays.find(sourceIds[i]);
        if (found == m_plays.end()) continue;
        if (PendingCount(sourceIds[i]) < found->second.size()) m_pending.push_back(sourceIds[i]);
    }
}

void SourceEventQueue::Drain() {
    std::lock_guard<std::mutex> lock(m_mutex);
    while (!m_pending.empty()) {
        const uint32_t id = m_pending.front();
        m_pending.pop_front();
        std::deque<SourceEvent>& plays = m_plays[id];
        // An id can be pending with no play left, since m_plays[id] creates an empty list for an
        // unknown id.
        if (plays.empty()) continue;
        m_ready.push_back(plays.front());
        plays.pop_front();
    }
}

void SourceEventQueue::FlushAll() {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& [id, plays] : m_plays) {
        for (SourceEvent event : plays) {
            event.stopped = 1;
            m_ready.push_back(event);
        }
    }
    m_plays.clear();
    m_pending.clear();
}

int32_t SourceEventQueue::Pop(SourceEvent* dest) {
    if (!dest || m_ready.empty()) return 1;
    *dest = m_ready.front();
    m_ready.pop_front();
    return 0;
}

SourceEventQueue& Audio_VoiceEvents() {
    static SourceEventQueue queue;
    return queue;
}

int32_t Audio_PopVoiceEvent(SourceEvent* dest) { return Audio_VoiceEvents().Pop(dest); }
