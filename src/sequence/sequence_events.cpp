/*
 * Collects the keyframes that moving heads pass and later delivers them to script, along with the
 * sequences' own event methods. Gather turns a head movement into keyframe ranges through
 * KeyframeStore_FindInRange and appends them to one of three lists: sprite messages, sequence
 * messages and moments. An update runs SequenceEvents_BeginUpdate, then
 * SequenceEvents_GatherInstance for the instances, then SequenceEvents_EndUpdate, which delivers.
 * Sprite messages have their own dispatch and reset, untouched by that cycle. Delivery does not
 * empty a list, so the matching reset has to come before the next gathering or old entries are
 * delivered again.
 */
#include "sequence/sequence_events.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "data/ds_tables.h"
#include "sequence/keyframe_store.h"
#include "sequence/sequence.h"
#include "sequence/sequence_instance.h"
#include "sequence/sequence_manager.h"
#include "value/gc_barrier.h"
#include "value/member_protocol.h"
#include "value/script_object.h"
#include "vm/builtin_variables_services.h"
#include "world/event_dispatch.h"
#include "world/room.h"
#include "world/room_layers.h"
#include "world/update_phase.h"

namespace {

constexpr int32_t kOtherBroadcastMessage = 76;
constexpr int32_t kOtherAsyncSystem = 75;

// Gather stores no null keyframe. Message entries have a null instance, and moment entries have
// owner -1.
struct EventEntry {
    SequenceKeyframe* keyframe;
    ScriptObject* instance;  // moments: the sequence instance
    int32_t owner;           // messages: the owner id
};

// Capacity doubles from 1 when full; the storage is kept for the run.
struct EventList {
    EventEntry* entries = nullptr;
    int32_t count = 0;
    int32_t capacity = 0;

