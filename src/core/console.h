// Text output objects with a printf-style operation.
#pragma once

#include <cstdarg>

class Console {
public:
    virtual ~Console() = default;
    virtual void Output(const char* format, ...) __attribute__((format(printf, 2, 3)));
    virtual void OutputV(const char* format, va_list args);
    virtual bool IsEnabled() { return true; }
};

extern Console* g_DebugConsole;
extern Console* g_ReleaseConsole;
