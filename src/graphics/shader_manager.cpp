/*
 * Parses the game file's shaders, builds GL programs from them and switches between them.
 * Shader_ParseChunk makes a ShaderRecord for each entry, and Shader_Load links its sources into a
 * ShaderProgram, kept in s_programs and referred to by index; positions in that program's uniform
 * table are the handles the setters take. Selecting is done in two steps: a pending shader is
 * noted, then ShaderManager_CommitShader makes it current, binds its program and uploads matrices
 * and lights. s_boundProgram mirrors GL's binding, so code that binds behind Shader_UseProgram
 * must call Shader_ForgetBoundProgram. Releasing and restoring GL objects keeps program indices
 * intact.
 */
#include "graphics/shader_manager.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "core/console.h"
#include "graphics/batch_hooks.h"
#include "graphics/gl_functions.h"
#include "graphics/graphics_backend.h"
#include "graphics/lights.h"
#include "graphics/matrix_set.h"
#include "runner/game_file.h"
#include "value/runtime_error.h"

const char* g_ShaderErrorName = nullptr;
bool g_ShaderErrorFragment = false;

namespace {
// Only level 1 enables shaders; until ShaderManager_SetGLSLLevel sets it, programs are refused and
// lookups give -1.
int32_t s_glslLevel = 0;
// Owns the programs. Entries are only appended, or all freed at once, so an index stays good until
// ShaderManager_FreePrograms.
std::vector<ShaderProgram*> s_programs;
// Owns the records; a record's index is its position here.
std::vector<ShaderRecord*> s_shaders;
uint32_t s_boundProgram = 0;
// Indices into s_programs, with -1 for none. The changed flag is set when the pending index
// differs from the current one, and cleared when it is applied.
int32_t s_currentProgram = -1, s_pendingProgram = -1;
bool s_programChanged = false;
ShaderRecord* s_currentShader = nullptr;
ShaderRecord* s_pendingShader = nullptr;
bool s_shaderChanged = false;
int32_t s_baseStage = 0;

// Parallel to ShaderProgram::builtin: entry i names the uniform whose location goes into
// builtin[i], so the order must follow the kSU constants.
constexpr const char* kBuiltinNames[kSU_BuiltinCount] = {
    "wf_Matrices", "wf_BaseTexture", "wf_LightingEnabled", "wf_VS_FogEnabled", "wf_FogStart", "wf_RcpFogRange",
    "wf_PS_FogEnabled", "wf_FogColour", "wf_AlphaTestEnabled", "wf_AlphaRefValue", "u_LightEnv.ambientcol",
    "u_LightEnv.m_dirLights_dir", "u_LightEnv.m_dirLights_diffusecol", "u_LightEnv.m_pointLights_posrange",
    "u_LightEnv.m_pointLights_diffusecol"};
// Parallel to ShaderRecord::handle in the same way, in the order of the kSH constants.
constexpr const char* kHandleNames[kSH_Count] = {"wf_Matrices",     "wf_Lights_Direction", "wf_Lights_PosRange",
                                                 "wf_Lights_Colour", "wf_AmbientColour",   "wf_LightingEnabled"};
constexpr const char* kDerivativesLine = "#extension GL_OES_standard_derivatives : enable\n";

// The gate in front of GL work on programs: shaders enabled and a graphics context ready. Callers
// that fail it return early with -1, null or false.
bool Usable() { return s_glslLevel == 1 && GR_GraphicsReady(); }

void StoreError(std::string* error, const std::string& text) {
    if (!error) return;
    g_DebugConsole->Output("Copying error %s\n", text.c_str());
    *error = text;
}

std::string ReadLog(bool program, uint32_t object) {
    GLint length = 0;
    if (program) g_GL.GetProgramiv(object, GL_INFO_LOG_LENGTH, &length);
    else g_GL.GetShaderiv(object, GL_INFO_LOG_LENGTH, &length);
    // GL counts the terminator in the length, so 1 or less means an empty or unreported log; a
    // 1024-byte read is tried all the same.
    if (length <= 1) length = 1024;
    std::string log(static_cast<size_t>(length), '\0');
    GLsizei got = 0;
    if (program) g_GL.GetProgramInfoLog(object, length, &got, log.data());
    else g_GL.GetShaderInfoLog(object, length, &got, log.data());
    // Cuts the text to what GL wrote, which excludes the terminator; the clamp keeps an odd count
    // from growing the string.
    log.resize(static_cast<size_t>(std::clamp<GLsizei>(got, 0, length)));
    return log;
}

// For matrices, components is the height of a column: a mat3 gives 3 components and 3 columns, so
// 9 floats per element, while a vec3 gives 3 and 1, so 3 floats. vec4, mat4 and types not listed
// fall to 4 components.
void ComponentsOf(uint32_t type, int32_t* components, int32_t* columns) {
    switch (type) {
        case GL_INT: case GL_FLOAT: case GL_BOOL: *components = 1; break;
        case GL_FLOAT_VEC2: case GL_INT_VEC2: case GL_BOOL_VEC2: case GL_FLOAT_MAT2: *components = 2; break;
        case GL_FLOAT_VEC3: case GL_INT_VEC3: case GL_BOOL_VEC3: case GL_FLOAT_MAT3: *components = 3; break;
        default: *components = 4; break;
    }
    *columns = type == GL_FLOAT_MAT2 ? 2 : type == GL_FLOAT_MAT3 ? 3 : type == GL_FLOAT_MAT4 ? 4 : 1;
}

// Uniform names are read whole: a name longer than the name buffer is read
// again with a buffer of the length GL reports.
std::string ActiveUniform(uint32_t program, uint32_t index, GLint maxLength, GLint* size, GLenum* type) {
    // Sized to the larger of 128 and the longest name GL reports for the program, so a single read
    // holds the whole name.
    std::string name(static_cast<size_t>(std::max(maxLength, 128)), '\0');
    GLsizei length = 0;
    *size = 0;
    *type = 0;
    g_GL.GetActiveUniform(program, index, static_cast<GLsizei>(name.size()), &length, size, type, name.data());
    name.resize(static_cast<size_t>(std::clamp<GLsizei>(length, 0, static_cast<GLsizei>(name.size()))));
    return name;
}

// Builds the sampler and uniform tables. A uniform's position in p->uniforms becomes the handle
// that scripts hold, so the order in which GL lists the uniforms fixes the handles.
void ReadActiveUniforms(ShaderProgram* p) {
    const uint32_t program = static_cast<uint32_t>(p->program);
    // Uniform1i writes to the bound program, so this one must be bound before the sampler stages
    // are assigned below.
    Shader_UseProgram(program);
    GLint count = 0, maxLength = 0;
    g_GL.GetProgramiv(program, GL_ACTIVE_UNIFORMS, &count);
    g_GL.GetProgramiv(program, GL_ACTIVE_UNIFORM_MAX_LENGTH, &maxLength);
    struct Active {
        std::string name;
        GLint size;
        GLenum type;
    };
    // All uniforms are gathered before a stage is given out, because wf_BaseTexture may be listed
    // after other samplers and stage 0 must be kept for it.
    std::vector<Active> all;
    bool hasBase = false;
    for (GLint i = 0; i < count; ++i) {
        Active a;
        a.name = ActiveUniform(program, static_cast<uint32_t>(i), maxLength, &a.size, &a.type);
        if (a.type == GL_SAMPLER_2D && a.name == "wf_BaseTexture") hasBase = true;
        all.push_back(std::move(a));
    }
    p->samplers.clear();
    p->uniforms.clear();
    int32_t nextStage = hasBase ? 1 : 0;
    for (const Active& a : all) {
        if (a.type != GL_SAMPLER_2D) continue;
        ShaderSampler s;
        s.name = a.name;
        s.location = g_GL.GetUniformLocation(program, a.name.c_str());
        // Listed as s_A, wf_BaseTexture, s_B, the samplers get stages 1, 0 and 2. Without
        // wf_BaseTexture the numbering simply starts at 0.
        s.stage = (hasBase && a.name == "wf_BaseTexture") ? 0 : nextStage++;
        g_GL.Uniform1i(s.location, s.stage);
        // The table is indexed by stage, and stage 1 can arrive before stage 0. The gap holds an
        // unnamed sampler until filled, which is why Shader_GetSamplerIndex passes over empty
        // names.
        if (static_cast<size_t>(s.stage) >= p->samplers.size()) p->samplers.resize(static_cast<size_t>(s.stage) + 1);
        p->samplers[static_cast<size_t>(s.stage)] = std::move(s);
    }
    for (const Active& a : all) {
        // Samplers are left out, so they have no uniform handle; 2D ones are reached by stage
        // instead.
        if (a.type == GL_SAMPLER_2D || a.type == GL_SAMPLER_CUBE) continue;
        ShaderUniform u;
        u.name = a.name;
        u.location = g_GL.GetUniformLocation(program, a.name.c_str());
        u.type = a.type;
        ComponentsOf(a.type, &u.components, &u.columns);
        u.floatsPerElement = u.columns * u.components;
        u.arraySize = std::max<GLint>(a.size, 1);
        p->uniforms.push_back(std::move(u));
    }
    // Leaves no program bound, so whoever needs one afterwards has to bind it again, as
    // CurrentUniform and ShaderManager_RestorePrograms do.
    Shader_UseProgram(0);
}

// Sorts an attribute by name: 1 for position, 2 for colour, 3 for normal, 4 for the rest. Both
// spellings of colour may carry a number up to 16, so in_Colour3 gives 2, but in_Colour17 and
// in_Colour3x give 4.
int32_t AttributeUsage(const char* name) {
    if (std::strcmp(name, "in_Position") == 0) return 1;
    for (const char* prefix : {"in_Colour", "in_Color"}) {
        const size_t n = std::strlen(prefix);
        if (std::strncmp(name, prefix, n) != 0) continue;
        const char* rest = name + n;
        if (*rest == 0) return 2;
        char* end = nullptr;
        const long digits = std::strtol(rest, &end, 10);
        // strtol also accepts leading spaces and signs, so the first character is tested on its
        // own to admit digits only.
        if (*end == 0 && rest[0] >= '0' && rest[0] <= '9' && digits <= 16) return 2;
    }
    if (std::strcmp(name, "in_Normal") == 0) return 3;
    return 4;
}

// Fills three parallel lists, one entry per name, with usageIndex counting repeats of a usage.
// Usages 1, 4, 2, 4 get indices 0, 0, 0, 1. A null name still takes a place, with location -1, so
// the lists stay in step with the names.
void BindAttributes(ShaderProgram* p, const std::vector<const char*>& names) {
    int32_t perUsage[16] = {};
    for (const char* name : names) {
        const int32_t usage = name ? AttributeUsage(name) : 4;
        p->attribLocation.push_back(name ? g_GL.GetAttribLocation(static_cast<uint32_t>(p->program), name) : -1);
        p->attribUsage.push_back(usage);
        p->attribUsageIndex.push_back(perUsage[usage]++);
    }
}

// Compiles both stages, links them and reads the locations. Each GL name is stored in p as soon as
// it exists, so on failure the caller can free the partial result with DeleteGLObjects; this
// function does not do so itself. fragmentFailed is set to true only when the fragment stage fails
// to compile.
bool LinkProgram(ShaderProgram* p, std::string* error, bool* fragmentFailed,
                 const std::vector<const char*>* attributes) {
    const uint32_t vs = Shader_CompileSource(GL_VERTEX_SHADER, p->vertexSource.c_str(), error);
    if (!vs) {
        if (fragmentFailed) *fragmentFailed = false;
        return false;
    }
    p->vertexShader = static_cast<int32_t>(vs);
    const uint32_t fs = Shader_CompileSource(GL_FRAGMENT_SHADER, p->fragmentSource.c_str(), error);
    if (!fs) {
        if (fragmentFailed) *fragmentFailed = true;
        return false;
    }
    p->fragmentShader = static_cast<int32_t>(fs);
    const uint32_t program = g_GL.CreateProgram();
    if (!program) {
        StoreError(error, "Could not create GL program object\n");
        return false;
    }
    p->program = static_cast<int32_t>(program);
    g_GL.AttachShader(program, vs);
    g_GL.AttachShader(program, fs);
    g_GL.LinkProgram(program);
    GLint ok = 0;
    g_GL.GetProgramiv(program, GL_LINK_STATUS, &ok);
    if (!ok) {
        const std::string log = ReadLog(true, program);
        g_DebugConsole->Output("Error linking program:\n%s\n", log.c_str());
        StoreError(error, log);
        if (fragmentFailed) *fragmentFailed = false;
        return false;
    }
    p->posLocation = g_GL.GetAttribLocation(program, "in_Position");
    p->normalLocation = g_GL.GetAttribLocation(program, "in_Normal");
    p->texcoordLocation = g_GL.GetAttribLocation(program, "in_TextureCoord");
    p->colourLocation = g_GL.GetAttribLocation(program, "in_Colour");
    // A name the linked program does not use yields -1, which GL also gives for uniforms the
    // compiler has removed.
    for (int i = 0; i < kSU_BuiltinCount; ++i) p->builtin[i] = g_GL.GetUniformLocation(program, kBuiltinNames[i]);
    ReadActiveUniforms(p);
    p->attribLocation.clear();
    p->attribUsage.clear();
    p->attribUsageIndex.clear();
    if (attributes && !attributes->empty()) BindAttributes(p, *attributes);
    return true;
}

// Deletes the program's GL objects (those it has) and marks them gone.
void DeleteGLObjects(ShaderProgram* p) {
    // Without a ready context the deletes are skipped, but the names are still reset to -1, so
    // they are not used in a later context.
    if (GR_GraphicsReady()) {
        if (p->program != -1) g_GL.DeleteProgram(static_cast<uint32_t>(p->program));
        if (p->vertexShader != -1) g_GL.DeleteShader(static_cast<uint32_t>(p->vertexShader));
        if (p->fragmentShader != -1) g_GL.DeleteShader(static_cast<uint32_t>(p->fragmentShader));
    }
    p->program = p->vertexShader = p->fragmentShader = -1;
    p->matricesVersion = -1;
}

void FreeProgram(ShaderProgram* p) {
    if (!p) return;
    DeleteGLObjects(p);
    delete p;
}

ShaderProgram* CreateProgram(const char* vertex, const char* fragment, std::string* error, bool* fragmentFailed,
                             const std::vector<const char*>* attributes) {
    // A missing or empty source gives null without an error text. Shader_ParseChunk later notices
    // such a failure by the absent text and supplies its own.
    if (!vertex || !fragment || !*vertex || !*fragment) return nullptr;
    auto* p = new ShaderProgram();
    // Location 0 is valid in GL, so absent uniforms must be marked -1 rather than left at zero.
    std::fill(std::begin(p->builtin), std::end(p->builtin), -1);
    p->vertexSource = vertex;
    p->fragmentSource = fragment;
    if (!LinkProgram(p, error, fragmentFailed, attributes)) {
        FreeProgram(p);
        return nullptr;
    }
    return p;
}

// Resolves a script handle to its uniform in the current shader's program, not the pending one,
// and binds that program ready for the upload. Null means no usable context, no current shader or
// a handle out of range; -1 from a failed lookup falls in the last group, so it can be passed to
// the setters as it is.
const ShaderUniform* CurrentUniform(int32_t handle, ShaderProgram** program) {
    if (!Usable() || !s_currentShader || handle < 0) return nullptr;
    ShaderProgram* p = ShaderManager_GetProgram(s_currentShader->program);
    if (!p || handle >= static_cast<int32_t>(p->uniforms.size())) return nullptr;
    // Uniforms go to the bound program: another may have been bound since the
    // shader became current (the clear quad leaves none bound).
    if (p->program != -1) Shader_UseProgram(static_cast<uint32_t>(p->program));
    if (program) *program = p;
    return &p->uniforms[static_cast<size_t>(handle)];
}

// The count is in elements, not numbers: two vec3 values are six integers with a count of 2.
void UploadIV(int32_t components, GLint location, GLsizei count, const GLint* v) {
    switch (components) {
        case 1: g_GL.Uniform1iv(location, count, v); break;
        case 2: g_GL.Uniform2iv(location, count, v); break;
        case 3: g_GL.Uniform3iv(location, count, v); break;
        default: g_GL.Uniform4iv(location, count, v); break;
    }
}
void UploadFV(int32_t components, GLint location, GLsizei count, const GLfloat* v) {
    switch (components) {
        case 1: g_GL.Uniform1fv(location, count, v); break;
        case 2: g_GL.Uniform2fv(location, count, v); break;
        case 3: g_GL.Uniform3fv(location, count, v); break;
        default: g_GL.Uniform4fv(location, count, v); break;
    }
}
// GL_FALSE sends the floats untransposed, so values must already be stored column by column.
void UploadMatrices(int32_t columns, GLint location, GLsizei count, const GLfloat* v) {
    switch (columns) {
        case 2: g_GL.UniformMatrix2fv(location, count, GL_FALSE, v); break;
        case 3: g_GL.UniformMatrix3fv(location, count, GL_FALSE, v); break;
        default: g_GL.UniformMatrix4fv(location, count, GL_FALSE, v); break;
    }
}

// Uploads n numbers to a uniform of any shape. Vectors are rounded up to whole elements and padded
// with zeros, matrices are rounded down. More numbers than a vector array can hold is an error,
// raised under the name in builtin.
template <typename T>
bool ArrayUpload(int32_t handle, int32_t n, const T* values, const char* builtin) {
    const ShaderUniform* u = CurrentUniform(handle, nullptr);
    if (!u || n < 0) return false;
    if (u->columns == 1) {
        const int32_t capacity = u->components * u->arraySize;
        if (n > capacity) {
            VM_Error("%s: Array too large for shader", builtin);
            return false;
        }
        // For a vec3 array of size 4 the capacity is 12. Seven values need (7 + 2) / 3 = 3
        // elements, sent as 9 numbers with the last two zero; 13 values would have been refused
        // above.
        const int32_t elements = (n + u->components - 1) / u->components;
        if (elements == 0) return true;
        std::vector<T> padded(static_cast<size_t>(elements * u->components), T{});
        std::copy(values, values + n, padded.begin());
        if constexpr (std::is_same_v<T, int32_t>) {
            GR_Batch_Flush();
            UploadIV(u->components, u->location, elements, padded.data());
        } else {
            UploadFV(u->components, u->location, elements, padded.data());
        }
        return true;
    }
    // A mat3 takes 9 floats, so 20 values give 2 matrices and leave 2 values unsent, while 8
    // values give none and the call returns false.
    const int32_t elements = n / u->floatsPerElement;
    if (elements == 0) return false;
    // GL takes matrices only as floats, so integer input is converted here.
    std::vector<float> floats(values, values + elements * u->floatsPerElement);
    UploadMatrices(u->columns, u->location, elements, floats.data());
    return true;
}

// Sends the engine's matrices and lights to the shader just made current. The handles index that
// shader's program, so it must already be s_currentShader. Uniforms it lacks have handle -1, which
// the setters turn away.
void PushEngineUniforms(ShaderRecord* shader) {
    if (shader->handle[kSH_Matrices] >= 0) Shader_SetUniformMatrix(shader->handle[kSH_Matrices], 5,
                                                                    g_MatrixSet.matrices[0].m);
    const ScriptLightTable& l = g_ScriptLights;
    const uint32_t ambient = static_cast<uint32_t>(l.ambientColour);
    // The red value is the lowest byte: 0xFF336699 gives 153 / 255 = 0.6, then 0.4, 0.2 and 1.0.
    const float ambientValues[4] = {(ambient & 0xFF) / 255.0f, ((ambient >> 8) & 0xFF) / 255.0f,
                                    ((ambient >> 16) & 0xFF) / 255.0f, ((ambient >> 24) & 0xFF) / 255.0f};
    Shader_SetUniformFArray(shader->handle[kSH_AmbientColour], 4, ambientValues);
    Shader_SetUniformFArray(shader->handle[kSH_LightsDirection], 32, &l.direction[0][0]);
    float colours[kMaxLights][4];
    // A disabled light keeps its place in the array but has its colour scaled to zero, so it adds
    // nothing and the other lights keep their positions.
    for (int i = 0; i < kMaxLights; ++i)
        for (int c = 0; c < 4; ++c) colours[i][c] = l.colour[i][c] * (l.enabled[i] != 0 ? 1.0f : 0.0f);
    Shader_SetUniformFArray(shader->handle[kSH_LightsColour], 32, &colours[0][0]);
    Shader_SetUniformFArray(shader->handle[kSH_LightsPosRange], 32, &l.position[0][0]);
    const int32_t lighting = l.lighting ? 1 : 0;
    Shader_SetUniformI(shader->handle[kSH_LightingEnabled], 1, &lighting);
}
}  // namespace

