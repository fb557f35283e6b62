// Motion planning. Grids divide a rectangle of the room into cells that are
// free (0) or blocked (-1) and find shortest cell paths with a breadth-first
// search (diagonal moves optional, never cutting a blocked corner); steps
// move the calling instance towards a goal, the linear step stopping at
// obstacles and the potential step turning to find a free heading, or build
// the path such steps would take.
//
// Searches write distances into the cells (reset to 0 afterwards) and share
// one ring queue, so a search allocates nothing after the first; they are not
// reentrant. Main thread only.
#pragma once

#include <cstdint>

#include "value/builtin_registry.h"

class CPath;
class Instance;

// Cells H x V that would not fit or negative sizes make no grid: -1.
int32_t MotionGrid_Create(int32_t left, int32_t top, int32_t columns, int32_t rows, int32_t cellWidth,
                          int32_t cellHeight);
void MotionGrid_Destroy(int32_t id);
void MotionGrid_ClearAll(int32_t id);
void MotionGrid_ClearCell(int32_t id, int32_t x, int32_t y);
void MotionGrid_AddCell(int32_t id, int32_t x, int32_t y);
int32_t MotionGrid_GetCell(int32_t id, int32_t x, int32_t y);  // -1 outside
void MotionGrid_ClearRectangle(int32_t id, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
void MotionGrid_AddRectangle(int32_t id, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
void MotionGrid_AddInstances(int32_t id, Instance* inst, bool precise);
bool MotionGrid_Path(int32_t id, CPath* path, int32_t xs, int32_t ys, int32_t xg, int32_t yg, bool diagonal);
// The placement of a grid (false for an invalid id).
struct MotionGridGeometry {
    int32_t left, top, cellWidth, cellHeight, columns, rows;
};
bool MotionGrid_GetGeometry(int32_t id, MotionGridGeometry* out);
// Drawing a grid: every cell a filled rectangle, red (0x0000FF) when blocked,
// green (0x008000) when free, through a rectangle drawer the drawing library
// installs (the world sits below graphics); without one nothing is drawn.
using MotionGridRectangleDrawer = void (*)(float x1, float y1, float x2, float y2, uint32_t colour);
void MotionGrid_SetRectangleDrawer(MotionGridRectangleDrawer drawer);
void MotionGrid_Draw(int32_t id);
// Live grids; the highest live id (-1 for none) and the table size.
int32_t MotionGrid_Count(int32_t* highest, int32_t* tableCount);
void MotionGrid_FreeAll();

// The steps (target -3: every instance; else an object or instance id).
// The path builders give false at once, the path untouched, for a goal that
// is not finite, a step that is not above 0 or (potential) a factor that is
// not at least 1, NaN included; a path grown to CPath::kPointLimit points
// ends the search with false, as a step that went nowhere does.
bool Motion_LinearStep(Instance* inst, int32_t target, bool checkAll, float x, float y, float speed);
bool Motion_LinearPath(Instance* inst, CPath* path, int32_t target, bool checkAll, float x, float y, float step);
void Motion_PotentialSettings(bool turnOnSpot, float maxTurn, float turnStep, float lookAhead);
bool Motion_PotentialStep(Instance* inst, int32_t target, bool checkAll, float x, float y, float speed);
bool Motion_PotentialPath(Instance* inst, CPath* path, int32_t target, bool checkAll, float x, float y, float step,
                          float factor);

// The mp_* built-ins, and the copy behind ds_grid_to_mp_grid (installed as
// the ds built-ins' hook).
const BuiltinFunction* MotionGridBuiltins_Table(int32_t* count);
void MotionGrid_FromDsGrid(int32_t id, int32_t dsGrid, RValue* function);
