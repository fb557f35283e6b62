// The whole game-file loader over arbitrary bytes: the header pass, the full
// pass and the bytecode linking. Whatever the bytes, the loader must refuse
// or accept them without reading or writing outside the file.
#include <cstdint>
#include <cstring>

#include "core/console.h"
#include "core/memory_manager.h"
#include "draw/background_table.h"
#include "draw/sprite_table.h"
#include "draw/font.h"
#include "extension/extension_binding.h"
#include "extension/extension_records.h"
#include "graphics/embedded_images.h"
#include "graphics/shader_manager.h"
#include "graphics/texture_groups.h"
#include "layers/effects_manager.h"
#include "particles/particle_assets.h"
#include "particles/particle_systems.h"
#include "runner/command_line.h"
#include "runner/game_file.h"
#include "sequence/curve_table.h"
#include "sequence/sequence_manager.h"
#include "skeleton/skeleton_plugin.h"
#include "value/builtin_registry.h"
#include "value/gc_barrier.h"
#include "value/object_container.h"
#include "value/runtime_error.h"
#include "value/variable_names.h"
#include "world/world_install.h"

namespace {
// The names the corpus files call.
bool Setup() {
    g_DebugConsole = g_NullConsole;
    g_ReleaseConsole = g_NullConsole;
    g_StartupConsole = g_NullConsole;
    g_NoDialogs = true;
    for (const char* name : {"show_debug_message", "instance_create_depth", "array_length", "draw_clear",
                             "draw_set_colour", "draw_rectangle", "draw_circle_colour", "draw_getpixel",
                             "draw_primitive_begin", "draw_vertex", "draw_primitive_end", "draw_getpixel_ext"})
        Function_Register(name, nullptr, -1);
    Function_SetCallableFinders(
        [](const char* name) -> int32_t { return strcmp(name, "scr_move") == 0 ? 0 : strcmp(name, "scr_jump") == 0 ? 1 : -1; },
        nullptr);
    // The world's chunks (OBJT, TMLN, ROOM, PATH) load too.
    World_InitGlobals();
    // SHDR too: without a GL context every shader is parsed and refused.
    GameFile_SetChunkHandler(ChunkTag("SHDR"), Shader_LoadChunk);
    // Sprites and backgrounds; skeleton sprites read their payloads.
    Skeleton_RunnerPlugin().installChunkHandlers();
    GameFile_SetChunkHandler(ChunkTag("SPRT"), Sprite_Load);
    GameFile_SetChunkHandler(ChunkTag("BGND"), Background_Load);
    // FONT: every entry, glyph record and kerning list checked against the file.
    GameFile_SetChunkHandler(ChunkTag("FONT"), Font_Load);
    // Texture groups and embedded images, with the groups' lists remapped
    // once the TXTR pages are read.
    GameFile_SetChunkHandler(ChunkTag("TGIN"), TextureGroup_ParseChunk);
    GameFile_SetChunkHandler(ChunkTag("EMBI"), EmbeddedImage_LoadChunk);
    GameLoadServices services{};
    services.texturesLoaded = TextureGroup_TexturesLoaded;
    // EXTN: every package, file, function and option record checked against
    // the chunk and every name against the file, then the call tables built.
    services.loadExtensions = [](uint8_t* body, uint32_t size, uint8_t* base) {
        if (!Extension_LoadChunk(body, size, base, g_GameFileSize)) return false;
        Extension_Prepare();
        return true;
    };
    GameFile_SetServices(services);
    // ACRV: every offset, count, text and point array checked against the file.
    GameFile_SetChunkHandler(ChunkTag("ACRV"), AnimCurve_Load);
    // PSEM and PSYS: every record and its emitter list checked against the file.
    GameFile_SetChunkHandler(ChunkTag("PSEM"), ParticleEmitterAsset_LoadAll);
    GameFile_SetChunkHandler(ChunkTag("PSYS"), ParticleSystemAsset_LoadAll);
    // FEDS: every entry offset and text checked against the file, each
    // description read whatever it holds.
    GameFile_SetChunkHandler(ChunkTag("FEDS"), EffectsManager_LoadChunk);
    return true;
}
// Every glyph record a loaded font hands out is read field by field, with
// its kerning pairs, the way the font built-ins and text drawing read it;
// one at an odd address would be read through misaligned 16-bit fields.
void ReadGlyphs() {
    for (int32_t id = 0; id < Font_GetCount(); ++id) {
        const CFont* font = Font_Get(id);
        if (!font || !font->glyphs) continue;
        for (int32_t i = 0; i < font->glyphCount; ++i) {
            const GlyphRecord* g = font->glyphs[i];
            if (reinterpret_cast<uintptr_t>(g) % alignof(uint16_t)) __builtin_trap();
            volatile int32_t sum = g->code + g->x + g->y + g->w + g->h + g->shift + g->offset;
            sum = sum + Glyph_Kerning(g, g->code);
        }
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = Setup();
    (void)ready;
    if (size > (1u << 22)) return 0;
    auto* block = static_cast<uint8_t*>(MemoryManager::Alloc(size + 1, __FILE__, __LINE__, true));
    if (size) memcpy(block, data, size);
    g_GameEnding = false;
    SequenceManager().ResetForLoad();
    if (GameFile_ReadHeader(block, static_cast<uint32_t>(size)) && LoadGameData()) ReadGlyphs();
    World_ReleaseAll();
    Sprite_Free();
    Background_Free();
    Shader_ClearTable();
    Font_ClearTable();
    TextureGroup_Clear();
    EmbeddedImage_Clear();
    ParticleType_FreeAll();
    ParticleSystemAsset_FreeAll();
    EffectsManager_ClearKinds();
    Extension_ReleaseAll();
    GameFile_Free();
    Variable_FreeTables();
    GC_FreeAllObjects();
    g_GlobalObject = nullptr;
    g_ObjectContainer = nullptr;
    return 0;
}