    // Growing moves the storage, so a pointer or reference into entries does not outlive an Add.
    void Add(const EventEntry& e) {
        if (count == capacity) {
            const int32_t grown = capacity == 0 ? 1 : capacity * 2;
            auto* next = new EventEntry[static_cast<size_t>(grown)];
            std::copy(entries, entries + count, next);
            delete[] entries;
            entries = next;
            capacity = grown;
        }
        entries[count++] = e;
    }
};

// Kept apart because they are emptied at different times: SequenceEvents_BeginUpdate leaves the
// sprite messages alone.
EventList s_spriteMessages, s_sequenceMessages, s_moments;
bool s_reportingRoots = false;

// A script may drop a listed keyframe (or its instance) before delivery: the
// lists keep them alive until they are emptied.
void ReportListed(void*) {
    for (const EventList* list : {&s_spriteMessages, &s_sequenceMessages, &s_moments}) {
        for (int32_t i = 0; i < list->count; ++i) {
            GC_MarkRoot(list->entries[i].keyframe);
            if (list->entries[i].instance) GC_MarkRoot(list->entries[i].instance);
        }
    }
}

void Append(EventList* list, const EventEntry& e) {
    // Registers the enumerator once, at the first entry; emptying the lists leaves it registered.
    if (!s_reportingRoots) {
        GC_AddRootEnumerator(ReportListed, nullptr);
        s_reportingRoots = true;
    }
    list->Add(e);
}

// The keyframes a head movement passed, appended to the list in passing order.
void Gather(EventList* list, const SequenceKeyframeStore* store, const Sequence& sequence, ScriptObject* instance,
            int32_t owner, double fps, float speedScale, float direction, float previous, float position,
            bool wrapped) {
    if (!store || store->GetKeyframeCount() == 0) return;
    const double speed = sequence.m_PlaybackSpeed;
    // Frames moved per update: a speed of 30 per second at 60 fps gives 0.5, while the other speed
    // type is used as it stands. An fps of 0 gives rate 0.
    double rate = sequence.m_PlaybackSpeedType != 0 ? speed : (fps != 0 ? speed / fps : 0);
    rate *= speedScale != 0 ? speedScale : 1;
    // The window search needs a positive rate, so a negative one is turned into the opposite
    // direction. A rate of 0.5 with speedScale -2 becomes rate 1 running the other way.
    if (rate < 0) {
        direction = -direction;
        rate = -rate;
    }
    const auto invRate = static_cast<float>(rate != 0 ? 1 / rate : 0);
    KeyframeRange ranges[2];
    if (!KeyframeStore_FindInRange(*store, sequence.m_LoopMode, ranges, true, wrapped, invRate, sequence.m_Length,
                                   previous, position, direction))
        return;
    for (const KeyframeRange& r : ranges) {
        if (r.first < 0 || r.last < 0) continue;
        const int32_t step = r.first > r.last ? -1 : 1;
        // Both ends belong to the range, so the exit test comes after the append. Going backwards,
        // {4, 2} appends 4, 3, 2.
        for (int32_t i = r.first;; i += step) {
            if (SequenceKeyframe* keyframe = store->GetKeyframe(i)) Append(list, {keyframe, instance, owner});
            if (i == r.last) break;
        }
    }
}

// The instance of a built sequence element of the room, or null.
SequenceInstance* ElementInstance(CRoom* room, int32_t elementId) {
    const LayerElementRef ref = Layers_FindElement(&room->layers, elementId);
    if (!ref || !ref.element) return nullptr;
    return SequenceManager().GetInstance(ref.element->sequenceInstance);
}

// Calls the sequence's member `name` with the instance as self when it holds a method.
void CallMember(SequenceInstance* instance, const char* name) {
    Sequence* sequence = SequenceManager().GetSequence(instance->sequence);
    if (!sequence) return;
    const RValue* member = ScriptObject_FindMemberByName(sequence, name);
    if (!member) return;
    RValue method = *member;  // the member may be replaced while the method runs
    RValue result = g_undefinedRV;
    JS_CallValue(instance, &result, &method, 0, nullptr);
    RValue_Free(&result);
}

// The room hook's instances: those of the room's sequence elements, playing.
template <typename Fn>
void ForEachPlaying(CRoom* room, Fn fn) {
    if (!room) return;
    const std::vector<int32_t> ids = room->sequenceElements;  // a method may add or remove elements
    for (int32_t id : ids) {
        // Looked up at its turn because the ids are a copy: an element removed, or an instance
        // paused, by an earlier method is passed over.
        SequenceInstance* instance = ElementInstance(room, id);
        if (instance && !instance->paused && !instance->finished) fn(instance);
    }
}

const char* HookName(int32_t type, int32_t subtype) {
    switch (type) {
        case EV_CREATE: return "event_create";
        case EV_DESTROY: return "event_destroy";
        case EV_CLEANUP: return "event_clean_up";
        case EV_STEP:
            return subtype == 0 ? "event_step" : subtype == 1 ? "event_step_begin" : subtype == 2 ? "event_step_end"
                                                                                                  : nullptr;
        case EV_OTHER:
            return subtype == kOtherAsyncSystem       ? "event_async_system"
                   : subtype == kOtherBroadcastMessage ? "event_broadcast_message"
                                                       : nullptr;
        default: return nullptr;
    }
}

// Step and other events reach all playing instances of the room; create, destroy and clean-up
// concern one instance and go through SequenceEvents_PerformInstanceEvent.
bool IsRoomHook(int32_t type) { return type == EV_STEP || type == EV_OTHER; }

// event_data names the broadcast's map while it is delivered; the map goes
// (under "DsMutex") also when a handler unwinds.
class BroadcastMap {
public:
    BroadcastMap(const char* eventType, int32_t owner, const char* message) {
        g_EngineDisplay.eventDataMap =
            DsMap_CreateWithEntries(3, "event_type", 0.0, eventType, "element_id", static_cast<double>(owner),
                                    static_cast<const char*>(nullptr), "message", 0.0, message);
    }
    ~BroadcastMap() {
        if (g_EngineDisplay.eventDataMap >= 0) {
            DsLockGuard lock;
            DsMap_DestroyByIndex(g_EngineDisplay.eventDataMap);
        }
        g_EngineDisplay.eventDataMap = -1;
    }
    // A copy's destructor would destroy the map while the original is still delivering it.
    BroadcastMap(const BroadcastMap&) = delete;
    BroadcastMap& operator=(const BroadcastMap&) = delete;
};

void Broadcast(CRoom* room, const EventList& list, const char* eventType) {
    // Entries are read by index: a handler may gather more (nothing here empties the list).
    for (int32_t i = 0; i < list.count; ++i) {
        // Copied by value, since a handler that gathers more can make the list move its storage.
        const EventEntry entry = list.entries[i];
        SequenceKeyframeData* data = entry.keyframe ? entry.keyframe->FirstData() : nullptr;
        if (!data || data->m_DataKind != kKeyframeMessageEvent) continue;
        auto* messages = static_cast<SequenceMessageEventKeyframeData*>(data);
        for (int32_t k = 0; k < messages->m_MessageCount; ++k) {
            const char* text = messages->m_ppMessages[k] ? messages->m_ppMessages[k] : "";
            // Each message gets a fresh map and a full round, sequence methods first and then the
            // event pass. A keyframe with two messages makes two rounds, and a null text goes out
            // as an empty string.
            BroadcastMap map(eventType, entry.owner, text);
            ForEachPlaying(room, [](SequenceInstance* instance) { CallMember(instance, "event_broadcast_message"); });
            Run_EventPass(EV_OTHER, kOtherBroadcastMessage);
        }
    }
}

}  // namespace

