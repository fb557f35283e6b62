// A recording layer over the graphics back end's GL function table: while
// one is alive, every GL call the engine makes is recorded by name with its
// numeric arguments (pointers record as 0). It either forwards each call to
// the table it replaced (a real context), or answers it itself with zeros
// (no context needed; GetString answers from SetString).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "graphics/gl_functions.h"

struct GLCall {
    std::string name;  // without the "gl" prefix, e.g. "Enable"
    std::vector<double> args;
};

class GLRecorder {
public:
    enum class Mode { Forward, Stub };
    explicit GLRecorder(Mode mode = Mode::Forward);
    ~GLRecorder();
    GLRecorder(const GLRecorder&) = delete;
    GLRecorder& operator=(const GLRecorder&) = delete;

    const std::vector<GLCall>& Calls() const { return m_calls; }
    void Clear() { m_calls.clear(); }
    // Calls of the name (with exactly these leading arguments when given).
    int Count(const std::string& name, const std::vector<double>& args = {}) const;
    // The calls of one name, in order.
    std::vector<GLCall> Of(const std::string& name) const;
    // Every recorded call as text, one per line (for failure messages).
    std::string Text() const;
    // Stub mode: what GetString answers for a name (null when not set).
    void SetString(GLenum name, const char* text);
    // Stub mode: GetUniformLocation answers these (-1 for others).
    void SetUniformLocation(const std::string& name, GLint location);

    // Used by the recording functions.
    static GLRecorder* Active();
    void Record(const char* name, std::vector<double> args) { m_calls.push_back({name, std::move(args)}); }
    Mode mode() const { return m_mode; }
    const GLFunctions& Previous() const { return m_previous; }
    const GLubyte* StubString(GLenum name) const;
    GLint StubUniformLocation(const char* name) const;

private:
    Mode m_mode;
    GLFunctions m_previous;
    std::vector<GLCall> m_calls;
    std::map<GLenum, std::string> m_strings;
    std::map<std::string, GLint> m_uniforms;
};
