// Every OpenGL ES entry point the graphics back end uses, written once.
// Include it with WF_GL_FUNCTION(return type, name without "gl", (parameters),
// (argument names)) defined; it builds the function table (gl_functions.h),
// the table of the real library and the tests' recording layer.
// No include guard: it is meant to be included more than once.

WF_GL_FUNCTION(void, ActiveTexture, (GLenum texture), (texture))
WF_GL_FUNCTION(void, AttachShader, (GLuint program, GLuint shader), (program, shader))
WF_GL_FUNCTION(void, BindAttribLocation, (GLuint program, GLuint index, const GLchar* name), (program, index, name))
WF_GL_FUNCTION(void, BindBuffer, (GLenum target, GLuint buffer), (target, buffer))
WF_GL_FUNCTION(void, BindFramebuffer, (GLenum target, GLuint framebuffer), (target, framebuffer))
WF_GL_FUNCTION(void, BindRenderbuffer, (GLenum target, GLuint renderbuffer), (target, renderbuffer))
WF_GL_FUNCTION(void, BindTexture, (GLenum target, GLuint texture), (target, texture))
WF_GL_FUNCTION(void, BlendFuncSeparate, (GLenum srcRGB, GLenum dstRGB, GLenum srcAlpha, GLenum dstAlpha),
               (srcRGB, dstRGB, srcAlpha, dstAlpha))
WF_GL_FUNCTION(void, BlitFramebuffer,
               (GLint srcX0, GLint srcY0, GLint srcX1, GLint srcY1, GLint dstX0, GLint dstY0, GLint dstX1, GLint dstY1,
                GLbitfield mask, GLenum filter),
               (srcX0, srcY0, srcX1, srcY1, dstX0, dstY0, dstX1, dstY1, mask, filter))
WF_GL_FUNCTION(void, BufferData, (GLenum target, GLsizeiptr size, const void* data, GLenum usage),
               (target, size, data, usage))
WF_GL_FUNCTION(GLenum, CheckFramebufferStatus, (GLenum target), (target))
WF_GL_FUNCTION(void, Clear, (GLbitfield mask), (mask))
WF_GL_FUNCTION(void, ClearColor, (GLfloat r, GLfloat g, GLfloat b, GLfloat a), (r, g, b, a))
WF_GL_FUNCTION(void, ClearDepthf, (GLfloat depth), (depth))
WF_GL_FUNCTION(void, ClearStencil, (GLint s), (s))
WF_GL_FUNCTION(void, ColorMask, (GLboolean r, GLboolean g, GLboolean b, GLboolean a), (r, g, b, a))
WF_GL_FUNCTION(void, CompileShader, (GLuint shader), (shader))
WF_GL_FUNCTION(void, CompressedTexImage2D,
               (GLenum target, GLint level, GLenum internalformat, GLsizei width, GLsizei height, GLint border,
                GLsizei imageSize, const void* data),
               (target, level, internalformat, width, height, border, imageSize, data))
WF_GL_FUNCTION(GLuint, CreateProgram, (), ())
WF_GL_FUNCTION(GLuint, CreateShader, (GLenum type), (type))
WF_GL_FUNCTION(void, DeleteBuffers, (GLsizei n, const GLuint* buffers), (n, buffers))
WF_GL_FUNCTION(void, DeleteFramebuffers, (GLsizei n, const GLuint* framebuffers), (n, framebuffers))
WF_GL_FUNCTION(void, DeleteProgram, (GLuint program), (program))
WF_GL_FUNCTION(void, DeleteRenderbuffers, (GLsizei n, const GLuint* renderbuffers), (n, renderbuffers))
WF_GL_FUNCTION(void, DeleteShader, (GLuint shader), (shader))
WF_GL_FUNCTION(void, DeleteTextures, (GLsizei n, const GLuint* textures), (n, textures))
WF_GL_FUNCTION(void, DepthFunc, (GLenum func), (func))
WF_GL_FUNCTION(void, DepthMask, (GLboolean flag), (flag))
WF_GL_FUNCTION(void, DepthRangef, (GLfloat n, GLfloat f), (n, f))
WF_GL_FUNCTION(void, Disable, (GLenum cap), (cap))
WF_GL_FUNCTION(void, DisableVertexAttribArray, (GLuint index), (index))
WF_GL_FUNCTION(void, DrawArrays, (GLenum mode, GLint first, GLsizei count), (mode, first, count))
WF_GL_FUNCTION(void, Enable, (GLenum cap), (cap))
WF_GL_FUNCTION(void, EnableVertexAttribArray, (GLuint index), (index))
WF_GL_FUNCTION(void, Finish, (), ())
WF_GL_FUNCTION(void, Flush, (), ())
WF_GL_FUNCTION(void, FramebufferRenderbuffer,
               (GLenum target, GLenum attachment, GLenum renderbuffertarget, GLuint renderbuffer),
               (target, attachment, renderbuffertarget, renderbuffer))
