/*
 * Turns posed skeletons into textured triangles, outlines their collision bounds and finds the
 * slots under a point. The entry points look up the sprite's skeleton record, choose an instance's
 * state or a temporary one, apply the animation and skin they were given and call Update. Only
 * then are the slots or bounds read, since they hold whatever the last Update left. The blend
 * switch, the tint cache and the scratch buffer are shared between calls, while the clipper is
 * kept on the sprite's record.
 */
#include "skeleton/skeleton_draw.h"

#include <cmath>
#include <vector>

#include "core/console.h"
#include "data/ds_list.h"
#include "data/ds_tables.h"
#include "draw/sprite_draw.h"
#include "draw/sprite_table.h"
#include "graphics/batch_hooks.h"
#include "graphics/matrix_set.h"
#include "graphics/primitives.h"
#include "graphics/render_states.h"
#include "graphics/shader_manager.h"
#include "graphics/texture_table.h"
#include "graphics/vertex_batch.h"
#include "runner/run_globals.h"
#include "skeleton/skeleton_instance.h"
#include "skeleton/skeleton_sprite_data.h"
#include "skeleton/spine_animation.h"
#include "skeleton/spine_animation_state.h"
#include "skeleton/spine_arrays.h"
#include "skeleton/spine_atlas.h"
#include "skeleton/spine_attachment.h"
#include "skeleton/spine_attachment_geometry.h"
#include "skeleton/spine_attachment_kinds.h"
#include "skeleton/spine_skeleton.h"
#include "skeleton/spine_skeleton_bounds.h"
#include "skeleton/spine_skeleton_clipping.h"
#include "skeleton/spine_skeleton_data.h"
#include "skeleton/spine_slot.h"
#include "value/instance.h"
#include "value/shared_string.h"

