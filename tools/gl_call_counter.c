/* Counts the OpenGL ES calls a program makes, by name, and prints them at
 * exit per frame. Built as a shared library and loaded with LD_PRELOAD
 * (tools/gl_call_counter.sh does both): each wrapped function counts its
 * call and forwards to the driver's own.
 *
 * A frame is one glFlush (the headless runner presents with one glFlush a
 * frame; read-backs add their own) unless GL_COUNT_FRAMES gives the number. GL_COUNT_SKIP=n leaves the first n frames out (start-up's uploads
 * and program builds). The report goes to stderr, or to GL_COUNT_OUT. */
#define _GNU_SOURCE
#include <GLES3/gl3.h>
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Stands in for OpenGL ES functions by defining the same names, counts each call, and passes it on
   to the next definition found by the dynamic linker. Each wrapper keeps its own slot number and
   the real function's address in statics, both filled in on its first call; the slot indexes the
   shared name and count tables. glFlush moves the frame counter forward, which decides whether
   calls count yet, and Report divides the totals by the frames when the library is unloaded. */
enum { kMaxNames = 64 };
static const char* s_names[kMaxNames];
static unsigned long s_counts[kMaxNames];
static unsigned long s_vertices;
static int s_used;
static long s_frames, s_skip = -1;

static int Counting(void) {
    /* -1 means the variable has not been read yet. With a skip of 3, calls count once three
       flushes have gone by; text that is not a number reads as 0 and skips nothing. */
    if (s_skip < 0) {
        const char* skip = getenv("GL_COUNT_SKIP");
        s_skip = skip ? atol(skip) : 0;
    }
    return s_frames >= s_skip;
}

static void Count(int* slot, const char* name) {
    /* Slots are stored one higher than their index, so a zeroed static means "none yet". When the
       table is full the slot stays 0 and the call goes uncounted but is still forwarded. Keeping
       only the pointer is enough, because the names are string literals. */
    if (*slot == 0) {
        if (s_used >= kMaxNames) return;
        s_names[s_used] = name;
        *slot = ++s_used;
    }
    if (Counting()) ++s_counts[*slot - 1];
}

static void* Next(const char* name) {
    /* RTLD_NEXT searches after this library; an ordinary lookup could return the wrapper itself
       and recurse without end. */
    void* f = dlsym(RTLD_NEXT, name);
    if (!f) {
        fprintf(stderr, "gl_call_counter: no %s\n", name);
        abort();
    }
    return f;
}

/* params and args carry their own parentheses, so "next args" expands to a complete call. Because
   slot and next are declared inside the body, each wrapped function gets its own pair. */
