/*
 * Always reports success, touching no device and keeping no state.
 */
#include "platform/recording_session.h"

int32_t Platform_RequestRecordingSession() { return 0; }
