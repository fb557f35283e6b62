/*
 * Connects the runner to graphics by filling the runner's service records with functions from here
 * and from the texture, shader and vertex modules. After the install, control arrives through
 * those hooks: window, then graphics start-up, frames, game start or restart, game end and
 * release. Most functions here only forward; their substance is the order of the calls they make.
 */
#include "graphics/graphics_startup.h"

#include "graphics/embedded_images.h"
#include "graphics/graphics_backend.h"
#include "graphics/graphics_device.h"
#include "graphics/primitives.h"
#include "graphics/render_states.h"
#include "graphics/shader_manager.h"
#include "graphics/texture_groups.h"
#include "graphics/texture_load_manager.h"
#include "graphics/texture_object.h"
#include "graphics/texture_table.h"
#include "graphics/vertex_batch.h"
#include "graphics/vertex_buffers.h"
#include "runner/command_line.h"
#include "runner/game_file.h"
#include "runner/runner_plugins.h"
#include "value/runtime_error.h"
#include "world/draw_phase.h"

bool Graphics::Init(int32_t width, int32_t height) { return GraphicsDevice_Create(width, height); }

void Graphics::Shutdown() {}

bool Graphics_CreateWindow(int32_t width, int32_t height) { return Graphics::Init(width, height); }

// On failure the hook is skipped, but the clear mode and the texture table have already been
// changed.
bool Graphics_InitGraphics(int32_t width, int32_t height, uint32_t flags) {
    GR_SetClearByQuad(g_RunnerSwitches.softwareClear || g_RunnerSwitches.alternativeClear);
    GR_Texture_ResetTable();
    if (!GR_D3D_InitScreen(nullptr, width, height, flags)) return false;
    GR_D3D_InitHook();
    return true;
}

void Graphics_StartFrame() { GR_D3D_StartFrame(); }

// The present hook runs even when present is false, and the result of ending the frame is not
// looked at.
void Graphics_EndFrame(bool present) {
    GR_D3D_EndFrame(present);
    GR_D3D_PresentHook(0);
}

void Graphics_ResetSurfacesAndState() { GR_D3D_ResetSurfacesAndState(0); }

void Graphics_StartGame() { g_RenderStates.SaveStates(); }

// A restarted game starts from the render states its first start saved.
void Graphics_RestartGame() {
    // Saved again straight after the restore, so the next restart also has a set to go back to.
    g_RenderStates.RestoreStates(false);
    g_RenderStates.SaveStates();
}

void Graphics_ResetStates() { g_RenderStates.Reset(); }

void Graphics_EndGame() {
    VertexFormat_DeleteAll();
    g_RenderStates.Reset();
}

// Leaves the platform's device in place: GraphicsDevice_Destroy gives that back and has to come
// after this.
void Graphics_Release() {
    GR_D3D_FreeScreenTexture();
    GR_D3D_End();
    // Requests point at slots: they go first.
    g_TextureLoadManager.Reset();
    GR_Texture_FreeAll();
    TextureGroup_Clear();
    EmbeddedImage_Clear();
    // Objects made outside the table go too.
    Graphics::FreeAllTextures();
    Graphics::Shutdown();
    // Their GPU objects went with the screen texture; the records go now.
    VertexBuffer_FreeAll();
}

void Graphics_CreateTextureLoader() {
    // The reset comes first, so a repeated call starts without requests left from before.
    g_TextureLoadManager.Reset();
    g_TextureLoadManager.Init();
}

void Graphics_InstallRunnerHooks() {
    // Value-initialised, and it replaces the runner's whole graphics record below: a hook not
    // assigned here ends up empty, even if one was installed earlier.
    RunnerGraphicsServices hooks{};
    hooks.createWindow = Graphics_CreateWindow;
    hooks.initGraphics = Graphics_InitGraphics;
    hooks.startFrame = Graphics_StartFrame;
    hooks.endFrame = Graphics_EndFrame;
    hooks.resetSurfacesAndState = Graphics_ResetSurfacesAndState;
    hooks.setDrawColour = GR_Draw_SetColour;
    hooks.startGame = Graphics_StartGame;
    hooks.restartGame = Graphics_RestartGame;
    hooks.endGame = Graphics_EndGame;
    hooks.resetStates = Graphics_ResetStates;
    hooks.release = Graphics_Release;
    hooks.createTexture = GR_Texture_CreateForPage;
    hooks.setReleaseMode = VertexBuffer_RegisterFastBuiltins;
    hooks.texturesLoaded = TextureGroup_TexturesLoaded;
    hooks.setBuiltinImages = BuiltinImage_InstallProgramTable;
    hooks.createTextureLoader = Graphics_CreateTextureLoader;
    // Copied, changed in one member and written back, so services that others installed in the
    // record survive. The draw and error records below are handled the same way.
    RunnerServices runner = Runner_GetServices();
    runner.graphics = hooks;
    Runner_SetServices(runner);
    GameFile_SetChunkHandler(ChunkTag("SHDR"), Shader_LoadChunk);
    GameFile_SetChunkHandler(ChunkTag("TGIN"), TextureGroup_ParseChunk);
    GameFile_SetChunkHandler(ChunkTag("EMBI"), EmbeddedImage_LoadChunk);
    TextureLoadManager_InstallPageLoader();
    DrawPhaseServices draw = Run_GetDrawServices();
    draw.updateTextureLoader = [] { g_TextureLoadManager.Update(); };
    Run_SetDrawServices(draw);
    GR_Draw_SetTextureResolver(GR_Texture_ResolveForPrimitive);
    VertexBuffer_Install();
    RuntimeErrorServices errors = Error_GetServices();
    // Reads the globals when an error is reported, not at install time, so it gives the values
    // current at that moment.
    errors.shaderError = [](const char** name, bool* fragment) {
        *name = g_ShaderErrorName;
        *fragment = g_ShaderErrorFragment;
    };
    Error_SetServices(errors);
}
