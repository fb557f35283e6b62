/*
 * Formats printf-style text and delivers it to the log, a hook, a memory buffer or nowhere,
 * depending on the console object behind the pointer used. Output only wraps its arguments and
 * calls the virtual OutputV, where the consoles differ. The platform console passes each text to
 * the debugger buffer if forwarding is on, then to the hook, then to stderr. The debugger drains
 * its buffer from the other end with Debug_TakeOutputText, and one mutex covers both sides.
 */
#include "core/console.h"

#include <cstdio>
#include <cstring>

#include "core/memory_manager.h"
#include "core/mutex.h"

namespace {

// Formats into a fixed buffer; returns the length of what was kept.
uint32_t FormatInto(char* buffer, uint32_t size, const char* format, va_list args) {
    int n = vsnprintf(buffer, size, format, args);
    if (n < 0) {
        buffer[0] = 0;
        return 0;
    }
    // vsnprintf returns the length the whole text would have had, so a cut text is counted as size
    // - 1: 1500 characters into 1024 bytes give 1023.
    return static_cast<uint32_t>(n) < size ? static_cast<uint32_t>(n) : size - 1;
}

}  // namespace

void Console::Output(const char* format, ...) {
    va_list args;
    va_start(args, format);
    OutputV(format, args);
    va_end(args);
}

void PlatformConsole::OutputV(const char* format, va_list args) {
    char text[1024];
    uint32_t length = FormatInto(text, sizeof text, format, args);
    if (g_DebuggerForward.load(std::memory_order_relaxed)) Debug_AppendOutputText(text);
    // The hook is loaded once and called through the local copy, so removing it meanwhile cannot
    // turn the call into one through null.
    if (ConsoleOutputHook hook = g_ConsoleOutputHook.load()) hook(text);
    // Platform_Log adds its own newline, so one is taken off here, after the buffer and the hook
    // have received the text unchanged.
    if (length > 0 && text[length - 1] == '\n') text[length - 1] = 0;
    Platform_Log(text);
}

VM_MemoryConsole::VM_MemoryConsole()
    : m_capacity(kInitialCapacity), m_text(static_cast<char*>(MEM_ALLOC(kInitialCapacity))) {
    // Capacity 0 makes the first OutputV try the allocation again.
    if (!m_text) m_capacity = 0;
}

VM_MemoryConsole::~VM_MemoryConsole() { MEM_FREE(m_text); }

void VM_MemoryConsole::OutputV(const char* format, va_list args) {
    char scratch[16384];
    uint32_t added = FormatInto(scratch, sizeof scratch, format, args);
    // Measured on each call because an owner may have cleared the text by writing a zero at its
    // start.
    uint32_t used = m_text ? static_cast<uint32_t>(strlen(m_text)) : 0;
    // With capacity 102400, 102000 bytes used and 398 added, the sum is 102400, so the buffer
    // grows to 103822.
    if (used + added + 2 >= m_capacity) {
        uint32_t capacity = m_capacity + added + 1024;
        char* grown = static_cast<char*>(MEM_REALLOC(m_text, capacity));
        if (!grown) return;  // the text so far stays as it was
        if (!m_text) grown[0] = 0;
        m_text = grown;
        m_capacity = capacity;
    }
    memcpy(m_text + used, scratch, added + 1);
}

// Built at compile time and never destroyed, so that output from other static
// constructors and destructors always finds a working console.
namespace {
// A union does not destroy its member by itself, so the empty destructor leaves the console usable
// until the process ends.
template <class T>
union Immortal {
    T object;
    constexpr Immortal() : object() {}
    ~Immortal() {}
};
constinit Immortal<PlatformConsole> s_platformConsole;
constinit Immortal<NullConsole> s_nullConsole;
}  // namespace
Console* g_DebugConsole = &s_platformConsole.object;
Console* g_ReleaseConsole = &s_platformConsole.object;
Console* g_NullConsole = &s_nullConsole.object;

std::atomic<ConsoleOutputHook> g_ConsoleOutputHook{nullptr};
std::atomic<bool> g_DebuggerForward{false};

void Platform_Log(const char* text) { fprintf(stderr, "%s\n", text); }

// ---- the debugger's console buffer ----

namespace {
// Allocated on first use and never deleted, so it also works during static construction and
// destruction.
Mutex& DebugOutputMutex() {
    static Mutex* mutex = new Mutex("DebugOutputMutex");
    return *mutex;
}
char g_debugOutput[32768];
uint32_t g_debugOutputLength = 0;
}  // namespace

void Debug_AppendOutputText(const char* text) {
    size_t n = strlen(text);
    MutexLock lock(DebugOutputMutex());
    // A text is dropped whole, never cut: with 32000 bytes waiting, 766 more fit and 767 do not.
    if (g_debugOutputLength + n > kDebugOutputLimit) return;
    memcpy(g_debugOutput + g_debugOutputLength, text, n);
    g_debugOutputLength += static_cast<uint32_t>(n);
    g_debugOutput[g_debugOutputLength] = 0;
}

uint32_t Debug_TakeOutputText(char* destination, uint32_t capacity) {
    if (!destination || capacity == 0) return 0;
    MutexLock lock(DebugOutputMutex());
    uint32_t n = g_debugOutputLength < capacity - 1 ? g_debugOutputLength : capacity - 1;
    memcpy(destination, g_debugOutput, n);
    destination[n] = 0;
    g_debugOutputLength -= n;
    // The ranges can overlap, hence memmove; the extra byte carries the terminator along.
    memmove(g_debugOutput, g_debugOutput + n, g_debugOutputLength + 1);
    return n;
}
