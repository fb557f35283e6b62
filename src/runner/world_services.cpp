/*
 * Holds one world callback record, all null until a whole-record copy replaces it.
 */
#include "runner/world_services.h"

namespace {
WorldServices s_world{};
}

void Runner_SetWorldServices(const WorldServices& services) { s_world = services; }
const WorldServices& Runner_GetWorldServices() { return s_world; }
