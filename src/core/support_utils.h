// Small shared services: powers of two, a number's whole part as an int32,
// path and environment text, the platform capability switch and the CSV row
// splitting behind load_csv.
#pragma once

#include <cstdint>

// The smallest power of two that is at least n; 0 for 0 and above 2^31.
uint32_t Math_NextPowerOfTwo(uint32_t n);

// The value truncated towards zero, clamped to the int32 range, NaN as 0 (a
// number read from a file or a script may be any number; a plain conversion
// of one out of range is undefined). Floats convert to double exactly.
inline int32_t Math_TruncateToInt32(double value) {
    if (!(value == value)) return 0;
    if (value >= 2147483648.0) return INT32_MAX;
    if (value < -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(value);
}

// A new text (free with MemoryManager::Free) of the path's first k + extra
// bytes, k being the position of its last slash or backslash; "" when there is
// none or the length is not positive.
char* File_DirectoryOfPath(const char* path, int extra);

// A new copy (free with MemoryManager::Free) of the environment variable's
// value, or null when it is not set.
char* Platform_GetEnv(const char* name);

// A setting of the environment: the variable's whole number, from 1 to max;
// fallback when it is not set or holds anything else.
int64_t Support_EnvWholeNumber(const char* name, int64_t fallback, int64_t max);

// False on this platform: buffer <-> vertex buffer copies skip their extra
// conversion step.
bool Support_PlatformCapability();

// CSV text: rows end at LF, CR or CR LF outside double quotes. The number of
// rows: every row that holds a character other than a line end (a double
// quote counts); empty lines make no row.
int32_t CSV_CountRows(const char* text, int64_t length);
// Splits the text (NUL at text[length]) in place into at most rowCount rows,
// setting their line ends to NUL, and returns a new array (free with
// MemoryManager::Free) of the rows' starts.
char** CSV_SplitRows(char* text, int32_t rowCount, int64_t length);
