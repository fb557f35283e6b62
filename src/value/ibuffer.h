// Binary buffers: the engine's buffer object lives with the data subsystem.
#pragma once

#include "data/buffer.h"
