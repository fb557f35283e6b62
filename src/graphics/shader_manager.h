// The shader manager: turns the game's shader assets (the SHDR chunk) into
// linked GLSL ES programs and keeps, per program, the fixed attribute and
// built-in uniform locations, a uniform table addressed by small handles
// (indices, never GL locations) and a sampler table indexed by texture stage.
// Two tables: programs (the default programs and every game shader's) and
// shader records (the game's assets, each naming one program by index).
// The current shader follows pending-then-commit; the program switch reaches
// GL at the next batch submission. Nothing touches GL unless the GLSL level
// is 1. Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ShaderSampler {
    std::string name;
    int32_t location = -1;
    int32_t stage = -1;
};

struct ShaderUniform {
    std::string name;
    int32_t location = -1;
    uint32_t type = 0;
    int32_t components = 1, columns = 1, floatsPerElement = 1, arraySize = 1;
};

// Built-in uniform location indices of ShaderProgram::builtin.
enum ShaderBuiltinUniform : int {
    kSU_Matrices, kSU_BaseTexture, kSU_LightingEnabled, kSU_VSFogEnabled, kSU_FogStart, kSU_RcpFogRange,
    kSU_PSFogEnabled, kSU_FogColour, kSU_AlphaTestEnabled, kSU_AlphaRefValue, kSU_LightAmbient,
    kSU_LightDirDir, kSU_LightDirColour, kSU_LightPointPosRange, kSU_LightPointColour, kSU_BuiltinCount
};

struct ShaderProgram {
    int32_t vertexShader = -1, fragmentShader = -1, program = -1;
    std::string vertexSource, fragmentSource;
    std::vector<ShaderSampler> samplers;  // index = texture stage
    int32_t posLocation = -1, normalLocation = -1, texcoordLocation = -1, colourLocation = -1;
    std::vector<int32_t> attribLocation, attribUsage, attribUsageIndex;
    int32_t builtin[kSU_BuiltinCount];
    std::vector<ShaderUniform> uniforms;
    int32_t matricesVersion = -1;
    // Compiled and linked on first use rather than when added (see
    // ShaderManager_AddLazyProgram); a failed link is not tried again.
    bool lazy = false;
    bool linkFailed = false;
};

// Handles of ShaderRecord::handle.
enum ShaderRecordHandle : int {
    kSH_Matrices, kSH_LightsDirection, kSH_LightsPosRange, kSH_LightsColour, kSH_AmbientColour,
    kSH_LightingEnabled, kSH_Count
};

struct ShaderRecord {
    int32_t index = 0;
    const char* name = "";
    int32_t type = 0;
    const char* sources[8] = {};  // GLSL ES vertex, fragment, then six unused
    const uint8_t* blocks[4] = {};
    uint32_t blockLengths[4] = {};
    std::string error;  // empty when compiled and linked
    bool hasError = false;
    bool fragmentFailed = false;
    std::vector<const char*> attributes;
    int32_t program = -1;
    int32_t baseTextureStage = -1;
    int32_t handle[kSH_Count] = {};
};

// GLSL level: 1 when programs are usable (set by the back end's start-up).
// The shader whose compilation failed and whether it was the fragment shader,
// for the error text of a shader-compilation error (RuntimeErrorServices::shaderError).
extern const char* g_ShaderErrorName;
extern bool g_ShaderErrorFragment;

void ShaderManager_SetGLSLLevel(int32_t level);
int32_t ShaderManager_GLSLLevel();

// ---- loading ----
// SHDR chunk body inside the game data (offsets are absolute positions in
// `data`); false with a message when an offset or string runs outside it.
bool Shader_ParseChunk(const uint8_t* data, uint32_t dataSize, uint32_t bodyOffset, uint32_t bodyLength);
// The chunk loop's handler of SHDR (body inside the loaded game file).
bool Shader_LoadChunk(uint8_t* body, uint32_t size, uint8_t* base);
ShaderRecord* Shader_Create(const char* name, int32_t type, const char* const sources[8],
                            const uint8_t* const blocks[4], const uint32_t lengths[4],
                            const std::vector<const char*>& attributes);
bool Shader_Load(ShaderRecord* record);
void Shader_ClearTable();

// ---- programs ----
int32_t ShaderManager_AddProgram(const char* vertex, const char* fragment, std::string* error,
                                 bool* fragmentFailed, const std::vector<const char*>* attributes);
uint32_t Shader_CompileSource(uint32_t glType, const char* source, std::string* error);
// A program that takes its index now and is compiled and linked by the
// first ShaderManager_LinkedProgram: the default programs, most of which a
// game never draws with, so that start-up does not wait for the compiler.
int32_t ShaderManager_AddLazyProgram(const char* vertex, const char* fragment);
// The program ready to draw with, a lazy one linked first; null when there is
// none or it cannot be linked.
ShaderProgram* ShaderManager_LinkedProgram(int32_t index);
ShaderProgram* ShaderManager_GetProgram(int32_t index);
int32_t ShaderManager_ProgramCount();
void ShaderManager_ReleasePrograms();
void ShaderManager_FreePrograms();
void ShaderManager_RestorePrograms();
void Shader_UseProgram(uint32_t program);
// Someone else bound a program behind the manager's back.
void Shader_ForgetBoundProgram();

// ---- current shader ----
void ShaderManager_SetPendingShader(ShaderRecord* record);
void ShaderManager_CommitShader();
void Shader_SelectProgram(ShaderRecord* record);
void ShaderManager_SetPendingProgram(int32_t index);
void ShaderManager_ApplyPendingProgram();
ShaderRecord* ShaderManager_CurrentShader();
ShaderRecord* ShaderManager_PendingShader();
// What shader_set does: -1 selects no shader; an index naming no shader
// raises "Illegal shader handle" (false); otherwise the shader becomes
// pending and is committed at once when it differs from the current one or
// a change is pending.
bool Shader_SetCurrent(int32_t index);
// What shader_reset does: submits the batch, makes no shader pending and
// commits when a shader was current or a change was pending.
void Shader_ResetCurrent();
bool ShaderManager_ShaderChangePending();
int32_t ShaderManager_CurrentProgramIndex();
// The texture stage the batch texture goes to (-1 none).
int32_t ShaderManager_BaseTextureStage();

// ---- lookups ----
ShaderRecord* Shader_Get(int32_t index);
bool Shader_Exists(int32_t index);
int32_t Shader_Count();
int32_t Shader_FindByName(const char* name);
const char* Shader_GetName(int32_t index);
void Shader_GetIDs(std::vector<int32_t>* ids);
int32_t Shader_GetUniformLocation(const ShaderRecord* record, const char* name);
int32_t Shader_GetSamplerIndex(const ShaderRecord* record, const char* name);

// ---- uploads into the current shader's program ----
bool Shader_SetUniformI(int32_t handle, int32_t n, const int32_t* values);
bool Shader_SetUniformF(int32_t handle, int32_t n, const float* values);
bool Shader_SetUniformMatrix(int32_t handle, int32_t count, const float* values);
// Array uploads raise the runtime error when too many values are given.
bool Shader_SetUniformIArray(int32_t handle, int32_t n, const int32_t* values);
bool Shader_SetUniformFArray(int32_t handle, int32_t n, const float* values);
