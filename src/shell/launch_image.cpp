/*
 * Draws a still PNG or a single video picture over the whole screen as a textured quad, with the
 * GL objects held in file-level variables. Splash_Draw clears the screen, makes the shader program
 * and the texture when they are first needed, and leaves the drawing to DrawQuad; Splash_DrawFrame
 * takes the same route but uploads new pixels on every successful call. The two textures have
 * separate lifetimes, ended by Splash_Free and Splash_FreeFrame, while both share the program.
 * Splash_Free has to come between two different PNGs, because the first texture is reused until
 * then.
 */
#include "shell/launch_image.h"

#include <GLES2/gl2.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "core/console.h"
#include "graphics/image_codecs.h"
#include "shell/screen_presenter.h"

namespace {
GLuint s_program = 0;
GLint s_position = -1, s_texcoord = -1, s_colour = -1, s_sampler = -1;
// Set once linking has failed, so later draws neither link again nor repeat the message; nothing
// here resets it.
bool s_programFailed = false;
GLuint s_texture = 0;
bool s_haveTexture = false;
// The first pair is the decoded image's size, which sets the aspect; the second is what was
// uploaded, and is smaller where the device's texture limit cuts the image.
int32_t s_width = 0, s_height = 0, s_textureWidth = 0, s_textureHeight = 0;

const char kVertex[] =
    "attribute vec2 i_vPosition;\nattribute vec2 i_vTexcoord;\nattribute vec4 i_vColour;\n"
    "varying vec2 v_vTexcoord;\nvarying vec4 v_vColour;\n"
    "void main() { gl_Position = vec4(i_vPosition, 0.0, 1.0); v_vTexcoord = i_vTexcoord; v_vColour = i_vColour; }\n";
const char kFragment[] =
    "precision mediump float;\nvarying vec2 v_vTexcoord;\nvarying vec4 v_vColour;\nuniform sampler2D s_TexSampler;\n"
    "void main() { gl_FragColor = v_vColour * texture2D(s_TexSampler, v_vTexcoord); }\n";

// Returns at once after the first call, whether that call succeeded or failed. The locations are
// looked up a single time and stay valid because the program is never relinked.
bool BuildProgram() {
    if (s_program) return true;
    if (s_programFailed) return false;
    std::string log;
    const GLuint program = Screen_LinkProgram(kVertex, kFragment, &log);
    if (!program) {
        if (!log.empty()) g_DebugConsole->Output("Error linking program:\n%s\n", log.c_str());
        s_programFailed = true;
        return false;
    }
    s_program = program;
    s_position = glGetAttribLocation(program, "i_vPosition");
    s_texcoord = glGetAttribLocation(program, "i_vTexcoord");
    s_colour = glGetAttribLocation(program, "i_vColour");
    s_sampler = glGetUniformLocation(program, "s_TexSampler");
    return true;
}

// A new texture, bound, sampled linearly and clamped, for rows of any width.
void BindNewTexture(GLuint* texture) {
    glGenTextures(1, texture);
    glBindTexture(GL_TEXTURE_2D, *texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
}

// Once a texture exists the arguments are ignored. The flag is set only at the end, so a PNG that
// fails to decode is tried again on the next draw.
bool MakeTexture(const uint8_t* png, int32_t length) {
    if (s_haveTexture) return true;
    int32_t w = 0, h = 0;
    const uint8_t* pixels = ReadPNGFile(png, length, &w, &h, false);
    if (!pixels || w < 1 || h < 1) return false;
    GLint maxSize = 2048;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    const int32_t tw = std::min<int32_t>(w, maxSize), th = std::min<int32_t>(h, maxSize);
    BindNewTexture(&s_texture);
    // Rows of the full width are contiguous, so an image that is only too tall can be uploaded
    // directly: GL reads just the first th rows. A narrower texture needs its rows repacked, since
    // ES 2 has no row-length setting for skipping the rest of each row.
    if (tw == w) {
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, tw, th, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    } else {
        // An image wider than the device allows: its top-left part.
        std::vector<uint8_t> part(size_t(tw) * size_t(th) * 4);
        for (int32_t y = 0; y < th; ++y)
            memcpy(part.data() + size_t(y) * size_t(tw) * 4, pixels + size_t(y) * size_t(w) * 4, size_t(tw) * 4);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, tw, th, 0, GL_RGBA, GL_UNSIGNED_BYTE, part.data());
    }
    s_haveTexture = true;
    s_width = w;
    s_height = h;
    s_textureWidth = tw;
    s_textureHeight = th;
    return true;
}
}  // namespace

// Compares the image's aspect a with the screen's aspect s and changes one axis only. For a 200 x
// 100 image on a 100 x 100 screen, a is 2 and s is 1: cover gives halfX 2, so the sides run off
// the screen, and fit gives halfY 0.5, so bars remain above and below. Stretch, or any size below
// 1, keeps both at 1, which also avoids a division by zero.
void Splash_QuadExtent(int32_t fill, int32_t w, int32_t h, int32_t sw, int32_t sh, float* halfX, float* halfY) {
    *halfX = *halfY = 1.0f;
    if (fill == 2 || w < 1 || h < 1 || sw < 1 || sh < 1) return;
    const float a = float(w) / float(h), s = float(sw) / float(sh);
    const bool widerX = fill == 1 ? a < s : a > s;
    if (widerX) *halfX = a / s;
    else *halfY = s / a;
}

