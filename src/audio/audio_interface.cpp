#include "audio/audio_interface.h"

#include <limits>

#include "audio/audio_buffer.h"
#include "runner/command_line.h"

bool Audio_IsDisabled() { return g_RunnerSwitches.noAudio; }

double Audio_Interface_LinToDb(double x) {
    if (Audio_IsDisabled()) return -std::numeric_limits<double>::infinity();
    return Audio_LinToDb(x);
}

double Audio_Interface_DbToLin(double x) {
    if (Audio_IsDisabled()) return 0.0;
    return Audio_DbToLin(x);
}
