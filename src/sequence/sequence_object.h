// The base of every script object of the sequence subsystem (sequences,
// tracks, keyframe stores, keyframes, keyframe data, animation curves,
// channels and points, and later sequence instances and evaluation nodes):
// the object kinds they take and the change stamps by which caches built
// from them know when to rebuild.
//
// Change stamps. One global change counter (ObjectSerial_Get/_Next, value
// layer) starts at 1 and only grows. Every object keeps
//   - a change stamp: the counter's value when the object, or something whose
//     changes it collects, last changed;
//   - a validated stamp: the counter's value when it last refreshed its change
//     stamp from what it collects.
// A new object takes the counter's value into both and advances the counter.
// Writers call Touch on what they change (stamp = counter, counter + 1).
// Readers that cache derived data keep the stamp they built at and rebuild
// only when IsChangedSince(that stamp) answers true. IsChangedSince refreshes
// at most once per counter value (Refresh pulls owned objects' stamps up),
// then compares. Owners that collect: a keyframe store (from its keyframes),
// a keyframe (from its data and the curves that data names), a curve (from
// its channels) and a channel (from its points). Tracks and sequences collect
// nothing.
//
// Ownership. The collector owns every sequence object; no sequence object
// deletes another. An object that holds others overrides Mark: the base mark,
// then, when that answered "newly marked", GC_Remember on each held object;
// every store of a held object is followed by GC_WriteBarrier. Tables keep
// their entries alive through the ObjectContainer.
//
// Everything here runs on the main thread, except FreeDeferred (the collector
// thread's release), which touches nothing but the object's own storage.
#pragma once

#include <cstdint>

#include "core/memory_manager.h"
#include "value/gc_barrier.h"
#include "value/script_object.h"

struct RValue;

// Object kinds of this subsystem, in the object-kind space of value/script_object.h.
constexpr int32_t kObjectKindSequence = 8;
constexpr int32_t kObjectKindSequenceInstance = 9;
constexpr int32_t kObjectKindSequenceTrack = 10;  // every track class
constexpr int32_t kObjectKindAnimCurve = 11;
constexpr int32_t kObjectKindAnimCurveChannel = 12;
constexpr int32_t kObjectKindCurvePoint = 13;
constexpr int32_t kObjectKindKeyframeStore = 14;
constexpr int32_t kObjectKindKeyframe = 15;
constexpr int32_t kObjectKindKeyframeData = 16;  // every keyframe data class
constexpr int32_t kObjectKindSequenceEvalNode = 18;

class SequenceObject : public ScriptObject {
public:
    // Registered with the collector with that kind; both stamps take the
    // counter's value, which then advances.
    explicit SequenceObject(int32_t kind);

    void Free(bool keep) override;
    void FreeDeferred(bool keep, GCDecrefList* list) override;

    // Pulls the change stamps of owned objects up into this one's; the base
    // collects nothing.
    virtual void Refresh() {}
    // True when the object, or something it collects from, changed after
    // `stamp`. Refreshes first when the validated stamp is behind the counter.
    virtual bool IsChangedSince(int32_t stamp);
    // The object changed: change stamp = counter, counter + 1.
    virtual void Touch();

    int32_t m_ChangeStamp;
    int32_t m_ValidatedStamp;

protected:
    // For Refresh: when `owned` changed since `since`, raises *highest to its
    // change stamp. Null is passed over.
    static void CollectStamp(SequenceObject* owned, int32_t since, int32_t* highest);
};

// The counter's current value, as a stamp.
int32_t SequenceStamp_Counter();

// The object a value holds when it is a struct of that object kind, else null.
SequenceObject* SequenceObject_FromValue(const RValue* v, int32_t kind);
// A struct value of the object (undefined for null).
RValue SequenceObject_Value(ScriptObject* obj);

// A reference of `typeId` (sequence or curve) read without any report: -1
// for a value that names none (a text that is not a number, an array, a
// reference of another type); the table lookup bounds it by its capacity.
int32_t SequenceRef_ReadQuiet(const RValue* args, int32_t position, uint32_t typeId, int32_t capacity);

// Replaces an owned text by a private copy of `text` (null for null).
void Sequence_ReplaceText(char** field, const char* text);

// For Mark: hands each held object of a pointer array to the collector.
template <typename T>
void SequenceList_Remember(T* const* items, int32_t count) {
    for (int32_t i = 0; i < count; ++i) GC_Remember(items[i], false);
}

// Makes room for one more entry of a pointer array whose capacity doubles (1
// when empty) when it is full; the new entries are null.
template <typename T>
void SequenceList_Reserve(T**& items, int32_t count, int32_t& capacity) {
    if (count < capacity) return;
    const int32_t grown = capacity ? capacity * 2 : 1;
    items = static_cast<T**>(MEM_REALLOC(items, sizeof(T*) * static_cast<uint64_t>(grown)));
    for (int32_t i = capacity; i < grown; ++i) items[i] = nullptr;
    capacity = grown;
}
