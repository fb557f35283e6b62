/*
 * Turns a sprite draw request into a call on the renderer that suits how the sprite's images are
 * held. The draw methods drop a sprite without frames, then wrap the image index into a frame
 * number, and several of them test a bounding sphere against the view frustum. After that they
 * branch on skeleton, vector, nine-slice, texture page or plain texture; a form that cannot serve
 * one of these skips it or raises a runtime error. A texture draw that fails leads only to a
 * console message. Skeleton draws made for an instance publish it through g_DrawingInstance while
 * the skeleton service runs.
 */
#include "draw/sprite_draw.h"

#include <cmath>

#include "core/profiler.h"
#include "core/console.h"
#include "draw/nine_slice.h"
#include "draw/sprite_table.h"
#include "draw/vector_sprite.h"
#include "graphics/matrix_set.h"
#include "graphics/texture_emitters.h"
#include "value/instance.h"
#include "value/runtime_error.h"

// Set by DrawForInstance for the length of one skeleton draw. CSprite::Draw and DrawSimple reach
// the skeleton service without setting it, so it stays null there unless they run inside an
// instance's draw.
Instance* g_DrawingInstance = nullptr;

// A plane's value is negative on its outer side, so the sphere is rejected once its centre lies
// more than a radius outside one plane. With a = 1, the other terms 0 and radius 5, x = -3 is kept
// and x = -6 is rejected. The radius is compared directly, so the planes need unit normals. A
// sphere just outside a corner may still pass, which costs a draw but loses nothing visible.
bool GR_SphereInFrustum(const Plane* planes, float x, float y, float z, float radius) {
    for (int i = 0; i < 6; ++i) {
        const Plane& p = planes[i];
        if (p.a * x + p.b * y + p.c * z + p.d < -radius) return false;
    }
    return true;
}

namespace {

constexpr float kDegToRad = 3.1415927f / 180.0f;
constexpr uint32_t kWhite = 0xFFFFFFFFu;
// Raised by the forms that supply their own corners, source rectangle or tiling: DrawPos,
// DrawPart, DrawGeneral and DrawTiled.
const char kNineSliceRefused[] = "This function can't be used to draw sprites that have nine-slice drawing enabled";

// The remainder in C++ takes the sign of i, so a negative one is lifted by n: with 4 frames, 5
// gives 1 and -1 gives 3. n must be at least 1, which is why callers test frameCount before they
// wrap.
int32_t WrapFrame(int32_t i, int32_t n) {
    const int32_t r = i % n;
    return r < 0 ? r + n : r;
}

// Floor, or truncation toward zero, of a real index into the int range.
int32_t FloorIndex(float image) {
    const double f = std::floor(double(image));
    // Written as a negated comparison so that NaN also lands here; converting NaN or an
    // out-of-range value to int would be undefined behaviour.
    if (!(f > -2147483648.0)) return INT32_MIN;
    if (f > 2147483647.0) return INT32_MAX;
    return static_cast<int32_t>(f);
}
// Differs from FloorIndex only for negative fractions: -0.5 becomes 0 here and -1 there, so after
// wrapping one picks the first frame and the other the last.
int32_t TruncIndex(float image) {
    const double t = std::trunc(double(image));
    if (!(t > -2147483648.0)) return INT32_MIN;
    if (t > 2147483647.0) return INT32_MAX;
    return static_cast<int32_t>(t);
}

// Whether a frame centred at (cx, cy) with the given radius (before the world
// scale) can be seen; `local`, when given, applies before the world matrix.
bool Visible(const CSprite* s, float cx, float cy, float radius, const Matrix44* local = nullptr) {
    // Spine sprites and 2D views are never culled, so callers may rely on a skeleton draw going
    // ahead whatever the radius.
    if (g_MatrixSet.view2D || s->kind == kSpriteKindSpine) return true;
    Matrix44 composed;
    if (local) Matrix_Multiply(&composed, *local, g_MatrixSet.matrices[kMatrixWorld]);
    // A reference to whichever matrix applies, so composed has to be declared at function level to
    // outlive it.
    const Matrix44& w = local ? composed : g_MatrixSet.matrices[kMatrixWorld];
    const float z = g_MatrixSet.depth;
    // Row-vector multiplication with the translation in m[12] to m[14]; the current depth supplies
    // z, as sprites carry only x and y.
    const float tx = cx * w.m[0] + cy * w.m[4] + z * w.m[8] + w.m[12];
    const float ty = cx * w.m[1] + cy * w.m[5] + z * w.m[9] + w.m[13];
    const float tz = cx * w.m[2] + cy * w.m[6] + z * w.m[10] + w.m[14];
    // Takes the largest of the three column lengths, so a world matrix that scales x by 2 and y by
    // 1 turns a radius of 10 into 20. The sphere may come out larger than needed but does not
    // shrink below the sprite under uneven scaling.
    float scale = 0;
    for (int c = 0; c < 3; ++c)
        scale = std::max(scale, std::sqrt(w.m[c] * w.m[c] + w.m[4 + c] * w.m[4 + c] + w.m[8 + c] * w.m[8 + c]));
    return GR_SphereInFrustum(GR_D3D_GetFrustumPlanes(), tx, ty, tz, radius * scale);
}

// form is a short tag that tells which draw call failed; it is empty for Draw and DrawThrough. A
// null name prints as an empty string, since passing null to %s is undefined.
void Report(const char* form, const char* name) {
    g_DebugConsole->Output("Error attempting to draw sprite %s%s\n", form, name ? name : "");
}

// Decides whether the wrapped frame number is used with PageEntry or with TextureSlot.
bool UsesPages(const CSprite* s) { return !s->pageEntries.empty(); }

// The instance forms of a skeleton sprite: the instance is the one being drawn.
void DrawForInstance(const CSprite* s, Instance* inst, uint32_t colour, float image, float xScale, float yScale,
                     float angle, float alpha) {
    // The previous value is put back rather than cleared, so a draw nested inside another
    // skeleton's draw leaves the outer instance in place.
    Instance* previous = g_DrawingInstance;
    g_DrawingInstance = inst;
    s->DrawSkeleton(colour, image, inst->i_x, inst->i_y, xScale, yScale, angle, alpha);
    g_DrawingInstance = previous;
}

}  // namespace

