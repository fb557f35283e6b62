#include "graphics/gl_functions.h"

#include "core/allocation_failure.h"

namespace {
// Each of the library's functions runs as a foreign call: the driver's
// compiler takes blocks from the global operator new, and a refused one must
// end the process rather than unwind through the driver.
#define WF_GL_FUNCTION(ret, name, params, args) \
    ret Library##name params {                  \
        ForeignCallScope foreign;               \
        return gl##name args;                   \
    }
#include "graphics/gl_function_list.h"
#undef WF_GL_FUNCTION

GLFunctions MakeLibraryTable() {
    GLFunctions table{};
#define WF_GL_FUNCTION(ret, name, params, args) table.name = &Library##name;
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