void ShaderManager_SetGLSLLevel(int32_t level) { s_glslLevel = level; }
int32_t ShaderManager_GLSLLevel() { return s_glslLevel; }

// ---- loading ----

namespace {
// Bounds-checked reads over the whole file. A bad read clears ok and returns 0 or null, and ok is
// never set again, so a parser can read several fields and test once.
struct ChunkReader {
    const uint8_t* data;
    uint32_t size;
    bool ok = true;
    uint32_t U32(uint64_t at) {
        // The position is 64 bits wide, so adding 4 to an offset close to the 32-bit limit cannot
        // wrap round and pass.
        if (at + 4 > size) {
            ok = false;
            return 0;
        }
        return static_cast<uint32_t>(data[at]) | static_cast<uint32_t>(data[at + 1]) << 8 |
               static_cast<uint32_t>(data[at + 2]) << 16 | static_cast<uint32_t>(data[at + 3]) << 24;
    }
    // A NUL-terminated text at a file offset; null for 0.
    const char* Text(uint32_t offset) {
        if (offset == 0) return nullptr;
        // Also demands a terminator before the end of the file, since later string calls would
        // otherwise run past it.
        if (offset >= size || !std::memchr(data + offset, 0, size - offset)) {
            ok = false;
            return nullptr;
        }
        return reinterpret_cast<const char*>(data + offset);
    }
};
}  // namespace

