/*
 * Keeps a current and an applied value for each GPU render and sampler state and sends only the
 * differences to OpenGL ES. Setters and RestoreStates change the current tables and their dirty
 * bits; Flush then walks the bits, copies current to applied and passes each value to the
 * GR_D3D_Apply functions. Render states become GL calls there, while sampler values go into a
 * table with a change stamp. Blend and stencil calls read several applied states of g_RenderStates
 * at once, so the applied table must be updated before each call. Texture pointers are kept per
 * stage too, but outside the dirty tracking.
 */
#include "graphics/render_states.h"

#include <cstring>

#include "core/console.h"
#include "data/buffer.h"
#include "graphics/batch_hooks.h"
#include "graphics/gl_functions.h"
#include "graphics/graphics_backend.h"
#include "graphics/texture_object.h"

// Construction only fills memory with defaults and makes no GL call, so this global may exist
// before there is a GL context.
RenderStateManager g_RenderStates;

namespace {
// Defaults of the 36 render states; state 0 keeps its applied value at Reset.
constexpr int32_t kRenderDefaults[kRenderStateCount] = {
    0, 0, 3, 2, 1, 0, 5, 6, 0, 4,    // 0-9
    0, 5, 1, 0, 0, 0, 1, 0,          // 10-17 (17 fog start 0.0)
    0x3F800000,                      // 18 fog end 1.0
    0, 0, 0, 0, 3, 15, 0, 1, 1, 1,   // 19-28
    8, 0, -1, -1, 0, 5, 6,           // 29-35
};
// Indexed by SamplerStateKind; Reset copies the same row into each stage.
constexpr int32_t kSamplerDefaults[kSamplerKinds] = {1, 1, 1, 1, 1, 0, 0x41800000 /* 16.0 */, 0, 16, 2};

// The back end's per-stage table of applied sampler values and its counter.
int32_t s_appliedSamplers[kTextureStages][kSamplerKinds] = {};
uint32_t s_samplerStamp = 0;

bool ValidSampler(int stage, int kind) {
    return stage >= 0 && stage < kTextureStages && kind >= 0 && kind < kSamplerKinds;
}

// GL takes the four factors in one call, so a change to one of them resends all four from the
// applied table.
void ApplyBlend() {
    const RenderStateManager& rs = g_RenderStates;
    g_GL.BlendFuncSeparate(RenderState_BlendFactor(rs.GetAppliedRenderState(kRS_SrcBlend)),
                           RenderState_BlendFactor(rs.GetAppliedRenderState(kRS_DestBlend)),
                           RenderState_AlphaBlendFactor(rs.GetAppliedRenderState(kRS_SrcBlendAlpha)),
                           RenderState_AlphaBlendFactor(rs.GetAppliedRenderState(kRS_DestBlendAlpha)));
}

void EnableIf(GLenum cap, int32_t value) {
    if (value) g_GL.Enable(cap);
    else g_GL.Disable(cap);
}
}  // namespace

// ---- value codes ----

uint32_t RenderState_BlendFactor(int32_t code) {
    static constexpr uint32_t kTable[] = {GL_ZERO, GL_ZERO, GL_ONE, GL_SRC_COLOR, GL_ONE_MINUS_SRC_COLOR,
                                          GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_DST_ALPHA,
                                          GL_ONE_MINUS_DST_ALPHA, GL_DST_COLOR, GL_ONE_MINUS_DST_COLOR,
                                          GL_SRC_ALPHA_SATURATE};
    // Codes match Direct3D numbering and start at 1, so slot 0 is only filler. The default pair 5
    // and 6 gives GL_SRC_ALPHA and GL_ONE_MINUS_SRC_ALPHA, the usual transparency.
    return code >= 1 && code <= 11 ? kTable[code] : GL_ZERO;
}

uint32_t RenderState_AlphaBlendFactor(int32_t code) {
    // Colour-only factors become their alpha counterparts.
    static constexpr uint32_t kTable[] = {GL_ZERO, GL_ZERO, GL_ONE, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA,
                                          GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_DST_ALPHA,
                                          GL_ONE_MINUS_DST_ALPHA, GL_DST_ALPHA, GL_ONE_MINUS_DST_ALPHA,
                                          GL_SRC_ALPHA_SATURATE};
    // Code 9, for example, gives GL_DST_ALPHA here, the same as code 7.
    return code >= 1 && code <= 11 ? kTable[code] : GL_ZERO;
}

