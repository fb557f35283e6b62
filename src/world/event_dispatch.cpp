#include "world/event_dispatch.h"

#include "runner/game_data_reader.h"
#include "runner/game_file.h"
#include "runner/run_globals.h"
#include "value/code_table.h"
#include "value/instance.h"
#include "value/runtime_error.h"
#include "value/rvalue.h"
#include "vm/interpreter.h"
#include "vm/script_prepare.h"
#include "vm/scripts.h"
#include "vm/vm_buffer.h"
#include "world/object_table.h"
#include "world/room_access.h"
#include "world/timeline.h"

int32_t g_EventDepth = 0;
CurrentEvent g_CurrentEvent;

namespace {

// Types that still run for persistent instances or rooms while a room
// change is pending: Create, Destroy, Alarm, Other and Pre-Create.
constexpr uint32_t kTypesDuringRoomChange = 0x4087;
constexpr uint32_t kSkippedByPasses = INSTFLAG_DESTROYED | INSTFLAG_DEACTIVATED | INSTFLAG_AWAITING_DESTROY;

// One level of PerformEvent nesting, given back on every way out.
class EventDepthScope {
public:
    EventDepthScope() : outer(g_EventDepth++) {}
    ~EventDepthScope() { --g_EventDepth; }
    EventDepthScope(const EventDepthScope&) = delete;
    EventDepthScope& operator=(const EventDepthScope&) = delete;
    const int32_t outer;
};

}  // namespace

// ---- CEvent --------------------------------------------------------------------------------

CEvent::~CEvent() { delete code; }

bool CEvent::Load(uint32_t actionListOffset) {
    DataReader file(g_GameFileBase, g_GameFileSize);
    const uint32_t actions = file.U32(actionListOffset);
    if (!file.ok || !file.Table(uint64_t{actionListOffset} + 4, actions, 4)) return false;
    if (actions == 0) return true;
    const uint32_t record = file.U32(uint64_t{actionListOffset} + 4);
    const int32_t codeIndex = file.I32(uint64_t{record} + 32);
    if (!file.ok) return false;
    if (codeIndex == -1 || !g_GameHasCode) return true;
    if (codeIndex < 0 || codeIndex >= g_CodeChunkEntryCount) return false;
    delete code;
    code = new CodeEntry(codeIndex, false);
    return true;
}

namespace {

// CEvent::Execute, compiled into the dispatch's own path.
[[gnu::always_inline]] inline void ExecuteCode(CodeEntry* code, ScriptObject* self, ScriptObject* other) {
    struct Scope {
        bool relative = g_CurrentEvent.relative;
        ~Scope() { g_CurrentEvent.relative = relative; }
    } scope;
    g_CurrentEvent.relative = false;
    // Bytecode goes straight to the interpreter; anything else (native code,
    // a constant) through the code table.
    if (VM_ExecuteDroppingResult(code, self, other)) return;
    struct Result {
        RValue value = RValue_MakeReal(0);
        ~Result() {
            if (RValue_HoldsRef(&value)) RValue_Free(&value);
        }
    } result;
    Code_ExecuteEvent(self, other, code, &result.value, 0);
}

}  // namespace

void CEvent::Execute(ScriptObject* self, ScriptObject* other) {
    if (code) ExecuteCode(code, self, other);
}

// ---- dispatch --------------------------------------------------------------------------------

namespace {

// PerformEvent once the object's event is known (null: nothing).
[[gnu::always_inline]] inline void RunEvent(CEvent* event, ScriptObject* self, ScriptObject* other, int32_t type,
                                           int32_t subtype) {
    if (!event) return;
    EventDepthScope depth;
    if (depth.outer >= kMaxEventDepth) {
        VM_Error("PerformEvent recursion depth failure - check for infinite loops, check objects for parenting");
        return;
    }
    EventContextScope context(event->objectIndex, type, subtype);
    if (event->code) ExecuteCode(event->code, self, other);
}

}  // namespace

void PerformEvent(ScriptObject* self, ScriptObject* other, int32_t objectIndex, int32_t type, int32_t subtype) {
    CObject* object = Object_Get(objectIndex);
    if (!object) return;
    RunEvent(Object_GetEvent(object, type, subtype), self, other, type, subtype);
}