// Draws nothing when no skeleton service has been installed. The image index is passed unwrapped,
// with its fraction.
void CSprite::DrawSkeleton(uint32_t colour, float image, float x, float y, float xScale, float yScale, float angle,
                           float alpha) const {
    const SpriteSkeletonServices& services = Sprite_GetSkeletonServices();
    if (services.draw) services.draw(this, colour, image, x, y, xScale, yScale, angle, alpha);
}

void CSprite::Draw(uint32_t colour, float image, float x, float y, float xScale, float yScale, float angle,
                   float alpha) {
    ProfilerScope profiled(kProfilerPhase, kProfSpriteDraw);
    if (frameCount < 1) return;
    // For a sprite with a sequence a negative index means no draw; for others it wraps round to a
    // frame near the end.
    if (image < 0 && HasSequence()) return;
    const int32_t frame = WrapFrame(FloorIndex(image), frameCount);
    // Scales may be negative to mirror the sprite, hence the absolute values. A radius of 20 at
    // scales -3 and 1 is tested as 60.
    const float radius = std::max(std::fabs(boundingRadius * xScale), std::fabs(boundingRadius * yScale));
    if (!Visible(this, x, y, radius)) return;
    if (kind == kSpriteKindSpine) return DrawSkeleton(colour, image, x, y, xScale, yScale, angle, alpha);
    if (kind == kSpriteKindVector)
        return Sprite_DrawVector(this, frame, colour, float(originX), float(originY), x, y, xScale, yScale, angle,
                                 alpha);
    // Nine-slice drawing takes a target size instead of scales: a width of 64 at scale 1.5 is
    // passed as 96. The angle stays in degrees here and in the skeleton and vector branches; only
    // the texture calls below get radians.
    if (NineSliceEnabled())
        return nineSlice->Draw(colour, frame, this, false, x, y, float(width) * xScale, float(height) * yScale, angle,
                               alpha);
    const bool drawn =
        UsesPages(this)
            ? GR_TPE_DrawExt(PageEntry(frame), colour, float(originX), float(originY), x, y, xScale, yScale,
                             angle * kDegToRad, alpha)
            : GR_Texture_DrawExt(TextureSlot(frame), colour, float(originX), float(originY), x, y, xScale, yScale,
                                 angle * kDegToRad, alpha);
    if (!drawn) Report("", name);
}

