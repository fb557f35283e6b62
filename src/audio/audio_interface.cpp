#include "audio/audio_interface.h"

#include <limits>

#include "audio/audio_buffer.h"
#include "audio/audio_bus.h"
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

double Audio_Interface_BusGetParam(int32_t busId, int32_t param) {
    if (Audio_IsDisabled()) return 0.0;
    double value = 0.0;
    return Audio_BusGetParam(busId, param, &value) == 0 ? value : 0.0;
}

void Audio_Interface_BusSetParam(int32_t busId, int32_t param, double value) {
    if (!Audio_IsDisabled()) Audio_BusSetParam(busId, param, value);
}

void Audio_Interface_BusFree(int32_t busId) {
    if (!Audio_IsDisabled()) Audio_BusDestroy(busId);
}
