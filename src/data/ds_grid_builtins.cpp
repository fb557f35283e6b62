// The ds_grid built-ins. None takes "DsMutex"; ds_grid_set and ds_grid_get
// exist twice, bounds-checked and unchecked, and the release-mode switch
// chooses which pair the registry holds.
#include <algorithm>

#include "core/console.h"
#include "data/ds_builtins.h"
#include "data/ds_grid.h"
#include "value/runtime_error.h"

namespace {

// Null until DsGrid_SetToMpGridHook installs a function; while it is null, ds_grid_to_mp_grid
// reads its arguments and does nothing more.
DsGridToMpGridFn g_ToMpGridHook = nullptr;

// Looks up the grid named by argument 0. On null the calling built-in stops without writing its
// result, so callers test it before touching the grid; index, when given, receives the handle's
// number for the bounds message.
CDS_Grid* GridArg(RValue* args, int32_t* index = nullptr) { return Ds_ReadFamilyHandle<CDS_Grid>(args, 0, index); }

// The cell at arguments 1 and 2, or null after the bounds message.
RValue* CheckedCell(CDS_Grid* grid, int32_t index, RValue* args) {
    int32_t x = Arg_ReadInt32(args, 1), y = Arg_ReadInt32(args, 2);
    if (grid->Inside(x, y)) return grid->Cell(x, y);
    // Goes to the console and not through VM_Error, so a bad coordinate raises no script error.
    g_ReleaseConsole->Output("Grid %d, index out of bounds writing [%d,%d] - size is [%d,%d]\n", index, x, y,
                             grid->Width(), grid->Height());
    return nullptr;
}

WF_BUILTIN(F_DsGridCreate) { DsGrid_Create(result, Arg_ReadInt32(args, 0), Arg_ReadInt32(args, 1)); }

WF_BUILTIN(F_DsGridResize) {
    CDS_Grid* grid = GridArg(args);
    if (!grid) return;
    int32_t width = Arg_ReadInt32(args, 1), height = Arg_ReadInt32(args, 2);
    // A side below 1 leaves a grid without cells; any other size must be allowed.
    if (!CDS_Grid::SizeAllowed(std::max(width, 0), std::max(height, 0))) {
        // The clamp serves the size check alone: sides (-3, 5) are checked as (0, 5), while this
        // message and Resize below get -3 and 5 as given.
        VM_Error("ds_grid_resize :: invalid ds_grid size (%d, %d)", width, height);
        return;
    }
    grid->Resize(width, height);
}

WF_BUILTIN(F_DsGridWidth) {
    if (CDS_Grid* grid = GridArg(args)) Ds_SetReal(result, grid->Width());
}

WF_BUILTIN(F_DsGridHeight) {
    if (CDS_Grid* grid = GridArg(args)) Ds_SetReal(result, grid->Height());
}

WF_BUILTIN(F_DsGridClear) {
    if (CDS_Grid* grid = GridArg(args)) grid->Clear(&args[1]);
}

WF_BUILTIN(F_DsGridSetChecked) {
    int32_t index;
    CDS_Grid* grid = GridArg(args, &index);
    // CheckedCell serves here as the bounds test and message; the write goes through SetCell by
    // coordinates, not through the returned pointer.
    if (grid && CheckedCell(grid, index, args)) grid->SetCell(Arg_ReadInt32(args, 1), Arg_ReadInt32(args, 2), &args[3]);
}

// Release mode: no message; a cell outside the grid is left alone.
WF_BUILTIN(F_DsGridSetUnchecked) {
    CDS_Grid* grid = GridArg(args);
    int32_t x = Arg_ReadInt32(args, 1), y = Arg_ReadInt32(args, 2);
    if (grid && grid->Inside(x, y)) grid->SetCell(x, y, &args[3]);
}

// Returns the new value, in the manner of a pre-increment: with 5 in the cell, writing 7 returns
// 7, while ds_grid_set_post returns 5. For a missing grid or an outside cell the result stays as
// it was.
WF_BUILTIN(F_DsGridSetPre) {
    int32_t index;
    CDS_Grid* grid = GridArg(args, &index);
    if (!grid || !CheckedCell(grid, index, args)) return;
    grid->SetCell(Arg_ReadInt32(args, 1), Arg_ReadInt32(args, 2), &args[3]);
    Ds_CopyOut(result, &args[3]);
}

WF_BUILTIN(F_DsGridSetPost) {
    int32_t index;
    CDS_Grid* grid = GridArg(args, &index);
    if (!grid) return;
    RValue* cell = CheckedCell(grid, index, args);
    if (!cell) return;
    // The old value must be copied out before SetCell, since cell points into the grid and would
    // then show the new value.
    Ds_CopyOut(result, cell);
    grid->SetCell(Arg_ReadInt32(args, 1), Arg_ReadInt32(args, 2), &args[3]);
}

// The operation is a template argument because the table needs a plain function for each script
// name. No bounds test happens here: the raw coordinates go to CellOp, together with the grid's
// index.
template <int32_t kOp>
WF_BUILTIN(F_DsGridCellOp) {
    int32_t index;
    if (CDS_Grid* grid = GridArg(args, &index))
        grid->CellOp(index, kOp, Arg_ReadInt32(args, 1), Arg_ReadInt32(args, 2), &args[3]);
}

// Arguments 1 to 4 give the region and 5 the operand. The coordinates are passed on as read, with
// no ordering or clipping here.
template <int32_t kOp>
WF_BUILTIN(F_DsGridRegionOp) {
    if (CDS_Grid* grid = GridArg(args))
        grid->RegionOp(kOp, Arg_ReadInt32(args, 1), Arg_ReadInt32(args, 2), Arg_ReadInt32(args, 3),
                       Arg_ReadInt32(args, 4), &args[5]);
}

// The operand comes last in the script call, after three reals, but DiskOp takes it ahead of them,
// so &args[4] is passed first.
template <int32_t kOp>
WF_BUILTIN(F_DsGridDiskOp) {
    if (CDS_Grid* grid = GridArg(args))
        grid->DiskOp(kOp, &args[4], Arg_ReadReal(args, 1), Arg_ReadReal(args, 2), Arg_ReadReal(args, 3));
}

// Both handles must resolve before anything is changed. Nothing here stops a script from naming
// the same grid twice, so grid and source may be one object.
template <int32_t kOp>
WF_BUILTIN(F_DsGridGridRegionOp) {
    CDS_Grid* grid = GridArg(args);
    if (!grid) return;
    CDS_Grid* source = Ds_ReadFamilyHandle<CDS_Grid>(args, 1);
    if (!source) return;
    grid->GridRegionOp(kOp, source, Arg_ReadInt32(args, 2), Arg_ReadInt32(args, 3), Arg_ReadInt32(args, 4),
                       Arg_ReadInt32(args, 5), Arg_ReadInt32(args, 6), Arg_ReadInt32(args, 7));
}

WF_BUILTIN(F_DsGridGetChecked) {
    int32_t index;
    CDS_Grid* grid = GridArg(args, &index);
    if (grid) Ds_SetCopyOrUndefined(result, CheckedCell(grid, index, args));
}

WF_BUILTIN(F_DsGridGetUnchecked) {
    CDS_Grid* grid = GridArg(args);
    int32_t x = Arg_ReadInt32(args, 1), y = Arg_ReadInt32(args, 2);
    // Cell is not evaluated for outside coordinates; they give undefined as in the checked
    // version, but without its message.
    if (grid) Ds_SetCopyOrUndefined(result, grid->Inside(x, y) ? grid->Cell(x, y) : nullptr);
}

// Taking the method as a template argument lets sum, max, min and mean share one body; the chosen
// method writes result itself.
template <void (CDS_Grid::*Query)(RValue*, int32_t, int32_t, int32_t, int32_t)>
WF_BUILTIN(F_DsGridRegionQuery) {
    if (CDS_Grid* grid = GridArg(args))
        (grid->*Query)(result, Arg_ReadInt32(args, 1), Arg_ReadInt32(args, 2), Arg_ReadInt32(args, 3),
                       Arg_ReadInt32(args, 4));
}

template <void (CDS_Grid::*Query)(RValue*, double, double, double)>
WF_BUILTIN(F_DsGridDiskQuery) {
    if (CDS_Grid* grid = GridArg(args))
        (grid->*Query)(result, Arg_ReadReal(args, 1), Arg_ReadReal(args, 2), Arg_ReadReal(args, 3));
}

template <void (CDS_Grid::*Search)(RValue*, int32_t, int32_t, int32_t, int32_t, const RValue*)>
WF_BUILTIN(F_DsGridValueSearch) {
    if (CDS_Grid* grid = GridArg(args))
        (grid->*Search)(result, Arg_ReadInt32(args, 1), Arg_ReadInt32(args, 2), Arg_ReadInt32(args, 3),
                        Arg_ReadInt32(args, 4), &args[5]);
}

// The value sought is argument 4 in the script call but stands ahead of the three reals in the
// method's parameters.
template <void (CDS_Grid::*Search)(RValue*, const RValue*, double, double, double)>
WF_BUILTIN(F_DsGridDiskSearch) {
    if (CDS_Grid* grid = GridArg(args))
        (grid->*Search)(result, &args[4], Arg_ReadReal(args, 1), Arg_ReadReal(args, 2), Arg_ReadReal(args, 3));
}

WF_BUILTIN(F_DsGridShuffle) {
    if (CDS_Grid* grid = GridArg(args)) grid->Shuffle();
}

WF_BUILTIN(F_DsGridRead) {
    CDS_Grid* grid = GridArg(args);
    if (!grid) return;
    const char* text = Arg_ReadString(args, 1);
    grid->Read(text, Ds_LegacyArg(argc, args));
}

WF_BUILTIN(F_DsGridSort) {
    if (CDS_Grid* grid = GridArg(args)) grid->Sort(Arg_ReadInt32(args, 1), Arg_ReadBool(args, 2) ? 1 : -1);
}

WF_BUILTIN(F_DsGridToMpGrid) {
    // The table lists -1 for this name where the others list a count, so the number of arguments
    // is checked here; the third may be left out.
    if (argc < 2) return;
    int32_t grid = static_cast<int32_t>(Arg_ReadReal(args, 0));
    int32_t motionGrid = static_cast<int32_t>(Arg_ReadReal(args, 1));
    RValue* function = argc > 2 ? Arg_ReadCallable(args, 2, self, other) : nullptr;
    // The hook takes the motion grid first, the reverse of the script order: a call with (3, 8)
    // reaches it as (8, 3). Neither number is looked up here, so one that names no grid reaches
    // the hook too.
    if (g_ToMpGridHook) g_ToMpGridHook(motionGrid, grid, function);
}

// The number in a row counts the grid handle too and must be one above the highest argument index
// the function needs: a region operation reads args[5], so it is listed with 6. ds_grid_set and
// ds_grid_get start out checked, and DsGrid_SetReleaseMode replaces them by these exact names.
const DsBuiltin kGrid[] = {
    {"ds_grid_create", F_DsGridCreate, 2},
    {"ds_grid_destroy", F_DsDestroy<CDS_Grid, true>, 1},
    {"ds_grid_copy", F_DsCopy<CDS_Grid>, 2},
    {"ds_grid_resize", F_DsGridResize, 3},
    {"ds_grid_width", F_DsGridWidth, 1},
    {"ds_grid_height", F_DsGridHeight, 1},
    {"ds_grid_clear", F_DsGridClear, 2},
    {"ds_grid_set", F_DsGridSetChecked, 4},
    {"ds_grid_set_pre", F_DsGridSetPre, 4},
    {"ds_grid_set_post", F_DsGridSetPost, 4},
    {"ds_grid_add", F_DsGridCellOp<DSOP_ADD>, 4},
    {"ds_grid_multiply", F_DsGridCellOp<DSOP_MULTIPLY>, 4},
    {"ds_grid_set_region", F_DsGridRegionOp<DSOP_SET>, 6},
    {"ds_grid_add_region", F_DsGridRegionOp<DSOP_ADD>, 6},
    {"ds_grid_multiply_region", F_DsGridRegionOp<DSOP_MULTIPLY>, 6},
    {"ds_grid_set_disk", F_DsGridDiskOp<DSOP_SET>, 5},
    {"ds_grid_add_disk", F_DsGridDiskOp<DSOP_ADD>, 5},
    {"ds_grid_multiply_disk", F_DsGridDiskOp<DSOP_MULTIPLY>, 5},
    {"ds_grid_set_grid_region", F_DsGridGridRegionOp<DSOP_SET>, 8},
    {"ds_grid_add_grid_region", F_DsGridGridRegionOp<DSOP_ADD>, 8},
    {"ds_grid_multiply_grid_region", F_DsGridGridRegionOp<DSOP_MULTIPLY>, 8},
    {"ds_grid_get", F_DsGridGetChecked, 3},
    {"ds_grid_get_sum", F_DsGridRegionQuery<&CDS_Grid::GetSum>, 5},
    {"ds_grid_get_max", F_DsGridRegionQuery<&CDS_Grid::GetMax>, 5},
    {"ds_grid_get_min", F_DsGridRegionQuery<&CDS_Grid::GetMin>, 5},
    {"ds_grid_get_mean", F_DsGridRegionQuery<&CDS_Grid::GetMean>, 5},
    {"ds_grid_get_disk_sum", F_DsGridDiskQuery<&CDS_Grid::GetDiskSum>, 4},
    {"ds_grid_get_disk_max", F_DsGridDiskQuery<&CDS_Grid::GetDiskMax>, 4},
    {"ds_grid_get_disk_min", F_DsGridDiskQuery<&CDS_Grid::GetDiskMin>, 4},
    {"ds_grid_get_disk_mean", F_DsGridDiskQuery<&CDS_Grid::GetDiskMean>, 4},
    {"ds_grid_value_exists", F_DsGridValueSearch<&CDS_Grid::ValueExists>, 6},
    {"ds_grid_value_x", F_DsGridValueSearch<&CDS_Grid::ValueX>, 6},
    {"ds_grid_value_y", F_DsGridValueSearch<&CDS_Grid::ValueY>, 6},
    {"ds_grid_value_disk_exists", F_DsGridDiskSearch<&CDS_Grid::ValueDiskExists>, 5},
    {"ds_grid_value_disk_x", F_DsGridDiskSearch<&CDS_Grid::ValueDiskX>, 5},
    {"ds_grid_value_disk_y", F_DsGridDiskSearch<&CDS_Grid::ValueDiskY>, 5},
    {"ds_grid_shuffle", F_DsGridShuffle, 1},
    {"ds_grid_write", F_DsWrite<CDS_Grid>, 1},
    {"ds_grid_read", F_DsGridRead, 2},
    {"ds_grid_sort", F_DsGridSort, 3},
    {"ds_grid_to_mp_grid", F_DsGridToMpGrid, -1},
};

}  // namespace

std::span<const DsBuiltin> Ds_GridBuiltins() { return kGrid; }

int32_t DsGrid_Create(RValue* result, int32_t width, int32_t height) {
    if (!CDS_Grid::SizeAllowed(width, height)) {
        // Written before VM_Error, so the result already holds an invalid reference even if the
        // error does not come back here.
        Ds_SetRef(result, REFID_DS_GRID, -1);
        VM_Error("ds_grid_create :: invalid ds_grid size (%d, %d)", width, height);
        return -1;
    }
    int32_t index = g_DsGrids.Add(new CDS_Grid(width, height));
    Ds_SetRef(result, REFID_DS_GRID, index);
    return index;
}

// Passing true installs the checked pair and false the unchecked one. ds_grid_set_pre and
// ds_grid_set_post are not switched and report bad cells in both modes.
void DsGrid_SetReleaseMode(bool checks) {
    g_DsGridChecks = checks;
    Function_Replace("ds_grid_set", checks ? F_DsGridSetChecked : F_DsGridSetUnchecked);
    Function_Replace("ds_grid_get", checks ? F_DsGridGetChecked : F_DsGridGetUnchecked);
}

void DsGrid_SetToMpGridHook(DsGridToMpGridFn hook) { g_ToMpGridHook = hook; }