namespace {
// Clears the screen to (r·a, g·a, b·a, 1).
void ClearTo(float r, float g, float b, float a) {
    const int32_t sw = Screen_Width(), sh = Screen_Height();
    glViewport(0, 0, sw, sh);
    glScissor(0, 0, sw, sh);
    // glClear obeys the write masks, so a mask left closed by earlier drawing would keep old depth
    // or colour on the screen.
    glDepthMask(GL_TRUE);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glClearColor(r * a, g * a, b * a, 1.0f);
    glClearDepthf(1.0f);
    glClearStencil(0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
}

// The texture's w x h part (of a tw x th texture) as one quad at alpha a.
void DrawQuad(GLuint texture, int32_t w, int32_t h, int32_t tw, int32_t th, int32_t fill, float a) {
    float hx = 1, hy = 1;
    Splash_QuadExtent(fill, w, h, Screen_Width(), Screen_Height(), &hx, &hy);
    const float u = float(w) / float(tw), v = float(h) / float(th);
    // Top-left, top-right, bottom-left, bottom-right: x, y, u, v, r, g, b, a.
    const float quad[4][8] = {{-hx, hy, 0, 0, a, a, a, a},
                              {hx, hy, u, 0, a, a, a, a},
                              {-hx, -hy, 0, v, a, a, a, a},
                              {hx, -hy, u, v, a, a, a, a}};
    // None of these switches is turned back on here, so later drawing has to set the state it
    // relies on.
    glDisable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_CULL_FACE);
    glDisable(GL_SCISSOR_TEST);
    // With no buffer bound, the attribute pointers below are read as addresses in client memory;
    // with one bound they would be taken as offsets into it.
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glUseProgram(s_program);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture);
    glUniform1i(s_sampler, 0);
    const GLint attributes[3] = {s_position, s_texcoord, s_colour};
    const int sizes[3] = {2, 2, 4}, offsets[3] = {0, 2, 4};
    for (int i = 0; i < 3; ++i) {
        // A location is -1 when the linked program has no such active attribute, and that number
        // must not reach the GL calls as an index.
        if (attributes[i] < 0) continue;
        glEnableVertexAttribArray(GLuint(attributes[i]));
        glVertexAttribPointer(GLuint(attributes[i]), sizes[i], GL_FLOAT, GL_FALSE, 8 * sizeof(float),
                              &quad[0][offsets[i]]);
    }
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    // The pointers refer to the local quad, which is gone after the return, so the arrays must not
    // stay enabled for a later draw.
    for (GLint attribute : attributes)
        if (attribute >= 0) glDisableVertexAttribArray(GLuint(attribute));
    glUseProgram(0);
    glBindTexture(GL_TEXTURE_2D, 0);
}

// The launch video's picture: a texture of its size, replaced each draw.
GLuint s_frameTexture = 0;
int32_t s_frameWidth = 0, s_frameHeight = 0;
}  // namespace

void Splash_Draw(const uint8_t* png, int32_t length, int32_t fill, float r, float g, float b, float a) {
    ClearTo(r, g, b, a);
    // The order matters: the screen is already cleared, so a failure at any of these tests still
    // shows the background, and no texture is made without a program to draw it.
    if (!png || length <= 0 || !BuildProgram() || !MakeTexture(png, length)) return;
    DrawQuad(s_texture, s_width, s_height, s_textureWidth, s_textureHeight, fill, a);
}

void Splash_DrawFrame(const uint8_t* rgba, int32_t w, int32_t h) {
    ClearTo(0, 0, 0, 1);
    GLint maxSize = 2048;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    if (!rgba || w < 1 || h < 1 || w > maxSize || h > maxSize || !BuildProgram()) return;
    // Storage is allocated again only when the picture size changes; pictures of the same size
    // overwrite the existing texture. The size is remembered so that the next call can tell the
    // two cases apart.
    if (!s_frameTexture || w != s_frameWidth || h != s_frameHeight) {
        if (s_frameTexture) glDeleteTextures(1, &s_frameTexture);
        BindNewTexture(&s_frameTexture);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
        s_frameWidth = w;
        s_frameHeight = h;
    } else {
        glBindTexture(GL_TEXTURE_2D, s_frameTexture);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    }
    DrawQuad(s_frameTexture, w, h, w, h, 1, 1.0f);
}

// May be called repeatedly or before any picture was drawn; the zeroed name makes the next
// Splash_DrawFrame allocate again.
void Splash_FreeFrame() {
    if (s_frameTexture) glDeleteTextures(1, &s_frameTexture);
    s_frameTexture = 0;
    s_frameWidth = s_frameHeight = 0;
}

void Splash_Free() {
    g_DebugConsole->Output("FreeSplash\n");
    g_DebugConsole->Output("FreePNGFile()\n");
    if (s_haveTexture) glDeleteTextures(1, &s_texture);
    // Runs even when no texture was made.
    FreePNGFile();
    s_texture = 0;
    s_haveTexture = false;
    s_width = s_height = s_textureWidth = s_textureHeight = 0;
    g_DebugConsole->Output("FreeSplash - finished\n");
}

// A file that does not open leaves the string untouched. An empty file counts as read and gives an
// empty string, for which Splash_Draw only clears the screen.
bool Splash_LoadFile(const std::string& path, std::string* bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}
