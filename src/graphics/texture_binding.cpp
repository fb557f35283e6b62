// Binding textures to the 8 stages, their sampler parameters and the white
// default texture.
#include <algorithm>
#include <cstring>

#include "core/console.h"
#include "graphics/gl_functions.h"
#include "graphics/graphics_backend.h"
#include "graphics/render_states.h"
#include "graphics/render_targets.h"
#include "graphics/texture_object.h"
#include "graphics/texture_upload.h"

namespace {
constexpr int kDefaultTextureSide = 16;

TextureObject* s_defaultTexture = nullptr;
// What this code last bound on each stage, null when unknown. These are plain pointers that own
// nothing, so a texture about to be deleted has to go through Graphics_ForgetBinding first.
TextureObject* s_bound[kTextureStages] = {};
// Set when the record for a stage can't be relied on; SetTexture then binds again even if the
// pointer matches.
bool s_stageDirty[kTextureStages] = {};
int s_activeStage = 0;
// Turns off SetTexture's shortcut for all stages at once, until a texture other than the default
// one is bound there or the flag is reset.
bool s_bindingsLost = false;
int32_t s_switches = 0;

// Skips the GL call when the unit is already selected, so s_activeStage has to match GL's own
// active unit.
void Activate(int stage) {
    if (stage == s_activeStage) return;
    g_GL.ActiveTexture(GL_TEXTURE0 + stage);
    s_activeStage = stage;
}

// Binds the white texture on the active stage (uploading it first when needed).
void BindWhite() {
    TextureObject* white = s_defaultTexture;
    // Before CreateDefaultTexture or after FreeDefaultTexture there is nothing to bind, and the
    // stage keeps what it had.
    if (!white) return;
    if (white->glTexture == kNoGLName) Graphics::UploadTexture(white, 0, 0);
    g_GL.BindTexture(GL_TEXTURE_2D, white->glTexture);
    ++s_switches;
    s_bound[s_activeStage] = white;
    s_stageDirty[s_activeStage] = false;
    // A new GL texture samples as black until its filters allow no mips.
    Graphics::ApplySamplerStates();
}
}  // namespace

// Tells whether the GL texture as uploaded suits a mip mode. Take one that wants mips, could have
// them and has none: mode 0 accepts it, while modes 1 and 2 refuse it, which makes SetTexture
// upload it again. In mode 1 a texture that can't have mips passes without them.
bool Texture_UsableWithMipMode(const TextureObject* texture, int32_t mode) {
    if (texture->glTexture == kNoGLName) return false;
    const uint32_t f = texture->flags;
    if (f & kTexCompressed) return true;  // its one level is all it can have
    switch (mode) {
    case 0: return !(f & kTexHasMips);
    case 2: return ((f & kTexWantsMips) != 0) == ((f & kTexHasMips) != 0);
    case 1: return (f & kTexHasMips) || !(f & kTexMipsPossible);
    default: return true;
    }
}

// Checks every stage, because one texture may be bound on several. No GL call is made; the dirty
// mark makes the next SetTexture on the stage bind afresh.
void Graphics_ForgetBinding(TextureObject* texture) {
    for (int stage = 0; stage < kTextureStages; ++stage) {
        if (s_bound[stage] == texture) {
            s_bound[stage] = nullptr;
            s_stageDirty[stage] = true;
        }
    }
}

