// Particle drawing: a system's particles become textured quads in the vertex
// batcher (the 14 built-in shapes), page-entry draws (a game's replacement
// images for the shapes) or sprite draws.
//
// The shape textures come from entries 1 to 14 of the program's built-in
// image table (64 x 64, white, the shape in the alpha), made once at
// start-up. A game replaces shape i with the first embedded image whose name
// contains "pt_shape_<name>" (looked up once the game file is read).
//
// A built-in shape is drawn centred on the particle's position truncated to
// whole pixels; replacements and sprites are not snapped. Additive
// particles switch the blend states to the additive preset and back; the
// four blend states (source, destination, and their alpha counterparts) are
// as they were once an emitter is drawn. A particle of life below 1 ends its
// emitter's drawing; a sprite without frames or a shape number outside
// 0..13 ends it too.
//
// In global space the particles are drawn under the identity world matrix
// (they were emitted in world coordinates); in local space under the world
// matrix the caller set, offset by the system's position. Main thread only.
#pragma once

#include <cstdint>

struct RoomLayer;
struct LayerElement;
struct CullRect;

constexpr int32_t kParticleShapeCount = 14;

// The start-up step "Part Create Textures": the 14 shape textures.
void ParticleSystem_CreateShapeTextures();
// The replacements found in the embedded images (after the game file is read).
void ParticleSystem_InitShapeTextures();
// Frees the shape textures and forgets the replacements.
void ParticleSystem_FreeShapeTextures();
struct TextureObject;
// The built-in texture of shape i (null outside 0..13 or before start-up).
TextureObject* ParticleSystem_ShapeTexture(int32_t shape);
// Whether shape i has a replacement image.
bool ParticleSystem_ShapeReplaced(int32_t shape);

// Every enabled emitter in list order; colour (24-bit) and alpha multiply
// every particle's own. A bad index draws nothing.
void ParticleSystem_Draw(int32_t system, uint32_t colour, float alpha);
// The emitter's particles first, first + step, ... up to (not including) stop.
void ParticleEmitter_Draw(int32_t system, int32_t emitter, int32_t first, int32_t stop, int32_t step,
                          uint32_t colour, float alpha);

// The layer pass's drawing of a particle-system element: a system that
// exists and draws automatically, under the element's world matrix (scaled
// and turned by the element's angle plus the system's about the system's
// position, then moved by the element's offset), which the system keeps.
void ParticleSystem_DrawElement(const CullRect& rect, const RoomLayer& layer, const LayerElement& element);
