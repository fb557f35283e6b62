// The light table of the default lit programs: an ambient colour and up to
// eight directional or point lights, per vertex. Colours are u32 with red in
// the low byte (alpha ignored); light indices are taken modulo 8. The counts
// change only when a light is enabled or disabled, so redefining an enabled
// light with another kind shows in the counts at the next enable call.
//
// Beside it, the script light table: what the light built-ins wrote, read
// back by draw_light_get and uploaded to a game shader's light uniforms.
#pragma once

#include <cstdint>

constexpr int kMaxLights = 8;

struct LightTable {
    float ambient[4] = {0, 0, 0, 1};
    float colour[kMaxLights][4] = {};
    float position[kMaxLights][4] = {};
    float range[kMaxLights] = {};
    int32_t kind[kMaxLights] = {};  // 0 directional, 1 point
    int32_t enabledMask = 0;
    int32_t directionalCount = 0, pointCount = 0;
    int32_t lightCount = 0;         // the larger of the two
};
extern LightTable g_Lights;

struct ScriptLightTable {
    float direction[kMaxLights][4] = {};
    float position[kMaxLights][4] = {};
    float colour[kMaxLights][4] = {};
    float enabled[kMaxLights] = {};
    int32_t kind[kMaxLights] = {};
    int32_t ambientColour = 0;
    int32_t lighting = 0;
};
extern ScriptLightTable g_ScriptLights;

void GR_Light_SetAmbient(uint32_t colour);
void GR_Light_DefineDirection(int32_t index, uint32_t colour, float dx, float dy, float dz);
void GR_Light_DefinePoint(int32_t index, uint32_t colour, float x, float y, float z, float range);
void GR_Light_Enable(int32_t index, bool on);
// The number of entries (1, 2, 4 or 8) a lit program gets for the light count.
int32_t GR_Light_UniformEntries(int32_t lightCount);

// The entries a lit program receives: N directional and N point entries,
// filled from the enabled lights in index order; the rest zero colour with
// position (0, 1, 0, 1).
struct LightUniforms {
    float ambient[4];
    float dirLights[kMaxLights][4];
    float dirColours[kMaxLights][4];
    float pointLights[kMaxLights][4];
    float pointColours[kMaxLights][4];
};
void GR_Light_FillUniforms(int32_t entries, LightUniforms* out);
// Sets u_LightEnv's uniforms of the program (those it has) with N entries.
void GR_Batch_UploadLightUniforms(uint32_t program, int32_t entries);
// Back to the start (tests; the table otherwise lives for the whole run).
void GR_Light_Reset();
