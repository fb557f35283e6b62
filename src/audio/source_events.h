// The voice-finish queue: carries the end of every played voice from the
// mixer thread, which sees sources run out, to the main thread, which reports
// each end to scripts (asynchronous event 80). Stops made by scripts and by
// the engine are recorded too, so each play yields exactly one event saying
// whether it was stopped.
//
// Each mixer source id has a list of plays (oldest first). A play's event
// becomes due when its id enters the pending list: through MarkStopped (the
// newest play, now stopped) or NotifyFinished (the source ran out). An id is
// made pending at most as many times as its list has plays, so a later
// report for a play already counted (the mixer seeing a source stop after a
// script stopped it) is absorbed. Drain moves due events, in pending order,
// to the ready list that the main thread pops.
//
// Threads: NotifyFinished is the mixer thread's; everything else belongs to
// the main thread. One mutex covers the per-source lists and the pending
// list; the ready list is filled and emptied by the main thread only
// (Drain, FlushAll, Ready, Pop), so Ready and Pop take no lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>

struct SourceEvent {
    int32_t voiceId;
    int32_t soundId;
    uint8_t stopped;
};

class SourceEventQueue {
public:
    // The sound manager's table from mixer source index to source id; Push and
    // MarkStopped with an index outside it do nothing.
    void SetSourceIds(const uint32_t* ids, int32_t count);

    // A new play on the source of this index.
    void Push(int32_t sourceIndex, int32_t voiceId, int32_t soundId);
    // A script or the engine stopped the newest play on this source.
    void MarkStopped(int32_t sourceIndex);
    // Mixer thread: these sources stopped by themselves in one mixing pass.
    void NotifyFinished(const uint32_t* sourceIds, size_t count);
    // Start of the audio tick: due events move to the ready list.
    void Drain();
    // Channel-count change: every recorded play becomes ready, stopped, in
    // source id order and then play order; all lists are emptied.
    void FlushAll();

    std::deque<SourceEvent>& Ready() { return m_ready; }
    // 0 with the oldest ready event copied out and removed; 1 when there is
    // none or dest is null.
    int32_t Pop(SourceEvent* dest);

private:
    bool IdOf(int32_t sourceIndex, uint32_t* id) const;
    size_t PendingCount(uint32_t id) const;

    std::mutex m_mutex;
    const uint32_t* m_sourceIds = nullptr;
    int32_t m_sourceCount = 0;
    std::map<uint32_t, std::deque<SourceEvent>> m_plays;
    std::deque<uint32_t> m_pending;
    std::deque<SourceEvent> m_ready;
};

// The sound manager's queue.
SourceEventQueue& Audio_VoiceEvents();
// Pop on the sound manager's queue.
int32_t Audio_PopVoiceEvent(SourceEvent* dest);
