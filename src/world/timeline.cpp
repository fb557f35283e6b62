/*
 * Keeps the timelines, read from TMLN or made at run time, and plays them once per step. Each
 * timeline is a list of moments in ascending time, which the searches depend on; TimeLine_Step
 * turns an instance's position and speed into a range of moment indices and performs them. Moment
 * code may change the very timeline it runs from, so events removed meanwhile are parked in
 * s_retiredEvents until the outermost TimeLine_LeaveMoment.
 */
#include "world/timeline.h"

#include <cstring>
#include <string>

#include "core/memory_manager.h"
#include "runner/game_data_reader.h"
#include "runner/game_file.h"
#include "value/instance.h"
#include "value/runtime_error.h"
#include "world/event_dispatch.h"
#include "world/room_access.h"

namespace {

// A plain record without a destructor: TimeLine_Delete copies slots freely, and FreeSlot is what
// releases the contents.
struct TimelineSlot {
    CTimeLine* timeline = nullptr;
    const char* name = nullptr;  // in the game data, or owned
    bool ownsName = false;
};
std::vector<TimelineSlot> s_table;

// Entries may share their moment tables; every moment of a well-formed file
// has 8 bytes of its own, so more moments than that are refused.
uint64_t s_loadBudget = 0;

int32_t s_momentDepth = 0;
std::vector<CEvent*> s_retiredEvents;  // deleted while moment code ran

// The event may be the one whose code is running now, so inside a moment it is set aside instead
// of deleted.
void RetireEvent(CEvent* event) {
    if (!event) return;
    if (s_momentDepth > 0) s_retiredEvents.push_back(event);
    else delete event;
}

void FreeName(TimelineSlot* slot) {
    // A name inside the game data was not allocated here and must not be freed.
    if (slot->ownsName) MemoryManager::Free(const_cast<char*>(slot->name));
    slot->name = nullptr;
    slot->ownsName = false;
}

void FreeSlot(TimelineSlot* slot) {
    delete slot->timeline;
    slot->timeline = nullptr;
    FreeName(slot);
}

bool LoadTimeline(CTimeLine* timeline, uint32_t at) {
    DataReader file(g_GameFileBase, g_GameFileSize);
    // An entry holds its name offset, the moment count at +4 and pairs of time and event offset
    // from +8. For an entry at 1000 the count is at 1004 and pair 2 at 1024, with its event offset
    // at 1028.
    const uint32_t moments = file.U32(uint64_t{at} + 4);
    if (!file.ok || !file.Table(uint64_t{at} + 8, moments, 8) || moments > s_loadBudget) return false;
    s_loadBudget -= moments;
    for (uint32_t k = 0; k < moments; ++k) {
        const uint64_t pair = uint64_t{at} + 8 + uint64_t{k} * 8;
        const int32_t time = file.I32(pair);
        auto* event = new CEvent();
        if (!event->Load(file.U32(pair + 4))) {
            // The timeline does not own this event yet. Those appended earlier stay with it and go
            // when the caller frees the table.
            delete event;
            return false;
        }
        timeline->AppendMoment(time, event);
    }
    return true;
}

}  // namespace

// ---- CTimeLine -------------------------------------------------------------------------------

CTimeLine::~CTimeLine() { Clear(); }

const TimelineMoment* CTimeLine::GetMoment(int32_t i) const {
    return i >= 0 && i < GetMomentCount() ? &m_moments[static_cast<size_t>(i)] : nullptr;
}

int32_t CTimeLine::GetMomentTime(int32_t i) const {
    const TimelineMoment* moment = GetMoment(i);
    return moment ? moment->time : 0;
}

int32_t CTimeLine::FindMomentExact(int32_t time) const {
    for (int32_t i = 0; i < GetMomentCount(); ++i)
        if (m_moments[static_cast<size_t>(i)].time == time) return i;
    return -1;
}

// Gives the first moment at or after x, or the count when there is none. With times 0, 10, 20: 10
// gives 1, 10.5 gives 2, 25 gives 3.
int32_t CTimeLine::FindMoment(double x) const {
    int32_t i = 0;
    while (i < GetMomentCount() && m_moments[static_cast<size_t>(i)].time < x) ++i;
    return i;
}

// Gives the last moment at or before x, or -1 when all are later. With times 0, 10, 20: 10 gives 1
// and 9 gives 0.
int32_t CTimeLine::FindMomentAtOrBefore(double x) const {
    int32_t i = GetMomentCount() - 1;
    while (i >= 0 && m_moments[static_cast<size_t>(i)].time > x) --i;
    return i;
}

void CTimeLine::Clear() {
    for (TimelineMoment& moment : m_moments) RetireEvent(moment.event);
    m_moments.clear();
}

// Adds at the end without sorting, so the caller must supply times in ascending order.
void CTimeLine::AppendMoment(int32_t time, CEvent* event) { m_moments.push_back({time, event, false, 0}); }

