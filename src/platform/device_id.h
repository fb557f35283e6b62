// A stable identifier for this installation, standing in for the platform's
// device identifier: 32 lower-case hexadecimal characters made from random
// bytes the first time they are asked for and kept in the save area, so the
// same installation reports the same identifier on every run.
#pragma once

#include <string>

const std::string& Platform_DeviceId();

// Uses the given identifier instead of the stored one (empty: back to the stored one).
void Platform_SetDeviceId(const std::string& id);
