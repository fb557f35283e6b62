/*
 * Turns live particles into draws: for each one it picks a sprite, a replacement image or a
 * built-in shape, works out wiggle, scale, colour and alpha, and submits the result. A layer
 * element comes in with its own world matrix, the system pass then walks the enabled emitters, and
 * the emitter pass walks the particles. The world matrix and the blend states are shared renderer
 * state, so they are saved before a change and put back after it. The shape tables are filled in
 * two steps, textures first and replacements second, because making the textures clears both.
 */
#include "particles/particle_draw.h"

#include <cmath>
#include <cstdlib>

#include "core/colours.h"
#include "draw/sprite_table.h"
#include "graphics/embedded_images.h"
#include "graphics/matrix_set.h"
#include "graphics/primitives.h"
#include "graphics/render_states.h"
#include "graphics/texture_emitters.h"
#include "graphics/texture_object.h"
#include "graphics/vertex_batch.h"
#include "layers/layer_draw.h"
#include "particles/particle_systems.h"
#include "particles/particle_types.h"
#include "runner/run_globals.h"

namespace {

constexpr float kDegToRad = 0.017453292f;
// BlendKeeper::kept uses the same order, so its entry i is the saved value of state i here.
constexpr int32_t kBlendStates[4] = {kRS_SrcBlend, kRS_DestBlend, kRS_SrcBlendAlpha, kRS_DestBlendAlpha};
// Indexed by shape number. The order must match the built-in image table, where shape i is entry i
// + 1, or a replacement would land on another shape.
constexpr const char* kShapeNames[kParticleShapeCount] = {
    "pt_shape_pixel", "pt_shape_disk",      "pt_shape_square", "pt_shape_line",  "pt_shape_star",
    "pt_shape_circle", "pt_shape_ring",     "pt_shape_sphere", "pt_shape_flare", "pt_shape_spark",
    "pt_shape_explosion", "pt_shape_cloud", "pt_shape_smoke",  "pt_shape_snow"};

// Owned here and released by ParticleSystem_FreeShapeTextures; the replacements below are borrowed
// pointers that are merely dropped there.
TextureObject* s_shapeTextures[kParticleShapeCount] = {};
EmbeddedImage* s_replacements[kParticleShapeCount] = {};

// A triangle wave in 0..2 of period 16.
float Wiggle16(int64_t k) {
    // Rises by 0.25 a step and folds back above 2: k = 4 gives 1, k = 8 gives 2, k = 12 gives 3
    // and so 1, and k = 16 starts again at 0. The emitter loop subtracts 1 to get a swing from -1
    // to 1.
    const float w = static_cast<float>(k % 16) * 0.25f;
    return w > 2 ? 4 - w : w;
}

// The blend states kept while an emitter draws, put back after additive runs.
struct BlendKeeper {
    int32_t kept[4];
    bool additive = false;
    BlendKeeper() {
        for (int i = 0; i < 4; ++i) kept[i] = g_RenderStates.GetRenderState(kBlendStates[i]);
    }
    // Runs on every way out of the emitter loop, its breaks included, so an additive last particle
    // does not pass its blending on to later draws.
    ~BlendKeeper() { Set(false); }
    void Set(bool on) {
        // The states are touched only where a run of additive particles starts or ends, not for
        // each particle.
        if (on == additive) return;
        additive = on;
        if (on) {
            GR_D3D_SetBlendModePreset(1);
            return;
        }
        for (int i = 0; i < 4; ++i) g_RenderStates.SetRenderState(kBlendStates[i], kept[i]);
    }
};

// Six vertices of the shape's quad, centred on whole pixels.
void DrawShapeQuad(TextureObject* texture, float x, float y, float xScale, float yScale, float angle,
                   uint32_t colour, float alpha) {
    auto* v = static_cast<TexturedVertex*>(GR_Batch_AllocVertices(kPrimTriangles, texture, 24, 6));
    if (!v) return;
    const float ix = std::trunc(x), iy = std::trunc(y);
    // Half of the 64-pixel texture: a scale of 0.5 gives 16, so a quad 32 pixels wide.
    const float hx = 32 * xScale, hy = 32 * yScale;
    const float dx[4] = {-hx, hx, hx, -hx}, dy[4] = {-hy, -hy, hy, hy};
    float cx[4], cy[4];
    if (std::fabs(angle) < 0.0001f) {
        for (int i = 0; i < 4; ++i) cx[i] = ix + dx[i], cy[i] = iy + dy[i];
    } else {
        const float a = angle * kDegToRad, c = std::cos(a), s = std::sin(a);
        // With y growing downwards these signs turn the quad anticlockwise for a positive angle:
        // at 90 degrees the offset (32, 0) becomes (0, -32), which points up.
        for (int i = 0; i < 4; ++i) cx[i] = ix + c * dx[i] + s * dy[i], cy[i] = iy - s * dx[i] + c * dy[i];
    }
    const uint32_t* colours = GR_Draw_MakeVertexColours(colour, alpha);
    const float z = g_MatrixSet.depth;
    // Two triangles sharing the diagonal between corners 0 and 2. Corners run clockwise from the
    // top left, and the colours, u and vv follow the same numbering.
    const int corner[6] = {0, 1, 2, 2, 3, 0};
    const float u[4] = {0, 1, 1, 0}, vv[4] = {0, 0, 1, 1};
    for (int k = 0; k < 6; ++k) {
        const int i = corner[k];
        v[k] = TexturedVertex{cx[i], cy[i], z, colours[i], u[i], vv[i]};
    }
}

// World matrix of a drawing in global space: identity, then back.
struct GlobalSpaceMatrix {
    // Fixed at construction, so the destructor restores the matrix exactly when the constructor
    // replaced it.
    bool active;
    Matrix44 saved{};
    explicit GlobalSpaceMatrix(bool global) : active(global) {
        if (!active) return;
        GR_D3D_GetMatrix(kMatrixWorld, &saved);
        Matrix44 identity;
        Matrix_Identity(&identity);
        GR_D3D_SetMatrix(kMatrixWorld, identity);
        GR_D3D_MarkViewChanged();
    }
    ~GlobalSpaceMatrix() {
        if (!active) return;
        GR_D3D_SetMatrix(kMatrixWorld, saved);
        GR_D3D_MarkViewChanged();
    }
};

}  // namespace

