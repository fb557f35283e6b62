// Array built-ins. Elements are always copied with a reference and released
// when dropped; new arrays take the current array owner. Values are ordered
// and matched with the ds ordering at the maths epsilon; identities (unique,
// union, intersection) are the value hash confirmed by equality.
#include "data/array_builtins.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <unordered_map>
#include <vector>

#include "core/random.h"
#include "data/builtin_support.h"
#include "data/ds_value.h"
#include "data/math_builtins.h"
#include "value/arg_readers.h"
#include "value/array_values.h"
#include "value/gc_barrier.h"
#include "value/runtime_error.h"
#include "value/rvalue.h"
#include "value/shared_array.h"
#include "value/shared_string.h"
#include "value/variable_slots.h"

namespace {

// Supplies the name in messages raised by helpers that several built-ins share, such as ReadArray
// and CheckLength.
const char* Running() { return Function_CurrentName(g_CurrentBuiltin); }

// ---- values and arrays -------------------------------------------------------------------

bool HoldsArray(const RValue* v) { return RValue_Kind(v) == RVK_ARRAY && v->array; }

// Wraps the pointer without taking a reference. It serves as a short-lived handle: for a new array
// about to be assigned to a slot, or for a write through Array_SetElement.
RValue ArrayValue(SharedArray* a) {
    RValue v;
    v.array = a;
    v.flags = 0;
    v.kind = RVK_ARRAY;
    return v;
}

// The searches and array_equals match through this tolerance, while array_unique and the set
// operations go through SameIdentity. Two reals closer than the epsilon can therefore be one value
// to array_contains and two to array_unique.
bool Equal(const RValue* a, const RValue* b) { return Ds_CompareValues(a, b, 0, g_MathEpsilon) == 0; }

// The array of argument `position`: a missing argument counts as one that
// is not an array (the reader's error); null after an error.
SharedArray* ReadArray(RValue* args, int32_t argc, int32_t position, bool refuseImmutable) {
    // This comes before the reader because args[position] lies past the arguments that were
    // passed.
    if (position >= argc) {
        VM_Error("%s :: argument %d is not an array", Running(), position);
        return nullptr;
    }
    return Arg_ReadArray(args, position, refuseImmutable);
}

// Sizes beyond the longest array a write may grow are refused.
bool CheckLength(int64_t n) {
    // The size is 64-bit so that callers can pass sums such as length + argc - 1 before narrowing
    // them to int32. Negative sizes pass, so callers deal with those themselves.
    if (n <= kArrayMaxLength) return true;
    VM_Error("%s :: size %lld is larger than %d", Running(), static_cast<long long>(n), kArrayMaxLength);
    return false;
}

// For the element writes that grow an array: the array's own owner is the
// current array owner meanwhile.
class OwnerScope {
public:
    // The destructor puts the former owner back on every way out, which matters because the
    // functions using this scope return early on index errors.
    explicit OwnerScope(const SharedArray* a) : m_saved(g_CurrentArrayOwner) { g_CurrentArrayOwner = a->owner; }
    ~OwnerScope() { g_CurrentArrayOwner = m_saved; }
    OwnerScope(const OwnerScope&) = delete;
    OwnerScope& operator=(const OwnerScope&) = delete;

private:
    int64_t m_saved;
};

// Writes element i (growing the array); false after an index error.
bool WriteElement(SharedArray* a, int32_t i, const RValue* value) {
    RValue arrayValue = ArrayValue(a);
    // The flag is global and is read after the write, so one left raised by an earlier write would
    // make this write look failed.
    g_ArrayIndexError.raised = 0;
    Array_SetElement(&arrayValue, value, nullptr, i);
    return !g_ArrayIndexError.raised;
}

// Fills the new array with copies of the values.
void FillWithCopies(SharedArray* to, const std::vector<const RValue*>& values) {
    // The length comes first because it provides the slots written below. The values point into
    // the source arrays, which must not be resized or written until the loop is done.
    Array_SetLength(to, static_cast<int32_t>(values.size()));
    GCContextScope holder(to->object);
    for (size_t k = 0; k < values.size(); ++k) Result_Copy(&to->elements[k], values[k]);
}

// Fills the new array `to` with copies of the range's elements, in visiting
// order or reversed.
void CopyRange(SharedArray* to, SharedArray* from, const IndexRange& range, bool reversed) {
    Array_SetLength(to, range.count);
    GCContextScope holder(to->object);
    // For a range that visits 4, 3, 2, the plain copy holds elements 4, 3, 2 and the reversed one
    // holds 2, 3, 4.
    for (int32_t k = 0; k < range.count; ++k)
        Result_Copy(&to->elements[k], &from->elements[range.At(reversed ? range.count - 1 - k : k)]);
}

// ---- element access -----------------------------------------------------------------------

// Argument 0 of the element-access built-ins: an array value, or a ptr to
// the variable that holds the array (an element reference's element as it
// stands now).
RValue* Target(RValue* args, bool* viaPtr) {
    // args[0] is read unconditionally, so callers check argc before they come here.
    RValue* pointed = Value_PointedVariable(&args[0]);
    *viaPtr = pointed != nullptr;
    return pointed ? pointed : &args[0];
}

void F_ArrayLength(RValue* result, ScriptObject*, ScriptObject*, int32_t argc, RValue* args) {
    // A missing argument or one that is not an array gives 0 and raises no error.
    Result_SetReal(result, argc > 0 && HoldsArray(&args[0]) ? args[0].array->length : 0);
}

void F_ArrayLength2D(RValue* result, ScriptObject*, ScriptObject*, int32_t argc, RValue* args) {
    // The 0 is set first, so each early way out below leaves it: too few arguments, an index
    // outside the array, or an entry that is not an array.
    Result_SetReal(result, 0);
    if (argc < 2 || !HoldsArray(&args[0])) return;
    int32_t n = Arg_ReadInt32(args, 1);
    SharedArray* a = args[0].array;
    if (n >= 0 && n < a->length && HoldsArray(&a->elements[n])) Result_SetReal(result, a->elements[n].array->length);
}

void F_ArrayHeight2D(RValue* result, ScriptObject*, ScriptObject*, int32_t argc, RValue* args) {
    // The height is the number of rows, which is the outer array's length. Unlike array_length, a
    // call with more than one argument gives 0.
    Result_SetReal(result, argc == 1 && HoldsArray(&args[0]) ? args[0].array->length : 0);
}

void F_ArrayGet(RValue* result, ScriptObject* self, ScriptObject*, int32_t argc, RValue* args) {
    if (argc < 1) return VM_Error("array_get :: takes 2 arguments");
    bool viaPtr;
    RValue* target = Target(args, &viaPtr);
    if (RValue_Kind(target) != RVK_ARRAY)
        return VM_Error("array_get :: argument 0 is not an array %d(%08x)", target->kind, target->kind);
    // A value of array kind may still carry a null array, so the pointer is tested apart from the
    // kind; both this case and a missing index report the argument count.
    if (!target->array || argc < 2) return VM_Error("array_get :: takes 2 arguments");
    SharedArray* a = target->array;
    int32_t index = Arg_ReadInt32(args, 1);
    // The branch for a third argument indexes the elements directly, so the index has to be proven
    // inside the array first.
    if (index < 0 || index >= a->length) return VM_Error("array_get :: Index [%d] out of range [%d]", index, a->length);
    // A true third argument asks for a ptr to the slot instead of a copy of its value, so that a
    // caller can go on to write into a nested array.
    if (argc > 2 && Arg_ReadBool(args, 2)) {
        RValue* element = &a->elements[index];
        // The ptr has to lead to an array, so any other value in the slot is replaced by a new
        // array; asking for the ptr can thus change the array.
        if (!HoldsArray(element)) {
            RValue made = ArrayValue(Array_NewOwned());
            GCContextScope holder(a->object);
            RValue_Assign(element, &made);
        }
        *result = RValue_MakePtr(element);
        return;
    }
    Variable_IndexArray(result, target, self, index, false, false);
}

// array_set, array_set_pre and array_set_post.
enum SetResult { kSetNothing, kSetWritten, kSetOld };

// The first two are plain texts, while outOfRange is a format that takes the index and then the
// length. The braces at the callers fill the members by position.
struct SetNames {
    const char* notArray;
    const char* argCount;
    const char* outOfRange;
};

// Does the work of the three array_set built-ins, which differ in their messages and in `give`: no
// result, the value written, or the value that was there before.
void SetElement(RValue* result, ScriptObject* self, int32_t argc, RValue* args, SetResult give, const SetNames& names) {
    if (argc < 1) return VM_ErrorText(names.argCount);
    bool viaPtr;
    RValue* target = Target(args, &viaPtr);
    // An array passed directly with a wrong count reports the count. Everything else that fails
    // here, a ptr with a wrong count included, reports that argument 0 is not an array.
    if (RValue_Kind(&args[0]) == RVK_ARRAY) {
        if (argc != 3 || !target->array) return VM_ErrorText(names.argCount);
    } else if (!viaPtr || argc != 3) {
        return VM_ErrorText(names.notArray);
    }
    int32_t index = Arg_ReadInt32(args, 1);
    const RValue* value = &args[2];
    // Taken before the write, so an error message gives the length the array had when the call
    // began. A ptr to a variable that holds no array counts as length 0.
    int32_t length = HoldsArray(target) ? target->array->length : 0;
    // The old value has to exist, so this form cannot grow the array: with length 3, index 3 is an
    // error here, while the other two forms go on to the write. The copy is taken now because the
    // write replaces the element.
    if (give == kSetOld) {
        if (index < 0 || index >= length) return VM_Error(names.outOfRange, index, length);
        Result_Copy(result, &target->array->elements[index]);
    }
    g_ArrayIndexError.raised = 0;
    // A ptr hands over the variable itself and not its array, since on this path nothing has
    // required the variable to hold an array yet.
    if (viaPtr) Variable_AssignIndexed(target, value, self, index);
    else Array_SetElement(target, value, self, index);
    if (g_ArrayIndexError.raised) return VM_Error(names.outOfRange, index, length);
    // The result is copied from the argument and not read back from the array.
    if (give == kSetWritten) Result_Copy(result, value);
}

void F_ArraySet(RValue* result, ScriptObject* self, ScriptObject*, int32_t argc, RValue* args) {
    SetElement(result, self, argc, args, kSetNothing,
               {"array_set :: argument 0 is not an array", "array_set :: takes 3 arguments",
                "array_set :: variable Index [%d] out of range [%d]"});
}

void F_ArraySetPre(RValue* result, ScriptObject* self, ScriptObject*, int32_t argc, RValue* args) {
    SetElement(result, self, argc, args, kSetWritten,
               {"array_set_pre :: argument 0 is not an array", "array_set_pre :: takes 3 arguments",
                "array_set_pre :: variable Index [%d] out of range [%d]"});
}

void F_ArraySetPost(RValue* result, ScriptObject* self, ScriptObject*, int32_t argc, RValue* args) {
    SetElement(result, self, argc, args, kSetOld,
               {"array_set_post :: argument 0 is not an array", "array_set_post :: takes 3 arguments",
                "array_set_post :: variable Index [%d] out of range [%d]"});
}

void F_ArrayGet2D(RValue* result, ScriptObject* self, ScriptObject*, int32_t argc, RValue* args) {
    if (argc < 1) return VM_Error("array_get_2D :: takes 3 arguments");
    bool viaPtr;
    RValue* target = Target(args, &viaPtr);
    // A null array shares the message for a wrong count. Past this test and the next one,
    // target->array can be used freely.
    if (argc != 3 || (RValue_Kind(target) == RVK_ARRAY && !target->array))
        return VM_Error("array_get_2D :: takes 3 arguments");
    if (RValue_Kind(target) != RVK_ARRAY) return VM_Error("array_get_2D :: argument 0 is not an array");
    SharedArray* a = target->array;
    OwnerScope owner(a);
    int32_t i = Arg_ReadInt32(args, 1), j = Arg_ReadInt32(args, 2);
    // The two indices have separate limits: i is held against the number of rows, and j against
    // the length of the row it selects, because rows may differ in length.
    if (i < 0 || i >= a->length) return VM_Error("array_get_2d :: variable Index [%d] out of range [%d]", i, a->length);
    RValue* row = &a->elements[i];
    if (!HoldsArray(row)) return VM_Error("array_get_2D :: first referenced entry is not an array");
    if (j < 0 || j >= row->array->length)
        return VM_Error("array_get_2d :: variable Index [%d] out of range [%d]", j, row->array->length);
    Variable_IndexArray(result, row, self, j, false, false);
}

// The order of the members differs from SetNames: the count message comes first here. All are
// plain text pointers filled by position, so mixing up the two orders would compile and give wrong
// messages.
struct Set2DNames {
    const char* argCount;
    const char* notArray;
    const char* outOfRange;
};

// The 2D counterpart of SetElement, with the same three kinds of result. Both levels are made as
// needed on the way to the element: the outer array behind a ptr, then the row.
void SetElement2D(RValue* result, int32_t argc, RValue* args, SetResult give, const Set2DNames& names) {
    if (argc != 4) return VM_ErrorText(names.argCount);
    bool viaPtr;
    RValue* target = Target(args, &viaPtr);
    // Only a ptr gets a new array, because there is a variable to store it in. A direct argument
    // that is not an array falls through to the error below.
    if (viaPtr && !HoldsArray(target)) {
        RValue made = ArrayValue(Array_NewOwned());
        RValue_Assign(target, &made);
    }
    if (RValue_Kind(target) != RVK_ARRAY) return VM_ErrorText(names.notArray);
    if (!target->array) return VM_ErrorText(names.argCount);
    SharedArray* a = target->array;
    // From here on a row made below takes the owner of the array that holds it. An outer array
    // made above was created before this scope, under the owner current at the call.
    OwnerScope owner(a);
    int32_t i = Arg_ReadInt32(args, 1), j = Arg_ReadInt32(args, 2);
    const RValue* value = &args[3];
    // Row i is fetched for writing: grown into, and made an array when it is none.
    if (i < 0 || !Array_GrowFor(a, i)) return VM_Error(names.outOfRange, i, a->length);
    RValue* row = &a->elements[i];
    if (!HoldsArray(row)) {
        RValue made = ArrayValue(Array_NewOwned());
        GCContextScope holder(a->object);
        RValue_Assign(row, &made);
    }
    SharedArray* rowArray = row->array;
    if (give == kSetOld) {
        // The old element must exist, so array_set_2D_post may add a row but cannot extend the row
        // it writes to.
        if (j < 0 || j >= rowArray->length) return VM_Error(names.outOfRange, j, rowArray->length);
        Result_Copy(result, &rowArray->elements[j]);
    }
    // For the other two forms j has not been checked yet; an index error raised by the write
    // itself is what reports it.
    if (!WriteElement(rowArray, j, value)) return VM_Error(names.outOfRange, j, rowArray->length);
    if (give == kSetWritten) Result_Copy(result, value);
}

void F_ArraySet2D(RValue* result, ScriptObject*, ScriptObject*, int32_t argc, RValue* args) {
    SetElement2D(result, argc, args, kSetNothing,
                 {"array_set_2d :: takes 4 arguments", "array_set_2d :: argument 0 is not an array",
                  "array_set_2d :: variable Index [%d] out of range [%d]"});
}

void F_ArraySet2DPre(RValue* result, ScriptObject*, ScriptObject*, int32_t argc, RValue* args) {
    SetElement2D(result, argc, args, kSetWritten,
                 {"array_set_2d_pre :: takes 4 arguments", "array_set_2d_pre :: argument 0 is not an array",
                  "array_set_2d_pre :: variable Index [%d] out of range [%d]"});
}

void F_ArraySet2DPost(RValue* result, ScriptObject*, ScriptObject*, int32_t argc, RValue* args) {
    SetElement2D(result, argc, args, kSetOld,
                 {"array_set_2d_post :: takes 4 arguments", "array_set_2d_post :: argument 0 is not an array",
                  "array_set_2d_post :: variable Index [%d] out of range [%d]"});
}

void F_ArraySetOwner(RValue*, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    // Unlike OwnerScope, nothing puts the former owner back: the value stays current until the
    // next change.
    g_CurrentArrayOwner = Arg_ReadInt64(args, 0);
}

// ---- building and editing ----------------------------------------------------------------------

// Equal lengths and equal elements, nested arrays compared the same way. A
// pair of arrays already being compared further up counts as equal, so
// arrays that hold themselves end the walk.
bool ArraysEqual(SharedArray* a, SharedArray* b, std::vector<std::pair<SharedArray*, SharedArray*>>& open) {
    // One array compared with itself needs no walk, however large or nested it is.
    if (a == b) return true;
    if (a->length != b->length) return false;
    // Take a = [a] and b = [b]: comparing their elements leads back to the pair (a, b), which is
    // still open, so it counts as equal and the walk ends.
    if (std::find(open.begin(), open.end(), std::make_pair(a, b)) != open.end()) return true;
    ValueNesting nesting("array_equals");
    // Nesting beyond the limit gives unequal, which also stops the loops of all the levels above.
    if (nesting.TooDeep()) return false;
    open.emplace_back(a, b);
    bool equal = true;
    for (int32_t i = 0; i < a->length && equal; ++i) {
        const RValue* x = &a->elements[i];
        const RValue* y = &b->elements[i];
        // Only two arrays are compared by their contents; an array against any other kind of value
        // goes to Equal.
        equal = HoldsArray(x) && HoldsArray(y) ? ArraysEqual(x->array, y->array, open) : Equal(x, y);
    }
    // The list holds just the pairs on the path from the outermost arrays down to here. A pair met
    // again elsewhere is compared afresh.
    open.pop_back();
    return equal;
}

void F_ArrayEquals(RValue* result, ScriptObject*, ScriptObject*, int32_t argc, RValue* args) {
    Result_SetBool(result, false);
    if (argc != 2) VM_Error("array_equals :: takes 2 arguments");
    if (argc < 2 || !HoldsArray(&args[0]) || !HoldsArray(&args[1])) return;
    std::vector<std::pair<SharedArray*, SharedArray*>> open;
    Result_SetBool(result, ArraysEqual(args[0].array, args[1].array, open));
}

void F_ArrayCreate(RValue* result, ScriptObject*, ScriptObject*, int32_t argc, RValue* args) {
    // The result becomes an array before anything is checked, so a missing, zero, negative or too
    // large size still hands back an array.
    SharedArray* a = Result_SetNewArray(result);
    if (argc < 1) return;
    int32_t size = Arg_ReadInt32(args, 0);
    if (size < 1 || !CheckLength(size)) return;
    Array_SetLength(a, size);
    // Without a second argument the elements stay as Array_SetLength left them.
    if (argc < 2) return;
    GCContextScope holder(a->object);
    for (int32_t i = 0; i < size; ++i) Result_Copy(&a->elements[i], &args[1]);
}

void F_ArrayCopy(RValue*, ScriptObject*, ScriptObject*, int32_t argc, RValue* args) {
    if (argc != 5) return VM_Error("array_copy :: takes 5 arguments");
    SharedArray* to = Arg_ReadArray(args, 0, true);
    if (!to) return;
    SharedArray* from = Arg_ReadArray(args, 2, false);
    if (!from) return;
    // Offset and count go in as reals and come back as a start, a direction and a count that fit
    // the source's length.
    IndexRange range = Range_Resolve(from->length, Arg_ReadReal(args, 3), Arg_ReadReal(args, 4));
    if (range.count <= 0) return;
    // A negative destination counts from the end and stops at the start. With length 5, -2 gives
    // 3, while -9 is raised to -5 and gives 0. A position past the end is kept and makes the array
    // grow.
    int64_t d = std::max<int64_t>(Arg_ReadInt32(args, 1), -static_cast<int64_t>(to->length));
    if (d < 0) d += to->length;
    if (!CheckLength(d + range.count)) return;
    // The source range is held first: source and destination may be one array.
    HeldArray copies;
    for (int32_t k = 0; k < range.count; ++k) copies.Push(&from->elements[range.At(k)]);
    // Written from the highest index down, so the first write grows the array to its full size and
    // the others find their slots present.
    for (int32_t k = range.count - 1; k >= 0; --k)
        if (!WriteElement(to, static_cast<int32_t>(d + k), copies.At(k))) return;
}

void F_ArrayResize(RValue*, ScriptObject*, ScriptObject*, int32_t argc, RValue* args) {
    SharedArray* a = ReadArray(args, argc, 0, true);
    if (!a || argc < 2) return;
    // A negative size empties the array.
    int32_t size = std::max(Arg_ReadInt32(args, 1), 0);
    if (CheckLength(size)) Array_SetLength(a, size);
}

void F_ArrayPush(RValue*, ScriptObject*, ScriptObject*, int32_t argc, RValue* args) {
    SharedArray* a = ReadArray(args, argc, 0, true);
    // argc - 1 values are added. The sum is made in 64 bits and checked before the first write, so
    // a push that is too long changes nothing.
    if (!a || !CheckLength(static_cast<int64_t>(a->length) + argc - 1)) return;
    OwnerScope owner(a);
    int32_t base = a->length;
    // The last value first, so that the array grows once.
    for (int32_t k = argc - 1; k >= 1; --k) WriteElement(a, base + k - 1, &args[k]);
}

// Removes element i and gives it to the result with its reference.
void TakeElement(RValue* result, SharedArray* a, int32_t i) {
    *result = a->elements[i];
    // The collector's bookkeeping is told of the move first: the elements from i + 1 to the end go
    // down by one.
    GC_BeforeMove(a->object, i + 1, a->length, -1);
    memmove(static_cast<void*>(a->elements + i), a->elements + i + 1, sizeof(RValue) * (a->length - i - 1));
    // The move was bitwise, so the last slot still repeats the element now below it, or the one
    // just taken. Number 0 goes over it so that shortening the array does not release that
    // reference. Taking from [A, B, C] at 0 passes through [B, C, C] and [B, C, 0] to [B, C].
    a->elements[a->length - 1] = RValue_MakeReal(0);
    Array_SetLength(a, a->length - 1);
}

void F_ArrayPop(RValue* result, ScriptObject*, ScriptObject*, int32_t argc, RValue* args) {
    *result = g_undefinedRV;
    SharedArray* a = ReadArray(args, argc, 0, true);
    // An empty array is no error and leaves the result undefined.
    if (a && a->length > 0) TakeElement(result, a, a->length - 1);
}

void F_ArrayShift(RValue* result, ScriptObject*, ScriptObject*, int32_t argc, RValue* args) {
    *result = g_undefinedRV;
    SharedArray* a = ReadArray(args, argc, 0, true);
    // All the remaining elements move down one place, so the cost grows with the length, whereas
    // array_pop moves none.
    if (a && a->length > 0) TakeElement(result, a, 0);
}

void F_ArrayInsert(RValue*, ScriptObject*, ScriptObject*, int32_t argc, RValue* args) {
    SharedArray* a = ReadArray(args, argc, 0, true);
    if (!a) return;
    if (argc < 3) return VM_Error("array_insert :: takes at least 3 arguments.");
    int64_t n = a->length, count = argc - 2;
    // A negative position counts from the end and is held at the start, as in array_copy.
    int64_t at = std::max<int64_t>(Arg_ReadInt32(args, 1), -n);
    if (at < 0) at += n;
    // A position past the end widens the array up to it: with 3 elements, inserting 2 values at 5
    // gives length 7, and slots 3 and 4 stay as Array_SetLength left them.
    int64_t newLength = std::max(at, n) + count;
    if (!CheckLength(newLength)) return;
    OwnerScope owner(a);
    // The room has to exist before the tail can move up into it.
    Array_SetLength(a, static_cast<int32_t>(newLength));
    if (at < n) {
        // Move the tail up bitwise and leave number-0 values in the gap.
        memmove(static_cast<void*>(a->elements + at + count), a->elements + at, sizeof(RValue) * (n - at));
        // Until now these slots may still hold the bits of elements that moved up. Writing over
        // them as they are would release references that now belong to the tail.
        for (int64_t k = 0; k < count; ++k) a->elements[at + k] = RValue_MakeReal(0);
    }
    for (int64_t k = 0; k < count; ++k) WriteElement(a, static_cast<int32_t>(at + k), &args[2 + k]);
}

void F_ArrayDelete(RValue*, ScriptObject*, ScriptObject*, int32_t argc, RValue* args) {
    SharedArray* a = ReadArray(args, argc, 0, true);
    if (!a) return;
    if (argc < 3) return VM_Error("array_delete :: takes 3 arguments.");
    int32_t n = a->length;
    // Only the resolved start is used, so the count passed here is 0; the signed number is applied
    // below.
    int32_t start = Range_Resolve(n, Arg_ReadReal(args, 1), 0).start;
    int64_t number = Arg_ReadInt32(args, 2);
    // With n = 5, start = 1 and number = 3, last is 1 + min(3, 4) - 1 = 3, so elements 1 to 3 go.
    // A larger number stops at the end of the array.
    int64_t first = start, last = start + std::min<int64_t>(number, n - start) - 1;
    if (number < 0) {
        // A negative number removes backwards, start included: start = 3 and number = -2 give
        // first = 4 - min(2, 4) = 2 and last = 3. The inner minimum keeps first from falling below
        // 0.
        first = start + 1 - std::min<int64_t>(-number, start + 1);
        last = std::min<int64_t>(start, n - 1);
    }
    // A number of 0 puts last one below first and ends here, as does a start at the end of the
    // array with a positive number.
    if (last < first) return;
    // The removed elements give up their references now, because the bitwise move below overwrites
    // their slots without releasing anything.
    for (int64_t i = first; i <= last; ++i) RValue_Free(&a->elements[i]);
    int64_t removed = last - first + 1;
    GC_BeforeMove(a->object, last + 1, n, -removed);
    memmove(static_cast<void*>(a->elements + first), a->elements + last + 1, sizeof(RValue) * (n - last - 1));
    // After the move the final slots repeat elements that now live lower down. They become plain
    // numbers so that the shrink cannot release those references.
    for (int64_t i = n - removed; i < n; ++i) a->elements[i] = RValue_MakeReal(0);
    Array_SetLength(a, static_cast<int32_t>(n - removed));
}

// Puts the values back in the order of the sorted positions: the slots hold
// values[order[0]], values[order[1]], ... (bitwise: the references move).
void Reorder(RValue* slots, const std::vector<int32_t>& order) {
    // The order must name each position exactly once, or one reference would be doubled and
    // another lost. With slots A, B, C and the order 2, 0, 1 the result is C, A, B; the separate
    // buffer keeps slots from being overwritten before they are read.
    std::vector<RValue> moved(order.size());
    for (size_t i = 0; i < order.size(); ++i) moved[i] = slots[order[i]];
    if (!moved.empty()) memcpy(static_cast<void*>(slots), moved.data(), sizeof(RValue) * moved.size());
}

// The sorts arrange these positions and not the elements, so the comparisons can read the values
// at fixed places.
std::vector<int32_t> Positions(int32_t n) {
    std::vector<int32_t> order(n);
    for (int32_t i = 0; i < n; ++i) order[i] = i;
    return order;
}

// Sorts with a script comparator: a held copy of the elements is sorted by
// our own merge sort, which stays inside its runs whatever the comparator
// answers, and is written back only when every call returned. A comparator
// that throws leaves the array as it was; one that edits the array has its
// edits replaced by the sorted copy.
void SortWithComparator(SharedArray* a, const RValue* comparator, ScriptObject* self, ScriptObject* other) {
    HeldArray copies;
    copies.PushAll(a->elements, a->length);
    std::vector<int32_t> order = Positions(copies.Size());
    bool unwinding = false;
    HeldValues<3> call;  // the call's result, then its two arguments
    Ds_MergeSort(order.data(), copies.Size(), [&](int32_t x, int32_t y) {
        // The merge sort cannot be stopped from inside a comparison, so once an exception is under
        // way the remaining comparisons answer false without calling the script again.
        if (unwinding) return false;
        // The same slots serve each comparison, so the previous pair is dropped before the next
        // one is copied in.
        call.Clear(1);
        call.Clear(2);
        Result_Copy(&call[1], copies.At(x));
        Result_Copy(&call[2], copies.At(y));
        if (ScriptCall_Invoke(self, other, &call[0], comparator, 2, &call[1]) == SCRIPT_CALL_UNWINDING) {
            unwinding = true;
            return false;
        }
        // Only a negative answer puts x before y; zero and positive answers both mean that it does
        // not go first.
        return RValue_ToInt32(&call[0]) < 0;
    });
    if (unwinding) return;
    // The comparator may have resized the array, so the length is set back to that of the held
    // copy before its slots are written.
    Array_SetLength(a, copies.Size());
    GCContextScope holder(a->object);
    for (int32_t i = 0; i < copies.Size(); ++i) RValue_Assign(&a->elements[i], copies.At(order[i]));
}

void F_ArraySort(RValue*, ScriptObject* self, ScriptObject* other, int32_t argc, RValue* args) {
    SharedArray* a = ReadArray(args, argc, 0, true);
    if (!a || argc < 2) return;
    // A bool selects the built-in ordering, true for ascending and false for descending. Any other
    // kind of value is read as a comparator.
    if (RValue_Kind(&args[1]) == RVK_BOOL) {
        int direction = args[1].real != 0 ? 1 : -1;
        std::vector<int32_t> order = Positions(a->length);
        Ds_MergeSort(order.data(), a->length, [&](int32_t x, int32_t y) {
            // For descending order the sign is turned: a comparison of 1 becomes -1 and puts the
            // larger value first. Equal values give 0 in both directions.
            return Ds_CompareValues(&a->elements[x], &a->elements[y], 0, g_MathEpsilon) * direction < 0;
        });
        // The elements only change places among themselves, hence a shift of 0. The notice has to
        // come before Reorder's bitwise copy.
        GC_BeforeMove(a->object, 0, a->length, 0);
        return Reorder(a->elements, order);
    }
    if (const RValue* comparator = Arg_ReadCallable(args, 1, self, other)) SortWithComparator(a, comparator, self, other);
}

// max(1, 8n) swaps of two positions drawn from the n slots.
void ShuffleSlots(RValue* slots, int32_t n) {
    int64_t swaps = std::max<int64_t>(1, int64_t{8} * n);
    for (int64_t k = 0; k < swaps; ++k) {
        // Three slots make 24 swaps and so 48 draws. The number and order of the draws decide both
        // the outcome for a given generator state and what later random calls return. Drawing the
        // same position twice leaves the slots as they are.
        uint32_t i = Random_Int(n);
        uint32_t j = Random_Int(n);
        std::swap(slots[i], slots[j]);
    }
}

void F_ArrayShuffle(RValue* result, ScriptObject*, ScriptObject*, int32_t argc, RValue* args) {
    SharedArray* copy = Result_SetNewArray(result);
    SharedArray* a = ReadArray(args, argc, 0, false);
    if (!a) return;
    IndexRange range = Range_FromArgs(a->length, args, argc, 1);
    if (range.count <= 0) return;
    // The block is copied from its lowest index upwards even when the range runs backwards: one
    // that visits 4, 3, 2 becomes start 2, count 3, step 1.
    CopyRange(copy, a, {range.Lowest(), range.count, 1}, false);
    ShuffleSlots(copy->elements, range.count);
}

void F_ArrayShuffleExt(RValue*, ScriptObject*, ScriptObject*, int32_t argc, RValue* args) {
    SharedArray* a = ReadArray(args, argc, 0, true);
    if (!a) return;
    IndexRange range = Range_FromArgs(a->length, args, argc, 1);
    if (range.count <= 0) return;
    // Only the range's own slots are shuffled, so the notice covers just those and the elements
    // outside stay in place.
    GC_BeforeMove(a->object, range.Lowest(), range.Lowest() + range.count, 0);
    ShuffleSlots(a->elements + range.Lowest(), range.count);
}

void F_ArrayFirst(RValue* result, ScriptObject*, ScriptObject*, int32_t argc, RValue* args) {
    *result = g_undefinedRV;
    SharedArray* a = ReadArray(args, argc, 0, false);
    if (a && a->length > 0) Result_Copy(result, &a->elements[0]);
}

void F_ArrayLast(RValue* result, ScriptObject*, ScriptObject*, int32_t argc, RValue* args) {
    *result = g_undefinedRV;
    SharedArray* a = ReadArray(args, argc, 0, false);
    // The result gets a copy, so unlike array_pop the array keeps its element.
    if (a && a->length > 0) Result_Copy(result, &a->elements[a->length - 1]);
}

void F_ArrayReverse(RValue* result, ScriptObject*, ScriptObject*, int32_t argc, RValue* args) {
    SharedArray* reversed = Result_SetNewArray(result);
    SharedArray* a = ReadArray(args, argc, 0, false);
    if (!a) return;
    IndexRange range = Range_FromArgs(a->length, args, argc, 1);
    // Reversal is relative to the visiting order, so a range that already runs backwards comes out
    // in ascending index order.
    if (range.count > 0) CopyRange(reversed, a, range, true);
}

void F_ArrayReverseExt(RValue* result, ScriptObject*, ScriptObject*, int32_t argc, RValue* args) {
    Result_SetReal(result, 0);
    SharedArray* a = ReadArray(args, argc, 0, true);
    if (!a) return;
    IndexRange range = Range_FromArgs(a->length, args, argc, 1);
    if (range.count <= 0) return;
    GC_BeforeMove(a->object, range.Lowest(), range.Lowest() + range.count, 0);
    // Works on the block of slots whatever the range's direction, as turning a block round gives
    // the same outcome either way. The values swap places, so no references are added or dropped.
    std::reverse(a->elements + range.Lowest(), a->elements + range.Lowest() + range.count);
    // The result is the number of elements in the reversed block; errors and empty ranges leave
    // the 0 set above.
    Result_SetReal(result, range.count);
}

// ---- searching ----------------------------------------------------------------------------------

// The first visited index whose element equals the value, or -1.
int32_t FindInRange(SharedArray* a, const IndexRange& range, const RValue* value) {
    // The direction decides which match wins: in [7, 1, 7] a forward search for 7 gives 0 and a
    // backward one gives 2.
    for (int32_t k = 0; k < range.count; ++k)
        if (Equal(&a->elements[range.At(k)], value)) return range.At(k);
    return -1;
}

void F_ArrayGetIndex(RValue* result, ScriptObject*, ScriptObject*, int32_t argc, RValue* args) {
    Result_SetReal(result, -1);
    SharedArray* a = ReadArray(args, argc, 0, false);
    if (!a || argc < 2) return;
    // The value is argument 1 and the range starts at argument 2. The result is an index into the
    // whole array and not a distance from the range's start.
    Result_SetReal(result, FindInRange(a, Range_FromArgs(a->length, args, argc, 2), &args[1]));
}

void F_ArrayContains(RValue* result, ScriptObject*, ScriptObject*, int32_t argc, RValue* args) {
    Result_SetBool(result, false);
    SharedArray* a = ReadArray(args, argc, 0, false);
    if (!a || argc < 2) return;
    Result_SetBool(result, FindInRange(a, Range_FromArgs(a->length, args, argc, 2), &args[1]) >= 0);
}

void F_ArrayContainsExt(RValue* result, ScriptObject*, ScriptObject*, int32_t argc, RValue* args) {
    Result_SetBool(result, false);
    SharedArray* a = ReadArray(args, argc, 0, false);
    if (!a) return;
    SharedArray* values = ReadArray(args, argc, 1, false);
    if (!values) return;
    // An empty list of values counts as contained, even when the array or the range is empty too.
    if (values->length == 0) return Result_SetBool(result, true);
    bool all = argc > 2 && Arg_ReadBool(args, 2);
    IndexRange range = Range_FromArgs(a->length, args, argc, 3);
    int32_t matched = 0;
    for (int32_t k = 0; k < range.count; ++k) {
        const RValue* element = &a->elements[range.At(k)];
        bool found = false;
        for (int32_t v = 0; v < values->length && !found; ++v) found = Equal(element, &values->elements[v]);
        // When any one value is enough, the first match settles the answer and the rest of the
        // range is not visited.
        if (found && !all) return Result_SetBool(result, true);
        matched += found;
    }
    Result_SetBool(result, all && matched == values->length);
}

// ---- identities --------------------------------------------------------------------------------------

// Same identity: equal hashes (RValue_Hash) confirmed by the same kind and
// the same payload (the same text for strings).
bool SameIdentity(const RValue* a, const RValue* b) {
    uint32_t kind = RValue_Kind(a);
    // Kinds are not converted, so a real 1 and an int32 1 are two identities.
    if (kind != RValue_Kind(b)) return false;
    switch (kind) {
        case RVK_STRING: {
            const char* x = SharedString_Text(a->str);
            const char* y = SharedString_Text(b->str);
            // A string without text equals only another one without text; strcmp is never given a
            // null.
            return x && y ? strcmp(x, y) == 0 : x == y;
        }
        // Undefined has no meaningful payload, so whatever bits are left there are ignored.
        case RVK_UNDEFINED: return true;
        // An int32 fills only half of the payload; the other half must not take part in the
        // comparison.
        case RVK_INT32: return a->i32 == b->i32;
        // Payloads are compared bit by bit: 0.0 and -0.0 differ, while a NaN equals another with
        // the same bits. For arrays it is the pointer that counts and not the contents.
        default: return a->i64 == b->i64;
    }
}

// A count per identity. The values must stay where they are while the table lives.
class IdentityTable {
public:
    // The count of the value's identity, or null when it has none yet.
    int32_t* Find(const RValue* v) {
        // Different values can share a hash, so each entry under it is checked until one is
        // confirmed.
        auto [from, to] = m_entries.equal_range(RValue_Hash(v));
        for (auto it = from; it != to; ++it)
            if (SameIdentity(it->second.value, v)) return &it->second.count;
        return nullptr;
    }
    int32_t* Add(const RValue* v, int32_t count) {
        // Adds without looking, so callers use Find first or an identity would get two entries.
        // The returned pointer survives later insertions, since growing this kind of container
        // does not move its entries.
        return &m_entries.emplace(RValue_Hash(v), Entry{v, count})->second.count;
    }
    // True when the identity was new (and is now in the table).
    bool Insert(const RValue* v) {
        if (Find(v)) return false;
        Add(v, 1);
        return true;
    }

private:
    struct Entry {
        const RValue* value;
        int32_t count;
    };
    std::unordered_multimap<int64_t, Entry> m_entries;
};

void F_ArrayUnique(RValue* result, ScriptObject*, ScriptObject*, int32_t argc, RValue* args) {
    SharedArray* unique = Result_SetNewArray(result);
    SharedArray* a = ReadArray(args, argc, 0, false);
    if (!a) return;
    IndexRange range = Range_FromArgs(a->length, args, argc, 1);
    IdentityTable seen;
    std::vector<const RValue*> taken;
    for (int32_t k = 0; k < range.count; ++k) {
        const RValue* element = &a->elements[range.At(k)];
        // The first occurrence visited is the one kept: [3, 1, 3, 2] gives [3, 1, 2] forwards and
        // [2, 3, 1] backwards.
        if (seen.Insert(element)) taken.push_back(element);
    }
    FillWithCopies(unique, taken);
}

void F_ArrayUniqueExt(RValue* result, ScriptObject*, ScriptObject*, int32_t argc, RValue* args) {
    Result_SetReal(result, 0);
    SharedArray* a = ReadArray(args, argc, 0, true);
    if (!a) return;
    IndexRange range = Range_FromArgs(a->length, args, argc, 1);
    // Held copies are needed because the write-back goes into the very slots the values come from.
    HeldArray distinct;
    {
        // The table points at elements of the array, so it is gone before the write-back changes
        // them.
        IdentityTable seen;
        for (int32_t k = 0; k < range.count; ++k) {
            const RValue* element = &a->elements[range.At(k)];
            if (seen.Insert(element)) distinct.Push(element);
        }
    }
    GCContextScope holder(a->object);
    // Only as many slots as there are distinct values are written, and the array keeps its length:
    // [3, 3, 1, 1] becomes [3, 1, 1, 1] with result 2. The caller can use that number to shorten
    // it.
    for (int32_t k = 0; k < distinct.Size(); ++k) RValue_Assign(&a->elements[range.At(k)], distinct.At(k));
    Result_SetReal(result, distinct.Size());
}

// The arguments of the set operations, all arrays; empty after an error.
std::vector<SharedArray*> ReadAllArrays(RValue* args, int32_t argc) {
    std::vector<SharedArray*> arrays;
    for (int32_t i = 0; i < argc; ++i) {
        SharedArray* a = Arg_ReadArray(args, i, false);
        // One bad argument drops the whole list. The callers pass at least two arguments, so an
        // empty list can only mean an error.
        if (!a) return {};
        arrays.push_back(a);
    }
    return arrays;
}

void F_ArrayConcat(RValue* result, ScriptObject*, ScriptObject*, int32_t argc, RValue* args) {
    if (argc < 2) return VM_Error("array_concat :: needs at least 2 arguments to operate on");
    SharedArray* joined = Result_SetNewArray(result);
    std::vector<const RValue*> taken;
    for (SharedArray* a : ReadAllArrays(args, argc))
        for (int32_t i = 0; i < a->length; ++i) taken.push_back(&a->elements[i]);
    // Gathering pointers first gives the total length before any element is copied; a total that
    // is too long leaves the new array as it was made.
    if (CheckLength(static_cast<int64_t>(taken.size()))) FillWithCopies(joined, taken);
}

void F_ArrayUnion(RValue* result, ScriptObject*, ScriptObject*, int32_t argc, RValue* args) {
    if (argc < 2) return VM_Error("array_union :: needs at least 2 arguments to operate on");
    SharedArray* joined = Result_SetNewArray(result);
    // One table serves all the arguments, so repeats inside one array go as well: [1, 1, 2] and
    // [2, 3] give [1, 2, 3].
    IdentityTable seen;
    std::vector<const RValue*> taken;
    for (SharedArray* a : ReadAllArrays(args, argc))
        for (int32_t i = 0; i < a->length; ++i)
            if (seen.Insert(&a->elements[i])) taken.push_back(&a->elements[i]);
    if (CheckLength(static_cast<int64_t>(taken.size()))) FillWithCopies(joined, taken);
}

void F_ArrayIntersection(RValue* result, ScriptObject*, ScriptObject*, int32_t argc, RValue* args) {
    if (argc < 2) return VM_Error("array_intersection :: needs at least 2 arguments to operate on");
    SharedArray* common = Result_SetNewArray(result);
    std::vector<SharedArray*> arrays = ReadAllArrays(args, argc);
    if (arrays.empty()) return;
    // An identity's count reaches k when arrays 1 .. k all hold it.
    IdentityTable counts;
    // Argument 0 is left out and used at the end. For [1, 2, 2], [2, 3] and [2, 2], array 1 gives
    // 2 and 3 a count of 1. Array 2 raises the count of 2 to 2, and its second 2 changes nothing
    // because the count no longer equals k - 1.
    for (int32_t k = 1; k < argc; ++k) {
        SharedArray* a = arrays[k];
        for (int32_t i = 0; i < a->length; ++i) {
            int32_t* count = counts.Find(&a->elements[i]);
            if (k == 1 && !count) counts.Add(&a->elements[i], 1);
            else if (count && *count == k - 1) *count = k;
        }
    }
    // The result follows the order of argument 0, and this second table keeps its repeats out: in
    // the example above 2 is taken once.
    IdentityTable seen;
    std::vector<const RValue*> taken;
    for (int32_t i = 0; i < arrays[0]->length; ++i) {
        const RValue* element = &arrays[0]->elements[i];
        int32_t* count = counts.Find(element);
        if (count && *count == argc - 1 && seen.Insert(element)) taken.push_back(element);
    }
    FillWithCopies(common, taken);
}

// ---- calling a function for elements ------------------------------------------------------------------

// The array and the callable of a higher-order built-in; false (the default
// result kept) when either is missing or refused.
struct Walk {
    SharedArray* array = nullptr;
    const RValue* function = nullptr;
    ScriptObject* self = nullptr;
    ScriptObject* other = nullptr;
    // Worked out once from the length at the start; elements the function adds later are not
    // visited.
    IndexRange range;
    HeldValues<3> call;  // the call's result, then its arguments

