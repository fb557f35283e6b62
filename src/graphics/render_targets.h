// The stack of framebuffer targets beneath surfaces: 100 entries, entry 0
// the screen (the platform's screen framebuffer, which need not be GL name
// 0). Each entry holds a framebuffer, the colour attachments of target slots
// 1..3, four target formats and the size. The current target's size, format
// and framebuffer are read by viewport, scissor and read-back.
#pragma once

#include <cstdint>

struct TextureObject;

constexpr int kRenderTargetEntries = 100;

namespace Graphics {
void BindFramebuffer(uint32_t name);
void SetFramebufferTarget(uint32_t framebuffer, int32_t width, int32_t height, int32_t format);
bool PushRenderTarget();
bool PopRenderTarget();
bool SetRenderTargetTexture(int slot, TextureObject* texture);
// The format of the entry below the top (the target the next pop returns to).
int32_t GetCurrentTargetFormat();
// The format of the top entry: what is being drawn to now.
int32_t GetTopTargetFormat();
void ResetRenderTargets();
// Makes entry 0 the screen again with the screen framebuffer and size.
void InitRenderTargets(uint32_t screenFramebuffer, int32_t width, int32_t height);
void SetColourTargetCount(int count);
uint32_t CurrentFramebuffer();
// Whether the current target has colour attachments beyond slot 0.
bool CurrentTargetHasExtraColour();
void GetCurrentTargetSize(int32_t* width, int32_t* height);
int RenderTargetTop();
}  // namespace Graphics

// True when the texture is what the current target entry draws to.
bool Graphics_IsCurrentTarget(const TextureObject* texture);