// The current and pending pointers refer to records in this table, so they are dropped before the
// records are deleted. Programs are kept elsewhere and freed by ShaderManager_FreePrograms.
void Shader_ClearTable() {
    if (s_currentShader || s_pendingShader) {
        s_currentShader = s_pendingShader = nullptr;
        s_shaderChanged = false;
        s_baseStage = 0;
    }
    for (ShaderRecord* r : s_shaders) delete r;
    s_shaders.clear();
}

// Offsets inside the chunk are positions in the whole file, hence the reader covers data and not
// just the body. The body holds a count and then one offset per shader. Damage stops the parse
// with false, and records made before that point stay in the table.
bool Shader_ParseChunk(const uint8_t* data, uint32_t dataSize, uint32_t bodyOffset, uint32_t bodyLength) {
    Shader_ClearTable();
    ChunkReader r{data, dataSize};
    const uint64_t bodyEnd = static_cast<uint64_t>(bodyOffset) + bodyLength;
    if (bodyEnd > dataSize || bodyLength < 4) {
        g_DebugConsole->Output("SHDR chunk is damaged\n");
        return false;
    }
    const uint32_t count = r.U32(bodyOffset);
    // Each offset takes four bytes after the count, so a 20-byte body can hold at most 4. Testing
    // this first keeps a damaged count from driving the loop.
    if (count > (bodyLength - 4) / 4) {
        g_DebugConsole->Output("SHDR chunk is damaged\n");
        return false;
    }
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t entry = r.U32(bodyOffset + 4 + 4ull * i);
        // A zero offset is an empty entry; it produces no record and uses no index.
        if (entry == 0) continue;
        const char* name = r.Text(r.U32(entry));
        const uint32_t typeWord = r.U32(entry + 4ull);
        const char* sources[8];
        for (int s = 0; s < 8; ++s) sources[s] = r.Text(r.U32(entry + 8ull + 4ull * s));
        const uint32_t attributeCount = r.U32(entry + 40ull);
        // The order matters: if entry lay past the end, the reads above have cleared ok, so
        // dataSize - entry is not evaluated when it would wrap.
        if (!r.ok || attributeCount > (dataSize - entry) / 4) {
            g_DebugConsole->Output("SHDR chunk is damaged\n");
            return false;
        }
        std::vector<const char*> attributes;
        for (uint32_t a = 0; a < attributeCount; ++a) attributes.push_back(r.Text(r.U32(entry + 44ull + 4ull * a)));
        const uint8_t* blocks[4] = {};
        uint32_t lengths[4] = {};
        const uint64_t after = entry + 44ull + 4ull * attributeCount;
        // The top bit says that a block table follows the attribute names; the other 31 bits are
        // the type stored in the record.
        if (typeWord & 0x80000000u) {
            const uint32_t blockCount = r.U32(after);
            if (blockCount >= 1) {
                // Any non-zero count leads to four pairs of offset and length being read, 8 bytes
                // apart, starting 4 bytes after the count.
                for (int b = 0; b < 4; ++b) {
                    const uint32_t offset = r.U32(after + 4 + 8ull * b);
                    lengths[b] = r.U32(after + 8 + 8ull * b);
                    if (offset && static_cast<uint64_t>(offset) + lengths[b] > dataSize) r.ok = false;
                    blocks[b] = offset ? data + offset : nullptr;
                }
            }
        }
        // A second test, covering the attribute names and the block table read since the first
        // one.
        if (!r.ok) {
            g_DebugConsole->Output("SHDR chunk is damaged\n");
            return false;
        }
        // The record keeps pointers into data for its name, sources and blocks, so the file image
        // must stay in memory as long as the table does.
        ShaderRecord* record = Shader_Create(name ? name : "", static_cast<int32_t>(typeWord & 0x7FFFFFFFu), sources,
                                             blocks, lengths, attributes);
        // A shader that fails to build does not end the parse: its record stays, marked with an
        // error, so the shaders after it keep their indices. The general message is used only when
        // the build left no text of its own.
        if (!Shader_Load(record) && !record->hasError) {
            g_DebugConsole->Output("Invalid shader (is it marked as incompatible type for this target?) \"%s\":\n",
                                   record->name);
            record->error = "Invalid shader";
            record->hasError = true;
        }
    }
    return true;
}