namespace {

// The rules of Event_MayPerform beyond the common case.
[[gnu::noinline]] bool MayPerformGeneral(ScriptObject* self, int32_t type) {
    if (!self || self->m_Kind != OBJKIND_INSTANCE) {
        VM_Error("Attempt to dispatch event on non-instance object");
        return false;
    }
    if (!Room_IsCurrent()) return false;
    if (type == EV_CLEANUP) return !g_ErrorOccurred;
    if (g_PendingRoom == kPendingNone) return true;
    const auto* inst = static_cast<const Instance*>(self);
    if (!(inst->m_Instflags & INSTFLAG_PERSISTENT) && !Room_CurrentIsPersistent()) return false;
    return type >= 0 && type < 32 && ((kTypesDuringRoomChange >> type) & 1) != 0;
}

// An instance of the current room with no room change pending, the common
// case of a pass, is answered in place.
[[gnu::always_inline]] inline bool MayPerform(ScriptObject* self, int32_t type) {
    if (g_PendingRoom == kPendingNone && type != EV_CLEANUP && self && self->m_Kind == OBJKIND_INSTANCE)
        return Room_IsCurrent();
    return MayPerformGeneral(self, type);
}

}  // namespace

bool Event_MayPerform(ScriptObject* self, int32_t type) { return MayPerform(self, type); }

void Event_Perform(ScriptObject* self, ScriptObject* other, int32_t type, int32_t subtype) {
    if (!self) return;
    if (self->m_Kind != OBJKIND_INSTANCE) {
        Event_MayPerform(self, type);  // reports the dispatch
        return;
    }
    // The event first: for an instance the rules only say whether it runs,
    // and an object without the event (most objects, for most types) is
    // answered by its event map's note of types.
    auto* inst = static_cast<Instance*>(self);
    Event_PerformLookedUp(inst, other, Object_GetEvent(Object_Get(inst->i_objectindex), type, subtype), type, subtype);
}

void Event_PerformLookedUp(Instance* self, ScriptObject* other, CEvent* event, int32_t type, int32_t subtype) {
    if (!event || !MayPerform(self, type)) return;
    try {
        RunEvent(event, self, other, type, subtype);
    } catch (const QBWFLException& e) {
        VM_ReportUnhandledException(e);
    }
}

void EventPass::Perform(Instance* inst) {
    if (!MayPerform(inst, m_type)) return;
    // The instances of one object come in a row: its event is looked up
    // once for them (events do not change while the game runs).
    if (!m_looked || inst->i_objectindex != m_objectIndex) {
        m_objectIndex = inst->i_objectindex;
        m_event = Object_GetEvent(Object_Get(m_objectIndex), m_type, m_subtype);
        m_looked = true;
    }
    try {
        RunEvent(m_event, inst, inst, m_type, m_subtype);
    } catch (const QBWFLException& e) {
        VM_ReportUnhandledException(e);
    }
}

void Event_PerformObject(ScriptObject* self, ScriptObject* other, int32_t objectIndex, int32_t type, int32_t subtype) {
    if (!Event_MayPerform(self, type)) return;
    PerformEvent(self, other, objectIndex, type, subtype);
}

void Event_PerformAll(int32_t type, int32_t subtype) {
    if (g_PendingRoom != kPendingNone || !Room_IsCurrent()) return;
    VMStackHold stack;  // one stack block for the events of the walk
    for (Instance* inst = Room_FirstActive(); inst;) {
        Instance* next = Room_NextActive(inst);
        if (!(inst->m_Instflags & kSkippedByPasses) && Event_MayPerform(inst, type))
            PerformEvent(inst, inst, inst->i_objectindex, type, subtype);
        inst = next;
    }
}

void Event_PerformTimelineMoment(ScriptObject* self, ScriptObject* other, int32_t timelineIndex, int32_t momentIndex) {
    if (g_PendingRoom != kPendingNone) return;
    CTimeLine* timeline = TimeLine_Get(timelineIndex);
    if (!timeline) return;
    const TimelineMoment* slot = timeline->GetMoment(momentIndex);
    if (!slot || (!slot->event && !slot->isScript)) return;
    // The moment's code may change the timeline: run from a copy, and keep
    // any code it deletes until the run is over.
    const TimelineMoment moment = *slot;
    struct MomentScope {
        MomentScope() { TimeLine_EnterMoment(); }
        ~MomentScope() { TimeLine_LeaveMoment(); }
    } running;
    EventContextScope context(timelineIndex, kEventTypeTimeline, moment.time);
    if (moment.event) {
        moment.event->Execute(self, other);
    } else {
        RValue result = RValue_MakeReal(0);
        struct Release {
            RValue* value;
            ~Release() { RValue_Free(value); }
        } release{&result};
        Script_Perform(moment.script, self, other, 0, &result, nullptr);
    }
}
