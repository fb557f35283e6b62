// load_csv: a CSV file from the save area or the bundle read into a ds_grid
// of strings.
#pragma once

#include <cstdint>

// The grid's index, or -1 when the file is in neither store, holds no row or
// the grid could not be made.
int32_t File_LoadCSV(const char* name);
// Splits each row into fields and stores field j of row i as a string in
// cell (j, i) while j is below the grid's width; an empty row stores "" in
// cell (0, i). False when the grid index is not valid.
bool CSV_FillGrid(char** rows, int32_t rowCount, int32_t gridIndex);