// Returns false, with nothing drawn, when this path does not apply: it handles only paged bitmaps
// without nine-slice under an affine 2D matrix. True means the request was dealt with, even if the
// sprite was culled, had no frames or failed to draw, so a caller should not draw it again.
bool CSprite::DrawThrough(const Matrix44& local, uint32_t colour, float image, float x, float y, float alpha) {
    if (kind != kSpriteKindBitmap || NineSliceEnabled() || !UsesPages(this) || !Matrix_IsAffine2D(local))
        return false;
    ProfilerScope profiled(kProfilerPhase, kProfSpriteDraw);
    if (frameCount < 1) return true;
    if (image < 0 && HasSequence()) return true;
    const int32_t frame = WrapFrame(FloorIndex(image), frameCount);
    // The local matrix carries any scale, so the plain radius is passed and Visible enlarges it
    // from the combined matrix.
    if (!Visible(this, x, y, std::fabs(float(boundingRadius)), &local)) return true;
    if (!GR_TPE_DrawThrough(PageEntry(frame), local, colour, float(originX), float(originY), x, y, alpha))
        Report("", name);
    return true;
}

void CSprite::DrawInstance(Instance* inst) {
    ProfilerScope profiled(kProfilerPhase, kProfSpriteDraw);
    if (frameCount < 1) return;
    const float image = inst->GetImageIndex();
    // Truncates where Draw floors, so an instance at image index -0.5 shows frame 0. Sequences are
    // not checked here, and a negative index simply wraps.
    const int32_t frame = WrapFrame(TruncIndex(image), frameCount);
    const float radius = std::max(std::fabs(boundingRadius * inst->i_imagescalex),
                                  std::fabs(boundingRadius * inst->i_imagescaley));
    if (!Visible(this, inst->i_x, inst->i_y, radius)) return;
    if (kind == kSpriteKindSpine) {
        const float carried = image + inst->m_FrameOffset;
        // Must be cleared after it has been added to the image index, or the same offset would be
        // applied again on the next draw.
        inst->m_FrameOffset = 0;  // the skeleton renderer consumes the carry
        return DrawForInstance(this, inst, inst->i_imageblend, carried, inst->i_imagescalex, inst->i_imagescaley,
                               inst->i_imageangle, inst->i_imagealpha);
    }
    if (kind == kSpriteKindVector)
        return Sprite_DrawVector(this, frame, inst->i_imageblend, float(originX), float(originY), inst->i_x, inst->i_y,
                                 inst->i_imagescalex, inst->i_imagescaley, inst->i_imageangle, inst->i_imagealpha);
    if (NineSliceEnabled())
        return nineSlice->Draw(inst->i_imageblend, frame, this, false, inst->i_x, inst->i_y,
                               float(width) * inst->i_imagescalex, float(height) * inst->i_imagescaley,
                               inst->i_imageangle, inst->i_imagealpha);
    const float angle = inst->i_imageangle * kDegToRad;
    if (UsesPages(this)) {
        if (!GR_TPE_DrawExt(PageEntry(frame), inst->i_imageblend, float(originX), float(originY), inst->i_x,
                            inst->i_y, inst->i_imagescalex, inst->i_imagescaley, angle, inst->i_imagealpha))
            Report("(3) ", name);
    } else if (!GR_Texture_DrawExt(TextureSlot(frame), inst->i_imageblend, float(originX), float(originY), inst->i_x,
                                   inst->i_y, inst->i_imagescalex, inst->i_imagescaley, angle, inst->i_imagealpha)) {
        Report("(4) ", name);
    }
}