// Turns the body pointer into a file offset, and takes the file's size as the limit for offsets.
bool Shader_LoadChunk(uint8_t* body, uint32_t size, uint8_t* base) {
    if (!body || !base || body < base) return false;
    return Shader_ParseChunk(base, g_GameFileSize, static_cast<uint32_t>(body - base), size);
}

ShaderRecord* Shader_Create(const char* name, int32_t type, const char* const sources[8],
                            const uint8_t* const blocks[4], const uint32_t lengths[4],
                            const std::vector<const char*>& attributes) {
    auto* r = new ShaderRecord();
    r->index = static_cast<int32_t>(s_shaders.size());
    r->name = name;
    r->type = type;
    for (int i = 0; i < 8; ++i) r->sources[i] = sources[i];
    for (int i = 0; i < 4; ++i) {
        r->blocks[i] = blocks[i];
        r->blockLengths[i] = lengths[i];
    }
    r->attributes = attributes;
    s_shaders.push_back(r);
    return r;
}

// Only the first two sources are built, as vertex and fragment. On failure the record's program is
// -1, with an error text if compiling or linking gave one.
bool Shader_Load(ShaderRecord* record) {
    if (s_glslLevel != 1) {
        g_DebugConsole->Output("NOGL2!!! Shader_Load\n");
        return false;
    }
    std::string error;
    bool fragmentFailed = false;
    error.clear();
    const int32_t index = ShaderManager_AddProgram(record->sources[0], record->sources[1], &error, &fragmentFailed,
                                                   &record->attributes);
    record->fragmentFailed = fragmentFailed;
    if (!error.empty()) {
        record->error = error;
        record->hasError = true;
    }
    record->program = index;
    if (index < 0) return false;
    // These lookups go through record->program, so they must follow its assignment above. Their
    // results are cached so that a commit need not ask GL for names again.
    record->baseTextureStage = Shader_GetSamplerIndex(record, "wf_BaseTexture");
    for (int i = 0; i < kSH_Count; ++i) record->handle[i] = Shader_GetUniformLocation(record, kHandleNames[i]);
    return true;
}

