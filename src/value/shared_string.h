// Reference-counted string records shared by string values (released by
// atomic decrements from any thread) and the per-frame scratch arena
// ("nursery").
#pragma once

#include <cstddef>
#include <cstdint>

struct RValue;

struct SharedString {
    const char* text;  // zero-terminated UTF-8, or null
    int32_t refCount;  // string values holding the record
    int32_t length;    // byte length; top bit set = text not owned (never freed); bit 30 = held by the code
};

constexpr int32_t SHARED_STRING_NOT_OWNED = INT32_MIN;  // 0x80000000
// A record the code's constant table holds for as long as the table lives:
// a release never frees it (the table's own count keeps it above zero), and
// on the thread that made it a release drops the count without a locked
// instruction. Only the table's reset takes the mark off.
constexpr int32_t SHARED_STRING_HELD_BY_CODE = 0x40000000;
// The longest text a script can build (joins, repeats and the string
// built-ins refuse longer ones), well inside a byte length's 31 bits.
constexpr int64_t SHARED_STRING_MAX_BYTES = int64_t{256} << 20;

inline int32_t SharedString_ByteLength(const SharedString* s) { return s->length & 0x3FFFFFFF; }
inline bool SharedString_OwnsText(const SharedString* s) { return (s->length & SHARED_STRING_NOT_OWNED) == 0; }
// The text of a string value's record, or null for a value without a record or text.
inline const char* SharedString_Text(const SharedString* s) { return s ? s->text : nullptr; }

// Makes an uninitialised value a string holding a copy of text (null text gives
// a record without text). Only the kind word is written.
void RValue_CreateString(RValue* v, const char* text);
// A new record (count 1) whose text, `length` bytes and a terminating zero,
// lies in the record's own block after it (SharedString_InlineText): one
// block to make and to free. The caller writes the text before the record
// is seen; the zero is written here.
SharedString* SharedString_NewInline(size_t length);
// The same record made at the start of `block`, which has room for it, the
// `length` bytes of text the caller wrote after it and the zero.
SharedString* SharedString_PlaceInline(void* block, size_t length);
inline char* SharedString_InlineText(SharedString* s) { return reinterpret_cast<char*>(s + 1); }
// Writes `count` copies of the `length` bytes at `unit` to `out` (which has
// room for them and does not overlap unit), doubling what is written.
void Text_FillRepeated(char* out, const char* unit, size_t length, size_t count);
// As RValue_CreateString for a value that may hold something: releases it first.
void RValue_SetString(RValue* v, const char* text);
// Makes a value a string over constant text, without copying it. Only the kind word is written.
void RefString_CreateConst(RValue* v, const char* text);
// Makes a value a string with its own record over the text of record (shared
// when that text is not owned, else copied). Releases what v held first.
void RValue_SetStringRecord(RValue* v, const SharedString* record);

// Drops one count with an atomic decrement (any thread); frees at zero. A
// record held by the code is never freed here.
void SharedString_Release(SharedString* s);
// Marks a record the code's constant table holds a count of (see
// SHARED_STRING_HELD_BY_CODE); the calling thread is the one whose releases
// of it take no locked instruction, and must be the thread that raises its
// count (the script thread).
void SharedString_HoldByCode(SharedString* s);
// Takes the mark off and drops the table's count: the record goes now when
// nothing else holds it, else with its last holder.
void SharedString_ReleaseFromCode(SharedString* s);
void SharedString_Unref(SharedString* s);
// Raises the count (the script thread only, which alone raises counts): a
// relaxed atomic load and store, no locked instruction, so that another
// thread's read of the count (SharedString_ReleaseIfSole) is no data race.
inline void SharedString_AddRef(SharedString* s) {
    __atomic_store_n(&s->refCount, __atomic_load_n(&s->refCount, __ATOMIC_RELAXED) + 1, __ATOMIC_RELAXED);
}
// Frees the record when the caller's count is its only one and the code
// does not hold it (any thread: no other holder is left to raise or drop
// the count); false, the count untouched, otherwise.
bool SharedString_ReleaseIfSole(SharedString* s);

// The per-frame scratch arena (any thread; guarded by "NurseryMutex").
uint8_t* Nursery_Alloc(int32_t n);
// A scratch value in the nursery, aligned for RValue (the nursery hands out bytes).
RValue* Nursery_AllocValue();
void Nursery_ReleaseLast(void* p);
void Nursery_Reset();

// Frees a block of the code module.
void Code_Free(void* p);
