// The script interface of the time sources: the time_source_* built-ins that
// create, control, query and destroy sources by reference, the two tempo
// conversions, and call_later with call_cancel. A source travels in scripts
// as a reference of type "time source" whose index names it; the built-ins
// read it (a plain number is taken as the index), call the by-index
// operation of runner/time_source.h and convert its answer.
#pragma once

#include <cstdint>

#include "value/builtin_registry.h"

// The 21 built-ins in registration order, with their registered argument
// counts (-1: any number).
const BuiltinFunction* TimeSourceBuiltins_Table(int32_t* count);
