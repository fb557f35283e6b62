/*
 * Gives scripts their functions for reading, building and editing paths, as one table of names,
 * handlers and argument counts. A handler turns its first argument into an index and looks the
 * path up in the path table, reads the remaining arguments, calls CPath and stores a result or
 * raises an error. No state is kept here. When there is no path, getters answer a fixed value and
 * edits of a single path do nothing, while duplicating, assigning, appending and deleting raise an
 * error. A change that CPath refuses leaves the path as it was, so the error can be worked out
 * from the path afterwards.
 */
#include "world/path_builtins.h"

#include <iterator>

#include "data/builtin_support.h"
#include "value/arg_readers.h"
#include "value/runtime_error.h"
#include "world/path.h"

namespace {

// Passed only by path_exists and path_get_name, for which a missing path is an ordinary answer: 0
// or "<undefined>".
constexpr uint32_t kQuiet = 1;

// The table size is asked for at each call because the table can change between calls. An index
// inside it may still be an empty slot, so callers test the pointer from Path_Get or ask
// Path_Exists.
int32_t ReadIndex(RValue* args, int32_t position) {
    return Arg_ReadRefBounded(args, position, REFID_PATH, Path_TableSize(), nullptr, 0, 0);
}
// For built-ins that need no index for an error message; null when there is no such path.
CPath* ReadPath(RValue* args, int32_t position = 0) { return Path_Get(ReadIndex(args, position)); }

void PointLimitError(const char* builtin) {
    VM_Error("%s: a path cannot hold more than %d points", builtin, CPath::kPointLimit);
}

// A change the path refused (it stays as it was): its computation would pass the budget.
void BudgetError(const char* builtin, int32_t index) {
    // The cast makes the argument match %lld on platforms where int64_t is long.
    VM_Error("%s: path %d (%s) would compute more than %lld points; it stays as it was", builtin, index,
             Path_GetName(index), static_cast<long long>(CPath::kComputedPointBudget));
}
void Refused(bool done, const char* builtin, int32_t index) {
    if (!done) BudgetError(builtin, index);
}
// A refused addition of `added` points: past the point limit, or the budget.
void AddRefused(const CPath& path, int32_t added, const char* builtin, int32_t index) {
    // Compares with the room left, which holds only because the refused call added nothing. With
    // 65,530 points, adding 10 exceeds the 6 left and names the point limit; adding 6 fits, so the
    // budget must have been the reason. When both are passed, the point limit is reported.
    if (added > CPath::kPointLimit - path.GetPointCount()) PointLimitError(builtin);
    else BudgetError(builtin, index);
}

void F_PathExists(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    Result_SetReal(result, Path_Exists(Arg_ReadRefBounded(args, 0, REFID_PATH, 0, nullptr, kQuiet, kQuiet)) ? 1 : 0);
}

void F_PathGetName(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    Result_SetText(result, Path_GetName(Arg_ReadRefBounded(args, 0, REFID_PATH, 0, nullptr, kQuiet, kQuiet)));
}

// A getter of the path's own fields: `missing` when there is no path.
template <double (*Get)(const CPath&), int Missing>
void F_Get(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    // Missing is 0 for path_get_closed, so a missing path reads as not closed, and -1 for the
    // others. Asking for the length may run the computation that earlier edits put off.
    const CPath* path = ReadPath(args);
    Result_SetReal(result, path ? Get(*path) : Missing);
}
double Length(const CPath& p) { return p.GetLength(); }
double Kind(const CPath& p) { return p.GetKind(); }
double Closed(const CPath& p) { return p.GetClosed() ? 1 : 0; }
double Precision(const CPath& p) { return p.GetPrecision(); }
double Number(const CPath& p) { return p.GetPointCount(); }

// A control point's field; -1 when there is no path.
template <float PathPoint::*Field>
void F_GetPoint(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    const CPath* path = ReadPath(args);
    const int32_t n = Arg_ReadInt32(args, 1);
    // An index outside an existing path gives the fields of (0, 0, 1), so its speed reads 1 and
    // not -1.
    Result_SetReal(result, path ? path->GetPoint(n).*Field : -1);
}

// A field at fraction t; -1 when there is no path.
template <int Which>
void F_GetAt(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    const CPath* path = ReadPath(args);
    const float t = Arg_ReadFloat(args, 1);
    float v[3] = {0, 0, 0};
    // One call yields x, y and speed together; Which picks 0, 1 or 2 of them.
    if (path) path->GetPosition(t, &v[0], &v[1], &v[2]);
    Result_SetReal(result, path ? v[Which] : -1);
}

void F_PathSetKind(RValue*, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    const int32_t index = ReadIndex(args, 0);
    const int32_t kind = Arg_ReadInt32(args, 1);
    // A straight path computes at most one point more than it has control points; smoothing the
    // same points can cost far more and be refused.
    if (CPath* path = Path_Get(index)) Refused(path->SetKind(kind), "path_set_kind", index);
}
void F_PathSetClosed(RValue*, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    const int32_t index = ReadIndex(args, 0);
    const bool closed = Arg_ReadBool(args, 1);
    // Closing a smooth path adds corners where its ends meet, so even this switch can pass the
    // budget.
    if (CPath* path = Path_Get(index)) Refused(path->SetClosed(closed), "path_set_closed", index);
}
void F_PathSetPrecision(RValue*, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    const int32_t index = ReadIndex(args, 0);
    const int32_t precision = Arg_ReadInt32(args, 1);
    // At precision 8 a smooth corner can give 2^8 - 1 = 255 points, against 15 at precision 4, so
    // some 4,100 corners with long legs fill the budget. Values outside 0..8 are clamped by
    // SetPrecision, so path_get_precision may return another number than was set.
    if (CPath* path = Path_Get(index)) Refused(path->SetPrecision(precision), "path_set_precision", index);
}

void F_PathAdd(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue*) {
    Result_SetReal(result, Path_Add());
}

void F_PathDuplicate(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    const int32_t index = ReadIndex(args, 0);
    if (!Path_Exists(index)) {
        // Set before the error, so the result holds 0 whether or not VM_Error returns.
        Result_SetReal(result, 0);
        VM_Error("Trying to duplicate non-existing path.");
        return;
    }
    Result_SetReal(result, Path_Duplicate(index));
}

void F_PathAssign(RValue*, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    const int32_t destination = ReadIndex(args, 0);
    const int32_t source = ReadIndex(args, 1);
    // The same index given twice without a path behind it falls through to the general error
    // below.
    if (destination == source && Path_Exists(source)) {
        Path_Assign(destination, source);  // raises its own message
        return;
    }
    if (!Path_Assign(destination, source)) VM_Error("Error assigning a path.");
}

void F_PathAppend(RValue*, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    const int32_t index = ReadIndex(args, 0);
    CPath* path = Path_Get(index);
    const CPath* source = ReadPath(args, 1);
    if (!path) {
        VM_Error("Appending to non-existing path.");
        return;
    }
    if (!source) {
        VM_Error("Appending a non-existing path.");
        return;
    }
    // The source may be the path itself: at 40,000 points, 40,000 more exceeds the 25,536 left, so
    // the point limit is named.
    if (!path->Append(source)) AddRefused(*path, source->GetPointCount(), "path_append", index);
}

void F_PathDelete(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    const int32_t index = ReadIndex(args, 0);
    if (!Path_Exists(index)) {
        Result_SetReal(result, 0);
        VM_Error("Trying to delete non-existing path.");
        return;
    }
    // The return value can be dropped because the path was just found to exist.
    Path_Delete(index);
    Result_SetReal(result, 1);
}

void F_PathAddPoint(RValue*, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    const int32_t index = ReadIndex(args, 0);
    const float x = Arg_ReadFloat(args, 1), y = Arg_ReadFloat(args, 2), speed = Arg_ReadFloat(args, 3);
    CPath* path = Path_Get(index);
    // AddPoint returns the new index, so 0 is a success (the first point) and only a negative
    // value is a refusal.
    if (path && path->AddPoint(x, y, speed) < 0) AddRefused(*path, 1, "path_add_point", index);
}

// path, n, x, y, speed: the arguments of path_insert_point and path_change_point.
struct PointEdit {
    // Kept beside the pointer because the error messages need the number.
    int32_t index;
    CPath* path;
    int32_t n;
    float x, y, speed;
};
PointEdit ReadPointEdit(RValue* args) {
    const int32_t index = ReadIndex(args, 0);
    // Braces evaluate their items from left to right, so the arguments are read in script order.
    return {index, Path_Get(index), Arg_ReadInt32(args, 1), Arg_ReadFloat(args, 2), Arg_ReadFloat(args, 3),
            Arg_ReadFloat(args, 4)};
}

void F_PathInsertPoint(RValue*, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    const PointEdit e = ReadPointEdit(args);
    if (e.path && !e.path->InsertPoint(e.n, e.x, e.y, e.speed)) AddRefused(*e.path, 1, "path_insert_point", e.index);
}

void F_PathChangePoint(RValue*, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    const PointEdit e = ReadPointEdit(args);
    // A point index out of range counts as done, so it changes nothing and raises no error.
    if (e.path) Refused(e.path->ChangePoint(e.n, e.x, e.y, e.speed), "path_change_point", e.index);
}

void F_PathDeletePoint(RValue*, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    const int32_t index = ReadIndex(args, 0);
    const int32_t n = Arg_ReadInt32(args, 1);
    // Deleting can be refused too: the neighbours are joined by a new leg, and if it is longer
    // than the old ones its corners may halve more often.
    if (CPath* path = Path_Get(index)) Refused(path->DeletePoint(n), "path_delete_point", index);
}

// The built-ins that change a whole path, each with its name for the error.
constexpr char kClearPoints[] = "path_clear_points", kReverse[] = "path_reverse", kMirror[] = "path_mirror",
               kFlip[] = "path_flip", kRescale[] = "path_rescale", kShift[] = "path_shift";

// Name must point to a named array, since a string literal cannot be a template argument. The same
// arrays name the table entries, which keeps the error text and the script name alike.
template <bool (CPath::*Change)(), const char* Name>
void F_Whole(RValue*, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    const int32_t index = ReadIndex(args, 0);
    if (CPath* path = Path_Get(index)) Refused((path->*Change)(), Name, index);
}

void F_PathRotate(RValue*, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    const int32_t index = ReadIndex(args, 0);
    const float angle = Arg_ReadFloat(args, 1);
    if (CPath* path = Path_Get(index)) Refused(path->Rotate(angle), "path_rotate", index);
}

// Rescaling by 2 lets each leg halve once more, so a corner bounded by 2^3 - 1 = 7 points may go
// to 15 if the precision allows it; this is how path_rescale can be refused.
template <bool (CPath::*Change)(float, float), const char* Name>
void F_Pair(RValue*, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    const int32_t index = ReadIndex(args, 0);
    const float a = Arg_ReadFloat(args, 1), b = Arg_ReadFloat(args, 2);
    if (CPath* path = Path_Get(index)) Refused((path->*Change)(a, b), Name, index);
}

// The last number is the argument count and must cover the highest position the handler reads,
// because handlers ignore the count they are passed: path_insert_point reads positions 0 to 4,
// hence 5.
const BuiltinFunction kPathBuiltins[] = {
    {"path_exists", F_PathExists, 1},
    {"path_get_name", F_PathGetName, 1},
    {"path_get_length", F_Get<Length, -1>, 1},
    {"path_get_kind", F_Get<Kind, -1>, 1},
    {"path_get_closed", F_Get<Closed, 0>, 1},
    {"path_get_precision", F_Get<Precision, -1>, 1},
    {"path_get_number", F_Get<Number, -1>, 1},
    {"path_get_point_x", F_GetPoint<&PathPoint::x>, 2},
    {"path_get_point_y", F_GetPoint<&PathPoint::y>, 2},
    {"path_get_point_speed", F_GetPoint<&PathPoint::speed>, 2},
    {"path_get_x", F_GetAt<0>, 2},
    {"path_get_y", F_GetAt<1>, 2},
    {"path_get_speed", F_GetAt<2>, 2},
    {"path_set_kind", F_PathSetKind, 2},
    {"path_set_closed", F_PathSetClosed, 2},
    {"path_set_precision", F_PathSetPrecision, 2},
    {"path_add", F_PathAdd, 0},
    {"path_duplicate", F_PathDuplicate, 1},
    {"path_assign", F_PathAssign, 2},
    {"path_append", F_PathAppend, 2},
    {"path_delete", F_PathDelete, 1},
    {"path_add_point", F_PathAddPoint, 4},
    {"path_insert_point", F_PathInsertPoint, 5},
    {"path_change_point", F_PathChangePoint, 5},
    {"path_delete_point", F_PathDeletePoint, 2},
    {kClearPoints, F_Whole<&CPath::ClearPoints, kClearPoints>, 1},
    {kReverse, F_Whole<&CPath::Reverse, kReverse>, 1},
    {kMirror, F_Whole<&CPath::Mirror, kMirror>, 1},
    {kFlip, F_Whole<&CPath::Flip, kFlip>, 1},
    {"path_rotate", F_PathRotate, 2},
    {kRescale, F_Pair<&CPath::Rescale, kRescale>, 3},
    {kShift, F_Pair<&CPath::Shift, kShift>, 3},
};

}  // namespace

// The table has no end marker, so callers need the count. It has static storage, so the pointer
// stays valid while the program runs.
const BuiltinFunction* PathBuiltins_Table(int32_t* count) {
    *count = static_cast<int32_t>(std::size(kPathBuiltins));
    return kPathBuiltins;
}