uint32_t RenderState_CompareFunc(int32_t code) {
    static constexpr uint32_t kTable[] = {GL_ALWAYS, GL_NEVER, GL_LESS, GL_EQUAL, GL_LEQUAL,
                                          GL_GREATER, GL_NOTEQUAL, GL_GEQUAL, GL_ALWAYS};
    // An unknown code makes the test pass instead of hiding everything drawn.
    return code >= 1 && code <= 8 ? kTable[code] : GL_ALWAYS;
}

uint32_t RenderState_StencilOp(int32_t code) {
    // Codes 7 and 8 repeat 4 and 5: the wrapping increments have no code of their own.
    static constexpr uint32_t kTable[] = {GL_KEEP, GL_KEEP, GL_ZERO, GL_REPLACE, GL_INCR,
                                          GL_DECR, GL_INVERT, GL_INCR, GL_DECR};
    // An unknown code leaves the stencil value as it is.
    return code >= 1 && code <= 8 ? kTable[code] : GL_KEEP;
}

// Copies the bits without converting the number: 1.0 becomes 0x3F800000. The setters compare these
// bits as integers, so 0.0 and -0.0 count as different values.
int32_t RenderState_FloatBits(float value) {
    int32_t bits;
    memcpy(&bits, &value, sizeof(bits));
    return bits;
}

float RenderState_BitsFloat(int32_t bits) {
    float value;
    memcpy(&value, &bits, sizeof(value));
    return value;
}

// ---- the manager ----

RenderStateManager::RenderStateManager() {
    Reset();
    // Reset leaves the stack alone, so calling it later keeps the saved entries and their depth.
    m_stackTop = 0;
}

void RenderStateManager::Reset() {
    for (int id = 1; id < kRenderStateCount; ++id) m_appliedRender[id] = kRenderDefaults[id];
    // This also drops a pending change to state 0, whose current value falls back to the applied
    // one.
    memcpy(m_currentRender, m_appliedRender, sizeof(m_currentRender));
    for (int stage = 0; stage < kTextureStages; ++stage) {
        memcpy(m_appliedSampler[stage], kSamplerDefaults, sizeof(kSamplerDefaults));
        memcpy(m_currentSampler[stage], kSamplerDefaults, sizeof(kSamplerDefaults));
        m_stageTextures[stage] = nullptr;
    }
    // Current and applied are equal now, but GL may hold something else, so the bits are set to
    // make Flush send the defaults. Bits beyond the 36 render states and 80 sampler states are
    // never looked at.
    m_renderDirty = ~uint64_t{0};
    m_samplerDirty[0] = m_samplerDirty[1] = ~uint64_t{0};
    m_anyDirty = -1;
}

// Rebuilt from all three words after a change, since clearing one bit says nothing about the
// others. Only zero or nonzero matters to AnyDirty.
void RenderStateManager::UpdateAnyDirty() {
    m_anyDirty = static_cast<int64_t>(m_renderDirty);
    if (m_samplerDirty[0] || m_samplerDirty[1]) m_anyDirty = 1;
}

void RenderStateManager::SetRenderState(int id, int32_t value) {
    // Ids outside the table are ignored.
    if (id < 0 || id >= kRenderStateCount) return;
    if (m_currentRender[id] == value) return;
    // The one must be 64 bits wide: ids go up to 35, and shifting a 32-bit value that far is
    // undefined.
    const uint64_t bit = uint64_t{1} << id;
    // The comparison is with the applied value, not the previous one. With cull mode applied as 0,
    // setting 1 raises bit 8 and setting 0 again clears it, so Flush has nothing to send.
    if (value != m_appliedRender[id]) m_renderDirty |= bit;
    else m_renderDirty &= ~bit;
    m_currentRender[id] = value;
    UpdateAnyDirty();
}

void RenderStateManager::SetSamplerState(int stage, int kind, int32_t value) {
    if (!ValidSampler(stage, kind)) return;
    if (m_currentSampler[stage][kind] == value) return;
    // The 80 sampler states are numbered stage by stage across two words: stage 6, kind 5 is bit
    // 65, which is bit 1 of word 1. Flush reverses this numbering, so both must change together.
    const int bit = stage * kSamplerKinds + kind;
    const uint64_t mask = uint64_t{1} << (bit & 63);
    uint64_t& word = m_samplerDirty[bit >> 6];
    if (value != m_appliedSampler[stage][kind]) word |= mask;
    else word &= ~mask;
    m_currentSampler[stage][kind] = value;
    UpdateAnyDirty();
}

