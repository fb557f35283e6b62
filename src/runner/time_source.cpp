/*
 * Keeps a tree of timers that call a script function whenever their period runs out. Three
 * built-in roots hold the sources scripts make; parents own their children, while the index map
 * only points at them. Each frame, TimeSource_UpdatePhase first passes time down the tree and then
 * walks it to fire what is due. Scripts name a source by index, which Lookup resolves, except for
 * call-later sources, which are found by searching their own root. A source destroyed during its
 * callback is only marked, and the expiry walk deletes it afterwards.
 */
#include "runner/time_source.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <unordered_map>

#include "core/console.h"
#include "core/memory_manager.h"
#include "value/gc_barrier.h"
#include "value/object_container.h"
#include "value/runtime_error.h"
#include "value/script_object.h"
#include "value/shared_array.h"
#include "value/value_semantics.h"
#include "vm/calls.h"

// Keeps a source's method callback reachable while the source holds it: it
// sits in the object container and hands the method to the collector when
// it is marked. Each source has its own, so sources may share a method.
class TimeSourceObject : public ScriptObject {
public:
    explicit TimeSourceObject(const RValue* method) : ScriptObject(OBJKIND_CONTAINER) {
        // Makes this object the holder for the reference copied in the next line.
        GCContextScope holder(this);
        ObjectModel_CopyValueRef(&m_Method, method);
    }

    bool Mark(uint32_t* bitmap, int32_t bitCount) override {
        // When the base has nothing to mark, the method is not handed on either.
        if (!ScriptObject::Mark(bitmap, bitCount)) return false;
        GC_RememberValue(&m_Method);
        return true;
    }
    void Free(bool keep) override { FreeContentsAndDelete(keep, nullptr); }
    void FreeDeferred(bool keep, GCDecrefList* list) override { FreeContentsAndDelete(keep, list); }

    RValue m_Method;
};

namespace {

// Time is counted in microseconds, so 0.25 seconds is 250000 ticks. Frame-based sources count
// frames instead.
constexpr double kMicrosecondsPerSecond = 1000000.0;
// One microsecond, the shortest period that is still a whole tick.
constexpr double kMinSecondPeriod = 1e-6;
// The largest double below 2^63: the period's cap before it becomes an int64.
constexpr double kMaxPeriodTicks = 9223372036854774784.0;

// The process-wide tree: made on first use, never freed (the sources live
// for the process; teardown only removes what scripts made).
struct TimeSourceTree {
    // Must stay the first member: the roots below call Take() while they are initialised, in order
    // of declaration. They get indices 0, 1 and 2, and script-made sources start at 3.
    int32_t nextIndex = 0;
    TimeSource global{TIMESOURCE_STATELESS_BUILTIN, Take()};
    StatefulTimeSource game{Take()};
    TimeSource callLater{TIMESOURCE_STATELESS_BUILTIN, Take()};
    // The call-later root is left out, so scripts cannot reach it, or what hangs under it, through
    // Lookup.
    std::unordered_map<int32_t, TimeSource*> byIndex{{kTimeSourceGlobalIndex, &global}, {kTimeSourceGameIndex, &game}};
    // Script-made sources alive, kept by the constructor and destructor of ConfigurableTimeSource.
    int32_t liveCount = 0;