void CTimeLine::InsertMomentScript(int32_t time, int32_t script) {
    size_t at = 0;
    // Looks from the end for the last moment not later than the new one and inserts behind it.
    // With times 0, 10, 20, a moment at 15 goes to index 2; if all are later it goes to 0. An
    // existing moment of the same time is left as it is.
    for (size_t i = m_moments.size(); i > 0; --i) {
        if (m_moments[i - 1].time <= time) {
            if (m_moments[i - 1].time == time) return;
            at = i;
            break;
        }
    }
    m_moments.insert(m_moments.begin() + static_cast<std::ptrdiff_t>(at), TimelineMoment{time, nullptr, true, script});
}

void CTimeLine::SetMomentScript(int32_t time, int32_t script) {
    const int32_t i = FindMomentExact(time);
    // Changes an existing moment and adds none.
    if (i < 0) return;
    TimelineMoment& moment = m_moments[static_cast<size_t>(i)];
    // The code the script replaces is no longer reachable: delete it.
    RetireEvent(moment.event);
    moment = TimelineMoment{time, nullptr, true, script};
}

void CTimeLine::ClearMoment(int32_t time) {
    // An empty list has to leave here, as the clamp below would turn the index into -1.
    if (m_moments.empty()) return;
    int32_t i = FindMoment(time);
    // FindMoment gives the count for a time after the last moment; the clamp keeps the index
    // readable and the time test then rejects it.
    if (i >= GetMomentCount()) i = GetMomentCount() - 1;
    if (m_moments[static_cast<size_t>(i)].time != time) return;
    RetireEvent(m_moments[static_cast<size_t>(i)].event);
    m_moments.erase(m_moments.begin() + i);
}

// ---- the table ---------------------------------------------------------------------------------

void TimeLine_Clear() { TimeLine_FreeAll(); }

bool TimeLine_LoadChunk(uint8_t* body, uint32_t size, uint8_t*) {
    DataReader in(body, size);
    uint32_t count = 0;
    if (!in.Count("TMLN", &count)) return false;
    TimeLine_FreeAll();
    // One allowance for the whole chunk: a file of 8000 bytes may hold 1000 moments across its
    // entries.
    s_loadBudget = g_GameFileSize / 8;
    s_table.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t at = in.U32(4 + uint64_t{i} * 4);
        if (at == 0) continue;
        bool ok = true;
        DataReader file(g_GameFileBase, g_GameFileSize);
        const char* name = GameFile_Text(file.U32(at), &ok);
        auto* timeline = new CTimeLine();
        // Stored before its moments are loaded, so TimeLine_FreeAll also frees a half-loaded
        // timeline.
        s_table[i].timeline = timeline;
        s_table[i].name = name;
        if (!ok || !file.ok || !LoadTimeline(timeline, at)) {
            GameFile_Refuse("TMLN entry %u at %u does not fit the file", i, at);
            TimeLine_FreeAll();
            return false;
        }
    }
    return true;
}

bool TimeLine_Prepare() {
    for (int32_t i = 0; i < TimeLine_TableSize(); ++i) {
        const CTimeLine* timeline = TimeLine_Get(i);
        if (!timeline) continue;
        g_CurrentEvent.objectIndex = i;
        g_CurrentEvent.type = kEventTypeTimeline;
        for (int32_t k = 0; k < timeline->GetMomentCount(); ++k) g_CurrentEvent.number = timeline->GetMomentTime(k);
    }
    return true;
}

CTimeLine* TimeLine_Get(int32_t index) {
    return index >= 0 && index < TimeLine_TableSize() ? s_table[static_cast<size_t>(index)].timeline : nullptr;
}

bool TimeLine_Exists(int32_t index) { return TimeLine_Get(index) != nullptr; }

// Includes empty slots, unlike TimeLine_Count.
int32_t TimeLine_TableSize() { return static_cast<int32_t>(s_table.size()); }

int32_t TimeLine_Count() {
    int32_t n = 0;
    for (const TimelineSlot& slot : s_table) n += slot.timeline != nullptr;
    return n;
}

const char* TimeLine_GetName(int32_t index) {
    if (!TimeLine_Exists(index)) return "<undefined>";
    const char* name = s_table[static_cast<size_t>(index)].name;
    return name ? name : "<undefined>";
}

int32_t TimeLine_FindByName(const char* text) {
    if (!text) return -1;
    for (int32_t i = 0; i < TimeLine_TableSize(); ++i) {
        const TimelineSlot& slot = s_table[static_cast<size_t>(i)];
        if (slot.timeline && slot.name && strcmp(slot.name, text) == 0) return i;
    }
    return -1;
}

// The new index is the table's length, even when empty slots exist. The name is a heap copy the
// slot owns.
int32_t TimeLine_Add() {
    const int32_t index = TimeLine_TableSize();
    const std::string name = "__newtimeline" + std::to_string(index);
    s_table.push_back({new CTimeLine(), MemoryManager::StrDup(name.c_str()), true});
    return index;
}