namespace {

constexpr double kDegToRad = 0.017453292519943295;
// Looked up in the current shader; a location of -1 skips the dark colour upload.
constexpr const char* kTintBlackUniform = "wf_SpineTintBlackColour";
constexpr int32_t kVertexLayout = 24;

// Blend factor codes of the render-state manager.
constexpr int32_t kOne = 2, kInvSrcColour = 4, kSrcAlpha = 5, kInvSrcAlpha = 6, kDestColour = 9;

// While on, each drawn slot sets its own blend factors and the caller's are put back at the end;
// while off, the slots use whatever factors are already set.
bool s_blendModes = false;

// The values last sent and the shader they went to. It lets a run of slots with the same dark
// colour and alpha share a batch, because a new upload needs a flush.
struct TintCache {
    const ShaderRecord* shader = nullptr;
    int32_t location = -1;
    float values[4] = {0, 0, 0, 0};
};
TintCache s_tint;

// World positions of the slot being drawn; grows by powers of two, never shrinks.
std::vector<float> s_scratch;

float* Scratch(size_t floats) {
    if (s_scratch.size() < floats) {
        size_t n = 16;
        while (n < floats) n *= 2;
        // This may move the storage, so a pointer from an earlier call must not be kept across a
        // larger request. Asking for 20 floats gives 32.
        s_scratch.assign(n, 0.0f);
    }
    return s_scratch.data();
}

// Premultiplied pages already carry alpha in their colours, so the normal and additive modes then
// take the source at factor one instead of applying alpha again. Unknown modes blend as normal
// without premultiplication.
void BlendPair(int32_t mode, bool premultiplied, int32_t* source, int32_t* destination) {
    switch (mode) {
        case SPINE_BLEND_NORMAL: *source = premultiplied ? kOne : kSrcAlpha, *destination = kInvSrcAlpha; return;
        case SPINE_BLEND_ADDITIVE: *source = premultiplied ? kOne : kSrcAlpha, *destination = kOne; return;
        case SPINE_BLEND_MULTIPLY: *source = kDestColour, *destination = kInvSrcAlpha; return;
        case SPINE_BLEND_SCREEN: *source = kOne, *destination = kInvSrcColour; return;
        default: *source = kSrcAlpha, *destination = kInvSrcAlpha; return;
    }
}

// Gives null for a null sprite or one of another kind, so callers need only test the result.
SkeletonSpriteData* RecordOf(const CSprite* sprite) {
    return sprite && sprite->kind == kSpriteKindSpine ? sprite->skeletonData.get() : nullptr;
}

// The texture slot of the page an atlas region lies on; -1 without one.
int32_t PageTexture(const SpineAtlasRegion* region) {
    const SpineAtlasPage* page = region ? region->page : nullptr;
    const auto* object = page ? static_cast<const SkeletonPageObject*>(page->renderHandle) : nullptr;
    if (!object) return -1;
    // A page entry takes precedence over the object's own texture number.
    return object->pageEntry ? object->pageEntry->page : object->texture;
}

float TrackZeroFrames(const SkeletonInstance& state) {
    const SpineAnimationState* s = state.State();
    const SpineTrackEntry* entry = s && s->trackCount > 0 ? s->tracks[0] : nullptr;
    // Length of the animation on track 0 in game frames: 2 seconds at 60 frames per second give
    // 120. Without an entry or an animation it is 0.
    return entry && entry->animation ? entry->animation->duration * static_cast<float>(g_GameTimer.GetFPS()) : 0;
}

// The sign tells on which side of an edge a point lies. For the edge (0,0) to (10,0) and the point
// (5,3) it is 5 * 0 - 10 * 3 = -30, so larger y is the negative side.
float Cross(float ax, float ay, float bx, float by) { return ax * by - bx * ay; }

// The point has to be strictly on the negative side of all four edges, so one lying exactly on an
// edge is outside.
bool PointInRegion(const SpineRegionAttachment* region, const SpineSlot* slot, float px, float py) {
    float v[8];
    SpineRegionAttachment_ComputeWorldVertices(region, slot->bone, v, 0, 2);
    // Corners A, B, C, D; edges A->B, C->D, B->C, D->A.
    const int edges[4][2] = {{0, 1}, {2, 3}, {1, 2}, {3, 0}};
    for (const auto& e : edges) {
        const float sx = v[2 * e[0]], sy = v[2 * e[0] + 1], ex = v[2 * e[1]], ey = v[2 * e[1] + 1];
        if (!(Cross(px - sx, py - sy, ex - sx, ey - sy) < 0)) return false;
    }
    return true;
}

// Hits when one triangle has the point strictly on the negative side of its three edges. The
// vertex buffer is local, so the scratch buffer for drawing is left alone.
bool PointInMesh(const SpineMeshAttachment* mesh, const SpineSlot* slot, float px, float py) {
    std::vector<float> v(static_cast<size_t>(mesh->worldFloatCount));
    SpineVertexAttachment_ComputeWorldVertices(mesh, slot, 0, mesh->worldFloatCount, v.data(), 0, 2);
    const int32_t n = mesh->worldFloatCount / 2;
    for (int32_t t = 0; t + 2 < mesh->triangleIndexCount; t += 3) {
        const int32_t a = mesh->triangles[t], b = mesh->triangles[t + 1], c = mesh->triangles[t + 2];
        // Skips a triangle that names a vertex beyond those computed, which would read past the
        // buffer.
        if (a >= n || b >= n || c >= n) continue;
        const float ax = v[2 * a], ay = v[2 * a + 1], bx = v[2 * b], by = v[2 * b + 1], cx = v[2 * c], cy = v[2 * c + 1];
        if (Cross(px - ax, py - ay, bx - ax, by - ay) < 0 && Cross(px - bx, py - by, cx - bx, cy - by) < 0 &&
            Cross(px - cx, py - cy, ax - cx, ay - cy) < 0)
            return true;
    }
    return false;
}

// The inside is the positive side here, opposite to the region and mesh tests, so the vertices
// have to run the other way round. One edge with the point on it or on its negative side is enough
// to miss.
bool PointInBoundingBox(const SpineVertexAttachment* box, const SpineSlot* slot, float px, float py) {
    const int32_t n = box->worldFloatCount / 2;
    if (n < 2) return false;
    std::vector<float> v(static_cast<size_t>(box->worldFloatCount));
    SpineVertexAttachment_ComputeWorldVertices(box, slot, 0, box->worldFloatCount, v.data(), 0, 2);
    for (int32_t k = 0; k < n; ++k) {
        const int32_t next = (k + 1) % n;
        const float sx = v[2 * k], sy = v[2 * k + 1];
        if (!(Cross(px - sx, py - sy, v[2 * next] - sx, v[2 * next + 1] - sy) > 0)) return false;
    }
    return true;
}

}  // namespace