// Finds the keyframes, sorted by time, whose spans meet the window between a and b. Forwards the
// window includes its low edge and leaves out the high one, backwards the reverse, so adjoining
// windows share no edge. With inclusive set, the open edge closes at end or at 0, where no later
// window would pick it up. The result runs from a's side to b's, so first exceeds last when moving
// backwards over several keyframes.
bool KeyframeStore_FindInWindow(const SequenceKeyframeStore& store, float a, float b, float d, bool inclusive,
                                float end, KeyframeRange* out) {
    *out = {};
    const int32_t n = store.GetKeyframeCount();
    if (n == 0) return false;
    const float lo = std::min(a, b), hi = std::max(a, b);
    bool loInclusive, hiInclusive;
    const float firstTime = store.GetKeyframe(0)->m_Time;
    if (d > 0) {
        loInclusive = true;
        hiInclusive = hi == end && inclusive;
        if (hiInclusive ? firstTime > hi : firstTime >= hi) return false;
    } else {
        hiInclusive = true;
        loInclusive = lo == 0 && inclusive;
        if (firstTime > hi) return false;
    }
    const auto endsBefore = [&](const SequenceKeyframe* k) {
        const float e = k->m_Time + k->m_Length;
        return e < lo || (e == lo && !loInclusive);
    };
    const SequenceKeyframe* lastKeyframe = store.GetKeyframe(n - 1);
    if (!lastKeyframe->m_Stretch && endsBefore(lastKeyframe)) return false;
    int32_t g = 0;
    for (int32_t i = n - 1; i >= 0; --i)
        if (store.GetKeyframe(i)->m_Time <= lo) {
            g = i;
            break;
        }
    // Starts at the keyframe running at the low edge, or the next one if that has ended. With
    // keyframes of length 1 at 0, 10 and 20, the window 5 to 12 gives g = 1, h = 1.
    if (endsBefore(store.GetKeyframe(g))) ++g;
    int32_t h = -1;
    for (int32_t i = n - 1; i >= 0; --i) {
        const float t = store.GetKeyframe(i)->m_Time;
        if (hiInclusive ? t <= hi : t < hi) {
            h = i;
            break;
        }
    }
    // The window lies in a gap: in the same example, 12 to 18 gives g = 2 and h = 1. This also
    // catches g stepping past the last keyframe.
    if (h < g) return false;
    *out = a > b ? KeyframeRange{h, g} : KeyframeRange{g, h};
    return true;
}

// Splits a head movement into one or two windows by loop mode, in passing order. A window without
// hits takes no place in out, so a lone hit from the second window lands in out[0].
bool KeyframeStore_FindInRange(const SequenceKeyframeStore& store, int32_t loopMode, KeyframeRange out[2],
                               bool inclusive, bool wrapped, float invRate, float length, float from, float to,
                               float direction) {
    out[0] = out[1] = {};
    const float P = from, H = to, L = length;
    KeyframeRange* next = out;
    const auto query = [&](float a, float b, float d, bool i, float e) {
        if (KeyframeStore_FindInWindow(store, a, b, d, i, e, next)) ++next;
    };
    switch (loopMode) {
        case 0: query(P, H, direction, inclusive, L); break;
        case 1:
            if (direction > 0) {
                if (H >= P && !wrapped) {
                    query(P, H, direction, inclusive, L);
                } else {
                    // With length 60, a move from 58 to 3 queries 58 to 60, then 0 to 3. A start
                    // exactly at the end skips the first window, since the previous movement's
                    // closed window already covered that edge.
                    if (!(P == L && inclusive)) query(P, L, direction, inclusive, L);
                    query(0, H, direction, inclusive, L);
                }
            } else {
                if (H <= P && !wrapped) {
                    query(P, H, direction, inclusive, L);
                } else {
                    if (!(P == 0 && inclusive)) query(P, 0, direction, inclusive, L);
                    query(L, H, direction, inclusive, L);
                }
            }
            break;
        case 2: {
            const float rate = invRate > 0 ? 1 / invRate : 0;
            // In this mode a head that turned round covers less distance than its rate. At rate 1,
            // going from 0.25 down to 0 and up to 0.75 shows a move of 0.5, below 0.99, so it is
            // taken as a turn. The 1 percent slack lets a full step that rounds slightly short
            // count as straight.
            const float r = 0.99f * rate;
            if (direction > 0) {
                if (H >= P && !wrapped && H - P >= r) {
                    query(P, H, direction, false, -1);
                } else {
                    // The leg before the turn ran the other way, hence the negated direction. It
                    // is open at 0, leaving a zero-length keyframe there to the next window, which
                    // would otherwise report it a second time.
                    if (!(P <= 0 && inclusive)) query(P, 0, -direction, false, -1);
                    query(0, H, direction, inclusive, L);
                }
            } else {
                if (H <= P && !wrapped && P - H >= r) {
                    query(P, H, direction, false, -1);
                } else {
                    if (!(P >= L && inclusive)) query(P, L, -direction, false, -1);
                    query(L, H, direction, inclusive, L);
                }
            }
            break;
        }
        default: break;
    }
    return next != out;
}