// Uses only the instance's position and image index: blend is white, scale 1, angle 0 and alpha 1,
// whatever the instance holds.
void CSprite::DrawInstanceSimple(Instance* inst) {
    ProfilerScope profiled(kProfilerPhase, kProfSpriteDrawSimple);
    if (frameCount < 1) return;
    const int32_t frame = WrapFrame(TruncIndex(inst->GetImageIndex()), frameCount);
    if (!Visible(this, inst->i_x, inst->i_y, float(boundingRadius))) return;
    if (kind == kSpriteKindSpine) {
        const float carried = inst->GetImageIndex() + inst->m_FrameOffset;
        inst->m_FrameOffset = 0;
        return DrawForInstance(this, inst, kWhite, carried, 1, 1, 0, 1);
    }
    if (kind == kSpriteKindVector)
        return Sprite_DrawVector(this, frame, kWhite, float(originX), float(originY), inst->i_x, inst->i_y, 1, 1, 0, 1);
    if (NineSliceEnabled()) {
        // The real index is wrapped into [0, n) before it is truncated.
        const float n = float(frameCount);
        float image = inst->GetImageIndex();
        // The first fmod can leave a negative remainder, adding n makes it positive, and the
        // second brings a result of exactly n back to 0. With 4 frames, -0.5 becomes 3.5 and so
        // frame 3, whereas the frame computed above would be 0.
        if (!(image >= 0 && image < n)) image = std::fmod(std::fmod(image, n) + n, n);
        return nineSlice->Draw(kWhite, TruncIndex(image), this, false, inst->i_x, inst->i_y, float(width),
                               float(height), 0, 1);
    }
    // The plain draw calls take no origin, so the top-left corner is worked out first: x = 100
    // with an origin of 16 gives 84.
    const float x = inst->i_x - float(originX), y = inst->i_y - float(originY);
    if (UsesPages(this)) {
        if (!GR_TPE_Draw(PageEntry(frame), x, y)) Report("(9) ", name);
    } else if (!GR_Texture_Draw(TextureSlot(frame), x, y)) {
        Report("(8) ", name);
    }
}

// Follows DrawInstanceSimple with a position given by the caller, but a negative index on a
// sequence sprite draws nothing and nine-slice uses the ordinary wrapped frame.
void CSprite::DrawSimple(float image, float x, float y) {
    ProfilerScope profiled(kProfilerPhase, kProfSpriteDrawSimple);
    if (frameCount < 1) return;
    if (image < 0 && HasSequence()) return;
    const int32_t frame = WrapFrame(TruncIndex(image), frameCount);
    if (!Visible(this, x, y, float(boundingRadius))) return;
    if (kind == kSpriteKindSpine) return DrawSkeleton(kWhite, image, x, y, 1, 1, 0, 1);
    if (kind == kSpriteKindVector)
        return Sprite_DrawVector(this, frame, kWhite, float(originX), float(originY), x, y, 1, 1, 0, 1);
    if (NineSliceEnabled()) return nineSlice->Draw(kWhite, frame, this, false, x, y, float(width), float(height), 0, 1);
    const float left = x - float(originX), top = y - float(originY);
    if (UsesPages(this)) {
        if (!GR_TPE_Draw(PageEntry(frame), left, top)) Report("(7) ", name);
    } else if (!GR_Texture_Draw(TextureSlot(frame), left, top)) {
        Report("(6) ", name);
    }
}

void CSprite::DrawPos(int32_t image, uint32_t colour, float x1, float y1, float x2, float y2, float x3, float y3,
                      float x4, float y4, float alpha) {
    if (frameCount < 1) return;
    if (image < 0 && HasSequence()) return;
    const int32_t frame = WrapFrame(image, frameCount);
    if (NineSliceEnabled()) return VM_ErrorText(kNineSliceRefused);
    // Four free corners are supported only through page entries; other sprites are skipped without
    // a message.
    if (!UsesPages(this)) return;
    if (!GR_TPE_DrawPos(PageEntry(frame), colour, x1, y1, x2, y2, x3, y3, x4, y4, alpha)) Report("(5) ", name);
}

void CSprite::DrawStretched(int32_t image, uint32_t colour, float x, float y, float w, float h, float alpha) {
    if (frameCount < 1) return;
    if (image < 0 && HasSequence()) return;
    // The sizes are divided by width and height below, so an empty sprite has to leave here. A
    // zero or negative target size also draws nothing, so this form cannot mirror.
    if (w <= 0 || h <= 0 || width < 1 || height < 1) return;
    const int32_t frame = WrapFrame(image, frameCount);
    if (kind == kSpriteKindSpine) return;
    if (kind == kSpriteKindVector)
        return Sprite_DrawVector(this, frame, colour, 0, 0, x, y, w / float(width), h / float(height), 0, alpha);
    if (NineSliceEnabled()) return nineSlice->Draw(colour, frame, this, true, x, y, w, h, 0, alpha);
    // Scale is target size over sprite size: a 32 pixel wide sprite stretched to 80 gets 2.5. The
    // origin is passed as 0, so x and y name the top-left corner.
    const float xs = w / float(width), ys = h / float(height);
    if (UsesPages(this)) {
        if (!GR_TPE_DrawExt(PageEntry(frame), colour, 0, 0, x, y, xs, ys, 0, alpha)) Report("(10) ", name);
    } else if (!GR_Texture_DrawExt(TextureSlot(frame), colour, 0, 0, x, y, xs, ys, 0, alpha)) {
        Report("(11) ", name);
    }
}

