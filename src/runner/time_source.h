// Time sources: timers that scripts build into a tree. Each source counts a
// period in seconds or frames, calls a script callback when the period has
// passed, and repeats a set number of times or for ever. Three built-in roots
// sit at the top and live for the whole process: 0 follows real time, 1 the
// game clock (it can be paused), 2 real time and is the parent of every
// call_later source.
//
// Contract:
// - A source counts only while active; start, stop, pause, resume and reset
//   act on its whole subtree. A root's state gates nothing: state changes on
//   the game root only spread to its descendants.
// - Scripts name sources by index. Indices start at 3 and are never reused;
//   neither the counter, the index map nor the roots are reset between games.
//   call_later sources are not in the index map (only call_cancel finds them).
// - Per frame the frame loop calls TimeSource_FeedRealTime at the start of
//   the pass and TimeSource_UpdatePhase in the time-source phase of Update:
//   every source is advanced before any callback runs; callbacks of the
//   real-time tree run first, then call_later's, then the game tree's.
// - Callbacks run with the global object as self and other. A callback may
//   create, start, stop or destroy any source, its own and its ancestors'
//   included: the expiry pass walks copies of the child lists and re-checks
//   membership, and a source inside its callback is only marked for removal.
// - Validation comes before any change: a runtime error while creating
//   leaves no source behind, while reconfiguring leaves the source as it was.
// - Teardown (TimeSource_DestroyScriptSources) removes every source a script
//   made, whose callbacks belong to the game being torn down.
// Everything here runs on the main thread.
#pragma once

#include <cstdint>
#include <vector>

#include "value/rvalue.h"

class TimeSourceObject;
struct SharedArray;

enum TimeSourceType : int32_t {
    TIMESOURCE_STATELESS_BUILTIN = 0,
    TIMESOURCE_STATEFUL_BUILTIN = 1,
    TIMESOURCE_SCRIPT = 2,
    TIMESOURCE_CALL_LATER = 3,
};

enum TimeSourceState : int32_t {
    TIMESOURCE_INITIAL = 0,
    TIMESOURCE_ACTIVE = 1,
    TIMESOURCE_PAUSED = 2,
    TIMESOURCE_STOPPED = 3,
};

enum TimeSourceUnits : int32_t { TIMESOURCE_SECONDS = 0, TIMESOURCE_FRAMES = 1 };

enum TimeSourceExpiry : int32_t { TIMESOURCE_EXPIRE_NEAREST = 0, TIMESOURCE_EXPIRE_AFTER = 1 };

constexpr int32_t kTimeSourceGlobalIndex = 0;
constexpr int32_t kTimeSourceGameIndex = 1;
constexpr int32_t kTimeSourceCallLaterIndex = 2;

// The base: the class of the two stateless roots. Owns its children.
class TimeSource {
public:
    TimeSource(int32_t type, int32_t index);
    virtual ~TimeSource();  // deletes every child
    TimeSource(const TimeSource&) = delete;
    TimeSource& operator=(const TimeSource&) = delete;

    // Deletes the child and takes it out of the list, keeping the others'
    // order; nothing when it is not a child. On a root, the root itself as
    // the child deletes every child.
    virtual void RemoveChild(TimeSource* child);
    // The parent; a root is its own.
    virtual TimeSource* GetParent() { return this; }
    // A root keeps the time until DistributePending hands it on.
    virtual void Advance(int64_t time) { m_Pending += time; }
    // The first source of the subtree (depth first) inside its callback.
    virtual TimeSource* FindRunning();
    // Marks the subtree for removal by the next expiry pass; a root itself
    // is never marked.
    virtual void MarkDestroyed(bool recursive);

    // Roots: Advance(pending) on every child in order, then pending 0.
    void DistributePending();
    // The expiry pass over the node's subtree: fires what is due, removes
    // what is marked.
    static void ProcessExpiry(TimeSource* node);
    // Depth first from this source, itself first; null when absent.
    TimeSource* FindByIndex(int32_t index);
    bool HasChild(const TimeSource* child) const;

    int64_t m_Pending = 0;  // roots: time not yet handed on; sources: this frame's increment
    std::vector<TimeSource*> m_Children;  // owned, in creation order
    int32_t m_Type;
    int32_t m_Index;
};

// The game root: a root with a state (active at start).
class StatefulTimeSource : public TimeSource {
public:
    explicit StatefulTimeSource(int32_t index) : TimeSource(TIMESOURCE_STATEFUL_BUILTIN, index) {}

    int32_t m_State = TIMESOURCE_ACTIVE;
};

// What configures a source: given by creation and by reconfiguration.
struct TimeSourceConfig {
    int32_t units = TIMESOURCE_SECONDS;
    const RValue* callback = nullptr;
    const RValue* arguments = nullptr;  // an array value, or null for none
    int64_t repetitions = 1;            // -1: for ever
    int32_t expiry = TIMESOURCE_EXPIRE_AFTER;
    double period = 1;                  // seconds or frames
};

// A script-made source.
class ConfigurableTimeSource : public TimeSource {
public:
    ConfigurableTimeSource(int32_t type, int32_t index, TimeSource* parent);
    // Releases the callback holder and the argument copy, then deletes the children.
    ~ConfigurableTimeSource() override;

