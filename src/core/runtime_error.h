// Raising script runtime errors from anywhere in the engine.
#pragma once

void VM_Error(const char* format, ...) __attribute__((format(printf, 1, 2)));
