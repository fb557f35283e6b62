// See filter_host.h.
#include "layers/filter_host.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "core/timing.h"
#include "draw/camera.h"
#include "draw/camera_manager.h"
#include "draw/sprite_table.h"
#include "draw/surfaces.h"
#include "graphics/batch_hooks.h"
#include "graphics/graphics_backend.h"
#include "graphics/matrix_set.h"
#include "graphics/primitives.h"
#include "graphics/render_states.h"
#include "graphics/render_targets.h"
#include "graphics/shader_builtins.h"
#include "graphics/shader_manager.h"
#include "graphics/texture_table.h"
#include "layers/effects_manager.h"
#include "value/builtin_registry.h"
#include "value/language_builtins.h"
#include "value/shared_array.h"
#include "world/event_dispatch.h"

namespace {

// These values index both kUniformNames and m_handles, so the enum and the name table have to keep
// the same order. The constructor fills m_handles by position.
enum : int { kVTime, kPTime, kSurfaceDimensions, kSurfaceTexelSize, kCamOffset, kPreMultiplyAlpha };
constexpr const char* kUniformNames[6] = {"wf_vTime",           "wf_pTime",      "wf_pSurfaceDimensions",
                                          "wf_pSurfaceTexelSize", "wf_pCamOffset", "wf_pPreMultiplyAlpha"};
constexpr int32_t kDrawEvent = 8;

// The replacement clock, null for Timing_Time. Its unit is the microsecond, since LayerEnd divides
// the elapsed time by 1000000 to get seconds.
int64_t (*s_clock)() = nullptr;
int64_t Now() { return s_clock ? s_clock() : Timing_Time(); }

ScriptObject* s_prototype = nullptr;

// Gives null when the struct is not a filter host, so the built-ins below do nothing when run with
// another kind of struct as self.
FilterHost* Self(ScriptObject* self) { return FilterHost_From(self); }
WF_BUILTIN(F_FilterStep) {
    if (FilterHost* f = Self(self)) f->Step();
}
WF_BUILTIN(F_FilterForget) {
    if (FilterHost* f = Self(self)) f->ForgetSurface();
}
// Backs "room_start", so that hook finds a method to call although a filter has no work to do
// there.
WF_BUILTIN(F_FilterNothing) {}
WF_BUILTIN(F_FilterRoomEnd) {
    if (FilterHost* f = Self(self)) f->RoomEnd();
}
WF_BUILTIN(F_FilterLayerBegin) {
    if (FilterHost* f = Self(self)) f->LayerBegin();
}
WF_BUILTIN(F_FilterLayerEnd) {
    if (FilterHost* f = Self(self)) f->LayerEnd();
}

struct Method {
    const char* name;
    BuiltinFn fn;
    int32_t argc;
};
// The names are the hooks that the effects manager calls by text, so renaming one here silently
// disconnects it. The one argument declared for the two layer hooks is not read by their
// built-ins.
constexpr Method kMethods[] = {
    {"cleanup", F_FilterForget, 0},        {"step", F_FilterStep, 0},         {"layer_begin", F_FilterLayerBegin, 1},
    {"layer_end", F_FilterLayerEnd, 1},    {"room_start", F_FilterNothing, 0}, {"room_end", F_FilterRoomEnd, 0},
    {"@@Dispose@@", F_FilterForget, 0},
};

// Both layer hooks test this, so a filter acts in draw event number 0 and leaves the other draw
// events' output as it is.
bool InPlainDraw() { return g_CurrentEvent.type == kDrawEvent && g_CurrentEvent.number == 0; }

Matrix44 Identity() {
    Matrix44 m;
    Matrix_Identity(&m);
    return m;
}

// The world matrix is set directly, while view and projection go through the internal camera.
// Without that camera only the world matrix changes.
void SetMatrices(const Matrix44& world, const Matrix44& view, const Matrix44& projection) {
    GR_D3D_SetMatrix(kMatrixWorld, world);
    CCamera* camera = CameraManager_GetInternalCamera();
    if (!camera) return;
    camera->SetViewMatrix(view);
    camera->SetProjMatrix(projection);
    camera->dirty = false;
    camera->Apply();
}

void SetIdentityMatrices() {
    const Matrix44 id = Identity();
    GR_D3D_SetMatrices(&id, &id, &id);
}

// Draws the surface over the whole target with identity matrices.
void DrawOver(int32_t surface, int32_t w, int32_t h) {
    // Under identity matrices the target spans -1 to 1 on both axes, so a width of 640 is scaled
    // by 2/640 to cover 2 units. With f = 1 the picture runs from y = 1 down to -1; with f = -1 it
    // runs from -1 up to 1.
    const float f = static_cast<float>(GR_YFlipSign());
    GR_Surface_DrawExt(surface, 0xFFFFFF, -1.0f, f, 2.0f / float(w), -2.0f / float(h) * f, 0.0f, 1.0f);
    // Flushing here makes the quad use the shader, states and target now in force, and lets
    // callers change them or release the surface straight afterwards.
    GR_Batch_Flush();
}

float Reciprocal(int32_t size) { return size < 1 ? 0.0f : 1.0f / float(size); }

// A sampler value: a sprite index or a sprite reference, bounded by the table.
int32_t SpriteIndexOf(const RValue* v) {
    // Values of other kinds, such as strings or unset, keep index -1, and so does an index outside
    // the sprite table.
    const uint32_t kind = RValue_Kind(v);
    int32_t index = -1;
    if (kind == RVK_REF) index = Ref_PayloadIndex(v->i64);
    else if (kind == RVK_NUMBER || kind == RVK_INT32 || kind == RVK_INT64 || kind == RVK_BOOL) index = RValue_ToInt32(v);
    return index >= 0 && index < Sprite_TableSize() ? index : -1;
}

}  // namespace

