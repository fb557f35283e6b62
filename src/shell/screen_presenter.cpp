/*
 * Keeps one offscreen framebuffer for each distinct size asked for and copies the current one to a
 * window or into memory. Screen_Use picks or makes a record and sets s_current; the present and
 * the readback then work on that record and do nothing while s_current is -1. Records are only
 * appended until Screen_DeleteAll drops them together, so an index stays valid in between. The
 * quad program is built by the first present and kept until the same call. The present saves and
 * restores GL state around its draw.
 */
#include "shell/screen_presenter.h"

#include <GLES2/gl2.h>
#include <GLES2/gl2ext.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/console.h"
#include "graphics/image_codecs.h"

namespace {
struct ScreenRecord {
    int32_t width = 0, height = 0;
    // Zero means not created, which is what DeleteRecord tests for each name.
    GLuint framebuffer = 0, colour = 0, depthStencil = 0;
};
std::vector<ScreenRecord> s_records;
// An index rather than a pointer, because push_back may move the records; -1 means no screen.
int32_t s_current = -1;

// The quad program of the window present.
GLuint s_program = 0, s_buffer = 0;
GLint s_position = -1, s_texcoord = -1, s_sampler = -1;

const char kVertex[] =
    "attribute vec2 a_position;\nattribute vec2 a_texcoord;\nvarying vec2 v_texcoord;\n"
    "void main() { gl_Position = vec4(a_position, 0.0, 1.0); v_texcoord = a_texcoord; }\n";
const char kFragment[] =
    "precision mediump float;\nvarying vec2 v_texcoord;\nuniform sampler2D s_texture;\n"
    "void main() { gl_FragColor = texture2D(s_texture, v_texcoord); }\n";

bool MakeProgram() {
    // s_program also serves as the flag that the program, its locations and the buffer exist.
    if (s_program) return true;
    std::string log;
    const GLuint program = Screen_LinkProgram(kVertex, kFragment, &log);
    if (!program) return false;
    s_program = program;
    s_position = glGetAttribLocation(program, "a_position");
    s_texcoord = glGetAttribLocation(program, "a_texcoord");
    s_sampler = glGetUniformLocation(program, "s_texture");
    // Two triangles over the drawable; texture row 0 (the GL frame's bottom
    // row) at the bottom.
    const float quad[] = {-1, -1, 0, 0, -1, 1, 0, 1, 1, -1, 1, 0, 1, -1, 1, 0, -1, 1, 0, 1, 1, 1, 1, 1};
    // The graphics layer caches its array buffer binding: it is put back.
    GLint arrayBuffer = 0;
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &arrayBuffer);
    glGenBuffers(1, &s_buffer);
    glBindBuffer(GL_ARRAY_BUFFER, s_buffer);
    // Six vertices of x, y, u, v: 24 floats, 96 bytes, so 16 bytes per vertex. Screen_DrawToWindow
    // sets its attribute stride and offset to match.
    glBufferData(GL_ARRAY_BUFFER, sizeof(quad), quad, GL_STATIC_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, GLuint(arrayBuffer));
    return true;
}

// Also copes with a half-made record, and zeroes the names so that a second call deletes nothing.
void DeleteRecord(ScreenRecord* r) {
    if (r->framebuffer) glDeleteFramebuffers(1, &r->framebuffer);
    if (r->colour) glDeleteTextures(1, &r->colour);
    if (r->depthStencil) glDeleteRenderbuffers(1, &r->depthStencil);
    *r = ScreenRecord{};
}

// On success the new framebuffer is left bound, which Screen_Use relies on. On failure the objects
// stay in the record and the caller must delete them.
bool MakeRecord(ScreenRecord* r, int32_t width, int32_t height) {
    r->width = width;
    r->height = height;
    glGenFramebuffers(1, &r->framebuffer);
    glGenTextures(1, &r->colour);
    glGenRenderbuffers(1, &r->depthStencil);
    glBindTexture(GL_TEXTURE_2D, r->colour);
    // A null source allocates the storage and leaves the contents undefined until something is
    // drawn.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    // The default minifying filter expects mipmaps, and there is only level 0. ES 2.0 also samples
    // sizes that are not powers of two only with a filter without mipmaps and clamped edges.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glBindTexture(GL_TEXTURE_2D, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, r->framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, r->colour, 0);
    glBindRenderbuffer(GL_RENDERBUFFER, r->depthStencil);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8_OES, width, height);
    // One packed buffer serves both attachment points, since ES 2.0 has no combined depth and
    // stencil attachment.
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, r->depthStencil);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER, r->depthStencil);
    const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    if (status != GL_FRAMEBUFFER_COMPLETE) {
        g_DebugConsole->Output("Failed to make complete framebuffer object %x\n", status);
        return false;
    }
    return true;
}
}  // namespace

