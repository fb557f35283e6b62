#include "graphics/gl_functions.h"

namespace {
GLFunctions MakeLibraryTable() {
    GLFunctions table{};
#define WF_GL_FUNCTION(ret, name, params, args) table.name = &gl##name;
#include "graphics/gl_function_list.h"
#undef WF_GL_FUNCTION
    return table;
}
}  // namespace

const GLFunctions& GL_LibraryFunctions() {
    static const GLFunctions table = MakeLibraryTable();
    return table;
}

GLFunctions g_GL = GL_LibraryFunctions();

GLFunctions GL_Install(const GLFunctions& functions) {
    GLFunctions previous = g_GL;
    g_GL = functions;
    return previous;
}