// ---- programs ----

uint32_t Shader_CompileSource(uint32_t glType, const char* source, std::string* error) {
    const uint32_t shader = g_GL.CreateShader(glType);
    if (!shader) {
        StoreError(error, "Could not create GL shader object\n");
        return 0;
    }
    std::string text = source ? source : "";
    // GLSL wants extension directives ahead of other code, so the line goes at the very front of
    // the fragment source.
    if (glType == GL_FRAGMENT_SHADER && GR_Caps().standardDerivatives) text = kDerivativesLine + text;
    const char* texts[1] = {text.c_str()};
    g_GL.ShaderSource(shader, 1, texts, nullptr);
    g_GL.CompileShader(shader);
    GLint ok = 0;
    g_GL.GetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok) return shader;
    const std::string log = ReadLog(false, shader);
    g_DebugConsole->Output("Error compiling shader:\n%s\n", log.c_str());
    g_DebugConsole->Output("\n%s\n", text.c_str());
    // With an empty log the caller's error stays empty too, which Shader_ParseChunk treats as a
    // failure without an explanation.
    if (!log.empty()) StoreError(error, log);
    g_GL.DeleteShader(shader);
    return 0;
}

// Builds at once and appends only on success, so a failed program uses up no index.
int32_t ShaderManager_AddProgram(const char* vertex, const char* fragment, std::string* error,
                                 bool* fragmentFailed, const std::vector<const char*>* attributes) {
    if (!Usable()) return -1;
    ShaderProgram* p = CreateProgram(vertex, fragment, error, fragmentFailed, attributes);
    if (!p) return -1;
    s_programs.push_back(p);
    return static_cast<int32_t>(s_programs.size()) - 1;
}