    int32_t Take() { return nextIndex++; }
};

TimeSourceTree& Tree() {
    static TimeSourceTree* tree = new TimeSourceTree;
    return *tree;
}

void PrintMissing(int32_t index) {
    g_DebugConsole->Output("Error: Index %d does not correspond to an existing time source\n", index);
}

// Prints an error for an unknown index, so a caller that gets null need not report it again.
// TimeSource_Exists asks without printing.
TimeSource* Lookup(int32_t index) {
    auto found = Tree().byIndex.find(index);
    if (found == Tree().byIndex.end() || !found->second) {
        PrintMissing(index);
        return nullptr;
    }
    return found->second;
}

// Both types are built on ConfigurableTimeSource, which is what makes the cast in AsConfigurable
// valid.
bool IsScriptMade(const TimeSource* s) { return s->m_Type == TIMESOURCE_SCRIPT || s->m_Type == TIMESOURCE_CALL_LATER; }

// Start, pause and resume: the game root and sources made by time_source_create.
bool MayChangeState(const TimeSource* s) {
    if (s->m_Type == TIMESOURCE_STATEFUL_BUILTIN || s->m_Type == TIMESOURCE_SCRIPT) return true;
    g_DebugConsole->Output("Error: Cannot change the state of a stateless built-in time source\n");
    return false;
}

// Every child of a root or of a script-made source is script-made.
ConfigurableTimeSource* AsConfigurable(TimeSource* s) { return static_cast<ConfigurableTimeSource*>(s); }

// Visits a source before its children. f must not add or remove children, because the loop walks
// the live list.
template <typename F>
void ForSubtree(TimeSource* s, F&& f) {
    f(s);
    for (TimeSource* child : s->m_Children) ForSubtree(child, f);
}

// The state of the game root or of a script-made source; null for a stateless root.
int32_t* StateOf(TimeSource* s) {
    if (s->m_Type == TIMESOURCE_STATEFUL_BUILTIN) return &static_cast<StatefulTimeSource*>(s)->m_State;
    if (IsScriptMade(s)) return &AsConfigurable(s)->m_State;
    return nullptr;
}

void SetStates(TimeSource* s, int32_t state) {
    ForSubtree(s, [state](TimeSource* t) {
        if (int32_t* st = StateOf(t)) *st = state;
    });
}

// Sources in other states are left alone: a stopped child stays stopped while its parent is paused
// and resumed.
void ChangeStates(TimeSource* s, int32_t from, int32_t to) {
    ForSubtree(s, [from, to](TimeSource* t) {
        int32_t* st = StateOf(t);
        if (st && *st == from) *st = to;
    });
}

// Has to run while the nodes still exist. Afterwards no script can name them, even if they are
// only marked and still waiting for removal.
void UnmapSubtree(TimeSource* s) {
    ForSubtree(s, [](TimeSource* t) { Tree().byIndex.erase(t->m_Index); });
}

// A source inside its callback is only marked; the expiry pass removes it
// once the callback has returned.
void RemoveNowOrMark(TimeSource* s, bool recursive) {
    // For a whole subtree, one running descendant is enough to put off the deletion of all of it,
    // because deleting the top would free the running source too. Without recursion only the
    // source itself is tested.
    if (recursive ? s->FindRunning() != nullptr : AsConfigurable(s)->m_InCallback) s->MarkDestroyed(recursive);
    else s->GetParent()->RemoveChild(s);
}

int64_t PeriodTicks(int32_t units, double period) {
    // Written so that a period that is not a number takes the minimum.
    double ticks = units == TIMESOURCE_FRAMES ? (period >= 1 ? period : 1)
                                             : (period >= kMinSecondPeriod ? period : kMinSecondPeriod) * kMicrosecondsPerSecond;
    // Converting a double of 2^63 or more to int64 is undefined, so an infinite period ends at the
    // cap. Examples: 0.5 seconds gives 500000, 2.7 frames give 2, and 0.2 frames give 1. The final
    // max keeps a product just under 1 from being cut to 0, which Fire could not divide by.
    ticks = std::min(ticks, kMaxPeriodTicks);
    return std::max<int64_t>(static_cast<int64_t>(ticks), 1);
}

// Turns 1500000 ticks into 1.5 for a source in seconds; a frame count passes unchanged.
double InUnits(const ConfigurableTimeSource* s, double ticks) {
    return s->m_Units == TIMESOURCE_SECONDS ? ticks / kMicrosecondsPerSecond : ticks;
}

// The script-made source of an index for a getter; null (silently) for a built-in one.
ConfigurableTimeSource* ScriptSourceOf(int32_t index) {
    TimeSource* s = Lookup(index);
    return s && IsScriptMade(s) ? AsConfigurable(s) : nullptr;
}

}  // namespace

