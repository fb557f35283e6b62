// Events and their dispatch: the CEvent record that holds one event's code
// (of an object, or of a timeline moment), the one routine that runs an
// object's event on an instance, the guarded entry points through which
// everything else dispatches events, the run of a timeline moment, and the
// texts that name an event in error messages.
//
// Every run sets the event context (g_CurrentEvent: object, type, number)
// and puts it back afterwards, also when the event's code throws; so does the
// nesting depth, which refuses a 33rd nested event. Event_Perform is the
// outermost boundary of script exceptions raised by event code: one that
// escapes ends the process through the unhandled-exception report.
// Event_PerformObject and Event_PerformAll let exceptions through.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "value/runtime_error.h"

class Instance;
class ScriptObject;
struct CodeEntry;

// Where the running code is (the record is declared with the error text that
// names it); event dispatch, room start and the time lines keep it current.
extern CurrentEvent g_CurrentEvent;

// Event types and the Other subtypes named by the engine.
enum EventType : int32_t {
    EV_CREATE = 0,
    EV_DESTROY = 1,
    EV_ALARM = 2,
    EV_STEP = 3,
    EV_COLLISION = 4,
    EV_KEYBOARD = 5,
    EV_MOUSE = 6,
    EV_OTHER = 7,
    EV_DRAW = 8,
    EV_KEYPRESS = 9,
    EV_KEYRELEASE = 10,
    EV_TRIGGER = 11,
    EV_CLEANUP = 12,
    EV_GESTURE = 13,
    EV_PRECREATE = 14,
};
constexpr int32_t kEventTypeCount = 15;
constexpr int32_t kEventTypeTimeline = 100000;
constexpr int32_t kOtherUserFirst = 10;  // User Defined 0 .. 15 are Other 10 .. 25
constexpr int32_t kMaxEventDepth = 32;

class CEvent {
public:
    CEvent() = default;
    explicit CEvent(int32_t object) : objectIndex(object) {}
    ~CEvent();
    CEvent(const CEvent&) = delete;
    CEvent& operator=(const CEvent&) = delete;

    // Reads the action list at a file offset of the game data: a u32 action
    // count and as many u32 offsets of action records; the first record's
    // word at +32 is the code index (-1 none). With a CODE chunk a code entry
    // is made for it (owned by the event). False when the list, the first
    // record or the code index does not fit the file.
    bool Load(uint32_t actionListOffset);

    // Runs the code on self with other as the other instance; the
    // argument_relative flag is cleared meanwhile. Nothing without code.
    void Execute(ScriptObject* self, ScriptObject* other);

    CodeEntry* code = nullptr;
    int32_t objectIndex = 0;  // the object whose code it is; 0 for a timeline moment
};

// Number of PerformEvent runs in progress.
extern int32_t g_EventDepth;

// Runs (type, subtype) of the object on self: nothing when the object or
// event is missing; the 33rd nested run raises "PerformEvent recursion
// depth failure - ...".
void PerformEvent(ScriptObject* self, ScriptObject* other, int32_t objectIndex, int32_t type, int32_t subtype);

// The dispatch guards: true when (type) may run on self now. A self that is
// not an instance raises "Attempt to dispatch event on non-instance object".
bool Event_MayPerform(ScriptObject* self, int32_t type);

// Self's own object's event, after the guards; catches what the code throws.
void Event_Perform(ScriptObject* self, ScriptObject* other, int32_t type, int32_t subtype);
// The same for an instance whose object's event the caller looked up (null:
// nothing runs).
void Event_PerformLookedUp(Instance* self, ScriptObject* other, CEvent* event, int32_t type, int32_t subtype);
// Event_Perform(inst, inst, type, subtype) for the instances of one event
// pass, with each object's event looked up once for a run of its instances.
class EventPass {
public:
    EventPass(int32_t type, int32_t subtype) : m_type(type), m_subtype(subtype) {}
    void Perform(Instance* inst);

private:
    int32_t m_type, m_subtype;
    bool m_looked = false;
    int32_t m_objectIndex = 0;  // whose event m_event is, once looked up
    CEvent* m_event = nullptr;
};
// Another object's event on self (event_perform_object, event_inherited).
void Event_PerformObject(ScriptObject* self, ScriptObject* other, int32_t objectIndex, int32_t type, int32_t subtype);
// The event on every active instance of the current room, each as self and
// other; nothing while a room change is pending.
void Event_PerformAll(int32_t type, int32_t subtype);
// Moment momentIndex of the timeline on self.
void Event_PerformTimelineMoment(ScriptObject* self, ScriptObject* other, int32_t timelineIndex, int32_t momentIndex);

// The text of an event for error messages, in a buffer that the next call
// overwrites.
const char* Event_GetName(int32_t type, int32_t subtype);
const char* Event_GetKeyName(int32_t key);
const char* Event_GetMouseName(int32_t subtype);
const char* Event_GetOtherName(int32_t subtype);

// Sets the event context for one run and puts the previous one back on every
// way out.
class EventContextScope {
public:
    EventContextScope(int32_t object, int32_t type, int32_t number)
        : m_object(g_CurrentEvent.objectIndex), m_type(g_CurrentEvent.type), m_number(g_CurrentEvent.number) {
        g_CurrentEvent.objectIndex = object;
        g_CurrentEvent.type = type;
        g_CurrentEvent.number = number;
    }
    ~EventContextScope() {
        g_CurrentEvent.objectIndex = m_object;
        g_CurrentEvent.type = m_type;
        g_CurrentEvent.number = m_number;
    }
    EventContextScope(const EventContextScope&) = delete;
    EventContextScope& operator=(const EventContextScope&) = delete;

private:
    int32_t m_object, m_type, m_number;
};
