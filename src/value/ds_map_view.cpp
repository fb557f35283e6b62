/*
 * Defines the look-up state shared by all maps, initialised at compile time.
 */
#include "value/ds_map_view.h"

constinit DsLookupState g_DsLookup;
