// A console that keeps everything written to it; while one exists it stands in
// for both g_DebugConsole and g_ReleaseConsole.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

#include "core/console.h"

class CaptureConsole : public Console {
public:
    // With echo, the text also goes to stderr (for death tests, whose
    // expectations read the child's stderr).
    explicit CaptureConsole(bool echo = false)
        : m_echo(echo), m_debug(g_DebugConsole), m_release(g_ReleaseConsole) {
        g_DebugConsole = this;
        g_ReleaseConsole = this;
    }
    ~CaptureConsole() override {
        g_DebugConsole = m_debug;
        g_ReleaseConsole = m_release;
    }
    CaptureConsole(const CaptureConsole&) = delete;
    CaptureConsole& operator=(const CaptureConsole&) = delete;

    void OutputV(const char* format, va_list args) override {
        char text[1024];
        vsnprintf(text, sizeof text, format, args);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_text += text;
        if (m_echo) fputs(text, stderr);
    }

    std::string Text() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_text;
    }
    bool Contains(const std::string& part) { return Text().find(part) != std::string::npos; }
    void Clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_text.clear();
    }

private:
    std::mutex m_mutex;
    std::string m_text;
    bool m_echo;
    Console* m_debug;
    Console* m_release;
};