bool SkeletonDraw_BlendModes() { return s_blendModes; }
void SkeletonDraw_SetBlendModes(bool on) { s_blendModes = on; }

// Goes through the slots in draw order, computes world vertices, cuts them by an open clip,
// rotates them about x, y and adds them to the batch. The skeleton has to be posed already,
// without the angle, because the rotation is applied here to the finished vertices.
void SkeletonDraw_Slots(SkeletonSpriteData* data, SpineSkeleton* skeleton, uint32_t colour, float alpha, float angle,
                        float x, float y) {
    if (!data || !skeleton) return;
    int32_t saved[4] = {};
    const int kBlendStates[4] = {kRS_SrcBlend, kRS_DestBlend, kRS_SrcBlendAlpha, kRS_DestBlendAlpha};
    if (s_blendModes)
        for (int i = 0; i < 4; ++i) saved[i] = g_RenderStates.GetRenderState(kBlendStates[i]);
    const ShaderRecord* shader = ShaderManager_CurrentShader();
    bool shaderChanged = false;
    // A new shader has not received the cached values, so shaderChanged forces one upload even
    // when the numbers are equal.
    if (shader != s_tint.shader) {
        s_tint.shader = shader;
        s_tint.location = shader ? Shader_GetUniformLocation(shader, kTintBlackUniform) : -1;
        shaderChanged = true;
    }
    // Red is in the lowest byte: 0x0000FF gives r 1 and g and b 0.
    const float r = static_cast<float>(colour & 0xFF) / 255.0f, g = static_cast<float>(colour >> 8 & 0xFF) / 255.0f,
                b = static_cast<float>(colour >> 16 & 0xFF) / 255.0f;
    const double s = std::sin(-angle * kDegToRad), c = std::cos(-angle * kDegToRad);
    auto* clipper = static_cast<SpineSkeletonClipping*>(data->clipper);
    const float z = g_MatrixSet.depth;
    const uint16_t kQuad[6] = {0, 1, 2, 2, 3, 0};

    for (int32_t i = 0; i < skeleton->slotCount; ++i) {
        SpineSlot* slot = skeleton->drawOrder[i];
        SpineAttachment* attachment = slot ? slot->attachment : nullptr;
        if (!attachment) {
            // A clip may be set to end at a slot that is empty at the moment, so empty slots have
            // to report to the clipper too.
            if (clipper && slot) SpineSkeletonClipping_ClipEnd(clipper, slot);
            continue;
        }
        if (s_blendModes) {
            int32_t source = kSrcAlpha, destination = kInvSrcAlpha;
            BlendPair(slot->data->blend, data->premultiplied, &source, &destination);
            g_RenderStates.SetRenderState(kRS_SrcBlend, source);
            g_RenderStates.SetRenderState(kRS_SrcBlendAlpha, source);
            g_RenderStates.SetRenderState(kRS_DestBlend, destination);
            g_RenderStates.SetRenderState(kRS_DestBlendAlpha, destination);
        }
        // Stays white for kinds other than region and mesh.
        SpineColor ac{1, 1, 1, 1};
        if (attachment->type == SPINE_ATTACHMENT_REGION) ac = static_cast<SpineRegionAttachment*>(attachment)->color;
        if (attachment->type == SPINE_ATTACHMENT_MESH) ac = static_cast<SpineMeshAttachment*>(attachment)->color;
        if (shader && s_tint.location != -1) {
            // A slot without a dark colour sends black, which replaces the colour of an earlier
            // slot. The fourth value is the alpha of the whole draw, not that of the dark colour.
            const SpineColor dark = slot->dark ? *slot->dark : SpineColor{0, 0, 0, 0};
            const float values[4] = {dark.r * r, dark.g * g, dark.b * b, alpha};
            bool differs = shaderChanged;
            for (int k = 0; k < 4; ++k) differs = differs || values[k] != s_tint.values[k];
            if (differs) {
                // Vertices already queued were meant for the old values, so they have to be drawn
                // before the uniform changes.
                GR_Batch_Flush();
                for (int k = 0; k < 4; ++k) s_tint.values[k] = values[k];
                Shader_SetUniformFArray(s_tint.location, 4, values);
                shaderChanged = false;
            }
        }
        const float* positions = nullptr;
        const float* uvs = nullptr;
        const uint16_t* indices = nullptr;
        int32_t floatCount = 0, indexCount = 0;
        const SpineAtlasRegion* region = nullptr;
        if (attachment->type == SPINE_ATTACHMENT_CLIPPING) {
            // Made at the first clipping attachment and stored on the record, so later draws of
            // the sprite reuse it.
            if (!clipper) data->clipper = clipper = SpineSkeletonClipping_Create();
            SpineSkeletonClipping_ClipStart(clipper, slot, static_cast<SpineClippingAttachment*>(attachment));
            // Passes over the ClipEnd at the foot of the loop; a clipping attachment has nothing
            // to draw itself.
            continue;
        }
        if (attachment->type == SPINE_ATTACHMENT_REGION) {
            auto* ra = static_cast<SpineRegionAttachment*>(attachment);
            float* world = Scratch(8);
            SpineRegionAttachment_ComputeWorldVertices(ra, slot->bone, world, 0, 2);
            positions = world;
            uvs = ra->uvs;
            indices = kQuad;
            floatCount = 8;
            indexCount = 6;
            region = ra->renderHandle;
        } else if (attachment->type == SPINE_ATTACHMENT_MESH) {
            auto* mesh = static_cast<SpineMeshAttachment*>(attachment);
            float* world = Scratch(static_cast<size_t>(mesh->worldFloatCount));
            SpineVertexAttachment_ComputeWorldVertices(mesh, slot, 0, mesh->worldFloatCount, world, 0, 2);
            positions = world;
            uvs = mesh->uvs;
            indices = mesh->triangles;
            floatCount = mesh->worldFloatCount;
            indexCount = mesh->triangleIndexCount;
            region = mesh->renderHandle;
        }
        // Other attachment kinds leave these pointers null, so they draw nothing but still reach
        // the ClipEnd below.
        if (positions && uvs && indices) {
            const int32_t textureSlot = PageTexture(region);
            TextureSlot* ts = textureSlot >= 0 ? GR_Texture_Get(textureSlot) : nullptr;
            if (clipper && SpineSkeletonClipping_IsClipping(clipper)) {
                // Cutting changes both the vertices and the triangles, so positions, texture
                // coordinates, indices and the two counts are all replaced together. The arrays
                // belong to the clipper and are used up before the next slot.
                SpineSkeletonClipping_ClipTriangles(clipper, positions, floatCount, indices, indexCount, uvs, 2);
                positions = clipper->clippedVertices->items;
                uvs = clipper->clippedUVs->items;
                indices = clipper->clippedTriangles->items;
                floatCount = clipper->clippedVertices->size;
                indexCount = clipper->clippedTriangles->size;
            }
            const int32_t vertexCount = floatCount / 2;
            // A slot that is clipped away entirely has no vertices or indices left and asks the
            // batch for nothing.
            if (vertexCount > 0 && indexCount > 0 && ts && ts->texture) {
                // Allocates one vertex per index because the batch gets plain triangles: the 4
                // corners of a region become 6 vertices.
                auto* out = static_cast<TexturedVertex*>(
                    GR_Batch_AllocVertices(kPrimTriangles, ts->texture, kVertexLayout, indexCount));
                if (out) {
                    const SpineColor& kc = skeleton->color;
                    const SpineColor& sc = slot->color;
                    // Truncates, so 0.5 becomes 127, and masks to one byte so that a channel
                    // cannot spill into its neighbour when packed.
                    const auto channel = [](float v) { return static_cast<uint32_t>(static_cast<int32_t>(v * 255.0f)) & 0xFF; };
                    const uint32_t packed = channel(r * ac.r * kc.r * sc.r) | channel(g * ac.g * kc.g * sc.g) << 8 |
                                            channel(b * ac.b * kc.b * sc.b) << 16 |
                                            channel(ac.a * kc.a * sc.a * alpha) << 24;
                    for (int32_t k = 0; k < indexCount; ++k) {
                        // An index beyond the vertices falls back to vertex 0, which keeps the
                        // reads below inside the arrays.
                        const int32_t v = indices[k] < vertexCount ? indices[k] : 0;
                        const double dx = positions[2 * v] - x, dy = positions[2 * v + 1] - y;
                        // With the negated angle, 90 degrees gives s -1 and c 0, so a vertex 10 to
                        // the right of x, y moves to 10 above it.
                        out[k] = {static_cast<float>(c * dx - s * dy + x), static_cast<float>(s * dx + c * dy + y), z,
                                  packed, uvs[2 * v], uvs[2 * v + 1]};
                    }
                }
            }
        }
        // Comes after the drawing so that the slot at which a clip ends is still cut by it.
        if (clipper) SpineSkeletonClipping_ClipEnd(clipper, slot);
    }
    // Closes a clip whose end slot was not met, which would otherwise carry over to the next draw
    // using this record.
    if (clipper) SpineSkeletonClipping_ClipEnd2(clipper);
    if (s_blendModes)
        for (int i = 0; i < 4; ++i) g_RenderStates.SetRenderState(kBlendStates[i], saved[i]);
}

