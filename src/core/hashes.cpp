// Placeholder: filled in by the hashes work.
#include "core/hashes.h"
