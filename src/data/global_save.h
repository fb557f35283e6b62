// The globals part of a saved game: every global slot of the global object
// as a value (data/value_serialise.h), then the variable flag table, then the
// globals the game's code made by name (the global object's members past its
// slots, by id): their count, then each id and value.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "value/rvalue.h"

class IBuffer;

// The globals of a saved game read but not yet applied; the values are
// released unless Variable_ApplyGlobals took them.
struct StagedGlobals {
    std::vector<RValue> values;
    std::vector<uint8_t> flags;
    std::vector<std::pair<int32_t, RValue>> named;
    StagedGlobals() = default;
    StagedGlobals(const StagedGlobals&) = delete;
    StagedGlobals& operator=(const StagedGlobals&) = delete;
    ~StagedGlobals();
};
// Reads the globals block into staging and changes nothing else. False
// with a reason for another number of globals or a damaged record (a value
// record's own error is raised through VM_Error).
bool Variable_ReadGlobals(IBuffer* buffer, StagedGlobals* staged, const char** why);
// Replaces the globals and the flag table with the staged ones.
void Variable_ApplyGlobals(StagedGlobals* staged);

// Saving gives false when the buffer refused a write; loading gives false
// (and changes nothing) for a saved game with another number of globals or a
// damaged record.
bool Variable_SaveGlobals(IBuffer* buffer);
bool Variable_LoadGlobals(IBuffer* buffer);