WF_GL_FUNCTION(void, FramebufferTexture2D,
               (GLenum target, GLenum attachment, GLenum textarget, GLuint texture, GLint level),
               (target, attachment, textarget, texture, level))
WF_GL_FUNCTION(void, FrontFace, (GLenum mode), (mode))
WF_GL_FUNCTION(void, GenBuffers, (GLsizei n, GLuint* buffers), (n, buffers))
WF_GL_FUNCTION(void, GenFramebuffers, (GLsizei n, GLuint* framebuffers), (n, framebuffers))
WF_GL_FUNCTION(void, GenRenderbuffers, (GLsizei n, GLuint* renderbuffers), (n, renderbuffers))
WF_GL_FUNCTION(void, GenTextures, (GLsizei n, GLuint* textures), (n, textures))
WF_GL_FUNCTION(void, GenerateMipmap, (GLenum target), (target))
WF_GL_FUNCTION(void, GetActiveUniform,
               (GLuint program, GLuint index, GLsizei bufSize, GLsizei* length, GLint* size, GLenum* type,
                GLchar* name),
               (program, index, bufSize, length, size, type, name))
WF_GL_FUNCTION(GLint, GetAttribLocation, (GLuint program, const GLchar* name), (program, name))
WF_GL_FUNCTION(void, GetBooleanv, (GLenum pname, GLboolean* data), (pname, data))
WF_GL_FUNCTION(GLenum, GetError, (), ())
WF_GL_FUNCTION(void, GetFramebufferAttachmentParameteriv, (GLenum target, GLenum attachment, GLenum pname, GLint* params),
               (target, attachment, pname, params))
WF_GL_FUNCTION(void, GetFloatv, (GLenum pname, GLfloat* data), (pname, data))
WF_GL_FUNCTION(void, GetIntegerv, (GLenum pname, GLint* data), (pname, data))
WF_GL_FUNCTION(void, GetProgramInfoLog, (GLuint program, GLsizei bufSize, GLsizei* length, GLchar* infoLog),
               (program, bufSize, length, infoLog))
WF_GL_FUNCTION(void, GetProgramiv, (GLuint program, GLenum pname, GLint* params), (program, pname, params))
WF_GL_FUNCTION(void, GetShaderInfoLog, (GLuint shader, GLsizei bufSize, GLsizei* length, GLchar* infoLog),
               (shader, bufSize, length, infoLog))
WF_GL_FUNCTION(void, GetShaderiv, (GLuint shader, GLenum pname, GLint* params), (shader, pname, params))
WF_GL_FUNCTION(const GLubyte*, GetString, (GLenum name), (name))
WF_GL_FUNCTION(GLint, GetUniformLocation, (GLuint program, const GLchar* name), (program, name))
WF_GL_FUNCTION(GLboolean, IsEnabled, (GLenum cap), (cap))
WF_GL_FUNCTION(void, LinkProgram, (GLuint program), (program))
WF_GL_FUNCTION(void, PixelStorei, (GLenum pname, GLint param), (pname, param))
WF_GL_FUNCTION(void, ReadPixels,
               (GLint x, GLint y, GLsizei width, GLsizei height, GLenum format, GLenum type, void* pixels),
               (x, y, width, height, format, type, pixels))