// Treats the value as a speed and returns how far its current cycle has run, from 0 up to but not
// including 1, with the value's sign. With modulation 1, value 2 and 1.75 seconds, the period is
// 0.5, the remainder 0.25 and the result 0.5; value -2 gives -0.5.
float FilterHost_TimeModulate(float value, float modulation, float seconds) {
    // Zero modulation means the parameter is sent as it stands. A zero value has no period and
    // would divide by zero below.
    if (modulation <= 0 || value == 0) return value;
    const float period = modulation / std::fabs(value);
    const float phase = std::fmod(seconds, period) / period;
    return value < 0 ? -phase : phase;
}

// Null goes back to Timing_Time. A host that has already stepped keeps its start from the earlier
// clock, so switch before the first step or the elapsed time mixes two time bases.
void FilterHost_SetClock(int64_t (*now)()) { s_clock = now; }

// The kind number is what makes the cast valid, so no other class may use kObjectKindFilterHost.
FilterHost* FilterHost_From(ScriptObject* obj) {
    return obj && obj->m_Kind == kObjectKindFilterHost ? static_cast<FilterHost*>(obj) : nullptr;
}

FilterHost* FilterHost::Create(ShaderRecord* shader, const EffectInfo* info) { return new FilterHost(shader, info); }

// Keeps the shader and info pointers and reads them again on each filtered draw, so both must
// outlive the host. Uniform locations are looked up once here and belong to this shader alone.
FilterHost::FilterHost(ShaderRecord* shader, const EffectInfo* info)
    : ScriptObject(0, kDefaultKindUnset), m_shader(shader), m_info(info) {
    m_Kind = kObjectKindFilterHost;
    RegisterWithCollector();
    ScriptObject_SetupNativeClass(this, &s_prototype, "FilterHost", "FilterHostPrototype", nullptr, 0);
    for (const Method& m : kMethods)
        ScriptObject_AddMemberObject(this, m.name, JS_NewNativeFunction(m.fn, m.argc, false), RVF_MEMBER_DEFAULT);
    for (int i = 0; i < 6; ++i) m_handles[i] = Shader_GetUniformLocation(shader, kUniformNames[i]);
    // Each pass pushes one entry to all three handle lists, with -1 as filler for parameters that
    // are not samplers. SetParameters relies on this to use one index for the parameter and its
    // handles.
    for (const EffectParameterInfo& p : info->parameters) {
        if (p.type == kEffectParamSampler) {
            m_paramHandles.push_back(Shader_GetSamplerIndex(shader, p.name.c_str()));
            m_dimensionHandles.push_back(Shader_GetUniformLocation(shader, (p.name + "Dimensions").c_str()));
            m_texelHandles.push_back(Shader_GetUniformLocation(shader, (p.name + "TexelSize").c_str()));
        } else {
            m_paramHandles.push_back(Shader_GetUniformLocation(shader, p.name.c_str()));
            m_dimensionHandles.push_back(-1);
            m_texelHandles.push_back(-1);
        }
    }
}

