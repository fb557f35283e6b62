/*
 * Holds the host's graphics callbacks by value; all are null until set.
 */
#include "runner/graphics_hooks.h"

namespace {
RunnerGraphicsHooks s_hooks{};
}  // namespace

void Runner_SetGraphicsHooks(const RunnerGraphicsHooks& hooks) { s_hooks = hooks; }
const RunnerGraphicsHooks& Runner_GraphicsHooks() { return s_hooks; }
