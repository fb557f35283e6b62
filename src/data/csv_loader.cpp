/*
 * Turns a CSV text into a ds_grid of strings and gives the grid's index. The loader tries the save
 * area before the bundle, has the text cut into rows, sizes the grid from the first row and the
 * row count, then fills it row by row. Grids are reached by index through the shared ds_grid
 * table, so a grid whose filling fails is deleted and its slot cleared before -1 is given.
 */
#include "data/csv_loader.h"

#include <string>

#include "core/memory_manager.h"
#include "core/support_utils.h"
#include "data/ds_builtins.h"
#include "data/ds_grid.h"
#include "data/ds_tables.h"
#include "data/file_access.h"
#include "value/shared_string.h"

namespace {

CDS_Grid* GridAt(int32_t index) {
    int32_t used = 0;
    CDS_Grid** table = DsGrid_GetTable(&used);
    return (index >= 0 && index < used) ? table[index] : nullptr;
}

void DestroyGrid(int32_t index) {
    int32_t used = 0;
    CDS_Grid** table = DsGrid_GetTable(&used);
    if (index < 0 || index >= used || !table[index]) return;
    delete table[index];
    table[index] = nullptr;
}

void SetText(CDS_Grid* grid, int32_t x, int32_t y, const std::string& text) {
    RValue v = g_undefinedRV;
    RValue_CreateString(&v, text.c_str());
    grid->SetCell(x, y, &v);
    RValue_Free(&v);
}

// Fields of one row: commas outside double quotes end a field; a doubled
// quote inside quoting stands for one quote; quote characters are dropped.
template <class OnField>
void SplitFields(const char* row, OnField onField) {
    std::string field;
    bool quoted = false;
    int32_t column = 0;
    for (const char* p = row; *p; ++p) {
        if (*p == '"') {
            // Looking ahead is within the text, as p[1] is at worst the terminating zero. Both
            // quotes of a pair are consumed at once, so quoting stays on.
            if (quoted && p[1] == '"') {
                field += '"';
                ++p;
            } else {
                quoted = !quoted;
            }
        } else if (*p == ',' && !quoted) {
            onField(column++, field);
            field.clear();
        } else {
            field += *p;
        }
    }
    // The last field has no comma after it and is handed over here; a row ending in a comma
    // therefore gives an empty last field.
    onField(column, field);
}

int32_t CountCommasOutsideQuotes(const char* row) {
    int32_t commas = 0;
    bool quoted = false;
    for (const char* p = row; *p; ++p) {
        // A doubled quote flips the state twice and leaves it unchanged, so the count agrees with
        // SplitFields: a,"b,c" has one counted comma, hence two columns.
        if (*p == '"') quoted = !quoted;
        else if (*p == ',' && !quoted) ++commas;
    }
    return commas;
}

}  // namespace

bool CSV_FillGrid(char** rows, int32_t rowCount, int32_t gridIndex) {
    CDS_Grid* grid = GridAt(gridIndex);
    if (!grid) return false;
    const int32_t width = grid->Width();
    for (int32_t i = 0; i < rowCount; ++i) {
        if (!rows[i] || !*rows[i]) {
            SetText(grid, 0, i, "");
            continue;
        }
        SplitFields(rows[i], [&](int32_t column, const std::string& text) {
            if (column < width) SetText(grid, column, i, text);
        });
    }
    return true;
}

int32_t File_LoadCSV(const char* name) {
    if (!name) return -1;
    int32_t size = 0;
    uint8_t* bytes = LoadSave_ReadSaveFile(name, &size);
    if (!bytes) bytes = LoadSave_ReadBundleFile(name, &size);
    if (!bytes) return -1;
    char* text = reinterpret_cast<char*>(bytes);
    int32_t rowCount = CSV_CountRows(text, size);
    int32_t result = -1;
    if (rowCount > 0) {
        char** rows = CSV_SplitRows(text, rowCount, size);
        if (rows) {
            RValue ref = g_undefinedRV;
            int32_t index = DsGrid_Create(&ref, 1 + CountCommasOutsideQuotes(rows[0]), rowCount);
            if (index >= 0) {
                if (CSV_FillGrid(rows, rowCount, index)) result = index;
                else DestroyGrid(index);
            }
            MemoryManager::Free(rows);
        }
    }
    MemoryManager::Free(bytes);
    return result;
}
