// The filter host: the native struct (object kind 21, class "FilterHost")
// inside every filter's FX object. It holds the kind's shader and parameter
// description, resolves the shader's uniform handles and sampler stages once,
// and answers the FX hooks as native methods: "step" keeps the filter's
// clock (started by the first step), "room_end" frees a temporary surface
// left over, "cleanup" and "@@Dispose@@" forget it, "room_start" does
// nothing, and "layer_begin" / "layer_end" run the filter pass.
//
// The pass acts only in the plain Draw event (type 8, subtype 0):
//   - single layer ("wfAffectsSingleLayerOnly" true): "layer_begin"
//     redirects the layer's drawing into a pooled temporary surface of the
//     target's size, cleared to transparent black, with the target's
//     matrices (so the layer lands where it would have) and separate alpha
//     blending so that alpha accumulates; "layer_end" draws that surface
//     through the shader over the target, premultiplied ("one, inverse
//     source alpha"). This works on the screen too;
//   - whole picture: "layer_end" runs the surface being drawn into (the
//     application surface) through the shader into a temporary surface and
//     copies the result back; with no surface as the target it does nothing.
// The shader gets "wf_vTime" and "wf_pTime" (seconds since the first step),
// "wf_pSurfaceDimensions", "wf_pSurfaceTexelSize", "wf_pCamOffset" (the
// active camera's view position) and "wf_pPreMultiplyAlpha" (1 single-layer,
// 0 whole picture), then every parameter the struct holds: integers and
// booleans as ints, floats time-modulated, samplers as the first frame of
// the sprite named, on the parameter's stage, with "<name>Dimensions" and
// "<name>TexelSize" and the "repeat" and "filter" options as wrap and linear
// sampling. A float v of time modulation m > 0 becomes the phase
// fmod(t, p) / p with p = m / |v|, negated for a negative v.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "graphics/matrix_math.h"
#include "value/script_object.h"

struct EffectInfo;
struct ShaderRecord;

class FilterHost : public ScriptObject {
public:
    static FilterHost* Create(ShaderRecord* shader, const EffectInfo* info);
    void Free(bool keep) override;
    void FreeDeferred(bool keep, GCDecrefList* list) override;

    void Step();
    void RoomEnd();
    void ForgetSurface() { m_tempSurface = -1; }
    void LayerBegin();
    void LayerEnd();

    int32_t TempSurface() const { return m_tempSurface; }
    int64_t Elapsed() const { return m_elapsed; }

private:
    FilterHost(ShaderRecord* shader, const EffectInfo* info);
    bool SingleLayer();
    void SetUniforms(float seconds, int32_t w, int32_t h, float camX, float camY, bool single);
    void SetParameters(float seconds);

    ShaderRecord* m_shader;
    const EffectInfo* m_info;
    int32_t m_tempSurface = -1;
    int64_t m_start = -1, m_elapsed = 0;
    int32_t m_handles[6];
    std::vector<int32_t> m_paramHandles, m_dimensionHandles, m_texelHandles;
    Matrix44 m_world{}, m_view{}, m_projection{};
};

// The filter host a struct is, else null.
FilterHost* FilterHost_From(ScriptObject* obj);

// The time modulation of a value at t seconds (see above).
float FilterHost_TimeModulate(float value, float modulation, float seconds);

// The clock the filters' "step" reads (microseconds); null: the monotonic clock.
void FilterHost_SetClock(int64_t (*now)());
