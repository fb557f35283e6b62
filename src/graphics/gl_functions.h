// The one table through which the graphics back end calls OpenGL ES. The
// real library fills it at start; tests swap in a recording layer that sees
// (and may answer) every call. Only this module and gl_function_list.h name
// the library's functions; everything else calls through g_GL.
#pragma once

#include <GLES3/gl3.h>
#include <GLES2/gl2ext.h>

struct GLFunctions {
#define WF_GL_FUNCTION(ret, name, params, args) ret(*name) params;
#include "graphics/gl_function_list.h"
#undef WF_GL_FUNCTION
};

// The table in use. Starts filled with the real library's functions.
extern GLFunctions g_GL;

// The real library's functions.
const GLFunctions& GL_LibraryFunctions();
// Puts a table in place and gives back the one it replaced.
GLFunctions GL_Install(const GLFunctions& functions);