// ---- the tree ---------------------------------------------------------------------------------

TimeSource::TimeSource(int32_t type, int32_t index) : m_Type(type), m_Index(index) {}

// Deletes the whole subtree but leaves the index map alone, so whoever deletes a source must also
// drop its map entries.
TimeSource::~TimeSource() {
    for (TimeSource* child : m_Children) delete child;
}

void TimeSource::RemoveChild(TimeSource* child) {
    // A source passed as its own child means all of its children. The list is emptied before the
    // first deletion, so it holds no freed pointers meanwhile.
    if (child == this) {
        std::vector<TimeSource*> children;
        children.swap(m_Children);
        for (TimeSource* c : children) delete c;
        return;
    }
    auto found = std::find(m_Children.begin(), m_Children.end(), child);
    // A pointer that is not a child here is ignored and not deleted.
    if (found == m_Children.end()) return;
    m_Children.erase(found);
    delete child;
}

// Searches depth first. A plain source runs no callback itself, so only its descendants can
// answer.
TimeSource* TimeSource::FindRunning() {
    for (TimeSource* child : m_Children)
        if (TimeSource* running = child->FindRunning()) return running;
    return nullptr;
}

// A plain source carries no mark of its own; the override in ConfigurableTimeSource sets one
// before passing the call on.
void TimeSource::MarkDestroyed(bool recursive) {
    if (!recursive) return;
    for (TimeSource* child : m_Children) child->MarkDestroyed(true);
}

// Each child gets the full amount, not a share of it. Clearing it afterwards keeps the same time
// from being counted again next frame.
void TimeSource::DistributePending() {
    for (TimeSource* child : m_Children) child->Advance(m_Pending);
    m_Pending = 0;
}

bool TimeSource::HasChild(const TimeSource* child) const {
    return std::find(m_Children.begin(), m_Children.end(), child) != m_Children.end();
}

// Walks the tree instead of the map, which is how call-later sources are found.
TimeSource* TimeSource::FindByIndex(int32_t index) {
    if (m_Index == index) return this;
    for (TimeSource* child : m_Children)
        if (TimeSource* found = child->FindByIndex(index)) return found;
    return nullptr;
}

void TimeSource::ProcessExpiry(TimeSource* node) {
    // Callbacks may add, remove or mark any source: walk a copy and skip
    // what has left the list meanwhile.
    const std::vector<TimeSource*> children = node->m_Children;
    for (TimeSource* child : children) {
        // Compares addresses without reading through the pointer, so a child that an earlier
        // callback deleted is passed over.
        if (!node->HasChild(child)) continue;
        ConfigurableTimeSource* source = AsConfigurable(child);
        if (!source->m_Destroy) {
            // A source fires before its children are visited. The children are visited even when
            // it is paused or not due, since each has its own state.
            if (source->m_State == TIMESOURCE_ACTIVE && source->Due()) source->Fire();
            ProcessExpiry(source);
            // Asked a second time because the source's own callback, or one below it, may have
            // marked it in the meantime. No callback of the subtree is running any more, so it can
            // be deleted.
            if (!source->m_Destroy) continue;
        }
        node->RemoveChild(source);
    }
}

// ---- script-made sources ------------------------------------------------------------------------

ConfigurableTimeSource::ConfigurableTimeSource(int32_t type, int32_t index, TimeSource* parent)
    : TimeSource(type, index), m_pParent(parent), m_Callback(Value_MakeUnset()) {
    ++Tree().liveCount;
}

ConfigurableTimeSource::~ConfigurableTimeSource() {
    // Takes the holder and the argument array out of the object container, which kept them
    // reachable. They are not deleted here.
    if (m_pHolder) ObjectContainer_Remove(m_pHolder);
    if (m_pArguments) ObjectContainer_Remove(m_pArguments->object);
    MEM_FREE(m_pArgPointers);
    --Tree().liveCount;
}