    bool Begin(RValue* args, int32_t argc, bool refuseImmutable, ScriptObject* s, ScriptObject* o, int32_t rangeArg) {
        self = s;
        other = o;
        array = ReadArray(args, argc, 0, refuseImmutable);
        if (!array || argc < 2) return false;
        // Read after the array, so when both arguments are bad it is the array's error that is
        // raised.
        function = Arg_ReadCallable(args, 1, self, other);
        if (!function) return false;
        range = Range_FromArgs(array->length, args, argc, rangeArg);
        return true;
    }
    // The index visited k-th, or -1 once the array no longer reaches it (the
    // function may have resized the array).
    int32_t Index(int32_t k) const {
        int32_t i = range.At(k);
        return i >= 0 && i < array->length ? i : -1;
    }
    // Calls the function with (a copy of element i, i); false when a script
    // exception is unwinding.
    bool CallFor(int32_t i) {
        call.Clear(1);
        // The function gets a copy, so the value it was given stays valid even if it overwrites or
        // removes the element.
        Result_Copy(&call[1], &array->elements[i]);
        call[2] = RValue_MakeReal(i);
        bool done = ScriptCall_Invoke(self, other, &call[0], function, 2, &call[1]) != SCRIPT_CALL_UNWINDING;
        // Only the argument copy is dropped. The call's result stays in slot 0 for Truthy or a
        // write, until the next call replaces it.
        call.Clear(1);
        return done;
    }
    bool Truthy() { return RValue_ToBool(&call[0]); }
};

void F_ArrayCreateExt(RValue* result, ScriptObject* self, ScriptObject* other, int32_t argc, RValue* args) {
    SharedArray* a = Result_SetNewArray(result);
    if (argc < 2) return;
    const RValue* function = Arg_ReadCallable(args, 1, self, other);
    if (!function) return;
    int32_t size = Arg_ReadInt32(args, 0);
    if (size < 1 || !CheckLength(size)) return;
    Array_SetLength(a, size);
    // Script code runs between the writes, so the half-filled array is kept alive for the whole
    // loop.
    KeepAlive keep(a->object);
    HeldValues<2> call;  // the call's result, then the index
    for (int32_t i = 0; i < size && i < a->length; ++i) {
        call[1] = RValue_MakeReal(i);
        // An exception ends the filling; the elements already written stay in the result.
        if (ScriptCall_Invoke(self, other, &call[0], function, 1, &call[1]) == SCRIPT_CALL_UNWINDING) break;
        WriteElement(a, i, &call[0]);
    }
}

void F_ArrayFindIndex(RValue* result, ScriptObject* self, ScriptObject* other, int32_t argc, RValue* args) {
    Result_SetReal(result, -1);
    Walk walk;
    if (!walk.Begin(args, argc, false, self, other, 2)) return;
    // The condition also fetches the index for the body. The walk ends at the first index the
    // array no longer reaches; it does not skip ahead to later ones that might still exist.
    for (int32_t k = 0, i; k < walk.range.count && (i = walk.Index(k)) >= 0; ++k) {
        if (!walk.CallFor(i)) return;
        if (walk.Truthy()) return Result_SetReal(result, i);
    }
}

// kAll is both the starting answer and the reply that lets the walk go on. array_any starts with
// false and stops at the first true; array_all starts with true and stops at the first false. An
// empty range therefore gives false and true.
template <bool kAll>
void AnyOrAll(RValue* result, ScriptObject* self, ScriptObject* other, int32_t argc, RValue* args) {
    Result_SetBool(result, kAll);
    Walk walk;
    if (!walk.Begin(args, argc, false, self, other, 2)) return;
    for (int32_t k = 0, i; k < walk.range.count && (i = walk.Index(k)) >= 0; ++k) {
        if (!walk.CallFor(i)) return;
        if (walk.Truthy() != kAll) return Result_SetBool(result, !kAll);
    }
}

void F_ArrayForeach(RValue* result, ScriptObject* self, ScriptObject* other, int32_t argc, RValue* args) {
    *result = g_undefinedRV;
    Walk walk;
    if (!walk.Begin(args, argc, false, self, other, 2)) return;
    // The function's answer is ignored, so it cannot end the walk early by returning false;
    // resizing the array or throwing can.
    for (int32_t k = 0, i; k < walk.range.count && (i = walk.Index(k)) >= 0; ++k)
        if (!walk.CallFor(i)) return;
}

void F_ArrayReduce(RValue* result, ScriptObject* self, ScriptObject* other, int32_t argc, RValue* args) {
    *result = g_undefinedRV;
    Walk walk;
    // The range starts at argument 3, because argument 2 is the initial value.
    if (!walk.Begin(args, argc, false, self, other, 3)) return;
    HeldValues<4> call;  // the call's result, then accumulator, element and index
    int32_t k = 0;
    // Without an initial value the first visited element takes its place and the walk starts at
    // the second. Summing [1, 2, 3] calls the function with (1, 2, 1) and (3, 3, 2) and gives 6.
    if (argc < 3) {
        if (walk.range.count <= 0)
            return VM_Error("array_reduce :: called with both empty array and no initial value");
        Result_Copy(&call[1], &walk.array->elements[walk.range.At(0)]);
        k = 1;
    } else {
        Result_Copy(&call[1], &args[2]);
    }
    for (int32_t i; k < walk.range.count && (i = walk.Index(k)) >= 0; ++k) {
        call.Clear(2);
        Result_Copy(&call[2], &walk.array->elements[i]);
        call[3] = RValue_MakeReal(i);
        // An exception leaves the result undefined, and the values held so far are released with
        // `call`.
        if (ScriptCall_Invoke(self, other, &call[0], walk.function, 3, &call[1]) == SCRIPT_CALL_UNWINDING) return;
        // The call's result becomes the accumulator; the old one is released.
        std::swap(call[0], call[1]);
    }
    *result = call[1];
    // The assignment above handed the accumulator's reference to the result, so the slot is
    // overwritten here or its reference would be released as well.
    call[1] = g_undefinedRV;
}

// array_filter and array_copy_while: a new array of the elements taken in
// visiting order.
template <bool kStopAtFirstRefusal>
void CollectTaken(RValue* result, ScriptObject* self, ScriptObject* other, int32_t argc, RValue* args) {
    SharedArray* taken = Result_SetNewArray(result);
    Walk walk;
    if (!walk.Begin(args, argc, false, self, other, 2)) return;
    KeepAlive keep(taken->object);
    // Made as long as the range, the most that can be taken, and cut to the real count at the end.
    Array_SetLength(taken, walk.range.count);
    int32_t count = 0;
    for (int32_t k = 0, i; k < walk.range.count && (i = walk.Index(k)) >= 0; ++k) {
        // A break and not a return, so that the unused slots are still cut off after an exception.
        if (!walk.CallFor(i)) break;
        if (!walk.Truthy()) {
            // For [1, 5, 2] and a test for less than 3, array_filter goes on past the 5 and gives
            // [1, 2], while array_copy_while stops there and gives [1].
            if (kStopAtFirstRefusal) break;
            continue;
        }
        // The function may have shortened the array, so the index is checked again. The element is
        // read as it stands after the call, which may differ from the copy the function saw.
        if (i < walk.array->length) WriteElement(taken, count++, &walk.array->elements[i]);
    }
    Array_SetLength(taken, count);
}

void F_ArrayFilterExt(RValue* result, ScriptObject* self, ScriptObject* other, int32_t argc, RValue* args) {
    Result_SetReal(result, 0);
    Walk walk;
    if (!walk.Begin(args, argc, true, self, other, 2)) return;
    // The elements are held until the walk is over, because writing them back at once would change
    // slots that are still to be visited.
    HeldArray kept;
    for (int32_t k = 0, i; k < walk.range.count && (i = walk.Index(k)) >= 0; ++k) {
        // Nothing has been written back yet, so an exception leaves the array without any change
        // from this filter.
        if (!walk.CallFor(i)) return;
        if (walk.Truthy() && i < walk.array->length) kept.Push(&walk.array->elements[i]);
    }
    // Written back from the range's start in its direction, while the array still reaches.
    GCContextScope holder(walk.array->object);
    for (int32_t k = 0, i; k < kept.Size() && (i = walk.Index(k)) >= 0; ++k)
        RValue_Assign(&walk.array->elements[i], kept.At(k));
    // The number kept; the array itself is not shortened. For [1, 5, 2] and a test for less than 3
    // it becomes [1, 2, 2] with result 2.
    Result_SetReal(result, kept.Size());
}

void F_ArrayMap(RValue* result, ScriptObject* self, ScriptObject* other, int32_t argc, RValue* args) {
    SharedArray* mapped = Result_SetNewArray(result);
    if (argc < 2) return VM_Error("array_map : requires at least 2 arguments");
    Walk walk;
    if (!walk.Begin(args, argc, false, self, other, 2)) return;
    KeepAlive keep(mapped->object);
    Array_SetLength(mapped, walk.range.count);
    int32_t done = 0;
    // The same counter picks the visited element and the slot in the new array, so a range that
    // runs backwards yields its results in that reversed order.
    for (int32_t i; done < walk.range.count && (i = walk.Index(done)) >= 0; ++done) {
        if (!walk.CallFor(i)) break;
        WriteElement(mapped, done, &walk.call[0]);
    }
    // When the array shrank or an exception ended the walk, only the results obtained so far are
    // kept.
    Array_SetLength(mapped, done);
}

void F_ArrayMapExt(RValue* result, ScriptObject* self, ScriptObject* other, int32_t argc, RValue* args) {
    Result_SetReal(result, 0);
    Walk walk;
    if (!walk.Begin(args, argc, true, self, other, 2)) return;
    int32_t done = 0;
    for (int32_t i; done < walk.range.count && (i = walk.Index(done)) >= 0; ++done) {
        if (!walk.CallFor(i)) break;
        // Without this check the write would grow the array again after the function had shortened
        // it.
        if (i >= walk.array->length) break;
        // Each result is stored before the next call, so a function that looks at the array sees
        // the elements already mapped.
        WriteElement(walk.array, i, &walk.call[0]);
    }
    Result_SetReal(result, done);
}

// Names and functions need not pair one to one: array_length and array_length_1d share a function.
// The two forms of AnyOrAll and of CollectTaken each stand under their own name.
const BuiltinFunction kTable[] = {
    {"array_length", F_ArrayLength, 1},
    {"array_length_1d", F_ArrayLength, 1},
    {"array_length_2d", F_ArrayLength2D, 2},
    {"array_height_2d", F_ArrayHeight2D, 1},
    {"array_get", F_ArrayGet, -1},
    {"array_set", F_ArraySet, 3},
    {"array_set_pre", F_ArraySetPre, 3},
    {"array_set_post", F_ArraySetPost, 3},
    {"array_get_2D", F_ArrayGet2D, 3},
    {"array_set_2D", F_ArraySet2D, 4},
    {"array_set_2D_pre", F_ArraySet2DPre, 4},
    {"array_set_2D_post", F_ArraySet2DPost, 4},
    {"array_equals", F_ArrayEquals, 2},
    {"array_create", F_ArrayCreate, -1},
    {"array_copy", F_ArrayCopy, 5},
    {"array_resize", F_ArrayResize, 2},
    {"array_push", F_ArrayPush, -1},
    {"array_pop", F_ArrayPop, 1},
    {"array_shift", F_ArrayShift, 1},
    {"array_insert", F_ArrayInsert, -1},
    {"array_delete", F_ArrayDelete, 3},
    {"array_sort", F_ArraySort, 2},
    {"array_shuffle", F_ArrayShuffle, -1},
    {"array_shuffle_ext", F_ArrayShuffleExt, -1},
    {"array_first", F_ArrayFirst, 1},
    {"array_last", F_ArrayLast, 1},
    {"array_create_ext", F_ArrayCreateExt, 2},
    {"array_find_index", F_ArrayFindIndex, -1},
    {"array_get_index", F_ArrayGetIndex, -1},
    {"array_contains", F_ArrayContains, -1},
    {"array_contains_ext", F_ArrayContainsExt, -1},
    {"array_any", AnyOrAll<false>, -1},
    {"array_all", AnyOrAll<true>, -1},
    {"array_foreach", F_ArrayForeach, -1},
    {"array_reduce", F_ArrayReduce, -1},
    {"array_filter", CollectTaken<false>, -1},
    {"array_filter_ext", F_ArrayFilterExt, -1},
    {"array_map", F_ArrayMap, -1},
    {"array_map_ext", F_ArrayMapExt, -1},
    {"array_copy_while", CollectTaken<true>, -1},
    {"array_unique", F_ArrayUnique, -1},
    {"array_unique_ext", F_ArrayUniqueExt, -1},
    {"array_reverse", F_ArrayReverse, -1},
    {"array_reverse_ext", F_ArrayReverseExt, -1},
    {"array_concat", F_ArrayConcat, -1},
    {"array_union", F_ArrayUnion, -1},
    {"array_intersection", F_ArrayIntersection, -1},
    {"@@array_set_owner@@", F_ArraySetOwner, 1},
};

}  // namespace

// The table is static, so the caller must not free it. The count follows from the table, so a new
// row needs no change here.
const BuiltinFunction* ArrayBuiltins_Table(int32_t* count) {
    *count = static_cast<int32_t>(std::size(kTable));
    return kTable;
}
