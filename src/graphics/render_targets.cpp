/*
 * Keeps a fixed stack of framebuffer targets, with the current one's framebuffer, size and first
 * format cached apart from it for quick reading. A push only copies the top entry;
 * SetFramebufferTarget or SetRenderTargetTexture then redirects the copy, and a pop binds the
 * entry beneath again. Initialise seeds entry 0 from the graphics device on first use if
 * InitRenderTargets has not run. When a binding changes, extras are detached first, then the new
 * framebuffer is bound, then the cache is refreshed through MakeCurrent.
 */
#include "graphics/render_targets.h"

#include "core/console.h"
#include "graphics/batch_hooks.h"
#include "graphics/gl_functions.h"
#include "graphics/graphics_backend.h"
#include "graphics/graphics_device.h"
#include "graphics/texture_object.h"

namespace {
// Attachments sit one below their slot, so slot 2 is attachments[1], while formats is indexed by
// the slot itself. An attachment of 0 marks an empty slot.
struct TargetEntry {
    uint32_t framebuffer = 0;
    uint32_t attachments[3] = {0, 0, 0};  // colour attachments of target slots 1..3
    int32_t formats[4] = {kFormatRGBA8, kFormatRGBA8, kFormatRGBA8, kFormatRGBA8};
    int32_t width = -1, height = -1;
};

TargetEntry s_entries[kRenderTargetEntries];
int s_top = 0;
bool s_initialised = false;
int s_colourTargets = 1;
uint32_t s_currentFramebuffer = 0;
int32_t s_currentWidth = 0, s_currentHeight = 0, s_currentFormat = kFormatRGBA8;
const char* s_sourceFile = nullptr;
int s_sourceLine = 0;

// Expands where it is used, so it notes the caller's line; BindFramebuffer prints that place when
// it is handed kNoGLName.
#define WF_RECORD_SOURCE() (s_sourceFile = __FILE__, s_sourceLine = __LINE__)

void Initialise() {
    if (s_initialised) return;
    const GraphicsDeviceInfo& screen = GraphicsDevice_Info();
    Graphics::InitRenderTargets(screen.screenFramebuffer, screen.displayWidth, screen.displayHeight);
}

// GL detaches from whichever framebuffer is bound, so this has to run before BindFramebuffer moves
// to another. Without ready graphics the records are still cleared, only the GL call is left out.
void DetachExtras(TargetEntry& entry) {
    for (int slot = 1; slot < s_colourTargets && slot < 4; ++slot) {
        if (!entry.attachments[slot - 1]) continue;
        if (GR_GraphicsReady())
            g_GL.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + slot, GL_TEXTURE_2D, 0, 0);
        entry.attachments[slot - 1] = 0;
    }
}

void MakeCurrent(const TargetEntry& entry) {
    s_currentFramebuffer = entry.framebuffer;
    s_currentWidth = entry.width;
    s_currentHeight = entry.height;
    s_currentFormat = entry.formats[0];
}
}  // namespace

bool Graphics_IsCurrentTarget(const TextureObject* texture) {
    if (!s_initialised || !texture) return false;
    const TargetEntry& entry = s_entries[s_top];
    // Slot 0 is recognised by its framebuffer, slots 1..3 by their texture names, since those
    // textures are attached to a framebuffer that belongs to another texture.
    if (texture->framebuffer != kNoGLName && entry.framebuffer == texture->framebuffer) return true;
    if (texture->glTexture == kNoGLName) return false;
    for (uint32_t attachment : entry.attachments)
        if (attachment && attachment == texture->glTexture) return true;
    return false;
}

