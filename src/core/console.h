// Text output objects with a printf-style operation, the console output hook
// and the buffer of console text waiting for the remote debugger.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>

class Console {
public:
    virtual ~Console() = default;
    virtual bool IsEnabled() { return true; }
    // Formats like printf and hands the text to OutputV.
    virtual void Output(const char* format, ...) __attribute__((format(printf, 2, 3)));
    virtual void OutputV(const char* format, va_list args) = 0;
};

// Formats into 1024 bytes (longer text is cut at 1023 characters) and sends the
// text to the debugger buffer, the output hook and the system log.
class PlatformConsole : public Console {
public:
    void OutputV(const char* format, va_list args) override;
};

// Swallows everything.
class NullConsole : public Console {
public:
    void OutputV(const char*, va_list) override {}
};

// Collects the text in a growable zero-terminated buffer. Owners read m_text
// directly and may clear it by writing a zero at its start.
class VM_MemoryConsole : public Console {
public:
    static constexpr uint32_t kInitialCapacity = 102400;

    VM_MemoryConsole();
    ~VM_MemoryConsole() override;
    VM_MemoryConsole(const VM_MemoryConsole&) = delete;
    VM_MemoryConsole& operator=(const VM_MemoryConsole&) = delete;
    void OutputV(const char* format, va_list args) override;

    uint32_t m_capacity;
    char* m_text;
};

extern Console* g_DebugConsole;    // debug chatter and warnings
extern Console* g_ReleaseConsole;  // messages wanted in every build
extern Console* g_NullConsole;     // swallows everything

// Called with every platform console text (trailing newline included) while
// installed; the debug overlay installs it.
using ConsoleOutputHook = void (*)(const char* text);
extern std::atomic<ConsoleOutputHook> g_ConsoleOutputHook;

// Set while the remote debugger wants the console output.
extern std::atomic<bool> g_DebuggerForward;

// The system log: one line on stderr.
void Platform_Log(const char* text);

// The debugger's console buffer: 32 KB; text that would make it pass 32,766
// bytes is dropped.
constexpr uint32_t kDebugOutputLimit = 32766;
void Debug_AppendOutputText(const char* text);
// Moves up to capacity - 1 bytes of the waiting text into the destination
// (zero-terminated) and keeps the rest waiting; returns the bytes moved.
uint32_t Debug_TakeOutputText(char* destination, uint32_t capacity);