void ConfigurableTimeSource::Advance(int64_t time) {
    // Kept even while the source is inactive: Due uses it as the length of the latest frame.
    m_Pending = time;
    // A frame-based source counts 1 however long the frame was. For a step of 16667, one in
    // seconds gains 16667 ticks. The children are advanced whatever state this source is in.
    if (m_State == TIMESOURCE_ACTIVE) m_Elapsed += m_Units == TIMESOURCE_FRAMES ? 1 : time;
    for (TimeSource* child : m_Children) child->Advance(time);
}

TimeSource* ConfigurableTimeSource::FindRunning() { return m_InCallback ? this : TimeSource::FindRunning(); }

void ConfigurableTimeSource::MarkDestroyed(bool recursive) {
    m_Destroy = true;
    TimeSource::MarkDestroyed(recursive);
}

// With a period of 100000 and a frame of 16667, an elapsed time of 95000 is due at once, as 2 *
// 5000 is below 16667. At 90000 it waits, as 20000 is not. The 128-bit type is needed because the
// period may be close to 2^63, so that doubling it, or subtracting a negative elapsed time, would
// overflow 64 bits.
bool ConfigurableTimeSource::Due() const {
    if (m_Elapsed >= m_Period) return true;
    // Nearest frame: the due time is nearer to now than to the end of one
    // more frame of the same length.
    return m_Expiry == TIMESOURCE_EXPIRE_NEAREST && m_Units == TIMESOURCE_SECONDS &&
           2 * (static_cast<__int128>(m_Period) - m_Elapsed) < m_Pending;
}

void ConfigurableTimeSource::Fire() {
    ++m_CompletedRepetitions;
    // A negative count repeats without end and is never lowered, so it does not reach 0.
    if (m_RemainingRepetitions > 0) --m_RemainingRepetitions;
    // With a period of 100, an elapsed time of 130 leaves 30 and one of 95 leaves -5. At 250 it
    // leaves 50 after a single call: periods skipped by a long frame are not made up.
    if (m_RemainingRepetitions != 0) {
        // A late expiry carries the surplus into the next period; an early
        // one owes its shortfall to it.
        m_Elapsed = m_Elapsed >= m_Period ? m_Elapsed % m_Period : m_Elapsed - m_Period;
    } else {
        // A finished source reads as having no time remaining.
        m_Elapsed = m_Period;
        Finish();
    }
    // Lowers the flag even when the callback raises. It writes into the source, which must
    // therefore outlive the call; RemoveNowOrMark sees to that by only marking a source whose flag
    // is set.
    struct InCallback {
        bool* flag;
        ~InCallback() { *flag = false; }
    } inCallback{&m_InCallback};
    m_InCallback = true;
    // The callback may reconfigure this source: call through copies.
    RValue callee = m_Callback;
    // Held: a callback that raises after setting its result leaves it here.
    HeldValue result(g_undefinedRV);
    VM_CallMethod(g_GlobalObject, g_GlobalObject, &result.v, m_ArgCount, &callee, m_pArgPointers);
}