// No wrap flag is passed, so in loop mode 1 a wrap is recognised solely by the position lying
// behind the previous one.
void Sequence_GatherMessageEvents(const Sequence* sequence, int32_t owner, double fps, float speedScale,
                                  float direction, float previous, float position) {
    if (!sequence) return;
    Gather(&s_spriteMessages, sequence->m_pMessageEventKeyframes, *sequence, nullptr, owner, fps, speedScale,
           direction, previous, position, false);
}

void Sequence_ResetMessageEvents() { s_spriteMessages.count = 0; }

void SequenceEvents_Clear() {
    s_spriteMessages.count = 0;
    s_sequenceMessages.count = 0;
    s_moments.count = 0;
}

// Must run before the update's first SequenceEvents_GatherInstance, as it drops what was gathered
// so far.
void SequenceEvents_BeginUpdate() {
    s_sequenceMessages.count = 0;
    s_moments.count = 0;
}

// Messages go out before moments. The moments' count is read again on each turn, so moments
// gathered by a handler are delivered in the same call.
void SequenceEvents_EndUpdate(CRoom* room) {
    Broadcast(room, s_sequenceMessages, "sequence event");
    for (int32_t i = 0; i < s_moments.count; ++i) {
        const EventEntry entry = s_moments.entries[i];
        SequenceKeyframeData* data = entry.keyframe ? entry.keyframe->FirstData() : nullptr;
        if (!data || !entry.instance) continue;
        const RValue* member = ScriptObject_FindMemberByName(data, "event");
        if (!member) continue;
        // Copied because the method may replace the member it was read from.
        RValue method = *member;
        RValue result = g_undefinedRV;
        JS_CallValue(entry.instance, &result, &method, 0, nullptr);
        RValue_Free(&result);
    }
}

// Reads the head movement from the instance, so it has to follow the head's advance. Both lists
// use the same movement, but a message keeps the element's id and a moment the instance to call it
// on.
void SequenceEvents_GatherInstance(SequenceInstance* instance, const Sequence* sequence, int32_t elementId,
                                   double fps) {
    if (!instance || !sequence) return;
    Gather(&s_sequenceMessages, sequence->m_pMessageEventKeyframes, *sequence, nullptr, elementId, fps,
           instance->speedScale, instance->headDirection, instance->previousHead, instance->headPosition,
           instance->wrapped != 0);
    Gather(&s_moments, sequence->m_pMomentKeyframes, *sequence, instance, -1, fps, instance->speedScale,
           instance->headDirection, instance->previousHead, instance->headPosition, instance->wrapped != 0);
}

void SequenceEvents_DispatchSpriteMessages(CRoom* room) { Broadcast(room, s_spriteMessages, "sprite event"); }

void SequenceEvents_PerformRoomEvent(CRoom* room, int32_t type, int32_t subtype) {
    const char* name = HookName(type, subtype);
    if (!name || !IsRoomHook(type)) return;
    ForEachPlaying(room, [name](SequenceInstance* instance) { CallMember(instance, name); });
}

// Unlike the room hook, this ignores the paused and finished flags, so a finished instance still
// gets its destroy and clean-up methods.
void SequenceEvents_PerformInstanceEvent(SequenceInstance* instance, int32_t type, int32_t subtype) {
    const char* name = HookName(type, subtype);
    if (!instance || !name || (type == EV_OTHER)) return;
    CallMember(instance, name);
}

int32_t SequenceEvents_SpriteMessageCount() { return s_spriteMessages.count; }
int32_t SequenceEvents_SequenceMessageCount() { return s_sequenceMessages.count; }
int32_t SequenceEvents_MomentCount() { return s_moments.count; }

// Any list number other than 0 or 1 reads the moments; an index out of range gives -1.
float SequenceEvents_EntryTime(int32_t list, int32_t i) {
    const EventList& l = list == 0 ? s_spriteMessages : list == 1 ? s_sequenceMessages : s_moments;
    return i >= 0 && i < l.count ? l.entries[i].keyframe->m_Time : -1;
}