// Draws the box around the bounds first and then the outline of each polygon, in the position the
// last Update gave them.
void SkeletonDraw_Collision(const SpineSkeletonBounds* bounds) {
    if (!bounds) return;
    const float l = bounds->minX, t = bounds->minY, r = bounds->maxX, b = bounds->maxY;
    GR_Draw_Line(l, t, l, b);
    GR_Draw_Line(l, b, r, b);
    GR_Draw_Line(r, b, r, t);
    GR_Draw_Line(r, t, l, t);
    for (int32_t i = 0; i < bounds->count; ++i) {
        const SpinePolygon* polygon = bounds->polygons[i];
        if (!polygon || polygon->count <= 1) continue;
        const float* v = polygon->vertices;
        const int32_t n = polygon->count / 2;
        for (int32_t k = 0; k + 1 < n; ++k) GR_Draw_Line(v[2 * k], v[2 * k + 1], v[2 * k + 2], v[2 * k + 3]);
        // The loop above stops at the last vertex, so this line closes the outline back to the
        // first.
        GR_Draw_Line(v[2 * (n - 1)], v[2 * (n - 1) + 1], v[0], v[1]);
    }
}

// Uses the state of the instance being drawn, with the animation and skin it already has. Without
// such a state it falls back to a temporary one through SkeletonDraw_WithState.
void SkeletonDraw_Sprite(const CSprite* sprite, uint32_t colour, float frame, float x, float y, float xscale,
                         float yscale, float angle, float alpha) {
    SkeletonSpriteData* data = RecordOf(sprite);
    if (!data || !data->data) return;
    Instance* inst = g_DrawingInstance;
    SkeletonInstance* state = inst ? inst->GetSkeletonState() : nullptr;
    if (!state) {
        SkeletonDraw_WithState(sprite, nullptr, nullptr, colour, nullptr, frame, x, y, xscale, yscale, angle, alpha);
        return;
    }
    // The bone direction is a setting shared by all skeletons, so it has to be set before Update
    // computes the world transforms.
    SpineBone_SetYDown(1);
    if (!state->Skeleton()) return;
    SkeletonBusy busy(state);
    state->Update(inst, sprite, frame, x, y, xscale, yscale, angle);
    // Fetched again after Update instead of relying on the earlier check, so a state left without
    // a skeleton draws nothing.
    SpineSkeleton* skeleton = state->Skeleton();
    if (!skeleton) return;
    SkeletonDraw_Slots(data, skeleton, colour, alpha, angle, skeleton->x, skeleton->y);
    if (state->m_drawCollision) SkeletonDraw_Collision(state->Bounds());
}