void CSprite::DrawPart(int32_t image, uint32_t colour, float left, float top, float w, float h, float x, float y,
                       float xScale, float yScale, float alpha) {
    if (frameCount < 1) return;
    if (image < 0 && HasSequence()) return;
    // Comes before the nine-slice test, so vector and skeleton sprites are ignored quietly rather
    // than raising the error.
    if (kind != kSpriteKindBitmap) return;
    if (NineSliceEnabled()) return VM_ErrorText(kNineSliceRefused);
    const int32_t frame = WrapFrame(image, frameCount);
    if (UsesPages(this)) {
        if (!GR_TPE_DrawPart(PageEntry(frame), colour, left, top, w, h, x, y, xScale, yScale, 0, alpha))
            Report("(12) ", name);
    } else if (!GR_Texture_DrawPart(TextureSlot(frame), colour, left, top, w, h, x, y, xScale, yScale, 0, alpha)) {
        Report("(13) ", name);
    }
}

void CSprite::DrawGeneral(int32_t image, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float left, float top,
                          float w, float h, float x, float y, float xScale, float yScale, float angle, float alpha) {
    if (frameCount < 1) return;
    if (image < 0 && HasSequence()) return;
    if (kind != kSpriteKindBitmap) return;
    const int32_t frame = WrapFrame(image, frameCount);
    const float a = angle * kDegToRad;
    const float cw = w * xScale, bh = h * yScale;
    // Finds the centre of the rotated part, since x and y give its corner. Angles turn
    // anticlockwise with y pointing down: a 40 by 20 part at 90 degrees has its centre at x + 10,
    // y - 20. The radius passed to Visible is half the diagonal, about 22.4 here, which covers the
    // part at any angle.
    const float cx = x + 0.5f * (cw * std::cos(a) + bh * std::sin(a));
    const float cy = y + 0.5f * (bh * std::cos(a) - cw * std::sin(a));
    if (!Visible(this, cx, cy, 0.5f * std::sqrt(cw * cw + bh * bh))) return;
    // Reached only when the part is in view, so a culled call returns without raising the error.
    if (NineSliceEnabled()) return VM_ErrorText(kNineSliceRefused);
    if (UsesPages(this)) {
        if (!GR_TPE_DrawGeneral(PageEntry(frame), c1, c2, c3, c4, left, top, w, h, x, y, xScale, yScale, a, alpha))
            Report("(14) ", name);
    } else if (!GR_Texture_DrawGeneral(TextureSlot(frame), c1, c2, c3, c4, left, top, w, h, x, y, xScale, yScale, a,
                                       alpha)) {
        Report("(15) ", name);
    }
}

void CSprite::DrawTiled(int32_t image, bool tileH, bool tileV, uint32_t colour, float x, float y, float xScale,
                        float yScale, float areaLeft, float areaTop, float areaWidth, float areaHeight, float alpha) {
    if (frameCount < 1) return;
    if (image < 0 && HasSequence()) return;
    const int32_t frame = WrapFrame(image, frameCount);
    // Vector sprites branch off before the nine-slice test, so they tile without raising the
    // error. No frustum test is made in this form, because the tiles are not bound to the single
    // position x, y.
    if (kind == kSpriteKindVector)
        return Sprite_DrawTiledVector(this, frame, tileH, tileV, colour, x, y, xScale, yScale, areaLeft, areaTop,
                                      areaWidth, areaHeight, alpha);
    if (NineSliceEnabled()) return VM_ErrorText(kNineSliceRefused);
    if (UsesPages(this)) {
        if (!GR_TPE_DrawTiled(PageEntry(frame), tileH, tileV, colour, float(originX), float(originY), x, y, xScale,
                              yScale, alpha))
            Report("(16) ", name);
    } else if (!GR_Texture_DrawTiled(TextureSlot(frame), tileH, tileV, colour, float(originX), float(originY), x, y,
                                     xScale, yScale, areaLeft, areaTop, areaWidth, areaHeight, alpha)) {
        Report("(17) ", name);
    }
}