#define WRAP(ret, name, params, args)                          \
    ret name params {                                          \
        static int slot;                                       \
        static ret(*next) params;                              \
        if (!next) next = (ret(*) params)Next(#name);          \
        Count(&slot, #name);                                   \
        return next args;                                      \
    }
/* A separate form is needed because C does not allow a void function to return an expression. */
#define WRAP_VOID(name, params, args)                          \
    void name params {                                         \
        static int slot;                                       \
        static void(*next) params;                             \
        if (!next) next = (void(*) params)Next(#name);         \
        Count(&slot, #name);                                   \
        next args;                                             \
    }

/* This line becomes void glClear(GLbitfield mask), ending in next(mask). With glDrawArrays and
   glFlush there are 34 names, which leaves 30 free slots before kMaxNames has to grow. */
WRAP_VOID(glClear, (GLbitfield mask), (mask))
WRAP_VOID(glBlitFramebuffer,
          (GLint a, GLint b, GLint c, GLint d, GLint e, GLint f, GLint g, GLint h, GLbitfield m, GLenum filter),
          (a, b, c, d, e, f, g, h, m, filter))
WRAP_VOID(glBindFramebuffer, (GLenum target, GLuint fb), (target, fb))
WRAP_VOID(glBindTexture, (GLenum target, GLuint t), (target, t))
WRAP_VOID(glBindBuffer, (GLenum target, GLuint b), (target, b))
WRAP_VOID(glBufferData, (GLenum target, GLsizeiptr size, const void* data, GLenum usage),
          (target, size, data, usage))
WRAP_VOID(glBufferSubData, (GLenum target, GLintptr offset, GLsizeiptr size, const void* data),
          (target, offset, size, data))
WRAP_VOID(glTexImage2D,
          (GLenum t, GLint l, GLint i, GLsizei w, GLsizei h, GLint b, GLenum f, GLenum ty, const void* p),
          (t, l, i, w, h, b, f, ty, p))
WRAP_VOID(glTexSubImage2D,
          (GLenum t, GLint l, GLint x, GLint y, GLsizei w, GLsizei h, GLenum f, GLenum ty, const void* p),
          (t, l, x, y, w, h, f, ty, p))
WRAP_VOID(glTexParameteri, (GLenum t, GLenum p, GLint v), (t, p, v))
WRAP_VOID(glUseProgram, (GLuint p), (p))
WRAP_VOID(glEnable, (GLenum cap), (cap))
WRAP_VOID(glDisable, (GLenum cap), (cap))
WRAP_VOID(glBlendFuncSeparate, (GLenum a, GLenum b, GLenum c, GLenum d), (a, b, c, d))
WRAP_VOID(glColorMask, (GLboolean r, GLboolean g, GLboolean b, GLboolean a), (r, g, b, a))
WRAP_VOID(glDepthMask, (GLboolean f), (f))
WRAP_VOID(glStencilMask, (GLuint m), (m))
WRAP_VOID(glViewport, (GLint x, GLint y, GLsizei w, GLsizei h), (x, y, w, h))
WRAP_VOID(glScissor, (GLint x, GLint y, GLsizei w, GLsizei h), (x, y, w, h))
WRAP_VOID(glUniformMatrix4fv, (GLint l, GLsizei n, GLboolean t, const GLfloat* v), (l, n, t, v))
WRAP_VOID(glUniform4fv, (GLint l, GLsizei n, const GLfloat* v), (l, n, v))
WRAP_VOID(glUniform1i, (GLint l, GLint v), (l, v))
WRAP_VOID(glUniform1f, (GLint l, GLfloat v), (l, v))
WRAP_VOID(glVertexAttribPointer, (GLuint i, GLint s, GLenum t, GLboolean n, GLsizei st, const void* p),
          (i, s, t, n, st, p))
WRAP_VOID(glEnableVertexAttribArray, (GLuint i), (i))
WRAP_VOID(glDisableVertexAttribArray, (GLuint i), (i))
WRAP_VOID(glActiveTexture, (GLenum t), (t))
WRAP_VOID(glReadPixels, (GLint x, GLint y, GLsizei w, GLsizei h, GLenum f, GLenum t, void* p), (x, y, w, h, f, t, p))
WRAP_VOID(glGetIntegerv, (GLenum p, GLint* v), (p, v))
WRAP_VOID(glGetBooleanv, (GLenum p, GLboolean* v), (p, v))
WRAP(GLboolean, glIsEnabled, (GLenum cap), (cap))
WRAP(GLenum, glGetError, (void), ())

void glDrawArrays(GLenum mode, GLint first, GLsizei count) {
    static int slot;
    static void (*next)(GLenum, GLint, GLsizei);
    if (!next) next = (void (*)(GLenum, GLint, GLsizei))Next("glDrawArrays");
    Count(&slot, "glDrawArrays");
    /* Written out by hand for this sum. It obeys the same skip as the call counts, so both cover
       the same frames. */
    if (Counting()) s_vertices += (unsigned long)count;
    next(mode, first, count);
}

void glFlush(void) {
    static int slot;
    static void (*next)(void);
    if (!next) next = (void (*)(void))Next("glFlush");
    /* Counted before the frame number rises, so a flush belongs to the frame it ends. */
    Count(&slot, "glFlush");
    ++s_frames;
    next();
}

__attribute__((destructor)) static void Report(void) {
    const char* path = getenv("GL_COUNT_OUT");
    FILE* out = path ? fopen(path, "w") : stderr;
    if (!out) return;
    const char* given = getenv("GL_COUNT_FRAMES");
    /* s_skip is still -1 if no counted call ever ran, hence the test for a positive value. Twelve
       flushes with a skip of 2 give 10 frames, so 50 calls print as 5.00. A number from
       GL_COUNT_FRAMES is used as it is, with no skip taken off. */
    long frames = given ? atol(given) : s_frames - (s_skip > 0 ? s_skip : 0);
    /* Avoids dividing by zero when the program ends before a counted frame is complete. */
    if (frames < 1) frames = 1;
    fprintf(out, "GL calls over %ld frames (per frame):\n", frames);
    /* Names appear in the order of their first call. One called only in skipped frames has a slot
       but a zero count, and is left out. */
    for (int i = 0; i < s_used; ++i)
        if (s_counts[i]) fprintf(out, "  %-28s %10.2f\n", s_names[i], (double)s_counts[i] / (double)frames);
    fprintf(out, "  %-28s %10.2f\n", "(vertices drawn)", (double)s_vertices / (double)frames);
    if (path) fclose(out);
}