namespace Graphics {

void SetTexture(int stage, TextureObject* texture) {
    // Recorded before the checks, so the request is noted even while graphics is not ready.
    g_RenderStates.SetTexture(stage, texture);
    if (stage < 0 || stage >= kTextureStages || !GR_GraphicsReady()) return;
    TextureObject* wanted = texture ? texture : s_defaultTexture;
    // Bound already, and with the mip levels the mip mode asks for: the
    // sampler states applied since it was bound still reach it (a filter or
    // repeat changed between two draws of it).
    if (!s_bindingsLost && !s_stageDirty[stage] && s_bound[stage] == wanted && wanted &&
        wanted->glTexture != kNoGLName &&
        (!texture || Texture_UsableWithMipMode(texture, g_RenderStates.GetAppliedSamplerState(0, kSS_MipEnable)))) {
        RefreshSamplerStates(stage);
        return;
    }
    // Binding acts on the active unit, and BindWhite and ApplySamplerStates both work on
    // s_activeStage, so the stage is selected before any of them.
    Activate(stage);
    if (!texture) {
        BindWhite();
        return;
    }
    // Sampling a texture while drawing into it is undefined in GL. The stage keeps its earlier
    // binding and record.
    if (texture->framebuffer != kNoGLName && Graphics_IsCurrentTarget(texture)) {
        g_DebugConsole->Output("Trying to set texture that is also bound as surface - bailing...\n");
        return;
    }
    // An upload that failed before is not tried again on each draw; white stands in.
    if (texture->flags & kTexUploadFailed) {
        BindWhite();
        return;
    }
    // The mip mode is read from sampler slot 0 whatever `stage` is, as in the shortcut above and
    // in RestoreTexture.
    const int32_t mode = g_RenderStates.GetAppliedSamplerState(0, kSS_MipEnable);
    if (!Texture_UsableWithMipMode(texture, mode)) {
        FlushTexture(texture);
        // White replaces the texture only if the failed upload leaves it without a GL name;
        // otherwise the name it has is bound.
        if (!UploadTexture(texture, 1, mode) && texture->glTexture == kNoGLName) {
            BindWhite();
            return;
        }
    }
    g_GL.BindTexture(GL_TEXTURE_2D, texture->glTexture);
    ++s_switches;
    s_bound[stage] = texture;
    s_stageDirty[stage] = false;
    s_bindingsLost = false;
    // Has to follow the update of s_bound, which is where ApplySamplerStates finds the texture to
    // work on.
    ApplySamplerStates();
}

// Brings a texture to the state SetTexture would need, uploading only when the mip mode calls for
// it, but records no binding itself. True means it was usable already or the upload succeeded.
bool RestoreTexture(TextureObject* texture) {
    if (!texture || !GR_GraphicsReady() || (texture->flags & kTexUploadFailed)) return false;
    const int32_t mode = g_RenderStates.GetAppliedSamplerState(0, kSS_MipEnable);
    if (Texture_UsableWithMipMode(texture, mode)) return true;
    FlushTexture(texture);
    return UploadTexture(texture, 1, mode);
}

void SetActiveStage(int stage) {
    if (stage < 0 || stage >= kTextureStages || !GR_GraphicsReady()) return;
    Activate(stage);
    // With nothing recorded on the stage, ApplySamplerStates would fall back to the default
    // texture, so it is not called.
    if (s_bound[stage]) ApplySamplerStates();
}

void RefreshSamplerStates(int stage) {
    if (stage < 0 || stage >= kTextureStages || !GR_GraphicsReady()) return;
    const TextureObject* t = s_bound[stage];
    // Leaves before Activate when the texture is up to date, so an unchanged draw costs no GL
    // call.
    if (!t || (t->samplerStamp == GR_D3D_SamplerStamp() && !t->samplerDirty)) return;
    Activate(stage);
    ApplySamplerStates();
}

// Filter and wrap settings belong to the GL texture, not to the unit, so the last values sent are
// cached in the TextureObject. A matching stamp with no dirty mark skips everything; otherwise
// only values that differ from the cache are sent.
void ApplySamplerStates() {
    TextureObject* t = s_bound[s_activeStage];
    if (!t) t = s_defaultTexture;
    if (!t || t->glTexture == kNoGLName) return;
    const int64_t stamp = GR_D3D_SamplerStamp();
    if (t->samplerStamp == stamp && !t->samplerDirty) return;
    const int stage = s_activeStage;
    auto state = [stage](int kind) { return GR_D3D_AppliedSampler(stage, kind); };
    // When dirty, the cached values do not describe the GL texture, so each parameter is sent even
    // if it looks equal.
    const bool dirty = t->samplerDirty != 0;
    const bool mips = (t->flags & kTexHasMips) != 0;
    const GraphicsCapabilities& caps = GR_Caps();
    auto sendInt = [dirty](int32_t* cache, GLenum name, int32_t value) {
        if (!dirty && *cache == value) return;
        g_GL.TexParameteri(GL_TEXTURE_2D, name, value);
        *cache = value;
    };
    auto sendFloat = [dirty](float* cache, GLenum name, float value) {
        if (!dirty && *cache == value) return;
        g_GL.TexParameterf(GL_TEXTURE_2D, name, value);
        *cache = value;
    };
    sendInt(&t->magFilter, GL_TEXTURE_MAG_FILTER, state(kSS_MagFilter) == 1 ? GL_LINEAR : GL_NEAREST);
    int32_t minFilter;
    if (mips) {
        // With mips the two settings combine: minimum filter 1 and mip filter 0 give
        // GL_LINEAR_MIPMAP_NEAREST.
        const bool linearMin = state(kSS_MinFilter) != 0, linearMip = state(kSS_MipFilter) != 0;
        minFilter = linearMin ? (linearMip ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR_MIPMAP_NEAREST)
                              : (linearMip ? GL_NEAREST_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_NEAREST);
    } else {
        // A mipmap filter on a texture without its mip levels would make it incomplete, and it
        // would sample as black.
        minFilter = state(kSS_MinFilter) == 1 ? GL_LINEAR : GL_NEAREST;
    }
    sendInt(&t->minFilter, GL_TEXTURE_MIN_FILTER, minFilter);
    if (mips) {
        // ES has no LOD bias parameter; the bias is recorded only.
        t->lodBias = RenderState_BitsFloat(state(kSS_MipBias));
        if (caps.anisotropic) {
            // Starts at 1 so that leaving mip filter 2 switches anisotropy off again. With filter
            // 2, a request for 16 on a device that allows 8 sends 8.
            int32_t aniso = 1;
            if (state(kSS_MipFilter) == 2) aniso = std::min(state(kSS_MaxAniso), caps.maxAnisotropy);
            if (dirty || t->maxAnisotropy != aniso) {
                g_GL.TexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY_EXT, float(aniso));
                t->maxAnisotropy = aniso;
            }
        }
        // The LOD limits are texture parameters only from ES 3 on.
        if (caps.major >= 3) {
            sendFloat(&t->minLod, GL_TEXTURE_MIN_LOD, RenderState_BitsFloat(state(kSS_MinMip)));
            sendFloat(&t->maxLod, GL_TEXTURE_MAX_LOD, RenderState_BitsFloat(state(kSS_MaxMip)));
        }
    }
    // ES 2 treats a texture whose size is not a power of two as incomplete when it repeats, so
    // clamping overrides the address states.
    const bool clampAlways = (t->flags & kTexNotPowerOfTwo) != 0;
    sendInt(&t->wrapU, GL_TEXTURE_WRAP_S,
            clampAlways || state(kSS_AddressU) == 1 ? GL_CLAMP_TO_EDGE : GL_REPEAT);
    sendInt(&t->wrapV, GL_TEXTURE_WRAP_T,
            clampAlways || state(kSS_AddressV) == 1 ? GL_CLAMP_TO_EDGE : GL_REPEAT);
    t->samplerDirty = 0;
    t->samplerStamp = stamp;
}