bool TimeLine_Delete(int32_t index) {
    if (!TimeLine_Exists(index)) return false;
    FreeSlot(&s_table[static_cast<size_t>(index)]);
    // Later timelines move down one index; the table keeps its length.
    for (size_t i = static_cast<size_t>(index); i + 1 < s_table.size(); ++i) s_table[i] = s_table[i + 1];
    // The last slot's pointers now live one place lower, so it is blanked and not freed. Deleting
    // index 0 of A, B, C leaves B, C and an empty slot, and the next TimeLine_Add gets index 3.
    s_table.back() = TimelineSlot{};
    return true;
}

void TimeLine_FreeAll() {
    for (TimelineSlot& slot : s_table) FreeSlot(&slot);
    s_table.clear();
}

void TimeLine_Shutdown() {
    TimeLine_FreeAll();
    // The swap also gives back the vector's memory, which clear() keeps.
    std::vector<TimelineSlot>().swap(s_table);
}

// Must be paired with TimeLine_LeaveMoment; the depth counts nested moments.
void TimeLine_EnterMoment() { ++s_momentDepth; }

void TimeLine_LeaveMoment() {
    if (--s_momentDepth > 0) return;
    std::vector<CEvent*> retired;
    // The shared list is emptied before the first delete, so the vector being walked cannot
    // change.
    retired.swap(s_retiredEvents);
    for (CEvent* event : retired) delete event;
}

// ---- the per-step pass ----------------------------------------------------------------------------

void TimeLine_Step() {
    // The counter moves on before the walk; an instance stamped above the number taken here is
    // skipped in this pass.
    const int64_t pass = g_EventPassCounter++;
    constexpr uint32_t kSkipped = INSTFLAG_DESTROYED | INSTFLAG_DEACTIVATED | INSTFLAG_AWAITING_DESTROY;
    for (Instance* inst = Room_FirstActive(); inst;) {
        // Fetched before moment code runs, since that code may change the instance's place in the
        // list.
        Instance* next = Room_NextActive(inst);
        InstancePathState* state = inst->pPath;
        CTimeLine* timeline = state ? TimeLine_Get(state->i_timelineindex) : nullptr;
        if ((inst->m_Instflags & kSkipped) || inst->m_PassStamp > pass ||
            !(inst->m_Instflags & INSTFLAG_TIMELINE_RUNNING) || !timeline || timeline->GetMomentCount() == 0) {
            inst = next;
            continue;
        }
        const int32_t index = state->i_timelineindex;
        // Copies from before the moments run; the test after the loop needs the old position to
        // notice a change.
        const float pos = state->i_timelineposition;
        const float speed = state->i_timelinespeed;
        // The range of moments passed this step, fixed before any of them runs.
        int32_t first = 0, end = 0, direction = 1;
        if (speed == 0) {
            // At speed 0 the moments between the last position and this one run, so a position
            // moved by a script still triggers them. With times 0, 10, 20, going from 5 to 15 runs
            // the one at 10.
            first = timeline->FindMoment(state->i_timelineprevposition);
            end = timeline->FindMoment(pos);
        } else if (speed > 0) {
            // The range includes pos but not pos + speed, so a moment is not run twice in a row.
            // At speed 1 a moment at 10 waits while the position is 9 and runs when it is 10.
            first = timeline->FindMoment(pos);
            end = timeline->FindMoment(static_cast<double>(pos + speed));
        } else {
            first = timeline->FindMomentAtOrBefore(pos);
            end = timeline->FindMoment(static_cast<double>(pos + speed));
            direction = -1;
        }
        for (int32_t k = first; direction > 0 ? k < end : k > end; k += direction)
            Event_PerformTimelineMoment(inst, inst, index, k);
        // The moments' code may have replaced the record or the timeline.
        state = inst->PathState();
        // Advances only if the moments left the position alone: 10 at speed 1 becomes 11, but a 50
        // set by a script stays 50.
        if (state->i_timelineposition == pos) state->i_timelineposition = pos + speed;
        // The position this step started from, which the speed 0 case compares with next time.
        state->i_timelineprevposition = pos;
        CTimeLine* now = TimeLine_Get(state->i_timelineindex);
        if ((inst->m_Instflags & INSTFLAG_TIMELINE_LOOPING) && now && now->GetMomentCount() > 0) {
            // Taken from the timeline the instance has now. Going forward, a position equal to the
            // last time does not wrap, because that moment has yet to run: with the last at 20 and
            // speed 1, the next step runs it, reaches 21 and returns to 0.
            const float lastTime = static_cast<float>(now->GetMomentTime(now->GetMomentCount() - 1));
            if (speed >= 0 && state->i_timelineposition > lastTime) state->i_timelineposition = 0;
            else if (speed < 0 && state->i_timelineposition < 0) state->i_timelineposition = lastTime;
        }
        inst = next;
    }
}
