/*
 * Swaps the installed GL function table for one that notes each call's name and arguments and then
 * passes the call on. In Forward mode it goes to the table that was installed before, otherwise to
 * stubs that need no GL context. The function list is included several times with a different
 * macro, so stubs, recorders and both tables cover the same functions. The table entries are plain
 * functions and find their recorder through one static pointer, which is set for the recorder's
 * lifetime.
 */
#include "support/gl_recorder.h"

#include <sstream>
#include <type_traits>

namespace {
// Recording entries and some stubs use this unchecked, so it must be set while they can be called.
// It holds a single recorder: two lifetimes must not overlap.
GLRecorder* s_active = nullptr;

template <typename T>
double AsNumber(T value) {
    // Pointers are recorded as 0, since addresses change from run to run; a test matches such an
    // argument with 0.
    if constexpr (std::is_pointer_v<T>) return 0.0;
    else return static_cast<double>(value);
}

// The macro's args come with their own parentheses, so "Numbers args" expands to a call such as
// Numbers(a, b).
template <typename... T>
std::vector<double> Numbers(T... values) {
    return {AsNumber(values)...};
}

template <typename R>
R Zero() {
    // A void function cannot return R{}, so the choice is made at compile time.
    if constexpr (std::is_void_v<R>) return;
    else return R{};
}

// ---- stub mode: zeros, except for what the engine reads back ----
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
#define WF_GL_FUNCTION(ret, name, params, args) \
    ret StubDefault##name params { return Zero<ret>(); }
#include "graphics/gl_function_list.h"
#undef WF_GL_FUNCTION
#pragma GCC diagnostic pop

// Names count up from 1000 for the whole process and are shared by textures, framebuffers and
// renderbuffers. They never start again for a new recorder, so tests should not rely on exact
// names.
void StubGen(GLsizei n, GLuint* names) {
    static GLuint next = 1000;
    for (GLsizei i = 0; i < n; ++i) names[i] = next++;
}
const GLubyte* StubGetString(GLenum name) { return s_active->StubString(name); }
GLint StubGetUniformLocation(GLuint, const GLchar* name) { return s_active->StubUniformLocation(name); }
GLenum StubCheckFramebufferStatus(GLenum) { return GL_FRAMEBUFFER_COMPLETE; }
// Every program, and likewise every shader, gets the name 1; recorded calls cannot tell two of
// them apart.
GLuint StubCreate() { return 1; }
GLuint StubCreateShader(GLenum) { return 1; }
// A 1 reads as GL_TRUE for compile and link status, and is also the answer to any other query,
// such as a log length.
void StubGetStatus(GLuint, GLenum, GLint* params) { *params = 1; }

GLFunctions MakeStubTable() {
    GLFunctions table{};
// Defaults go in first and the special stubs replace some of them below; the other order would
// wipe those out. A default returns zero and writes nothing through its pointers.
#define WF_GL_FUNCTION(ret, name, params, args) table.name = &StubDefault##name;
#include "graphics/gl_function_list.h"
#undef WF_GL_FUNCTION
    table.GenTextures = table.GenFramebuffers = table.GenRenderbuffers = &StubGen;
    table.GetString = &StubGetString;
    table.GetUniformLocation = &StubGetUniformLocation;
    table.CheckFramebufferStatus = &StubCheckFramebufferStatus;
    table.CreateProgram = &StubCreate;
    table.CreateShader = &StubCreateShader;
    table.GetShaderiv = table.GetProgramiv = &StubGetStatus;
    return table;
}

const GLFunctions& StubTable() {
    static const GLFunctions table = MakeStubTable();
    return table;
}

// ---- the recording table ----
#define WF_GL_FUNCTION(ret, name, params, args)                                                                \
    ret Record##name params {                                                                                  \
        GLRecorder* rec_ = s_active;                                                                           \
        rec_->Record(#name, Numbers args);                                                                     \
        return (rec_->mode() == GLRecorder::Mode::Forward ? rec_->Previous() : StubTable()).name args;         \
    }
#include "graphics/gl_function_list.h"
#undef WF_GL_FUNCTION

GLFunctions MakeRecordingTable() {
    GLFunctions table{};
#define WF_GL_FUNCTION(ret, name, params, args) table.name = &Record##name;
#include "graphics/gl_function_list.h"
#undef WF_GL_FUNCTION
    return table;
}
}  // namespace

GLRecorder::GLRecorder(Mode mode) : m_mode(mode) {
    // Set before the table goes in, because the recording entries need it from their first call.
    s_active = this;
    m_previous = GL_Install(MakeRecordingTable());
}

GLRecorder::~GLRecorder() {
    // The old table returns first, so no recording entry is installed once the pointer is null.
    GL_Install(m_previous);
    s_active = nullptr;
}

GLRecorder* GLRecorder::Active() { return s_active; }

// The given arguments are matched against the start of each call's list: {5} counts calls with (5,
// 1) and (5, 9) but not (6, 5). An empty list counts every call of that name.
int GLRecorder::Count(const std::string& name, const std::vector<double>& args) const {
    int count = 0;
    for (const GLCall& call : m_calls) {
        if (call.name != name || call.args.size() < args.size()) continue;
        bool same = true;
        // Compared exactly as doubles. A float argument was widened when recorded, so one passed
        // as 0.1f matches double(0.1f) and not 0.1.
        for (size_t i = 0; i < args.size(); ++i) same = same && call.args[i] == args[i];
        count += same;
    }
    return count;
}

std::vector<GLCall> GLRecorder::Of(const std::string& name) const {
    std::vector<GLCall> calls;
    for (const GLCall& call : m_calls)
        if (call.name == name) calls.push_back(call);
    return calls;
}

std::string GLRecorder::Text() const {
    std::ostringstream out;
    for (const GLCall& call : m_calls) {
        out << call.name << "(";
        // Default stream precision keeps six digits, so 1234567 appears as 1.23457e+06; use Count
        // or Of for exact values.
        for (size_t i = 0; i < call.args.size(); ++i) out << (i ? ", " : "") << call.args[i];
        out << ")\n";
    }
    return out.str();
}

// A null text removes the entry, and the stub then answers null for that name.
void GLRecorder::SetString(GLenum name, const char* text) {
    if (text) m_strings[name] = text;
    else m_strings.erase(name);
}

void GLRecorder::SetUniformLocation(const std::string& name, GLint location) { m_uniforms[name] = location; }

// The pointer is into the stored string, so it holds only until that entry is changed or removed
// or the recorder ends.
const GLubyte* GLRecorder::StubString(GLenum name) const {
    auto it = m_strings.find(name);
    return it == m_strings.end() ? nullptr : reinterpret_cast<const GLubyte*>(it->second.c_str());
}

GLint GLRecorder::StubUniformLocation(const char* name) const {
    // A std::string must not be built from a null pointer, hence the substitute. Names that were
    // not set give -1, GL's own answer for a uniform it does not find.
    auto it = m_uniforms.find(name ? name : "");
    return it == m_uniforms.end() ? -1 : it->second;
}