void ParticleSystem_CreateShapeTextures() {
    // Freeing first keeps a repeated call from leaking textures. It also empties the replacements,
    // so ParticleSystem_InitShapeTextures has to run after this function.
    ParticleSystem_FreeShapeTextures();
    for (int32_t i = 0; i < kParticleShapeCount; ++i) s_shapeTextures[i] = BuiltinImage_CreateTexture(i + 1);
}

void ParticleSystem_InitShapeTextures() {
    for (int32_t i = 0; i < kParticleShapeCount; ++i) s_replacements[i] = EmbeddedImage_Find(kShapeNames[i], true);
}

void ParticleSystem_FreeShapeTextures() {
    for (int32_t i = 0; i < kParticleShapeCount; ++i) {
        Graphics::FreeTexture(s_shapeTextures[i]);
        s_shapeTextures[i] = nullptr;
        s_replacements[i] = nullptr;
    }
}

TextureObject* ParticleSystem_ShapeTexture(int32_t shape) {
    return shape >= 0 && shape < kParticleShapeCount ? s_shapeTextures[shape] : nullptr;
}

bool ParticleSystem_ShapeReplaced(int32_t shape) {
    // An image found by name counts only if it has a page entry to draw from; otherwise the
    // emitter loop falls back to the built-in texture.
    return shape >= 0 && shape < kParticleShapeCount && s_replacements[shape] && s_replacements[shape]->entry;
}

void ParticleEmitter_Draw(int32_t system, int32_t emitter, int32_t first, int32_t stop, int32_t step,
                          uint32_t colour, float alpha) {
    const ParticleSystem* ps = ParticleSystem_Get(system);
    ParticleEmitter* em = ParticleEmitter_Get(system, emitter);
    // A step of 0 would stay on the first particle and never reach stop.
    if (!ps || !em || step == 0) return;
    const float offsetX = ps->globalSpace ? 0 : ps->x, offsetY = ps->globalSpace ? 0 : ps->y;
    BlendKeeper blend;
    // The test is for equality, so the same loop runs in both directions. If step jumps over stop,
    // the range check below ends the loop instead.
    for (int32_t i = first; i != stop; i += step) {
        if (i < 0 || i >= em->count) break;
        Particle* p = em->particles[static_cast<size_t>(i)];
        // This also keeps the division by life further down away from zero.
        if (p->life < 1) break;
        const ParticleType* t = ParticleType_Get(p->type);
        // A particle whose type no longer exists is skipped alone; the ones after it are still
        // drawn.
        if (!t) continue;
        CSprite* sprite = Sprite_Data(t->sprite);
        TextureObject* texture = nullptr;
        const EmbeddedImage* replacement = nullptr;
        if (sprite) {
            if (sprite->frameCount <= 0) break;
            if (t->animate) {
                // A skeleton sprite counts its first animation's seconds.
                const bool skeleton = sprite->kind == kSpriteKindSpine;
                if (t->stretch) {
                    float frames = static_cast<float>(sprite->frameCount);
                    if (skeleton) {
                        float (*duration)(const SkeletonSpriteData*) =
                            Sprite_GetSkeletonServices().firstAnimationDuration;
                        frames = duration && sprite->skeletonData ? duration(sprite->skeletonData.get()) : 0;
                    }
                    // Spreads the whole animation over the particle's life: with 8 frames, age 15
                    // of life 60 lies 2 frames past the first subimage. For a skeleton the same
                    // fraction is taken of the duration in seconds.
                    p->subimage = static_cast<float>(p->firstSubimage) +
                                  frames * static_cast<float>(p->age) / static_cast<float>(p->life);
                } else if (!skeleton) {
                    // The position is stored in the particle and moves on at each draw, before the
                    // sprite is drawn with it.
                    p->subimage += 1;
                } else if (const double fps = g_GameTimer.GetFPS(); fps > 0) {
                    // A skeleton's position is in seconds, so one draw adds one frame's time, such
                    // as 1/60 at 60 frames per second. A rate of 0 leaves it where it is.
                    p->subimage += static_cast<float>(1 / fps);
                }
            }
        } else {
            if (t->shape < 0 || t->shape >= kParticleShapeCount) break;
            if (ParticleSystem_ShapeReplaced(t->shape))
                replacement = s_replacements[t->shape];
            else
                texture = s_shapeTextures[t->shape];
            if (!replacement && !texture) continue;
        }
        // The seed shifts the phase so that particles of equal age do not swing together, and
        // doubling it here separates the turn from the size swing. The 64-bit sums cannot
        // overflow, however large age and seed are.
        const float wa = Wiggle16(int64_t{p->age} + 2 * int64_t{p->seed});
        const float wz = Wiggle16(int64_t{p->age} + int64_t{p->seed});
        float angle = p->orientation + (wa - 1) * t->orientation.wiggle;
        if (t->orientationRelative) angle += p->direction;
        const float xScale = (p->xSize + (wz - 1) * t->sizeX.wiggle) * t->xScale;
        const float yScale = (p->ySize + (wz - 1) * t->sizeY.wiggle) * t->yScale;
        blend.Set(t->additive);
        const uint32_t c = Colour_Multiply(ps->colour, Colour_Multiply(p->colour, colour));
        const float a = ps->alpha * p->alpha * alpha;
        const float x = offsetX + p->x, y = offsetY + p->y;
        // The sprite and the shape quad take the angle in degrees, the page-entry draw in radians.
        // The origin 32, 32 is the middle of a 64-pixel image, which centres a replacement as the
        // built-in shape is.
        if (sprite)
            sprite->Draw(c, p->subimage, x, y, xScale, yScale, angle, a);
        else if (replacement)
            GR_TPE_DrawExt(replacement->entry, c, 32, 32, x, y, xScale, yScale, angle * kDegToRad, a);
        else
            DrawShapeQuad(texture, x, y, xScale, yScale, angle, c, a);
    }
}

