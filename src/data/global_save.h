// The globals part of a saved game: every global slot of the global object
// as a value (data/value_serialise.h), then the variable flag table.
#pragma once

class IBuffer;

// Saving gives false when the buffer refused a write; loading gives false
// (and changes nothing) for a saved game with another number of globals or a
// damaged record.
bool Variable_SaveGlobals(IBuffer* buffer);
bool Variable_LoadGlobals(IBuffer* buffer);
