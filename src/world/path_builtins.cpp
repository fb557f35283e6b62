#include "world/path_builtins.h"

#include <iterator>

#include "data/builtin_support.h"
#include "value/arg_readers.h"
#include "value/runtime_error.h"
#include "world/path.h"

namespace {

constexpr uint32_t kQuiet = 1;

int32_t ReadIndex(RValue* args, int32_t position) {
    return Arg_ReadRefBounded(args, position, REFID_PATH, Path_TableSize(), nullptr, 0, 0);
}
CPath* ReadPath(RValue* args, int32_t position = 0) { return Path_Get(ReadIndex(args, position)); }

void PointLimitError(const char* builtin) {
    VM_Error("%s: a path cannot hold more than %d points", builtin, CPath::kPointLimit);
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
    Result_SetReal(result, path ? path->GetPoint(n).*Field : -1);
}

// A field at fraction t; -1 when there is no path.
template <int Which>
void F_GetAt(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    const CPath* path = ReadPath(args);
    const float t = Arg_ReadFloat(args, 1);
    float v[3] = {0, 0, 0};
    if (path) path->GetPosition(t, &v[0], &v[1], &v[2]);
    Result_SetReal(result, path ? v[Which] : -1);
}

void F_PathSetKind(RValue*, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    CPath* path = ReadPath(args);
    const int32_t kind = Arg_ReadInt32(args, 1);
    if (path) path->SetKind(kind);
}
void F_PathSetClosed(RValue*, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    CPath* path = ReadPath(args);
    const bool closed = Arg_ReadBool(args, 1);
    if (path) path->SetClosed(closed);
}
void F_PathSetPrecision(RValue*, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    CPath* path = ReadPath(args);
    const int32_t precision = Arg_ReadInt32(args, 1);
    if (path) path->SetPrecision(precision);
}

void F_PathAdd(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue*) {
    Result_SetReal(result, Path_Add());
}

void F_PathDuplicate(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    const int32_t index = ReadIndex(args, 0);
    if (!Path_Exists(index)) {
        Result_SetReal(result, 0);
        VM_Error("Trying to duplicate non-existing path.");
        return;
    }
    Result_SetReal(result, Path_Duplicate(index));
}

void F_PathAssign(RValue*, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    const int32_t destination = ReadIndex(args, 0);
    const int32_t source = ReadIndex(args, 1);
    if (destination == source && Path_Exists(source)) {
        Path_Assign(destination, source);  // raises its own message
        return;
    }
    if (!Path_Assign(destination, source)) VM_Error("Error assigning a path.");
}

void F_PathAppend(RValue*, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    CPath* path = ReadPath(args);
    const CPath* source = ReadPath(args, 1);
    if (!path) {
        VM_Error("Appending to non-existing path.");
        return;
    }
    if (!source) {
        VM_Error("Appending a non-existing path.");
        return;
    }
    if (!path->Append(source)) PointLimitError("path_append");
}

void F_PathDelete(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    const int32_t index = ReadIndex(args, 0);
    if (!Path_Exists(index)) {
        Result_SetReal(result, 0);
        VM_Error("Trying to delete non-existing path.");
        return;
    }
    Path_Delete(index);
    Result_SetReal(result, 1);
}

void F_PathAddPoint(RValue*, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    CPath* path = ReadPath(args);
    const float x = Arg_ReadFloat(args, 1), y = Arg_ReadFloat(args, 2), speed = Arg_ReadFloat(args, 3);
    if (path && path->AddPoint(x, y, speed) < 0) PointLimitError("path_add_point");
}

// path, n, x, y, speed: the arguments of path_insert_point and path_change_point.
struct PointEdit {
    CPath* path;
    int32_t n;
    float x, y, speed;
};
PointEdit ReadPointEdit(RValue* args) {
    return {ReadPath(args), Arg_ReadInt32(args, 1), Arg_ReadFloat(args, 2), Arg_ReadFloat(args, 3),
            Arg_ReadFloat(args, 4)};
}

void F_PathInsertPoint(RValue*, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    const PointEdit e = ReadPointEdit(args);
    if (e.path && !e.path->InsertPoint(e.n, e.x, e.y, e.speed)) PointLimitError("path_insert_point");
}

void F_PathChangePoint(RValue*, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    const PointEdit e = ReadPointEdit(args);
    if (e.path) e.path->ChangePoint(e.n, e.x, e.y, e.speed);
}

void F_PathDeletePoint(RValue*, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    CPath* path = ReadPath(args);
    const int32_t n = Arg_ReadInt32(args, 1);
    if (path) path->DeletePoint(n);
}

template <void (CPath::*Change)()>
void F_Whole(RValue*, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    if (CPath* path = ReadPath(args)) (path->*Change)();
}

void F_PathRotate(RValue*, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    CPath* path = ReadPath(args);
    const float angle = Arg_ReadFloat(args, 1);
    if (path) path->Rotate(angle);
}

template <void (CPath::*Change)(float, float)>
void F_Pair(RValue*, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    CPath* path = ReadPath(args);
    const float a = Arg_ReadFloat(args, 1), b = Arg_ReadFloat(args, 2);
    if (path) (path->*Change)(a, b);
}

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
    {"path_clear_points", F_Whole<&CPath::ClearPoints>, 1},
    {"path_reverse", F_Whole<&CPath::Reverse>, 1},
    {"path_mirror", F_Whole<&CPath::Mirror>, 1},
    {"path_flip", F_Whole<&CPath::Flip>, 1},
    {"path_rotate", F_PathRotate, 2},
    {"path_rescale", F_Pair<&CPath::Rescale>, 3},
    {"path_shift", F_Pair<&CPath::Shift>, 3},
};

}  // namespace

const BuiltinFunction* PathBuiltins_Table(int32_t* count) {
    *count = static_cast<int32_t>(std::size(kPathBuiltins));
    return kPathBuiltins;
}