// Replaces every setting of a new or existing source. The configuration must have passed
// TimeSource_ValidateConfig, since the callback is read here without a null test.
void ConfigurableTimeSource::Configure(const TimeSourceConfig& config) {
    m_Period = PeriodTicks(config.units, config.period);
    m_Units = config.units;
    m_Repetitions = config.repetitions;
    m_Expiry = config.expiry;

    // The old holder leaves the container before the callback it kept reachable is released.
    if (m_pHolder) {
        ObjectContainer_Remove(m_pHolder);
        m_pHolder = nullptr;
    }
    RValue_Free(&m_Callback);
    m_Callback = Value_MakeUnset();
    // A method is an object and needs a holder in the container to keep it from being collected.
    // Other callables are stored without one.
    if (RValue_Kind(config.callback) == RVK_STRUCT) {
        m_pHolder = new TimeSourceObject(config.callback);
        ObjectContainer_Add(m_pHolder);
        GCContextScope holder(m_pHolder);
        ObjectModel_CopyValueRef(&m_Callback, config.callback);
    } else {
        ObjectModel_CopyValueRef(&m_Callback, config.callback);
    }

    // The pointers lead into the elements of the argument array, so they go before the array does.
    MEM_FREE(m_pArgPointers);
    m_pArgPointers = nullptr;
    if (m_pArguments) ObjectContainer_Remove(m_pArguments->object);
    m_pArguments = nullptr;
    m_ArgCount = 0;
    if (config.arguments && config.arguments->array) {
        // A private copy: later changes to the script's array do not reach
        // the callback. The copy is not a new reference to the script's array.
        SharedArray* source = config.arguments->array;
        m_pArguments = Array_Clone(source, 0, 0, 0x7FFFFFFF);
        if (g_ArrayCopyOnWrite) ++source->refCount;
        // The container is what keeps the copy reachable, so it must stay there as long as the
        // pointers below are in use.
        ObjectContainer_Add(m_pArguments->object);
        m_ArgCount = m_pArguments->length;
        // An empty array leaves the pointer null with a count of 0.
        if (m_ArgCount > 0) {
            m_pArgPointers = static_cast<RValue**>(MEM_ALLOC(sizeof(RValue*) * static_cast<uint64_t>(m_ArgCount)));
            for (int32_t i = 0; i < m_ArgCount; ++i) m_pArgPointers[i] = &m_pArguments->elements[i];
        }
    }

    // The state is reset for the whole subtree, but the elapsed time and the counts below only for
    // this source.
    SetStates(this, TIMESOURCE_INITIAL);
    m_Elapsed = 0;
    m_RemainingRepetitions = config.repetitions;
    m_CompletedRepetitions = 0;
}

// ---- the roots and the per-frame steps ------------------------------------------------------

TimeSource* TimeSource_GlobalRoot() { return &Tree().global; }
// Unlike the other two roots this one has a state, so scripts can pause it and resume it.
StatefulTimeSource* TimeSource_GameRoot() { return &Tree().game; }
TimeSource* TimeSource_CallLaterRoot() { return &Tree().callLater; }

// Gives real time to the global and call-later roots only. The game root gets its own delta in
// TimeSource_UpdatePhase.
void TimeSource_FeedRealTime(int64_t elapsed) {
    Tree().global.Advance(elapsed);
    Tree().callLater.Advance(elapsed);
}

// All three trees receive their time before the first callback runs, so a callback in one tree
// sees the others already advanced for this frame. Expiry then goes through the global, call-later
// and game sources in that order.
void TimeSource_UpdatePhase(int64_t gameFrameDelta) {
    TimeSourceTree& tree = Tree();
    tree.global.DistributePending();
    tree.callLater.DistributePending();
    tree.game.Advance(gameFrameDelta);
    tree.game.DistributePending();
    TimeSource::ProcessExpiry(&tree.global);
    TimeSource::ProcessExpiry(&tree.callLater);
    TimeSource::ProcessExpiry(&tree.game);
}

// Empties the three roots without looking for running callbacks, so it must not be called from
// one. The index counter is not set back: an index left over from the previous game does not name
// a source of the next.
void TimeSource_DestroyScriptSources() {
    TimeSourceTree& tree = Tree();
    for (TimeSource* root : {static_cast<TimeSource*>(&tree.global), static_cast<TimeSource*>(&tree.game), &tree.callLater}) {
        root->RemoveChild(root);
        root->m_Pending = 0;
    }
    tree.byIndex = {{kTimeSourceGlobalIndex, &tree.global}, {kTimeSourceGameIndex, &tree.game}};
    // The last game may have ended with its root paused, which would otherwise carry over into the
    // next.
    tree.game.m_State = TIMESOURCE_ACTIVE;
}