// Stores the sources without touching GL; compiling waits until ShaderManager_LinkedProgram is
// first asked for this index. The index is therefore no sign that the sources compile.
int32_t ShaderManager_AddLazyProgram(const char* vertex, const char* fragment) {
    if (!Usable() || !vertex || !fragment || !*vertex || !*fragment) return -1;
    // Held until the table holds it: its growth may be refused.
    auto p = std::make_unique<ShaderProgram>();
    std::fill(std::begin(p->builtin), std::end(p->builtin), -1);
    p->vertexSource = vertex;
    p->fragmentSource = fragment;
    p->lazy = true;
    s_programs.push_back(p.get());
    p.release();
    return static_cast<int32_t>(s_programs.size()) - 1;
}

// Gives a program ready to draw with, linking a lazy one on first use. A failure is remembered in
// linkFailed, so broken sources are not compiled again on each request.
ShaderProgram* ShaderManager_LinkedProgram(int32_t index) {
    ShaderProgram* p = ShaderManager_GetProgram(index);
    if (!p || p->program != -1) return p;
    if (!p->lazy || p->linkFailed || !Usable()) return nullptr;
    // A failed link leaves whatever GL objects it made; they go now so that a
    // later restore starts clean.
    if (!LinkProgram(p, nullptr, nullptr, nullptr)) {
        DeleteGLObjects(p);
        p->linkFailed = true;
        return nullptr;
    }
    p->matricesVersion = -1;
    return p;
}