// With an instance that has a state, the animation and skin are set on that state itself and so
// outlast the draw; otherwise they go to a temporary one.
void SkeletonDraw_WithState(const CSprite* sprite, const char* animation, const char* skin, uint32_t colour,
                            Instance* inst, float frame, float x, float y, float xscale, float yscale, float angle,
                            float alpha) {
    SkeletonSpriteData* data = RecordOf(sprite);
    if (!data || !data->data) return;
    SpineBone_SetYDown(1);
    SkeletonInstance* own = inst ? inst->GetSkeletonState() : nullptr;
    // Built in either case, but from null data when the instance's own state is used.
    SkeletonInstance temporary(own ? nullptr : data->data);
    SkeletonInstance* state = own ? own : &temporary;
    if (!state->Skeleton()) return;
    SkeletonBusy busy(state);
    // A copy of the name, so that it can still be compared after the track has been changed.
    const std::string before = state->GetTrackAnimationName(0);
    if (animation) {
        // An animation already on track 0 is not set again.
        if (before != animation) state->SetAnimationOnTrack(animation, 0, true, nullptr);
    } else {
        state->SetAnimationOnTrack(nullptr, 0, true, nullptr);
    }
    if (skin) {
        if (std::string(state->GetSkinName()) != skin) state->SetSkinByName(skin);
    } else {
        state->SetSkinByName(nullptr);
    }
    // Compares with the name held on entry, so passing a null animation marks the state only if
    // the track's name really changed.
    if (before != state->GetTrackAnimationName(0)) state->MarkDirty();
    state->Update(nullptr, sprite, frame, x, y, xscale, yscale, angle);
    if (SpineSkeleton* skeleton = state->Skeleton())
        SkeletonDraw_Slots(data, skeleton, colour, alpha, angle, skeleton->x, skeleton->y);
}