// Gives the value asked for, which GL may not have received yet. An id out of range gives 0, which
// looks the same as a state that is really 0.
int32_t RenderStateManager::GetRenderState(int id) const {
    return id >= 0 && id < kRenderStateCount ? m_currentRender[id] : 0;
}

int32_t RenderStateManager::GetAppliedRenderState(int id) const {
    return id >= 0 && id < kRenderStateCount ? m_appliedRender[id] : 0;
}

int32_t RenderStateManager::GetSamplerState(int stage, int kind) const {
    return ValidSampler(stage, kind) ? m_currentSampler[stage][kind] : 0;
}

int32_t RenderStateManager::GetAppliedSamplerState(int stage, int kind) const {
    return ValidSampler(stage, kind) ? m_appliedSampler[stage][kind] : 0;
}

// Stores the pointer only: no dirty bit is set and Flush does not look at it. The manager does not
// own the texture, so RemoveTexture has to be called before the object is freed.
void RenderStateManager::SetTexture(int stage, TextureObject* texture) {
    if (stage >= 0 && stage < kTextureStages) m_stageTextures[stage] = texture;
}

TextureObject* RenderStateManager::GetTexture(int stage) const {
    return stage >= 0 && stage < kTextureStages ? m_stageTextures[stage] : nullptr;
}

void RenderStateManager::RemoveTexture(TextureObject* texture) {
    // Null marks an empty slot, so there is nothing to search for.
    if (!texture) return;
    for (TextureObject*& slot : m_stageTextures)
        if (slot == texture) slot = nullptr;
    // Only pushed entries are searched; SaveStates rewrites the others completely before it pushes
    // them.
    for (int i = 0; i < m_stackTop; ++i)
        for (TextureObject*& slot : m_stack[i].textures)
            if (slot == texture) slot = nullptr;
}

// Saves the current values, so changes still waiting for a Flush are kept as well. The write comes
// before the space check and is still in range, because m_stackTop never passes 31 and the array
// has 32 entries.
void RenderStateManager::SaveStates() {
    Entry& entry = m_stack[m_stackTop];
    memcpy(entry.render, m_currentRender, sizeof(entry.render));
    memcpy(entry.sampler, m_currentSampler, sizeof(entry.sampler));
    memcpy(entry.textures, m_stageTextures, sizeof(entry.textures));
    if (m_stackTop > kStateStackEntries - 2) {
        g_DebugConsole->Output("GPU state stack has run out of space\n");
        return;
    }
    ++m_stackTop;
}

// Goes through the setters so that the dirty bits are worked out against the applied values;
// copying the arrays directly would leave the bits stale. GL sees the result at the next Flush.
void RenderStateManager::RestoreEntry(const Entry& entry) {
    for (int id = 0; id < kRenderStateCount; ++id)
        if (entry.render[id] != m_currentRender[id]) SetRenderState(id, entry.render[id]);
    for (int stage = 0; stage < kTextureStages; ++stage)
        for (int kind = 0; kind < kSamplerKinds; ++kind)
            if (entry.sampler[stage][kind] != m_currentSampler[stage][kind])
                SetSamplerState(stage, kind, entry.sampler[stage][kind]);
}

void RenderStateManager::RestoreStates(bool rebindTextures) {
    if (m_stackTop < 1) {
        g_DebugConsole->Output("Attempting to drop below bottom of GPU state stack\n");
    } else {
        --m_stackTop;
    }
    const Entry& entry = m_stack[m_stackTop];
    RestoreEntry(entry);
    // Without rebindTextures the stages keep their present textures and the saved pointers are
    // ignored.
    if (rebindTextures) {
        GR_Batch_Flush();
        TextureObject* textures[kTextureStages];
        // The loop works from a local copy, so a change to the stack during Graphics::SetTexture
        // cannot alter the list halfway.
        memcpy(textures, entry.textures, sizeof(textures));
        for (int stage = 0; stage < kTextureStages; ++stage) Graphics::SetTexture(stage, textures[stage]);
    }
}

int32_t RenderStateManager::PeekPrevState(int id) const {
    if (m_stackTop < 1) {
        g_DebugConsole->Output("RenderStateManager::PeekPrevState() - state stack is empty so nothing to read\n");
        return 0;
    }
    // m_stackTop is the next free entry, so the latest saved one lies just below it. Nothing is
    // popped.
    return id >= 0 && id < kRenderStateCount ? m_stack[m_stackTop - 1].render[id] : 0;
}