// The program found may have no GL object yet, or none any more, so its program field can be -1.
ShaderProgram* ShaderManager_GetProgram(int32_t index) {
    if (index < 0 || index >= static_cast<int32_t>(s_programs.size())) return nullptr;
    return s_programs[static_cast<size_t>(index)];
}
int32_t ShaderManager_ProgramCount() { return static_cast<int32_t>(s_programs.size()); }

// Drops the GL objects but keeps the table and the sources, so ShaderManager_RestorePrograms can
// rebuild them under the same indices.
void ShaderManager_ReleasePrograms() {
    // GL puts off deleting a program that is in use, so it is unbound first.
    if (GR_GraphicsReady()) Shader_UseProgram(0);
    for (ShaderProgram* p : s_programs)
        if (p) DeleteGLObjects(p);
    s_boundProgram = 0;
}

void ShaderManager_FreePrograms() {
    for (ShaderProgram* p : s_programs) FreeProgram(p);
    s_programs.clear();
    s_currentProgram = s_pendingProgram = -1;
    s_programChanged = false;
}

void ShaderManager_RestorePrograms() {
    // The remembered binding belonged to the released objects, so it is reset before linking
    // starts to bind new ones.
    s_boundProgram = 0;
    if (!Usable()) return;
    for (ShaderProgram* p : s_programs) {
        // Lazy programs are linked again when next drawn with.
        if (p && p->program == -1 && !p->lazy) {
            p->matricesVersion = -1;
            LinkProgram(p, nullptr, nullptr, nullptr);
        }
    }
    // Done after the loop, because each link ends with no program bound.
    ShaderProgram* current = ShaderManager_GetProgram(s_currentProgram);
    if (!current) s_currentProgram = -1;
    else Shader_UseProgram(static_cast<uint32_t>(current->program));
    // A program change still pending is dropped here; the current program becomes the pending one
    // as well.
    s_pendingProgram = s_currentProgram;
    s_programChanged = false;
}

// Skips the GL call when the program is already bound, which holds only while s_boundProgram
// agrees with GL.
void Shader_UseProgram(uint32_t program) {
    if (program == s_boundProgram) return;
    g_GL.UseProgram(program);
    s_boundProgram = program;
}
// Stores a value no real program has, so the next Shader_UseProgram reaches GL even when it asks
// for 0.
void Shader_ForgetBoundProgram() { s_boundProgram = 0xFFFFFFFFu; }

// ---- current shader ----

void ShaderManager_SetPendingShader(ShaderRecord* record) {
    if (record == s_pendingShader) return;
    // Compared with the current shader, not the last pending one: going from A to B and back to A
    // before a commit leaves nothing to do.
    s_shaderChanged = record != s_currentShader;
    s_pendingShader = record;
}

// Submits the queued drawing under the old shader, then switches. The record must be current and
// its program bound before the engine's uniforms are pushed, as their upload resolves handles
// through s_currentShader.
void ShaderManager_CommitShader() {
    GR_Batch_Flush();
    s_shaderChanged = false;
    s_currentShader = s_pendingShader;
    Shader_SelectProgram(s_currentShader);
    // Without a shader, the pending program is now -1 but is not applied here; that waits for
    // ShaderManager_ApplyPendingProgram, and another program may be chosen before then.
    if (!s_currentShader) {
        s_baseStage = 0;
        return;
    }
    s_baseStage = s_currentShader->baseTextureStage;
    ShaderManager_ApplyPendingProgram();
    if (Usable() && s_currentShader->program >= 0) PushEngineUniforms(s_currentShader);
}

void Shader_SelectProgram(ShaderRecord* record) { ShaderManager_SetPendingProgram(record ? record->program : -1); }

void ShaderManager_SetPendingProgram(int32_t index) {
    if (index == s_pendingProgram) return;
    s_programChanged = index != s_currentProgram;
    s_pendingProgram = index;
}

void ShaderManager_ApplyPendingProgram() {
    if (!s_programChanged) return;
    s_programChanged = false;
    s_currentProgram = s_pendingProgram;
    ShaderProgram* p = ShaderManager_GetProgram(s_currentProgram);
    // A missing or unlinked program leaves the index at -1 and GL's binding as it was.
    if (!p || p->program == -1) {
        s_currentProgram = -1;
        return;
    }
    if (Usable()) Shader_UseProgram(static_cast<uint32_t>(p->program));
}

ShaderRecord* ShaderManager_CurrentShader() { return s_currentShader; }
ShaderRecord* ShaderManager_PendingShader() { return s_pendingShader; }