// Draws from a throwaway state at a time in seconds, which is first turned into a frame number
// because Update takes frames.
void SkeletonDraw_AtTime(const CSprite* sprite, const char* animation, const char* skin, uint32_t colour,
                         float seconds, float x, float y, float xscale, float yscale, float angle, float alpha) {
    SkeletonSpriteData* data = RecordOf(sprite);
    if (!data || !data->data) return;
    SpineBone_SetYDown(1);
    SkeletonInstance state(data->data);
    if (!state.Skeleton()) return;
    state.SetAnimationOnTrack(animation, 0, true, nullptr);
    state.SetSkinByName(skin);
    const float length = TrackZeroFrames(state);
    const float duration = state.GetAnimationDuration(state.GetTrackAnimationName(0));
    // Rounds to the nearest frame: 0.5 seconds of a 2 second animation of 120 frames gives
    // floor(30.5) = 30. A duration of 0 gives frame 0 and avoids the division.
    const float frame = duration > 0 ? std::floor(length * (seconds / duration) + 0.5f) : 0;
    state.Update(nullptr, nullptr, std::isfinite(frame) ? frame : 0, x, y, xscale, yscale, angle);
    SkeletonDraw_Slots(data, state.Skeleton(), colour, alpha, angle, state.Skeleton()->x, state.Skeleton()->y);
}

// Works on a copy of the source state, so the new animation, skin and pose do not reach the
// source.
void SkeletonDraw_InstanceCopy(const CSprite* sprite, const SkeletonInstance& source, const char* animation,
                               const char* skin, uint32_t colour, float frame, float x, float y, float xscale,
                               float yscale, float angle, float alpha) {
    SkeletonSpriteData* data = RecordOf(sprite);
    if (!data || !source.SkeletonData()) return;
    SpineBone_SetYDown(1);
    SkeletonInstance state(nullptr);
    state.CopyFrom(source);
    if (!state.Skeleton()) return;
    state.SetAnimationOnTrack(animation, 0, true, nullptr);
    state.SetSkinByName(skin);
    state.Update(nullptr, nullptr, frame, x, y, xscale, yscale, angle);
    const SpineSkeleton* from = source.Skeleton();
    // Done after Update so that the source's current attachments replace those chosen by the new
    // animation and skin. Slots are matched by name, and an empty source slot passes a null name.
    for (int32_t i = 0; from && i < from->slotCount; ++i) {
        const SpineSlot* slot = from->slots[i];
        state.SetAttachment(slot->data->name, slot->attachment ? slot->attachment->name : nullptr, true);
    }
    SkeletonDraw_Slots(data, state.Skeleton(), colour, alpha, angle, state.Skeleton()->x, state.Skeleton()->y);
}

// Poses a throwaway state, so no instance's animation is disturbed by showing the bounds.
void SkeletonDraw_CollisionAt(const CSprite* sprite, const char* animation, float frame, float x, float y,
                              float xscale, float yscale, float angle) {
    SkeletonSpriteData* data = RecordOf(sprite);
    if (!data || !data->data) return;
    SpineBone_SetYDown(1);
    SkeletonInstance state(data->data);
    if (!state.Skeleton()) return;
    state.SetAnimationOnTrack(animation, 0, true, nullptr);
    state.Update(nullptr, sprite, frame, x, y, xscale, yscale, angle);
    SkeletonDraw_Collision(state.Bounds());
}