void RenderStateManager::Flush() {
    for (int id = 0; id < kRenderStateCount; ++id) {
        if (!(m_renderDirty & (uint64_t{1} << id))) continue;
        // Must come before the apply call, which reads the applied table for blend and stencil
        // groups. If both blend factors 6 and 7 are dirty, the call for 6 still carries the old 7,
        // and the call for 7 then sends the final pair.
        m_appliedRender[id] = m_currentRender[id];
        GR_D3D_ApplyRenderState(id, m_currentRender[id]);
    }
    // The bits are cleared even when graphics are not ready and the apply call did nothing. Values
    // flushed that early reach GL only through a later FlushAll or another change.
    m_renderDirty = 0;
    if (m_samplerDirty[0] || m_samplerDirty[1]) {
        for (int bit = 0; bit < kTextureStages * kSamplerKinds; ++bit) {
            if (!(m_samplerDirty[bit >> 6] & (uint64_t{1} << (bit & 63)))) continue;
            const int stage = bit / kSamplerKinds, kind = bit % kSamplerKinds;
            m_appliedSampler[stage][kind] = m_currentSampler[stage][kind];
            GR_D3D_ApplySamplerState(stage, kind, m_currentSampler[stage][kind]);
        }
        m_samplerDirty[0] = m_samplerDirty[1] = 0;
    }
    m_anyDirty = 0;
}

// Sends every state whether or not it changed, for when GL cannot be assumed to match the applied
// table.
void RenderStateManager::FlushAll() {
    m_renderDirty = ~uint64_t{0};
    m_samplerDirty[0] = m_samplerDirty[1] = ~uint64_t{0};
    Flush();
}

int32_t RenderStateManager::WriteCurrentStates(IBuffer* buffer) const {
    uint8_t bytes[(kRenderStateCount - 1) * 4];
    for (int id = 1; id < kRenderStateCount; ++id) {
        const uint32_t value = static_cast<uint32_t>(m_currentRender[id]);
        // Shifting writes the low byte first on any host: fog end 1.0 (id 18) becomes 00 00 80 3F
        // at offset 68 of 140.
        for (int b = 0; b < 4; ++b) bytes[(id - 1) * 4 + b] = static_cast<uint8_t>(value >> (8 * b));
    }
    if (buffer) buffer->WriteArray(BUFFER_U8, bytes, static_cast<int32_t>(sizeof(bytes)));
    // Counts values, not bytes, and is the same when buffer is null.
    return kRenderStateCount - 1;
}

// ---- the OpenGL ES side ----

void GR_D3D_ApplyRenderState(int id, int32_t value) {
    if (!GR_GraphicsReady()) return;
    switch (id) {
    case kRS_ZTestEnable: EnableIf(GL_DEPTH_TEST, value); break;
    case kRS_ZWriteEnable: g_GL.DepthMask(value != 0 ? GL_TRUE : GL_FALSE); break;
    case kRS_SrcBlend:
    case kRS_DestBlend:
    case kRS_SrcBlendAlpha:
    case kRS_DestBlendAlpha: ApplyBlend(); break;
    case kRS_CullMode: {
        // The winding depends on the Y flip at the moment of applying: code 1 gives GL_CCW when
        // the sign is 1 and GL_CW otherwise, and code 2 the reverse. A change of sign alone sets
        // no dirty bit here.
        const bool screen = GR_YFlipSign() == 1;
        if (value == 1 || value == 2) {
            g_GL.Enable(GL_CULL_FACE);
            g_GL.FrontFace((value == 1) == screen ? GL_CCW : GL_CW);
        } else {
            g_GL.Disable(GL_CULL_FACE);
        }
        break;
    }
    case kRS_ZFunc: g_GL.DepthFunc(RenderState_CompareFunc(value)); break;
    case kRS_BlendEnable: EnableIf(GL_BLEND, value); break;
    case kRS_ColourWriteEnable:
        // Bits 0 to 3 are red, green, blue and alpha, so the default 15 writes all channels and 7
        // protects alpha.
        g_GL.ColorMask((value & 1) != 0, (value & 2) != 0, (value & 4) != 0, (value & 8) != 0);
        break;
    case kRS_StencilEnable: EnableIf(GL_STENCIL_TEST, value); break;
    case kRS_StencilFail:
    case kRS_StencilDepthFail:
    case kRS_StencilPass: {
        const RenderStateManager& rs = g_RenderStates;
        g_GL.StencilOp(RenderState_StencilOp(rs.GetAppliedRenderState(kRS_StencilFail)),
                       RenderState_StencilOp(rs.GetAppliedRenderState(kRS_StencilDepthFail)),
                       RenderState_StencilOp(rs.GetAppliedRenderState(kRS_StencilPass)));
        break;
    }
    case kRS_StencilFunc:
    case kRS_StencilRef:
    case kRS_StencilReadMask: {
        const RenderStateManager& rs = g_RenderStates;
        // The default read mask -1 becomes all ones in the cast, so every stencil bit is compared.
        g_GL.StencilFunc(RenderState_CompareFunc(rs.GetAppliedRenderState(kRS_StencilFunc)),
                         rs.GetAppliedRenderState(kRS_StencilRef),
                         static_cast<GLuint>(rs.GetAppliedRenderState(kRS_StencilReadMask)));
        break;
    }
    case kRS_StencilWriteMask: g_GL.StencilMask(static_cast<GLuint>(value)); break;
    default:
        // Alpha test, fog and lighting are read by the default programs when
        // they draw; the remaining ids have no effect.
        break;
    }
}