// Only the link status is checked: a shader that failed to compile makes the link fail too. The
// log is written on failure only, and the caller owns the returned program.
uint32_t Screen_LinkProgram(const char* vertexSource, const char* fragmentSource, std::string* log) {
    auto compile = [](GLenum kind, const char* source) {
        GLuint shader = glCreateShader(kind);
        glShaderSource(shader, 1, &source, nullptr);
        glCompileShader(shader);
        return shader;
    };
    const GLuint vertex = compile(GL_VERTEX_SHADER, vertexSource);
    const GLuint fragment = compile(GL_FRAGMENT_SHADER, fragmentSource);
    GLuint program = glCreateProgram();
    glAttachShader(program, vertex);
    glAttachShader(program, fragment);
    glLinkProgram(program);
    // Attached shaders are only marked for deletion here; GL frees them when the program goes.
    glDeleteShader(vertex);
    glDeleteShader(fragment);
    GLint linked = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (linked) return program;
    GLint length = 0;
    glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
    log->clear();
    // The length counts the closing zero, so 1 means an empty log just as 0 does.
    if (length > 1) {
        std::vector<char> text(size_t(length) + 1, '\0');
        glGetProgramInfoLog(program, length, nullptr, text.data());
        *log = text.data();
    }
    glDeleteProgram(program);
    return 0;
}

bool Screen_Use(int32_t width, int32_t height) {
    // The size comes from the game file or a script: one the device cannot
    // hold is refused here, before it reaches the driver.
    GLint maxTexture = 0, maxRenderbuffer = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTexture);
    glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &maxRenderbuffer);
    // The colour texture and the depth-stencil renderbuffer share one size, so the smaller limit
    // rules: 8192 and 4096 give 4096.
    const int32_t limit = std::min(maxTexture, maxRenderbuffer);
    if (width < 1 || height < 1 || width > limit || height > limit) {
        g_DebugConsole->Output("Window size %dx%d is outside what the device allows (1 to %d)\n", width, height,
                               limit);
        return false;
    }
    // Both sides must match exactly: 640x480 and 480x640 are two records.
    for (size_t i = 0; i < s_records.size(); ++i) {
        if (s_records[i].width == width && s_records[i].height == height) {
            s_current = int32_t(i);
            glBindFramebuffer(GL_FRAMEBUFFER, s_records[i].framebuffer);
            return true;
        }
    }
    ScreenRecord record;
    if (!MakeRecord(&record, width, height)) {
        DeleteRecord(&record);
        return false;
    }
    s_records.push_back(record);
    // Reached only after MakeRecord succeeded, so a failed size leaves the earlier screen current.
    // The new framebuffer is already bound.
    s_current = int32_t(s_records.size()) - 1;
    return true;
}

uint32_t Screen_Framebuffer() { return s_current < 0 ? 0 : s_records[size_t(s_current)].framebuffer; }
int32_t Screen_Width() { return s_current < 0 ? 0 : s_records[size_t(s_current)].width; }
int32_t Screen_Height() { return s_current < 0 ? 0 : s_records[size_t(s_current)].height; }
int32_t Screen_RecordCount() { return int32_t(s_records.size()); }

void Screen_DeleteAll() {
    for (ScreenRecord& r : s_records) DeleteRecord(&r);
    s_records.clear();
    s_current = -1;
    if (s_program) glDeleteProgram(s_program);
    if (s_buffer) glDeleteBuffers(1, &s_buffer);
    // A zero program makes the next present build program and buffer again.
    s_program = s_buffer = 0;
}