// Fills the list with the names of the slots whose region, mesh or bounding box contains the
// point, topmost first. With an instance's own state, the animation, skin and pose set here remain
// on it afterwards.
void SkeletonDraw_FindSlotsAtPoint(const CSprite* sprite, Instance* inst, const char* animation, const char* skin,
                                   int32_t listIndex, float frame, float x, float y, float xscale, float yscale,
                                   float angle, float px, float py) {
    CDS_List* list = DsList_Get(listIndex);
    SkeletonSpriteData* data = RecordOf(sprite);
    if (!list || !data || !data->data) return;
    // Cleared before the skeleton is looked at, so a failure from here on leaves an empty list and
    // not old names.
    list->Clear();
    SpineBone_SetYDown(1);
    SkeletonInstance* own = inst ? inst->GetSkeletonState() : nullptr;
    SkeletonInstance temporary(own ? nullptr : data->data);
    SkeletonInstance* state = own ? own : &temporary;
    if (!state->Skeleton()) return;
    SkeletonBusy busy(state);
    // On an instance's own state a null name keeps the current animation or skin, whereas a
    // temporary state is given the null.
    if (own) {
        if (animation) state->SetAnimationOnTrack(animation, 0, true, nullptr);
        if (skin) state->SetSkinByName(skin);
    } else {
        state->SetAnimationOnTrack(animation, 0, true, nullptr);
        state->SetSkinByName(skin);
    }
    state->Update(inst, nullptr, frame, x, y, xscale, yscale, angle);
    SpineSkeleton* skeleton = state->Skeleton();
    if (!skeleton) return;
    // The skeleton is posed unrotated; the point is turned into that frame.
    const double s = std::sin(angle * kDegToRad), c = std::cos(angle * kDegToRad);
    // Reverses the rotation used for drawing: at 90 degrees a point 10 above the skeleton's
    // position becomes one 10 to its right, where the unrotated vertex lies.
    const double dx = px - skeleton->x, dy = py - skeleton->y;
    const auto qx = static_cast<float>(c * dx - s * dy + skeleton->x);
    const auto qy = static_cast<float>(s * dx + c * dy + skeleton->y);
    std::vector<const char*> found;
    for (int32_t i = 0; i < skeleton->slotCount; ++i) {
        const SpineSlot* slot = skeleton->drawOrder[i];
        const SpineAttachment* a = slot ? slot->attachment : nullptr;
        if (!a) continue;
        bool hit = false;
        if (a->type == SPINE_ATTACHMENT_REGION)
            hit = PointInRegion(static_cast<const SpineRegionAttachment*>(a), slot, qx, qy);
        else if (a->type == SPINE_ATTACHMENT_MESH)
            hit = PointInMesh(static_cast<const SpineMeshAttachment*>(a), slot, qx, qy);
        else if (a->type == SPINE_ATTACHMENT_BOUNDING_BOX)
            hit = PointInBoundingBox(static_cast<const SpineVertexAttachment*>(a), slot, qx, qy);
        if (hit) found.push_back(slot->data->name);
    }
    // Slots were collected from back to front, so going backwards puts the one drawn last at the
    // head of the list.
    for (auto it = found.rbegin(); it != found.rend(); ++it) {
        RValue v;
        RValue_CreateString(&v, *it);
        list->Add(&v);
        RValue_Free(&v);
    }
}

// The result tells that the sprite and instance could be used, not that a slot was hit; for that
// the caller has to look at the list.
bool SkeletonInstance_FindSlotAt(const CSprite* sprite, Instance* inst, int32_t list, float px, float py) {
    if (!sprite || sprite->kind != kSpriteKindSpine || !inst) return false;
    SkeletonInstance* state = inst->GetSkeletonState();
    float frame = inst->GetImageIndex();
    const float length = state ? state->GetTrackFrame(sprite, 0) : 0;
    // Wraps the image index into the track's length, so index 130 with length 120 poses frame 10.
    // A length of 0 leaves the index alone and avoids a NaN from fmod.
    if (length > 0) frame = std::fmod(frame, length);
    SkeletonDraw_FindSlotsAtPoint(sprite, inst, nullptr, nullptr, list, frame, inst->i_x, inst->i_y,
                                  inst->i_imagescalex, inst->i_imagescaley, inst->i_imageangle, px, py);
    return true;
}
