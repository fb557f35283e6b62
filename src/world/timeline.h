// Timelines: lists of moments, each a time in steps and a piece of code (a
// CEvent read from the TMLN chunk, or a script added at run time). An
// instance that runs a timeline advances its position every step and runs
// every moment it passes, in order.
//
// The table holds timelines by index (null for an empty slot) with a name
// table beside it; deleting a timeline moves every later one down an index.
// A moment's CEvent that is deleted while moment code runs is kept until the
// outermost moment has finished, so code may clear its own moment safely.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <vector>

class CEvent;

struct TimelineMoment {
    int32_t time = 0;
    CEvent* event = nullptr;  // owned; null for a script moment or a cleared slot
    bool isScript = false;
    int32_t script = 0;       // the function id of a script moment
};

class CTimeLine {
public:
    CTimeLine() = default;
    virtual ~CTimeLine();
    CTimeLine(const CTimeLine&) = delete;
    CTimeLine& operator=(const CTimeLine&) = delete;

    int32_t GetMomentCount() const { return static_cast<int32_t>(m_moments.size()); }
    const TimelineMoment* GetMoment(int32_t i) const;
    // The time of moment i, or 0 outside the moments.
    int32_t GetMomentTime(int32_t i) const;
    int32_t FindMomentExact(int32_t time) const;
    // The first moment at or after x; the count when all are before it.
    int32_t FindMoment(double x) const;
    // The last moment at or before x; -1 when none.
    int32_t FindMomentAtOrBefore(double x) const;

    void Clear();
    // A script moment at the time, unless a moment has that time already.
    void InsertMomentScript(int32_t time, int32_t script);
    // The moment of that time runs the script instead of its code.
    void SetMomentScript(int32_t time, int32_t script);
    void ClearMoment(int32_t time);
    // Appends a moment (loading keeps the file's order).
    void AppendMoment(int32_t time, CEvent* event);

private:
    std::vector<TimelineMoment> m_moments;
};

void TimeLine_Clear();
// The TMLN chunk; false (after a refusal line) when a count, offset or code
// index does not fit the file.
bool TimeLine_LoadChunk(uint8_t* body, uint32_t size, uint8_t* base);
// Sets the event context to each moment of each timeline in turn; true.
bool TimeLine_Prepare();

CTimeLine* TimeLine_Get(int32_t index);
bool TimeLine_Exists(int32_t index);
int32_t TimeLine_TableSize();
int32_t TimeLine_Count();
const char* TimeLine_GetName(int32_t index);  // "<undefined>" when absent
int32_t TimeLine_FindByName(const char* text);
template <typename List>
void TimeLine_ListIds(List* list) {
    for (int32_t i = 0; i < TimeLine_TableSize(); ++i)
        if (TimeLine_Exists(i)) list->push_back(i);
}
// A new empty timeline "__newtimeline<index>" at the end of the table.
int32_t TimeLine_Add();
bool TimeLine_Delete(int32_t index);
void TimeLine_FreeAll();
void TimeLine_Shutdown();

// The per-step pass over the current room's active instances.
void TimeLine_Step();

// Number of moment runs in progress (deletions of moment code wait for 0).
void TimeLine_EnterMoment();
void TimeLine_LeaveMoment();