void FilterHost::Free(bool keep) { FreeContentsAndDelete(keep, nullptr); }
void FilterHost::FreeDeferred(bool keep, GCDecrefList* list) { FreeContentsAndDelete(keep, list); }

void FilterHost::Step() {
    const int64_t now = Now();
    // A negative start means the clock has not begun, so the first step only records the time.
    // Later steps measure from that start instead of adding up differences: a start of 5000000 and
    // a now of 7500000 give 2500000. A filter disabled for a while therefore jumps ahead when it
    // is stepped again.
    if (m_start < 0) m_start = now;
    else m_elapsed = now - m_start;
}

void FilterHost::RoomEnd() {
    // LayerEnd clears the id once it has drawn the surface, so one is still held here only if a
    // LayerBegin was not completed.
    if (m_tempSurface >= 0) GR_Surface_Free(m_tempSurface, false);
    m_tempSurface = -1;
}

bool FilterHost::SingleLayer() {
    // Looked up at every LayerBegin, so a script's change takes effect from the next one. A
    // missing member counts as false.
    RValue* v = EffectsManager_GetStructMember(this, "wfAffectsSingleLayerOnly");
    return v && RValue_ToBool(v);
}

void FilterHost::LayerBegin() {
    // Redirects drawing only for a filter confined to its own layer. LayerEnd recognises this by
    // m_tempSurface and does not ask SingleLayer again, so changing the flag while the layer draws
    // cannot unbalance the target stack.
    if (!InPlainDraw() || !SingleLayer()) return;
    int32_t w = 0, h = 0;
    const int32_t target = GR_Surface_GetTargetExt(0);
    if (target >= 0 && GR_Surface_Exists(target)) {
        w = GR_Surface_GetWidth(target);
        h = GR_Surface_GetHeight(target);
    } else {
        Graphics::GetCurrentTargetSize(&w, &h);
    }
    m_tempSurface = EffectsManager_AcquireTempSurface(w, h);
    // The matrices are read before the target switch, so that the surface shows the same view and
    // LayerEnd can put them back.
    GR_D3D_GetMatrix(kMatrixWorld, &m_world);
    GR_D3D_GetMatrix(kMatrixView, &m_view);
    GR_D3D_GetMatrix(kMatrixProjection, &m_projection);
    // The screen's projection is handed flipped (CCamera::Apply): the surface
    // takes it upright.
    if (GR_YFlipSign() != -1) {
        // Negates y. The upright projection replaces the captured one in m_projection, and
        // LayerEnd hands that same form to SetMatrices.
        Matrix44 flip = Identity();
        flip.m[5] = -1;
        Matrix_Multiply(&m_projection, m_projection, flip);
    }
    // On failure no states have been saved yet, so giving the surface back and clearing the id is
    // all the undoing needed.
    if (!GR_Surface_SetTarget(0, m_tempSurface)) {
        EffectsManager_ReleaseTempSurface(m_tempSurface);
        m_tempSurface = -1;
        return;
    }
    // A pooled surface may still hold an earlier picture, so it starts fully transparent.
    GR_Draw_ClearAlpha(0, 0);
    SetMatrices(m_world, m_view, m_projection);
    g_RenderStates.SaveStates();
    // Only this exact blend setup gets separate factors for alpha; its colour factors stay, and
    // any other setup is left alone. The states were saved just before, so LayerEnd's first
    // RestoreStates undoes the change.
    if (g_RenderStates.GetRenderState(kRS_SepAlphaEnable) == 0 && g_RenderStates.GetRenderState(kRS_SrcBlend) == 5 &&
        g_RenderStates.GetRenderState(kRS_DestBlend) == 6) {
        g_RenderStates.SetRenderState(kRS_SepAlphaEnable, 1);
        g_RenderStates.SetRenderState(kRS_SrcBlendAlpha, 8);
        g_RenderStates.SetRenderState(kRS_DestBlendAlpha, 2);
    }
}

