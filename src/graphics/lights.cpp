/*
 * Keeps a table of eight light slots and turns it into the vec4 arrays a shader reads. The define
 * calls fill a slot, GR_Light_Enable switches it and recounts, and the upload packs the enabled
 * slots into separate directional and point arrays padded to one shared length. The counts come
 * from each slot's kind at the moment of enabling, so define a light before enabling it. All of
 * this works on the global g_Lights without locking.
 */
#include "graphics/lights.h"

#include <algorithm>

#include "graphics/gl_functions.h"

LightTable g_Lights;
ScriptLightTable g_ScriptLights;

namespace {
constexpr float kDirectionalRange = 1000000.0f;
constexpr float kMinPointRange = 0.001f;

// Red is the lowest byte and the top byte is ignored: 0xFF8000 gives red 0, green 128/255, blue 1,
// with the fourth component fixed at 1.
void SetColour(float out[4], uint32_t colour) {
    out[0] = (colour & 0xFF) / 255.0f;
    out[1] = ((colour >> 8) & 0xFF) / 255.0f;
    out[2] = ((colour >> 16) & 0xFF) / 255.0f;
    out[3] = 1.0f;
}

void SetVec4(float out[4], float x, float y, float z, float w) { out[0] = x, out[1] = y, out[2] = z, out[3] = w; }
}  // namespace

void GR_Light_SetAmbient(uint32_t colour) { SetColour(g_Lights.ambient, colour); }

void GR_Light_DefineDirection(int32_t index, uint32_t colour, float dx, float dy, float dz) {
    // Wraps instead of rejecting, so index 9 lands in slot 1 and -1 in slot 7.
    const int i = index & 7;
    SetColour(g_Lights.colour[i], colour);
    SetVec4(g_Lights.position[i], dx, dy, dz, 0.0f);
    g_Lights.range[i] = kDirectionalRange;
    g_Lights.kind[i] = 0;
}

void GR_Light_DefinePoint(int32_t index, uint32_t colour, float x, float y, float z, float range) {
    const int i = index & 7;
    SetColour(g_Lights.colour[i], colour);
    SetVec4(g_Lights.position[i], x, y, z, 1.0f);
    // Zero, negative and NaN ranges fail the comparison and become the minimum, keeping the stored
    // range above zero.
    g_Lights.range[i] = range > 0.0f ? range : kMinPointRange;
    g_Lights.kind[i] = 1;
}

void GR_Light_Enable(int32_t index, bool on) {
    const int32_t bit = 1 << (index & 7);
    if (on) g_Lights.enabledMask |= bit;
    else g_Lights.enabledMask &= ~bit;
    // Recounted from the whole mask, so enabling a slot twice cannot count it twice.
    int32_t directional = 0, point = 0;
    for (int i = 0; i < kMaxLights; ++i) {
        if (!(g_Lights.enabledMask & (1 << i))) continue;
        if (g_Lights.kind[i] == 0) ++directional;
        else if (g_Lights.kind[i] == 1) ++point;
    }
    g_Lights.directionalCount = directional;
    g_Lights.pointCount = point;
    // Both arrays are sent with the same length, so the larger count decides: one directional and
    // three point lights give 3, which GR_Light_UniformEntries rounds up to 4.
    g_Lights.lightCount = std::max(directional, point);
}

int32_t GR_Light_UniformEntries(int32_t lightCount) {
    if (lightCount <= 1) return 1;
    if (lightCount <= 2) return 2;
    if (lightCount <= 4) return 4;
    return 8;
}

void GR_Light_FillUniforms(int32_t entries, LightUniforms* out) {
    entries = std::clamp(entries, 1, kMaxLights);
    std::copy(g_Lights.ambient, g_Lights.ambient + 4, out->ambient);
    int32_t directional = 0, point = 0;
    for (int i = 0; i < kMaxLights; ++i) {
        if (!(g_Lights.enabledMask & (1 << i))) continue;
        const float* p = g_Lights.position[i];
        if (g_Lights.kind[i] == 0 && directional < entries) {
            // The fourth component carries the range here, not the 0 or 1 stored with the
            // position.
            SetVec4(out->dirLights[directional], p[0], p[1], p[2], g_Lights.range[i]);
            std::copy(g_Lights.colour[i], g_Lights.colour[i] + 4, out->dirColours[directional]);
            ++directional;
        } else if (g_Lights.kind[i] == 1 && point < entries) {
            SetVec4(out->pointLights[point], p[0], p[1], p[2], g_Lights.range[i]);
            std::copy(g_Lights.colour[i], g_Lights.colour[i] + 4, out->pointColours[point]);
            ++point;
        }
    }
    // Unused entries get black and a non-zero vector, so they add no light.
    for (int i = directional; i < entries; ++i) {
        SetVec4(out->dirColours[i], 0, 0, 0, 0);
        SetVec4(out->dirLights[i], 0, 1, 0, 1);
    }
    for (int i = point; i < entries; ++i) {
        SetVec4(out->pointColours[i], 0, 0, 0, 0);
        SetVec4(out->pointLights[i], 0, 1, 0, 1);
    }
}

void GR_Batch_UploadLightUniforms(uint32_t program, int32_t entries) {
    entries = std::clamp(entries, 1, kMaxLights);
    // Only the first entries elements are filled, so the upload counts below must match.
    LightUniforms u;
    GR_Light_FillUniforms(entries, &u);
    const struct {
        const char* name;
        const float* values;
        int32_t count;
    } uniforms[] = {
        {"u_LightEnv.ambientcol", u.ambient, 1},
        {"u_LightEnv.m_dirLights_dir", &u.dirLights[0][0], entries},
        {"u_LightEnv.m_dirLights_diffusecol", &u.dirColours[0][0], entries},
        {"u_LightEnv.m_pointLights_posrange", &u.pointLights[0][0], entries},
        {"u_LightEnv.m_pointLights_diffusecol", &u.pointColours[0][0], entries},
    };
    for (const auto& uniform : uniforms) {
        const GLint location = g_GL.GetUniformLocation(program, uniform.name);
        // A location of -1 means the program has no such active uniform. Uniform4fv writes to the
        // program in use, so the given one must already be bound.
        if (location >= 0) g_GL.Uniform4fv(location, uniform.count, uniform.values);
    }
}

void GR_Light_Reset() {
    g_Lights = LightTable{};
    g_ScriptLights = ScriptLightTable{};
}