void BindDefaultTexture() {
    if (!GR_GraphicsReady()) return;
    BindWhite();
}

// Makes the next SetTexture on this stage bind again, for use when the unit's real binding may
// differ from s_bound.
void MarkActiveStageDirty() { s_stageDirty[s_activeStage] = true; }

void CreateDefaultTexture() {
    if (s_defaultTexture) return;
    // 16 * 16 * 4 = 1024 bytes, all 0xFF, which is opaque white in RGBA8. A second call returns
    // early and keeps the existing texture.
    const int32_t bytes = kDefaultTextureSide * kDefaultTextureSide * 4;
    uint8_t white[bytes];
    memset(white, 0xFF, sizeof(white));
    s_defaultTexture =
        CreateTextureFromPixels(white, bytes, kDefaultTextureSide, kDefaultTextureSide, nullptr, kFormatRGBA8, 0);
}

void FreeDefaultTexture() {
    TextureObject* white = s_defaultTexture;
    // Cleared before the texture is freed, so nothing that runs during FreeTexture can pick it up
    // through this pointer.
    s_defaultTexture = nullptr;
    FreeTexture(white);
}

TextureObject* DefaultTexture() { return s_defaultTexture; }
TextureObject* BoundTexture(int stage) { return stage >= 0 && stage < kTextureStages ? s_bound[stage] : nullptr; }
bool StageBindingDirty(int stage) { return stage >= 0 && stage < kTextureStages && s_stageDirty[stage]; }
int ActiveStage() { return s_activeStage; }
void SetBindingsLost(bool lost) { s_bindingsLost = lost; }
int32_t TextureSwitchCount() { return s_switches; }

// Resets the records without calling GL, and so expects unit 0 to be active, as in a new context.
// Every stage is marked dirty, so its next SetTexture binds; the switch count carries on.
void ResetBindings() {
    for (int stage = 0; stage < kTextureStages; ++stage) {
        s_bound[stage] = nullptr;
        s_stageDirty[stage] = true;
    }
    s_activeStage = 0;
    s_bindingsLost = false;
}

}  // namespace Graphics
