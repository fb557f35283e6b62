/*
 * Turns a whole word into a number or refuses it, leaving *value untouched on failure.
 */
#include "shell/trace_file.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

bool TraceFile_ReadWhole(const std::string& word, int64_t* value, bool anySign) {
    char* end = nullptr;
    // strtoll sets errno for an out-of-range number but doesn't clear it on success, so a stale
    // value would refuse good words.
    errno = 0;
    const long long v = strtoll(word.c_str(), &end, 10);
    if (word.empty() || *end || errno || (!anySign && v < 0)) return false;
    *value = v;
    return true;
}

bool TraceFile_ReadNumber(const std::string& word, double* value) {
    char* end = nullptr;
    const double v = strtod(word.c_str(), &end);
    if (word.empty() || *end || !std::isfinite(v)) return false;
    *value = v;
    return true;
}
