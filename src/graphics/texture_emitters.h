// Textured quad emitters: page entries (GR_TPE_*, honouring the entry's crop:
// target offsets and cropped size within the uncropped image) and whole
// texture slots (GR_Texture_*) become six-vertex quads (two triangles,
// TL-TR-BR, BR-BL-TL) in the vertex batcher, or one four-vertex fan per tile
// for the tiled whole texture. Vertices are x, y, depth, colour, u, v.
//
// Page-entry emitters fetch their page with GR_Texture_Get, so they draw a
// placeholder while the page loads; whole-texture emitters draw nothing while
// the slot has no object of its own. Each returns true when the texture was
// found (false: nothing drawn).
//
// Rotation by a radians turns a corner offset (dx, dy) into
// (cos a dx + sin a dy, -sin a dx + cos a dy); below the emitter's threshold
// |a| the quad is not rotated.
#pragma once

#include <cstdint>

struct Matrix44;
struct TextureObject;
struct TexturePageEntry;

// The most tiles GR_TPE_DrawTiled draws in one call, whatever the scale.
constexpr int64_t kMaxTiles = 65536;

// Whether the active camera is a perspective (not 2-D) one; the camera code
// sets it. Null: no such camera.
void GR_TPE_SetPerspectiveCameraQuery(bool (*query)());

bool GR_Texture_DrawPos(TextureObject* texture, uint32_t c0, uint32_t c1, uint32_t c2, uint32_t c3, float x0,
                        float y0, float x1, float y1, float x2, float y2, float x3, float y3, float uL, float vT,
                        float uR, float vB);
bool GR_Texture_Draw(int32_t slot, float x, float y);
bool GR_TPE_Draw(TexturePageEntry* entry, float x, float y);
bool GR_TPE_DrawPos(const TexturePageEntry* entry, uint32_t colour, float x0, float y0, float x1, float y1, float x2,
                    float y2, float x3, float y3, float alpha);
bool GR_Texture_DrawExt(int32_t slot, uint32_t colour, float originX, float originY, float x, float y, float xScale,
                        float yScale, float angle, float alpha);
bool GR_TPE_DrawExt(TexturePageEntry* entry, uint32_t colour, float originX, float originY, float x, float y,
                    float xScale, float yScale, float angle, float alpha);
// GR_TPE_DrawExt's quad at scale 1, not turned, with each corner then
// carried through `local` (row vectors; its x and y rows and translation
// are read, so it should be a 2-D affine matrix, Matrix_IsAffine2D). The
// world matrix still applies after it on the GPU: quads under different
// local transforms join one batch.
bool GR_TPE_DrawThrough(TexturePageEntry* entry, const Matrix44& local, uint32_t colour, float originX,
                        float originY, float x, float y, float alpha);
bool GR_Texture_DrawPart(int32_t slot, uint32_t colour, float left, float top, float width, float height, float x,
                         float y, float xScale, float yScale, float angle, float alpha);
bool GR_TPE_DrawPart(const TexturePageEntry* entry, uint32_t colour, float left, float top, float width,
                     float height, float x, float y, float xScale, float yScale, float angle, float alpha);
bool GR_Texture_DrawGeneral(int32_t slot, uint32_t c0, uint32_t c1, uint32_t c2, uint32_t c3, float left, float top,
                            float width, float height, float x, float y, float xScale, float yScale, float angle,
                            float alpha);
// Each corner colour with the rounded alpha byte, and the corner ids while
// that mode is on (primitives.h).
bool GR_TPE_DrawGeneral(const TexturePageEntry* entry, uint32_t c0, uint32_t c1, uint32_t c2, uint32_t c3,
                        float left, float top, float width, float height, float x, float y, float xScale,
                        float yScale, float angle, float alpha);
bool GR_Texture_DrawTiled(int32_t slot, bool tileH, bool tileV, uint32_t colour, float originX, float originY,
                          float x, float y, float xScale, float yScale, float areaLeft, float areaTop,
                          float areaWidth, float areaHeight, float alpha);
bool GR_TPE_DrawTiled(const TexturePageEntry* entry, bool tileH, bool tileV, uint32_t colour, float originX,
                      float originY, float x, float y, float xScale, float yScale, float alpha);