// ---- by index ---------------------------------------------------------------------------------

bool TimeSource_ValidateConfig(const TimeSourceConfig& config) {
    // Wrong units, callback, arguments, repetitions or expiry refuse the configuration. A period
    // that is too low or fractional only warns, because PeriodTicks brings it into range.
    if (config.units != TIMESOURCE_SECONDS && config.units != TIMESOURCE_FRAMES) {
        VM_Error("Illegal time source unit type: %d", config.units);
        return false;
    }
    const double period = config.period;
    if (config.units == TIMESOURCE_FRAMES) {
        if (period < 1)
            g_DebugConsole->Output("Warning: Frame-based time source period was too low and will be clipped (min: 1).\n");
        if (std::isfinite(period) && std::trunc(period) != period)
            g_DebugConsole->Output("Warning: Non-integral period for a frame-based time source will be converted to an integer.\n");
    } else if (period < kMinSecondPeriod) {
        g_DebugConsole->Output("Warning: Second-based time source period was too low and will be clipped (min: 1e-6).\n");
    }
    if (!config.callback || !VM_IsCallable(config.callback)) {
        VM_Error("Time source callback must be a method or function");
        return false;
    }
    if (const RValue* args = config.arguments) {
        // An array value without storage passes as having no arguments; Configure tests for that
        // case.
        const SharedArray* array = RValue_Kind(args) == RVK_ARRAY ? args->array : nullptr;
        if (RValue_Kind(args) != RVK_ARRAY || (array && array->length > 0 && !array->elements)) {
            VM_Error("Time source callback arguments must be an array");
            return false;
        }
    }
    // Allowed are -1, which repeats without end, and counts from 1 up.
    if (config.repetitions == 0 || config.repetitions < -1) {
        VM_Error("Illegal time source repetition value: %lld", static_cast<long long>(config.repetitions));
        return false;
    }
    if (config.expiry != TIMESOURCE_EXPIRE_NEAREST && config.expiry != TIMESOURCE_EXPIRE_AFTER) {
        VM_Error("Illegal time source expiry type: %d", config.expiry);
        return false;
    }
    return true;
}

// The new source is left in its initial state and does not run until TimeSource_Start. Gives -1
// for an unknown parent or a refused configuration; a refusal still uses up an index, so indices
// can have gaps.
int32_t TimeSource_Create(int32_t parentIndex, const TimeSourceConfig& config) {
    TimeSource* parent = Lookup(parentIndex);
    if (!parent) return -1;
    // Freed again, unlinked, when the configuration is refused.
    auto source = std::make_unique<ConfigurableTimeSource>(TIMESOURCE_SCRIPT, Tree().Take(), parent);
    if (!TimeSource_ValidateConfig(config)) return -1;
    source->Configure(config);
    const int32_t index = source->m_Index;
    // Linked only once it is fully configured. From here the parent owns it, and the map holds a
    // second, non-owning pointer.
    parent->m_Children.push_back(source.get());
    Tree().byIndex[index] = source.release();
    return index;
}

// Differs from TimeSource_Create in that the source runs at once and is not entered in the map.
// The index it returns therefore works only with TimeSource_CancelCallLater.
int32_t TimeSource_CreateCallLater(int32_t units, const RValue* callback, bool loop, double period) {
    TimeSource* root = &Tree().callLater;
    auto source = std::make_unique<CallLaterTimeSource>(Tree().Take(), root);
    TimeSourceConfig config;
    config.units = units;
    config.callback = callback;
    config.repetitions = loop ? -1 : 1;
    config.period = period;
    if (!TimeSource_ValidateConfig(config)) return -1;
    source->Configure(config);
    source->m_State = TIMESOURCE_ACTIVE;
    const int32_t index = source->m_Index;
    root->m_Children.push_back(source.release());
    return index;
}

