// Date and time built-ins. A date-time is a double counting days, the
// fraction giving the time of day; 25569 is 1 January 1970 00:00 UTC.
// Calendar fields are read and built in local time or in UTC, as the script
// last chose with date_set_timezone (local time at start).
#pragma once

#include <cstdint>
#include <ctime>

#include "value/builtin_registry.h"

constexpr double kDateUnixEpoch = 25569.0;

// The date zone: true while calendar fields are UTC.
bool Date_UsesUTC();
void Date_SetUTC(bool utc);
// Breaks a date-time down into calendar fields in the date zone; false when
// the standard library cannot.
bool Date_BreakDown(double dateTime, struct tm* fields);

const BuiltinFunction* DateBuiltins_Table(int32_t* count);