void ParticleSystem_Draw(int32_t system, uint32_t colour, float alpha) {
    const ParticleSystem* ps = ParticleSystem_Get(system);
    if (!ps) return;
    // Lives until the function returns, so one identity matrix covers all the emitters of a
    // global-space system.
    GlobalSpaceMatrix matrix(ps->globalSpace);
    for (size_t e = 0;; ++e) {
        // Looked up again on each pass, and e is tested against the current list, so no pointer or
        // size is carried over from an earlier emitter's drawing.
        ps = ParticleSystem_Get(system);
        if (!ps || e >= ps->emitters.size()) break;
        const ParticleEmitter* em = ps->emitters[e];
        if (!em->enabled) continue;
        const auto index = static_cast<int32_t>(e);
        // Later draws cover earlier ones, so the direction decides which end of the list lies on
        // top. With 3 particles the backward walk visits 2, 1, 0 and stops at -1; with none, first
        // equals stop and nothing is drawn.
        if (ps->oldToNew)
            ParticleEmitter_Draw(system, index, 0, em->count, 1, colour, alpha);
        else
            ParticleEmitter_Draw(system, index, em->count - 1, -1, -1, colour, alpha);
    }
}

void ParticleSystem_DrawElement(const CullRect&, const RoomLayer&, const LayerElement& element) {
    const ParticleSystem* ps = ParticleSystem_Get(element.system);
    if (!ps || !ps->automaticDraw) return;
    Matrix44 saved;
    GR_D3D_GetMatrix(kMatrixWorld, &saved);
    // Scaled and turned about the system's position, then moved by the element's offset.
    Matrix44 toOrigin, scale, rotation, back, m;
    Matrix_Identity(&toOrigin);
    // Translation sits in elements 12 and 13, and the product below applies its factors from left
    // to right. With the system at x = 100 and an xscale of 2, a point at x = 110 goes to 10, then
    // 20, then 120 plus the element's x.
    toOrigin.m[12] = -ps->x;
    toOrigin.m[13] = -ps->y;
    Matrix_Identity(&scale);
    scale.m[0] = element.xscale;
    scale.m[5] = element.yscale;
    Matrix_BuildRotationZ(&rotation, element.angle + ps->angle);
    Matrix_Identity(&back);
    back.m[12] = ps->x + element.x;
    back.m[13] = ps->y + element.y;
    // It replaces the world matrix a Draw event may have left, which is put back afterwards.
    m = Matrix_MultiplyRet(Matrix_MultiplyRet(Matrix_MultiplyRet(toOrigin, scale), rotation), back);
    GR_D3D_SetMatrix(kMatrixWorld, m);
    GR_D3D_MarkViewChanged();
    // The system receives this matrix even when it is in global space, where ParticleSystem_Draw
    // swaps in the identity for the drawing and then puts this one back.
    ParticleSystem_SetMatrix(element.system, m.m);
    ParticleSystem_Draw(element.system, element.blend, element.alpha);
    GR_D3D_SetMatrix(kMatrixWorld, saved);
    GR_D3D_MarkViewChanged();
}
