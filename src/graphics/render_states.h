// The render-state manager: the one owner of the GPU pipeline state, 36
// render states and, for each of 8 texture stages, 10 sampler states. For
// every state it keeps the value asked for (current) and the value last given
// to OpenGL ES (applied), with a dirty bit wherever they differ; states reach
// OpenGL ES only at Flush (the batcher calls it when it submits), so setting
// a state and setting it back before the next draw costs no GL call.
//
// Values are Direct3D-style codes (blend factors, compare functions, stencil
// operations), translated only when applied. Float states (fog start and end,
// the min/max mip and mip bias samplers) hold a float's bit pattern.
//
// A stack of saved states serves gpu_push_state/gpu_pop_state and every
// routine that draws with temporary state: 32 entries of which at most 31 are
// ever pushed (the 32nd push reports and overwrites the last entry).
#pragma once

#include <cstdint>

class IBuffer;
struct TextureObject;

constexpr int kRenderStateCount = 36;
constexpr int kTextureStages = 8;
constexpr int kSamplerKinds = 10;
constexpr int kStateStackEntries = 32;

// Render-state ids that the engine itself sets.
enum RenderStateId : int {
    kRS_ZTestEnable = 1,
    kRS_ZWriteEnable = 4,
    kRS_AlphaTestEnable = 5,
    kRS_SrcBlend = 6,
    kRS_DestBlend = 7,
    kRS_CullMode = 8,
    kRS_ZFunc = 9,
    kRS_AlphaRef = 10,
    kRS_BlendEnable = 12,
    kRS_FogEnable = 13,
    kRS_FogColour = 15,
    kRS_FogStart = 17,
    kRS_FogEnd = 18,
    kRS_Lighting = 21,
    kRS_ColourWriteEnable = 24,
    kRS_StencilEnable = 25,
    kRS_StencilFail = 26,
    kRS_StencilDepthFail = 27,
    kRS_StencilPass = 28,
    kRS_StencilFunc = 29,
    kRS_StencilRef = 30,
    kRS_StencilReadMask = 31,
    kRS_StencilWriteMask = 32,
    kRS_SepAlphaEnable = 33,
    kRS_SrcBlendAlpha = 34,
    kRS_DestBlendAlpha = 35,
};

enum SamplerStateKind : int {
    kSS_MagFilter = 0,
    kSS_MinFilter = 1,
    kSS_AddressU = 2,
    kSS_AddressV = 3,
    kSS_MipFilter = 4,
    kSS_MinMip = 5,
    kSS_MaxMip = 6,
    kSS_MipBias = 7,
    kSS_MaxAniso = 8,
    kSS_MipEnable = 9,
};

class RenderStateManager {
public:
    RenderStateManager();

    void Reset();
    void SetRenderState(int id, int32_t value);
    void SetSamplerState(int stage, int kind, int32_t value);
    int32_t GetRenderState(int id) const;
    int32_t GetSamplerState(int stage, int kind) const;
    int32_t GetAppliedSamplerState(int stage, int kind) const;
    int32_t GetAppliedRenderState(int id) const;
    void SetTexture(int stage, TextureObject* texture);
    TextureObject* GetTexture(int stage) const;
    // Forgets a texture that is being freed in the stages and in every saved
    // entry, so that a later pop never binds it.
    void RemoveTexture(TextureObject* texture);
    void SaveStates();
    void RestoreStates(bool rebindTextures);
    int32_t PeekPrevState(int id) const;
    void Flush();
    void FlushAll();
    // Render states 1..35 as 35 little-endian i32 values; gives 35.
    int32_t WriteCurrentStates(IBuffer* buffer) const;

    bool AnyDirty() const { return m_anyDirty != 0; }
    int32_t StackTop() const { return m_stackTop; }

private:
    struct Entry {
        int32_t render[kRenderStateCount];
        int32_t sampler[kTextureStages][kSamplerKinds];
        TextureObject* textures[kTextureStages];
    };
    void UpdateAnyDirty();
    void RestoreEntry(const Entry& entry);

    uint64_t m_renderDirty = 0;
    uint64_t m_samplerDirty[2] = {0, 0};
    int32_t m_appliedRender[kRenderStateCount] = {};
    int32_t m_appliedSampler[kTextureStages][kSamplerKinds] = {};
    TextureObject* m_stageTextures[kTextureStages] = {};
    int32_t m_currentRender[kRenderStateCount] = {};
    int32_t m_currentSampler[kTextureStages][kSamplerKinds] = {};
    int64_t m_anyDirty = 0;
    Entry m_stack[kStateStackEntries] = {};
    int32_t m_stackTop = 0;
};

extern RenderStateManager g_RenderStates;

// The OpenGL ES effect of one render state.
void GR_D3D_ApplyRenderState(int id, int32_t value);
// Records a sampler value for the texture layer (stage >= 9 ignored).
void GR_D3D_ApplySamplerState(int stage, int kind, int32_t value);
// The applied sampler table of the back end, and its change counter (every
// applied sampler value bumps it; textures re-send their sampler parameters
// when it moved).
int32_t GR_D3D_AppliedSampler(int stage, int kind);
uint32_t GR_D3D_SamplerStamp();
// The initial application at screen set-up (only when graphics are ready).
void GR_D3D_InitRenderStates();
void GR_D3D_SetBlendModePreset(int preset);
void GR_D3D_SetLighting(bool on);
void GR_D3D_SetTextureInterpolation(bool on);
bool GR_D3D_GetTextureInterpolation();

// GL translations of the value codes.
uint32_t RenderState_BlendFactor(int32_t code);
uint32_t RenderState_AlphaBlendFactor(int32_t code);
uint32_t RenderState_CompareFunc(int32_t code);
uint32_t RenderState_StencilOp(int32_t code);

// Float states hold a float's bits.
int32_t RenderState_FloatBits(float value);
float RenderState_BitsFloat(int32_t bits);