namespace Graphics {

void BindFramebuffer(uint32_t name) {
    GR_D3D_ResolveClear();
    if (name == kNoGLName)
        g_DebugConsole->Output("File: %s\n, Line: %d\n\n", s_sourceFile ? s_sourceFile : "", s_sourceLine);
    if (GR_GraphicsReady()) g_GL.BindFramebuffer(GL_FRAMEBUFFER, name);
}

void InitRenderTargets(uint32_t screenFramebuffer, int32_t width, int32_t height) {
    for (TargetEntry& entry : s_entries) entry = TargetEntry{};
    s_entries[0].framebuffer = screenFramebuffer;
    s_entries[0].width = width;
    s_entries[0].height = height;
    s_top = 0;
    s_initialised = true;
    MakeCurrent(s_entries[0]);
}

void SetColourTargetCount(int count) { s_colourTargets = count < 1 ? 1 : count > 4 ? 4 : count; }

// Replaces the top entry in place, so the previous target is lost unless PushRenderTarget was
// called before. Only formats[0] changes.
void SetFramebufferTarget(uint32_t framebuffer, int32_t width, int32_t height, int32_t format) {
    Initialise();
    GR_D3D_ResolveClear();
    TargetEntry& entry = s_entries[s_top];
    DetachExtras(entry);
    WF_RECORD_SOURCE();
    BindFramebuffer(framebuffer);
    entry.framebuffer = framebuffer;
    entry.width = width;
    entry.height = height;
    entry.formats[0] = format;
    MakeCurrent(entry);
}

bool PushRenderTarget() {
    Initialise();
    // The last usable index is 99, which allows 99 pushes above the screen; one more gives false
    // and leaves the stack as it was.
    if (s_top >= kRenderTargetEntries - 1) return false;
    ++s_top;
    s_entries[s_top] = s_entries[s_top - 1];
    return true;
}

bool PopRenderTarget() {
    // Queued drawing belongs to the target being left, so it is submitted before the binding
    // changes.
    GR_Batch_Flush();
    if (!s_initialised) {
        Initialise();
        return false;
    }
    if (s_top == 0) return false;
    GR_D3D_ResolveClear();
    DetachExtras(s_entries[s_top]);
    const TargetEntry& below = s_entries[s_top - 1];
    BindFramebuffer(below.framebuffer);
    MakeCurrent(below);
    --s_top;
    if (s_top == 0) GR_SetSurfaceTarget(false);
    return true;
}

bool SetRenderTargetTexture(int slot, TextureObject* texture) {
    GR_Batch_Flush();
    GR_D3D_ResolveClear();
    Initialise();
    if (slot < 0 || slot >= s_colourTargets || !texture) return false;
    if (texture->glTexture == kNoGLName) {
        FlushTexture(texture);
        UploadTexture(texture, 0, 0);
    }
    // Slot 0 redirects the whole entry to the texture's own framebuffer, with its size and format;
    // higher slots only add an attachment to the framebuffer already there.
    if (slot == 0) {
        if (texture->framebuffer != kNoGLName) {
            SetFramebufferTarget(texture->framebuffer, texture->width, texture->height, texture->format);
            GR_SetSurfaceTarget(true);
        }
        return true;
    }
    TargetEntry& entry = s_entries[s_top];
    // Nothing is attached to framebuffer 0 or the screen's own, yet the call still gives true.
    if (entry.framebuffer != 0 && entry.framebuffer != GraphicsDevice_Info().screenFramebuffer) {
        if (GR_GraphicsReady())
            g_GL.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + slot, GL_TEXTURE_2D, texture->glTexture,
                                      0);
        entry.attachments[slot - 1] = texture->glTexture;
        entry.formats[slot] = texture->format;
    }
    return true;
}

int32_t GetCurrentTargetFormat() {
    Initialise();
    // With only the screen on the stack there is no entry below, so the answer is the fixed RGBA8.
    return s_top == 0 ? kFormatRGBA8 : s_entries[s_top - 1].formats[0];
}

int32_t GetTopTargetFormat() {
    Initialise();
    return s_entries[s_top].formats[0];
}

void ResetRenderTargets() {
    for (TargetEntry& entry : s_entries) entry = TargetEntry{};
    s_sourceFile = nullptr;
    s_sourceLine = 0;
}

uint32_t CurrentFramebuffer() {
    Initialise();
    return s_currentFramebuffer;
}

void GetCurrentTargetSize(int32_t* width, int32_t* height) {
    Initialise();
    if (width) *width = s_currentWidth;
    if (height) *height = s_currentHeight;
}

int RenderTargetTop() { return s_top; }

bool CurrentTargetHasExtraColour() {
    Initialise();
    for (uint32_t attachment : s_entries[s_top].attachments)
        if (attachment) return true;
    return false;
}

}  // namespace Graphics