// Both time uniforms get the same seconds. Sizes below 1 are sent as 0, and so are their texel
// sizes; 640 by 480 gives texels of 0.0015625 and about 0.00208.
void FilterHost::SetUniforms(float seconds, int32_t w, int32_t h, float camX, float camY, bool single) {
    const float t[1] = {seconds};
    Shader_SetUniformF(m_handles[kVTime], 1, t);
    Shader_SetUniformF(m_handles[kPTime], 1, t);
    const float size[2] = {w < 1 ? 0.0f : float(w), h < 1 ? 0.0f : float(h)};
    Shader_SetUniformF(m_handles[kSurfaceDimensions], 2, size);
    const float texel[2] = {Reciprocal(w), Reciprocal(h)};
    Shader_SetUniformF(m_handles[kSurfaceTexelSize], 2, texel);
    const float cam[2] = {camX, camY};
    Shader_SetUniformF(m_handles[kCamOffset], 2, cam);
    const float premultiply[1] = {single ? 1.0f : 0.0f};
    Shader_SetUniformF(m_handles[kPreMultiplyAlpha], 1, premultiply);
}

void FilterHost::SetParameters(float seconds) {
    for (size_t i = 0; i < m_info->parameters.size() && i < m_paramHandles.size(); ++i) {
        const EffectParameterInfo& p = m_info->parameters[i];
        RValue* v = EffectsManager_GetStructMember(this, p.name.c_str());
        // A missing member leaves its uniform untouched; the description's default is not sent in
        // its place.
        if (!v) continue;
        const int32_t handle = m_paramHandles[i];
        if (p.type == kEffectParamSampler) {
            if (RValue_Kind(v) == RVK_ARRAY) continue;
            const CSprite* sprite = Sprite_Data(SpriteIndexOf(v));
            if (!sprite || sprite->kind == kSpriteKindVector || sprite->kind == kSpriteKindSpine || handle < 0) continue;
            // The stage's states first: binding applies them to the texture.
            const int32_t address = p.repeat ? 0 : 1, filter = p.filter ? 1 : 0;
            g_RenderStates.SetSamplerState(handle, kSS_AddressU, address);
            g_RenderStates.SetSamplerState(handle, kSS_AddressV, address);
            g_RenderStates.SetSamplerState(handle, kSS_MagFilter, filter);
            g_RenderStates.SetSamplerState(handle, kSS_MinFilter, filter);
            // Only the sprite's first image is used. Without a page entry for it, the texture
            // comes from the sprite's own slot.
            const TexturePageEntry* entry = sprite->PageEntry(0);
            ShaderBuiltins_SetStageTexture(handle, entry ? GR_Texture_MakeScriptValue(entry)
                                                         : GR_Texture_MakeSlotScriptValue(sprite->TextureSlot(0)));
            // These are the sprite's own width and height, not those of a texture page it may sit
            // on.
            const float size[2] = {float(sprite->width), float(sprite->height)};
            Shader_SetUniformF(m_dimensionHandles[i], 2, size);
            const float texel[2] = {Reciprocal(sprite->width), Reciprocal(sprite->height)};
            Shader_SetUniformF(m_texelHandles[i], 2, texel);
            continue;
        }
        if (RValue_Kind(v) == RVK_ARRAY) {
            SharedArray* a = v->array;
            // The length comes from the array the script holds now, not from the parameter's
            // declared count. Null and empty arrays send nothing.
            const int32_t n = a ? SharedArray_GetLength(a) : 0;
            if (n < 1) continue;
            if (p.type == kEffectParamFloat) {
                std::vector<float> values(size_t(n) + 4, 0.0f);
                // Each element is wrapped by its own period, so elements with different speeds
                // cycle independently.
                for (int32_t k = 0; k < n; ++k)
                    values[size_t(k)] = FilterHost_TimeModulate(float(RValue_ToReal(SharedArray_GetElement(a, k))),
                                                                p.timeModulation, seconds);
                Shader_SetUniformFArray(handle, n, values.data());
            } else if (p.type == kEffectParamInt || p.type == kEffectParamBool) {
                std::vector<int32_t> values(size_t(n) + 4, 0);
                for (int32_t k = 0; k < n; ++k) values[size_t(k)] = RValue_ToInt32(SharedArray_GetElement(a, k));
                Shader_SetUniformIArray(handle, n, values.data());
            }
            continue;
        }
        if (p.type == kEffectParamInt || p.type == kEffectParamBool) {
            const int32_t one[1] = {RValue_ToInt32(v)};
            Shader_SetUniformI(handle, 1, one);
        } else if (p.type == kEffectParamFloat) {
            const float one[1] = {FilterHost_TimeModulate(float(RValue_ToReal(v)), p.timeModulation, seconds)};
            Shader_SetUniformF(handle, 1, one);
        }
    }
}