// Makes no GL call and needs no graphics, so values recorded early are kept. The stamp moves even
// if the value is the same; a FlushAll raises it by 80.
void GR_D3D_ApplySamplerState(int stage, int kind, int32_t value) {
    if (stage < 0 || stage >= kTextureStages || kind < 0 || kind >= kSamplerKinds) return;
    s_appliedSamplers[stage][kind] = value;
    ++s_samplerStamp;
}

// This table is separate from the manager's applied one: it holds zeros until the first Flush, and
// Reset does not touch it.
int32_t GR_D3D_AppliedSampler(int stage, int kind) {
    return ValidSampler(stage, kind) ? s_appliedSamplers[stage][kind] : 0;
}

uint32_t GR_D3D_SamplerStamp() { return s_samplerStamp; }

void GR_D3D_InitRenderStates() {
    if (!GR_GraphicsReady()) return;
    g_RenderStates.SetRenderState(kRS_BlendEnable, 1);
    Graphics::SetTexture(0, nullptr);
    GR_D3D_SetTextureInterpolation(GR_TextureInterpolationDefault());
    GR_Batch_Flush();
    // A plain Flush could miss states: blend enable, for instance, is already 1 by default, so
    // setting it above may mark nothing. FlushAll sends the whole table regardless.
    g_RenderStates.FlushAll();
}

void GR_D3D_SetBlendModePreset(int preset) {
    // Codes 5 and 6 are normal transparency, also used for unknown presets. Preset 1 adds the
    // source scaled by its alpha. Preset 3 adds no source and only darkens: a source red of 0.25
    // leaves 75% of the red already there.
    int32_t source = 5, destination = 6;
    switch (preset) {
    case 1: destination = 2; break;
    case 2: destination = 4; break;
    case 3: source = 1, destination = 4; break;
    default: break;
    }
    g_RenderStates.SetRenderState(kRS_SrcBlend, source);
    g_RenderStates.SetRenderState(kRS_DestBlend, destination);
    // Alpha gets the same codes, which replaces any separate alpha factors set before.
    g_RenderStates.SetRenderState(kRS_SrcBlendAlpha, source);
    g_RenderStates.SetRenderState(kRS_DestBlendAlpha, destination);
}

void GR_D3D_SetLighting(bool on) { g_RenderStates.SetRenderState(kRS_Lighting, on ? 1 : 0); }

// Sets all eight stages, overwriting filters chosen for a single stage. The mip filter is left
// alone.
void GR_D3D_SetTextureInterpolation(bool on) {
    for (int stage = 0; stage < kTextureStages; ++stage) {
        g_RenderStates.SetSamplerState(stage, kSS_MagFilter, on ? 1 : 0);
        g_RenderStates.SetSamplerState(stage, kSS_MinFilter, on ? 1 : 0);
    }
}

// Stage 0's magnification filter stands for all stages, so a filter set on another stage alone
// does not show here.
bool GR_D3D_GetTextureInterpolation() { return g_RenderStates.GetSamplerState(0, kSS_MagFilter) == 1; }