void Screen_DrawToWindow(int32_t width, int32_t height) {
    if (s_current < 0 || !MakeProgram()) return;
    // The graphics layer caches what it last set: everything changed here is
    // put back as it was.
    GLint program = 0, arrayBuffer = 0, activeTexture = 0, texture = 0, viewport[4] = {0, 0, 0, 0};
    GLboolean mask[4] = {GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE};
    GLfloat clear[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &arrayBuffer);
    glGetIntegerv(GL_ACTIVE_TEXTURE, &activeTexture);
    // The 2D texture binding belongs to the active unit. Unit 0 is selected after the old unit was
    // saved and before its binding is read.
    glActiveTexture(GL_TEXTURE0);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture);
    glGetIntegerv(GL_VIEWPORT, viewport);
    glGetBooleanv(GL_COLOR_WRITEMASK, mask);
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
    const GLenum caps[] = {GL_SCISSOR_TEST, GL_BLEND, GL_DEPTH_TEST, GL_STENCIL_TEST, GL_CULL_FACE};
    GLboolean capOn[5];
    for (int i = 0; i < 5; ++i) capOn[i] = glIsEnabled(caps[i]);
    GLint attribOn[2] = {0, 0};
    glGetVertexAttribiv(GLuint(s_position), GL_VERTEX_ATTRIB_ARRAY_ENABLED, &attribOn[0]);
    glGetVertexAttribiv(GLuint(s_texcoord), GL_VERTEX_ATTRIB_ARRAY_ENABLED, &attribOn[1]);

    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, width, height);
    // Scissor and colour mask also limit glClear, so both are opened up before the clear below.
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_CULL_FACE);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glUseProgram(s_program);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, s_records[size_t(s_current)].colour);
    // The sampler takes a texture unit number, here 0, not a texture name.
    glUniform1i(s_sampler, 0);
    glBindBuffer(GL_ARRAY_BUFFER, s_buffer);
    glEnableVertexAttribArray(GLuint(s_position));
    glEnableVertexAttribArray(GLuint(s_texcoord));
    glVertexAttribPointer(GLuint(s_position), 2, GL_FLOAT, GL_FALSE, 16, nullptr);
    // The texture coordinates follow two position floats, hence byte 8 of each 16-byte vertex.
    glVertexAttribPointer(GLuint(s_texcoord), 2, GL_FLOAT, GL_FALSE, 16, reinterpret_cast<const void*>(8));
    glDrawArrays(GL_TRIANGLES, 0, 6);
    if (!attribOn[0]) glDisableVertexAttribArray(GLuint(s_position));
    if (!attribOn[1]) glDisableVertexAttribArray(GLuint(s_texcoord));
    glBindBuffer(GL_ARRAY_BUFFER, GLuint(arrayBuffer));
    glUseProgram(GLuint(program));
    // Must come before the old unit is made active again, or the saved texture would be bound to
    // the wrong unit.
    glBindTexture(GL_TEXTURE_2D, GLuint(texture));
    glActiveTexture(GLenum(activeTexture));
    glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    glColorMask(mask[0], mask[1], mask[2], mask[3]);
    glClearColor(clear[0], clear[1], clear[2], clear[3]);
    // All five were switched off above, so only those that had been on need a call.
    for (int i = 0; i < 5; ++i)
        if (capOn[i]) glEnable(caps[i]);
    glBindFramebuffer(GL_FRAMEBUFFER, s_records[size_t(s_current)].framebuffer);
}

bool Screen_ReadRGBA(std::string* pixels, int32_t* width, int32_t* height) {
    if (s_current < 0) return false;
    const ScreenRecord& r = s_records[size_t(s_current)];
    glBindFramebuffer(GL_FRAMEBUFFER, r.framebuffer);
    const size_t row = size_t(r.width) * 4;
    std::string bottomUp(row * size_t(r.height), '\0');
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, r.width, r.height, GL_RGBA, GL_UNSIGNED_BYTE, bottomUp.data());
    pixels->assign(bottomUp.size(), '\0');
    // glReadPixels gives the bottom row first, so the rows are copied in reverse: with a height of
    // 3, output row 0 comes from source row 2 and row 2 from row 0.
    for (int32_t y = 0; y < r.height; ++y)
        memcpy(pixels->data() + size_t(y) * row, bottomUp.data() + size_t(r.height - 1 - y) * row, row);
    *width = r.width;
    *height = r.height;
    return true;
}

// Goes through Screen_ReadRGBA, so it leaves the current screen's framebuffer bound; without a
// screen no file is written.
bool Screen_WritePNG(const char* path) {
    std::string pixels;
    int32_t w = 0, h = 0;
    if (!Screen_ReadRGBA(&pixels, &w, &h)) return false;
    return WritePNGToPath(path, reinterpret_cast<const uint8_t*>(pixels.data()), w, h);
}