    TimeSource* GetParent() override { return m_pParent; }
    void Advance(int64_t time) override;
    TimeSource* FindRunning() override;
    void MarkDestroyed(bool recursive) override;
    // Counts one repetition (the last one ends the source) and calls the
    // callback, which sees the updated counters.
    void Fire();

    // Applies a configuration that TimeSource_ValidateConfig accepted: the
    // source and its descendants return to state 0 with fresh counters.
    void Configure(const TimeSourceConfig& config);
    bool Due() const;

    int32_t m_State = TIMESOURCE_INITIAL;
    int64_t m_Elapsed = 0;   // microseconds or frames; negative after an early expiry
    int64_t m_Period = 1;    // microseconds or frames
    bool m_Destroy = false;  // removed by the next expiry pass
    TimeSource* m_pParent;
    TimeSourceObject* m_pHolder = nullptr;  // keeps a method callback reachable
    RValue m_Callback;                      // unset when there is none
    SharedArray* m_pArguments = nullptr;    // the source's own copy, or null
    RValue** m_pArgPointers = nullptr;      // one per element of the copy
    int32_t m_ArgCount = 0;
    int32_t m_Units = TIMESOURCE_SECONDS;
    int64_t m_Repetitions = 1;
    int64_t m_RemainingRepetitions = 1;
    int64_t m_CompletedRepetitions = 0;
    int32_t m_Expiry = TIMESOURCE_EXPIRE_AFTER;
    bool m_InCallback = false;

protected:
    // What the last repetition does: the source stops.
    virtual void Finish() { m_State = TIMESOURCE_STOPPED; }
};

// A call_later source: on its last repetition it is marked for removal
// instead of stopping.
class CallLaterTimeSource : public ConfigurableTimeSource {
public:
    CallLaterTimeSource(int32_t index, TimeSource* parent)
        : ConfigurableTimeSource(TIMESOURCE_CALL_LATER, index, parent) {}

protected:
    void Finish() override { m_Destroy = true; }
};

// ---- the roots and the per-frame steps ------------------------------------------------------

TimeSource* TimeSource_GlobalRoot();
StatefulTimeSource* TimeSource_GameRoot();
TimeSource* TimeSource_CallLaterRoot();

// At the start of every pass of the frame loop: the real time since the
// previous pass (microseconds) goes to the two real-time roots.
void TimeSource_FeedRealTime(int64_t elapsed);
// The time-source phase of Update: hands on the real time, adds the game
// frame's delta (microseconds) to the game root and hands it on, then runs
// the expiry pass on the real-time, call_later and game trees in this order.
void TimeSource_UpdatePhase(int64_t gameFrameDelta);

// Teardown: deletes every script-made and call_later source, puts the index
// map back to the two built-ins, clears the roots' pending time and makes
// the game root active. The index counter keeps counting.
void TimeSource_DestroyScriptSources();

// ---- by index -----------------------------------------------------------------------------
// Every operation looks the index up in the index map; a missing index prints
// "Error: Index %d does not correspond to an existing time source" on the
// debug console and gives the failure value. Refused operations on built-in
// sources print their message and change nothing.

// Warnings to the debug console; errors are runtime errors (false when the
// error returns).
bool TimeSource_ValidateConfig(const TimeSourceConfig& config);

// The new source's index (in state 0), or -1 when the parent is missing.
int32_t TimeSource_Create(int32_t parent, const TimeSourceConfig& config);
void TimeSource_Destroy(int32_t index);
void TimeSource_DestroyTree(int32_t index);
void TimeSource_Start(int32_t index);
void TimeSource_Stop(int32_t index);
void TimeSource_Pause(int32_t index);
void TimeSource_Resume(int32_t index);
void TimeSource_Reset(int32_t index);
void TimeSource_Reconfigure(int32_t index, const TimeSourceConfig& config);
// Seconds or frames; -1 for a built-in source or a missing index.
double TimeSource_GetPeriod(int32_t index);
double TimeSource_GetTimeRemaining(int32_t index);
// -1 for a built-in source or a missing index (and for the remaining
// repetitions of a source that repeats for ever).
int64_t TimeSource_GetRepsCompleted(int32_t index);
int64_t TimeSource_GetRepsRemaining(int32_t index);
int32_t TimeSource_GetUnits(int32_t index);
// 0 to 3 for the game root and script sources; -1 for the stateless root or
// a missing index.
int32_t TimeSource_GetState(int32_t index);
int32_t TimeSource_GetParent(int32_t index);
// The child list (read only) of a source of any type, or null.
const std::vector<TimeSource*>* TimeSource_GetChildren(int32_t index);
// Prints nothing.
bool TimeSource_Exists(int32_t index);

// A source under the call_later root, active at once, repeating for ever
// with the loop flag, else firing once and removing itself. Its index, or
// -1 after a refused configuration.
int32_t TimeSource_CreateCallLater(int32_t units, const RValue* callback, bool loop, double period);
void TimeSource_CancelCallLater(int32_t index);

// Script-made and call_later sources that exist.
int32_t TimeSource_Count();

// 60 / x for x above 0, else positive infinity.
double Time_SecondsToBpm(double seconds);
double Time_BpmToSeconds(double bpm);