void FilterHost::LayerEnd() {
    if (!InPlainDraw()) return;
    // For a single-layer filter this is the surface LayerBegin set; otherwise it is the surface
    // that everything so far was drawn to. With no surface as target there is nothing to sample
    // and the filter is skipped.
    const int32_t source = GR_Surface_GetTargetExt(0);
    if (source < 0 || !GR_Surface_Exists(source)) return;
    const int32_t w = GR_Surface_GetWidth(source), h = GR_Surface_GetHeight(source);
    const bool single = m_tempSurface >= 0;
    int32_t destination = -1;
    if (single) {
        // Undoes LayerBegin before anything is captured below, so the states and matrices saved
        // next are those of the outer target.
        g_RenderStates.RestoreStates(false);
        GR_Surface_PopTarget();
        SetMatrices(m_world, m_view, m_projection);
    } else {
        // The shader cannot read the surface it is drawing to, so the result goes to a second
        // surface and is copied back. Failing here is harmless to the caller's state, as nothing
        // has been changed yet.
        destination = EffectsManager_AcquireTempSurface(w, h);
        if (destination < 0) return;
    }
    ShaderRecord* previousShader = ShaderManager_CurrentShader();
    g_RenderStates.SaveStates();
    Matrix44 world, view, projection;
    GR_D3D_GetMatrix(kMatrixWorld, &world);
    GR_D3D_GetMatrix(kMatrixView, &view);
    GR_D3D_GetMatrix(kMatrixProjection, &projection);
    const float depth = g_MatrixSet.depth;
    const CCamera* active = CameraManager_GetActiveCamera();
    const float camX = active ? active->viewX : 0.0f, camY = active ? active->viewY : 0.0f;
    if (!single) GR_Surface_SetTarget(0, destination);
    // The shader is committed before the uniforms are set, because the handles were looked up in
    // it.
    ShaderManager_SetPendingShader(m_shader);
    ShaderManager_CommitShader();
    g_RenderStates.SetRenderState(kRS_ZTestEnable, 0);
    g_RenderStates.SetRenderState(kRS_ZWriteEnable, 0);
    g_RenderStates.SetRenderState(kRS_BlendEnable, 0);
    g_RenderStates.SetRenderState(kRS_ColourWriteEnable, -1);
    g_RenderStates.SetRenderState(kRS_CullMode, 0);
    SetIdentityMatrices();
    ShaderBuiltins_PrepareUniforms();
    // Divided as a double and narrowed afterwards, so 2500000 becomes 2.5 seconds without first
    // rounding a large count.
    const float seconds = static_cast<float>(double(m_elapsed) / 1000000.0);
    SetUniforms(seconds, w, h, camX, camY, single);
    SetParameters(seconds);
    // The layer's picture goes over what already lies beneath it, so blending comes back on. The
    // other path replaces whole surfaces and keeps it off.
    if (single) {
        g_RenderStates.SetRenderState(kRS_BlendEnable, 1);
        g_RenderStates.SetRenderState(kRS_SepAlphaEnable, 0);
        g_RenderStates.SetRenderState(kRS_SrcBlend, 2);
        g_RenderStates.SetRenderState(kRS_DestBlend, 6);
    }
    GR_D3D_SetDepth(0);
    DrawOver(source, w, h);
    if (single) {
        EffectsManager_ReleaseTempSurface(m_tempSurface);
        m_tempSurface = -1;
    } else {
        // Popping makes the source the target again. The plain copy runs without a shader and with
        // blending still off, so the filtered picture overwrites the original.
        GR_Surface_PopTarget();
        SetIdentityMatrices();
        ShaderManager_SetPendingShader(nullptr);
        ShaderManager_CommitShader();
        DrawOver(destination, w, h);
        EffectsManager_ReleaseTempSurface(destination);
    }
    // Matches the second SaveStates. Shader, depth and matrices are captured and restored by hand,
    // so a new change above needs its own restore here.
    g_RenderStates.RestoreStates(false);
    ShaderManager_SetPendingShader(previousShader);
    ShaderManager_CommitShader();
    GR_D3D_SetDepth(depth);
    GR_D3D_SetMatrices(&world, &view, &projection);
}