bool Shader_SetCurrent(int32_t index) {
    ShaderRecord* record = nullptr;
    if (index != -1) {
        record = Shader_Get(index);
        if (!record) {
            VM_Error("Illegal shader handle");
            return false;
        }
    }
    // A bad index has returned by now, so an error leaves both the current and the pending shader
    // alone. Choosing the shader already current does not commit again.
    ShaderManager_SetPendingShader(record);
    if (s_shaderChanged) ShaderManager_CommitShader();
    return true;
}

void Shader_ResetCurrent() {
    GR_Batch_Flush();
    // Worked out before the pending shader is cleared, since that can reset s_shaderChanged: with
    // no current shader and A pending, clearing makes the two equal, yet the commit still has to
    // run.
    const bool commit = s_currentShader != nullptr || s_shaderChanged;
    ShaderManager_SetPendingShader(nullptr);
    if (commit) ShaderManager_CommitShader();
}
bool ShaderManager_ShaderChangePending() { return s_shaderChanged; }
int32_t ShaderManager_CurrentProgramIndex() { return s_currentProgram; }
int32_t ShaderManager_BaseTextureStage() { return s_baseStage; }

// ---- lookups ----

ShaderRecord* Shader_Get(int32_t index) {
    if (index < 0 || index >= static_cast<int32_t>(s_shaders.size())) return nullptr;
    return s_shaders[static_cast<size_t>(index)];
}
bool Shader_Exists(int32_t index) { return Shader_Get(index) != nullptr; }
int32_t Shader_Count() { return static_cast<int32_t>(s_shaders.size()); }

// An exact, case-sensitive match; when names repeat, the lowest index wins.
int32_t Shader_FindByName(const char* name) {
    if (!name) return -1;
    for (ShaderRecord* r : s_shaders)
        if (r && std::strcmp(r->name, name) == 0) return r->index;
    return -1;
}

// The text belongs to the record, so it must not be used after Shader_ClearTable.
const char* Shader_GetName(int32_t index) {
    const ShaderRecord* r = Shader_Get(index);
    return r ? r->name : "<undefined>";
}

// Appends to the list without emptying it first.
void Shader_GetIDs(std::vector<int32_t>* ids) {
    for (ShaderRecord* r : s_shaders)
        if (r) ids->push_back(r->index);
}

int32_t Shader_GetUniformLocation(const ShaderRecord* record, const char* name) {
    if (!Usable() || !record || !name) return -1;
    const ShaderProgram* p = ShaderManager_GetProgram(record->program);
    if (!p || p->program == -1) return -1;
    // Matching is by location and not by name, since GL may list an array as name[0] while the
    // script asks for name, and both have the same location. The result is the position in the
    // table, not the location.
    const GLint location = g_GL.GetUniformLocation(static_cast<uint32_t>(p->program), name);
    if (location < 0) return -1;
    for (size_t i = 0; i < p->uniforms.size(); ++i)
        if (p->uniforms[i].location == location) return static_cast<int32_t>(i);
    return -1;
}

int32_t Shader_GetSamplerIndex(const ShaderRecord* record, const char* name) {
    if (!Usable() || !record || !name) return -1;
    const ShaderProgram* p = ShaderManager_GetProgram(record->program);
    if (!p) return -1;
    // Returns the texture stage fixed when the program was linked, and reads only the table, so GL
    // is not asked.
    for (const ShaderSampler& s : p->samplers)
        if (!s.name.empty() && s.name == name) return s.stage;
    return -1;
}

// ---- uploads ----

bool Shader_SetUniformI(int32_t handle, int32_t n, const int32_t* values) {
    const ShaderUniform* u = CurrentUniform(handle, nullptr);
    if (!u) return false;
    GR_Batch_Flush();
    GLint v[4] = {};
    // Copies no more than the uniform holds, and what the caller did not give stays zero: two
    // values for a vec3 send a third of 0, and four values for a single int send just the first.
    for (int i = 0; i < std::min<int32_t>({n, 4, u->components}); ++i) v[i] = values[i];
    UploadIV(u->components, u->location, 1, v);
    return true;
}

bool Shader_SetUniformF(int32_t handle, int32_t n, const float* values) {
    const ShaderUniform* u = CurrentUniform(handle, nullptr);
    if (!u) return false;
    GLfloat v[4] = {};
    for (int i = 0; i < std::min<int32_t>({n, 4, u->components}); ++i) v[i] = values[i];
    UploadFV(u->components, u->location, 1, v);
    return true;
}

bool Shader_SetUniformMatrix(int32_t handle, int32_t count, const float* values) {
    const ShaderUniform* u = CurrentUniform(handle, nullptr);
    // Uniforms with two or three components, mat2 and mat3 among them, are refused, because the
    // upload reads 16 floats for each matrix.
    if (!u || u->components != 4) return false;
    GR_Batch_Flush();
    g_GL.UniformMatrix4fv(u->location, count, GL_FALSE, values);
    return true;
}

bool Shader_SetUniformIArray(int32_t handle, int32_t n, const int32_t* values) {
    return ArrayUpload(handle, n, values, "shader_set_uniform_i_array");
}
bool Shader_SetUniformFArray(int32_t handle, int32_t n, const float* values) {
    return ArrayUpload(handle, n, values, "shader_set_uniform_f_array");
}