WF_GL_FUNCTION(void, RenderbufferStorage, (GLenum target, GLenum internalformat, GLsizei width, GLsizei height),
               (target, internalformat, width, height))
WF_GL_FUNCTION(void, Scissor, (GLint x, GLint y, GLsizei width, GLsizei height), (x, y, width, height))
WF_GL_FUNCTION(void, ShaderSource, (GLuint shader, GLsizei count, const GLchar* const* string, const GLint* length),
               (shader, count, string, length))
WF_GL_FUNCTION(void, StencilFunc, (GLenum func, GLint ref, GLuint mask), (func, ref, mask))
WF_GL_FUNCTION(void, StencilMask, (GLuint mask), (mask))
WF_GL_FUNCTION(void, StencilOp, (GLenum fail, GLenum zfail, GLenum zpass), (fail, zfail, zpass))
WF_GL_FUNCTION(void, TexImage2D,
               (GLenum target, GLint level, GLint internalformat, GLsizei width, GLsizei height, GLint border,
                GLenum format, GLenum type, const void* pixels),
               (target, level, internalformat, width, height, border, format, type, pixels))
WF_GL_FUNCTION(void, TexParameterf, (GLenum target, GLenum pname, GLfloat param), (target, pname, param))
WF_GL_FUNCTION(void, TexParameteri, (GLenum target, GLenum pname, GLint param), (target, pname, param))
WF_GL_FUNCTION(void, TexSubImage2D,
               (GLenum target, GLint level, GLint xoffset, GLint yoffset, GLsizei width, GLsizei height,
                GLenum format, GLenum type, const void* pixels),
               (target, level, xoffset, yoffset, width, height, format, type, pixels))
WF_GL_FUNCTION(void, Uniform1f, (GLint location, GLfloat v0), (location, v0))
WF_GL_FUNCTION(void, Uniform1fv, (GLint location, GLsizei count, const GLfloat* value), (location, count, value))
WF_GL_FUNCTION(void, Uniform1i, (GLint location, GLint v0), (location, v0))
WF_GL_FUNCTION(void, Uniform1iv, (GLint location, GLsizei count, const GLint* value), (location, count, value))
WF_GL_FUNCTION(void, Uniform2fv, (GLint location, GLsizei count, const GLfloat* value), (location, count, value))
WF_GL_FUNCTION(void, Uniform2iv, (GLint location, GLsizei count, const GLint* value), (location, count, value))
WF_GL_FUNCTION(void, Uniform3fv, (GLint location, GLsizei count, const GLfloat* value), (location, count, value))
WF_GL_FUNCTION(void, Uniform3iv, (GLint location, GLsizei count, const GLint* value), (location, count, value))
WF_GL_FUNCTION(void, Uniform4fv, (GLint location, GLsizei count, const GLfloat* value), (location, count, value))
WF_GL_FUNCTION(void, Uniform4iv, (GLint location, GLsizei count, const GLint* value), (location, count, value))
WF_GL_FUNCTION(void, UniformMatrix2fv, (GLint location, GLsizei count, GLboolean transpose, const GLfloat* value),
               (location, count, transpose, value))
WF_GL_FUNCTION(void, UniformMatrix3fv, (GLint location, GLsizei count, GLboolean transpose, const GLfloat* value),
               (location, count, transpose, value))
WF_GL_FUNCTION(void, UniformMatrix4fv, (GLint location, GLsizei count, GLboolean transpose, const GLfloat* value),
               (location, count, transpose, value))
WF_GL_FUNCTION(void, UseProgram, (GLuint program), (program))
WF_GL_FUNCTION(void, VertexAttribPointer,
               (GLuint index, GLint size, GLenum type, GLboolean normalized, GLsizei stride, const void* pointer),
               (index, size, type, normalized, stride, pointer))
WF_GL_FUNCTION(void, Viewport, (GLint x, GLint y, GLsizei width, GLsizei height), (x, y, width, height))