void TimeSource_Destroy(int32_t index) {
    TimeSource* s = Lookup(index);
    if (!s) return;
    if (!IsScriptMade(s)) return g_DebugConsole->Output("Error: Cannot destroy a built-in time source\n");
    // The parent owns its children, so deleting it would take them along. TimeSource_DestroyTree
    // is the call for that.
    if (!s->m_Children.empty())
        return g_DebugConsole->Output(
            "Error: Cannot destroy the time source (index %d) until its children have been destroyed\n", index);
    // The index goes first, so a source that is only marked can no longer be found.
    Tree().byIndex.erase(index);
    RemoveNowOrMark(s, false);
}

void TimeSource_DestroyTree(int32_t index) {
    TimeSource* s = Lookup(index);
    if (!s) return;
    if (IsScriptMade(s)) {
        UnmapSubtree(s);
        return RemoveNowOrMark(s, true);
    }
    // A built-in source loses its descendants but keeps its index, so that
    // it can still be named.
    const std::vector<TimeSource*> children = s->m_Children;
    // Walks a copy because RemoveNowOrMark may take the child out of the live list. Each child is
    // decided on its own: one with a running callback is marked while its siblings are deleted.
    for (TimeSource* child : children) {
        UnmapSubtree(child);
        RemoveNowOrMark(child, true);
    }
}

void TimeSource_CancelCallLater(int32_t index) {
    TimeSource* root = &Tree().callLater;
    TimeSource* s = root->FindByIndex(index);
    if (!s) return PrintMissing(index);
    // The search starts with the root itself, so the root's own index finds it and has to be
    // refused here.
    if (s == root) return g_DebugConsole->Output("Error: Cannot destroy a built-in time source\n");
    RemoveNowOrMark(s, false);
}

void TimeSource_Start(int32_t index) {
    TimeSource* s = Lookup(index);
    if (!s || !MayChangeState(s)) return;
    if (s->m_Type == TIMESOURCE_SCRIPT) {
        ConfigurableTimeSource* c = AsConfigurable(s);
        // A count of 0 is reached only by finishing, since a configuration with 0 is refused. The
        // completed count is not cleared and runs on.
        if (c->m_RemainingRepetitions == 0) {
            // A finished source starts all its repetitions again.
            c->m_State = TIMESOURCE_INITIAL;
            c->m_Elapsed = 0;
            c->m_RemainingRepetitions = c->m_Repetitions;
        }
    }
    // Elapsed time is kept: a paused or stopped source goes on from where it was.
    SetStates(s, TIMESOURCE_ACTIVE);
}

void TimeSource_Stop(int32_t index) {
    TimeSource* s = Lookup(index);
    if (!s) return;
    if (!IsScriptMade(s)) return g_DebugConsole->Output("Error: Cannot stop a built-in time source\n");
    // Sources not yet started or already finished keep their state. The others lose the time spent
    // in the current period but keep their remaining repetitions. The cast holds because
    // everything below a script-made source is script-made.
    ForSubtree(s, [](TimeSource* t) {
        ConfigurableTimeSource* c = AsConfigurable(t);
        if (c->m_State != TIMESOURCE_INITIAL && c->m_RemainingRepetitions != 0) {
            c->m_State = TIMESOURCE_STOPPED;
            c->m_Elapsed = 0;
        }
    });
}

void TimeSource_Pause(int32_t index) {
    TimeSource* s = Lookup(index);
    if (s && MayChangeState(s)) ChangeStates(s, TIMESOURCE_ACTIVE, TIMESOURCE_PAUSED);
}

void TimeSource_Resume(int32_t index) {
    TimeSource* s = Lookup(index);
    if (s && MayChangeState(s)) ChangeStates(s, TIMESOURCE_PAUSED, TIMESOURCE_ACTIVE);
}

void TimeSource_Reset(int32_t index) {
    TimeSource* s = Lookup(index);
    if (!s) return;
    if (!IsScriptMade(s)) return g_DebugConsole->Output("Error: Cannot reset a built-in time source\n");
    // Puts the whole subtree back to its initial state, while the time and counts below are
    // restored only for the named source.
    SetStates(s, TIMESOURCE_INITIAL);
    ConfigurableTimeSource* c = AsConfigurable(s);
    c->m_Elapsed = 0;
    c->m_RemainingRepetitions = c->m_Repetitions;
    c->m_CompletedRepetitions = 0;
}

void TimeSource_Reconfigure(int32_t index, const TimeSourceConfig& config) {
    TimeSource* s = Lookup(index);
    if (!s) return;
    if (!IsScriptMade(s)) return g_DebugConsole->Output("Error: Cannot reset a built-in time source\n");
    // Checked before anything is changed, so a refused configuration leaves the old one in force.
    if (!TimeSource_ValidateConfig(config)) return;
    AsConfigurable(s)->Configure(config);
}

double TimeSource_GetPeriod(int32_t index) {
    ConfigurableTimeSource* c = ScriptSourceOf(index);
    return c ? InUnits(c, static_cast<double>(c->m_Period)) : -1;
}

double TimeSource_GetTimeRemaining(int32_t index) {
    ConfigurableTimeSource* c = ScriptSourceOf(index);
    if (!c) return -1;
    // An early expiry leaves the elapsed time negative, so this can exceed the period: -5 of 100
    // frames gives 105. A late one is held at 0. Converting before the subtraction avoids 64-bit
    // overflow.
    return InUnits(c, std::max(static_cast<double>(c->m_Period) - static_cast<double>(c->m_Elapsed), 0.0));
}

int64_t TimeSource_GetRepsCompleted(int32_t index) {
    ConfigurableTimeSource* c = ScriptSourceOf(index);
    return c ? c->m_CompletedRepetitions : -1;
}

// The result -1 has two meanings: no script-made source has this index, or the source repeats
// without end.
int64_t TimeSource_GetRepsRemaining(int32_t index) {
    ConfigurableTimeSource* c = ScriptSourceOf(index);
    return c ? c->m_RemainingRepetitions : -1;
}

int32_t TimeSource_GetUnits(int32_t index) {
    ConfigurableTimeSource* c = ScriptSourceOf(index);
    return c ? c->m_Units : -1;
}

// The game root answers too, as it has a state. The global root gives -1, like an unknown index.
int32_t TimeSource_GetState(int32_t index) {
    TimeSource* s = Lookup(index);
    const int32_t* state = s ? StateOf(s) : nullptr;
    return state ? *state : -1;
}

int32_t TimeSource_GetParent(int32_t index) {
    ConfigurableTimeSource* c = ScriptSourceOf(index);
    return c ? c->m_pParent->m_Index : -1;
}

// Points at the live list, which changes when sources are made or destroyed, so callers must not
// walk it while running script code.
const std::vector<TimeSource*>* TimeSource_GetChildren(int32_t index) {
    TimeSource* s = Lookup(index);
    return s ? &s->m_Children : nullptr;
}

bool TimeSource_Exists(int32_t index) {
    auto found = Tree().byIndex.find(index);
    return found != Tree().byIndex.end() && found->second;
}

// Includes call-later sources and those marked but not yet deleted; the roots are not counted.
int32_t TimeSource_Count() { return Tree().liveCount; }

namespace {
// Beats per minute and seconds per beat are each other's 60 / x.
double SixtyOver(double x) { return x > 0 ? 60.0 / x : std::numeric_limits<double>::infinity(); }
}  // namespace

// 0.5 seconds per beat gives 120, and 120 beats per minute give 0.5 back. Zero, negative values
// and values that are not numbers give infinity.
double Time_SecondsToBpm(double seconds) { return SixtyOver(seconds); }
double Time_BpmToSeconds(double bpm) { return SixtyOver(bpm); }
