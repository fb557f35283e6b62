/*
 * Answers whether an instance touches a shape or another instance by running stages from cheap to
 * costly and leaving at the first miss. The point, rectangle, ellipse and line tests enter through
 * BoxStage, which refreshes the bounding box, rejects removed instances and fetches the sprite
 * details that pick the later stages. Rotated sprites go on to oriented boxes, compared by looking
 * for a separating axis. Mask and skeleton stages are reached through the shared table s_masks,
 * and a null entry leaves the answer to the earlier stages. Instance pairs take a path of their
 * own, which hands over to Instance_MasksOverlap as soon as one side uses a skeleton.
 */
#include "world/collision_tests.h"

#include <algorithm>
#include <cmath>

#include "core/profiler.h"
#include "value/instance.h"

namespace {

// Starts with null entries, so callers test an entry before calling through it.
CollisionMaskServices s_masks{};

constexpr float kPi = 3.1415927f;

// Follows the current floating-point rounding mode; in the default one 2.5 gives 2 and 3.5 gives
// 4.
float Round(float v) { return std::nearbyint(v); }
// The box margin: whole-pixel boxes widen the right and bottom edges by 1.
float Margin() { return g_IntegerBBoxOption ? 1.0f : -1e-5f; }
// The margin of the rectangle and instance tests.
float WholeMargin() { return g_IntegerBBoxOption ? 1.0f : 0.0f; }

// These four read the stored box as it stands, so a dirty box has to be refreshed before they are
// used.
float L(const Instance* i) { return i->i_bbox[BBOX_LEFT]; }
float T(const Instance* i) { return i->i_bbox[BBOX_TOP]; }
float R(const Instance* i) { return i->i_bbox[BBOX_RIGHT]; }
float B(const Instance* i) { return i->i_bbox[BBOX_BOTTOM]; }

// Mask index 0 is a valid sprite, hence >= 0. The result is negative when neither index is set,
// and callers must reject that before asking for sprite details.
int32_t CollisionSpriteIndex(const Instance* inst) {
    return inst->i_maskindex >= 0 ? inst->i_maskindex : inst->i_spriteindex;
}

// The collision sprite, when it exists and has frames.
bool CollisionSprite(const Instance* inst, SpriteInfo* out) {
    const InstanceServices& s = Instance_GetServices();
    const int32_t index = CollisionSpriteIndex(inst);
    *out = SpriteInfo{};
    // The order matters: the index and the callback are checked before the call, and the frame
    // count is read only after the call succeeds.
    return index >= 0 && s.spriteInfo && s.spriteInfo(index, out) && out->frameCount > 0;
}

// The pose points at the instance's own box instead of copying it, so it must not outlive the
// instance. The frame comes from GetCollisionFrame; Instance_MasksOverlap overrides it.
CollisionMaskPose Pose(Instance* inst, bool roundPosition) {
    return {CollisionSpriteIndex(inst),
            inst->GetCollisionFrame(false),
            inst->i_bbox,
            roundPosition ? Round(inst->i_x) : inst->i_x,
            roundPosition ? Round(inst->i_y) : inst->i_y,
            inst->i_imagescalex,
            inst->i_imagescaley,
            inst->i_imageangle};
}

// Orders the two axes independently: (10, 2)-(4, 8) becomes (4, 2)-(10, 8). That keeps a rectangle
// the same but would flip a line's slope, so the line test swaps whole end points instead.
void Sort(float& x1, float& y1, float& x2, float& y2) {
    if (x1 > x2) std::swap(x1, x2);
    if (y1 > y2) std::swap(y1, y2);
}

// The overlap of two spans holds a pixel centre.
bool CoversPixelCentre(float lo, float hi, float bias) { return std::floor(lo + bias) != std::floor(hi + 0.5f); }

// ---- separating axes ----

struct Interval {
    // The stretch a shape covers along one axis, with min <= max.
    float min, max;
};

// Takes the dot product of each corner with the axis and keeps the extremes, so corner order and
// mirrored boxes make no difference. The first corner seeds the result, so n must be at least 1.
Interval Project(const float* xs, const float* ys, int32_t n, float ax, float ay) {
    Interval r{xs[0] * ax + ys[0] * ay, xs[0] * ax + ys[0] * ay};
    for (int32_t i = 1; i < n; ++i) {
        const float d = xs[i] * ax + ys[i] * ay;
        r.min = std::min(r.min, d);
        r.max = std::max(r.max, d);
    }
    return r;
}

// Spans that merely meet count as apart: 0 to 10 and 10 to 20 are separated, so shapes sharing
// just an edge do not collide.
bool Separated(const Interval& a, const Interval& b) { return a.max <= b.min || a.min >= b.max; }

// The unit normal of the edge from corner i to corner j; false for a zero-length edge.
bool EdgeNormal(float x0, float y0, float x1, float y1, float* ax, float* ay) {
    const float dx = x1 - x0, dy = y1 - y0;
    const float len = std::sqrt(dx * dx + dy * dy);
    // Leaves before the division below, with the outputs untouched. An edge of (3, 4) has length 5
    // and gives the normal (-0.8, 0.6).
    if (len == 0) return false;
    *ax = -dy / len;
    *ay = dx / len;
    return true;
}

// The box's two axes: normals of c0->c1 and c1->c2; n holds how many exist.
int32_t BoxAxes(const OrientedBox& b, float ax[2], float ay[2]) {
    // Two neighbouring edges are enough because opposite sides are parallel. Axes are packed from
    // slot 0, so when the first edge has no length the second takes its place; read no further
    // than the returned count.
    int32_t n = 0;
    if (EdgeNormal(b.x[0], b.y[0], b.x[1], b.y[1], &ax[n], &ay[n])) ++n;
    if (EdgeNormal(b.x[1], b.y[1], b.x[2], b.y[2], &ax[n], &ay[n])) ++n;
    return n;
}

// ---- shared first steps ----

// Box stage shared by the point, ellipse and line tests: the box, then removal, then the sprite.
bool BoxStage(Instance* inst, float minx, float miny, float maxx, float maxy, float m, SpriteInfo* sprite) {
    // Must come before the comparison, which reads the stored edges.
    inst->UpdateBoundingBoxIfDirty(true);
    // Left and top edges belong to the box, right and bottom ones do not. With whole-pixel boxes
    // and edges 10 and 19, m is 1: x = 10 and x = 19.9 pass, x = 20 misses.
    if (minx >= R(inst) + m || maxx < L(inst) || miny >= B(inst) + m || maxy < T(inst)) return false;
    if (Instance_IsRemoved(inst)) return false;
    return CollisionSprite(inst, sprite);
}

}  // namespace

// Replaces the whole table, so an entry left null in the new one switches that stage off even if
// it was set before.
void Collision_SetMaskServices(const CollisionMaskServices& services) { s_masks = services; }
const CollisionMaskServices& Collision_GetMaskServices() { return s_masks; }

// Either flag is enough. Deactivation is not looked at here, so callers that want only instances
// in play must exclude it themselves.
bool Instance_IsRemoved(const Instance* inst) {
    return (inst->m_Instflags & (INSTFLAG_DESTROYED | INSTFLAG_AWAITING_DESTROY)) != 0;
}

bool Ellipse_ContainsPoint(const CollisionRect& rect, float px, float py) {
    // Points on the rim count as inside: for the rectangle (0, 0)-(10, 4), point (5, 4) gives 0 +
    // 1 and is in, corner (0, 0) gives 1 + 1 and is out. The rectangle needs a width and height,
    // since both radii are divisors; the ellipse test sends flat shapes elsewhere first.
    const double cx = (static_cast<double>(rect.minx) + rect.maxx) / 2, cy = (static_cast<double>(rect.miny) + rect.maxy) / 2;
    const double rx = (static_cast<double>(rect.maxx) - rect.minx) / 2, ry = (static_cast<double>(rect.maxy) - rect.miny) / 2;
    const double dx = (px - cx) / rx, dy = (py - cy) / ry;
    return dx * dx + dy * dy <= 1;
}

// ---- the oriented box --------------------------------------------------------------------

bool Instance_GetOrientedBox(Instance* inst, OrientedBox* out) {
    SpriteInfo s{};
    const InstanceServices& services = Instance_GetServices();
    const int32_t index = CollisionSpriteIndex(inst);
    // The frame count is not checked here; the instance tests have done that through
    // CollisionSprite before they ask for this box.
    if (index < 0 || !services.spriteInfo || !services.spriteInfo(index, &s)) return false;
    const float xs = inst->i_imagescalex, ys = inst->i_imagescaley;
    float left, top, right, bottom;
    if (s.nineSlice && services.nineSliceBBox) {
        float nine[4] = {0, 0, 0, 0};
        // The four values go straight into the rotation below, so they have to be offsets from the
        // instance's position with the scale already applied.
        services.nineSliceBBox(index, xs, ys, nine);
        left = nine[0];
        top = nine[1];
        right = nine[2];
        bottom = nine[3];
    } else {
        const auto ox = static_cast<float>(s.originX), oy = static_cast<float>(s.originY);
        // The sprite's box edges are inclusive pixel indices, so the far side gets + 1. Box 2 to
        // 13 with origin 8 and scale 2 gives -12 to 12. A negative scale leaves left greater than
        // right, which the projections tolerate.
        left = xs * (std::min(s.bboxLeft, s.bboxRight) - ox);
        right = xs * (std::max(s.bboxLeft, s.bboxRight) - ox + 1);
        top = ys * (std::min(s.bboxTop, s.bboxBottom) - oy);
        bottom = ys * (std::max(s.bboxTop, s.bboxBottom) - oy + 1);
    }
    const float a = inst->i_imageangle * kPi / 180.0f;
    const float c = std::cos(a), sn = std::sin(a);
    // The half-pixel shift puts whole coordinates at pixel centres. At x = 100 the offsets -12 to
    // 12 become 87.5 to 111.5, so whole x from 88 to 111 lie strictly inside, 24 in number.
    const float px = inst->i_x - 0.5f, py = inst->i_y - 0.5f;
    const float us[4] = {left, right, right, left}, vs[4] = {top, top, bottom, bottom};
    // Rotates about the instance's position with y growing downwards, so positive angles turn
    // counter-clockwise on screen: at 90 degrees the offset (10, 0) becomes (0, -10).
    for (int32_t i = 0; i < 4; ++i) {
        out->x[i] = px + us[i] * c + vs[i] * sn;
        out->y[i] = py + vs[i] * c - us[i] * sn;
    }
    return true;
}

bool OBB_Intersects(const OrientedBox& a, const OrientedBox& b) {
    float ax[4], ay[4];
    int32_t n = BoxAxes(a, ax, ay);
    // Appends after the axes found so far; a box with a zero-length side contributes fewer than
    // two.
    n += BoxAxes(b, ax + n, ay + n);
    // Both shapes are convex, so one axis with a gap proves them apart, and no gap on the side
    // normals of either box means they overlap.
    for (int32_t i = 0; i < n; ++i)
        if (Separated(Project(a.x, a.y, 4, ax[i], ay[i]), Project(b.x, b.y, 4, ax[i], ay[i]))) return false;
    return true;
}

bool OBB_ContainsPoint(const OrientedBox& box, float px, float py) {
    float ax[2], ay[2];
    const int32_t n = BoxAxes(box, ax, ay);
    for (int32_t i = 0; i < n; ++i) {
        const Interval r = Project(box.x, box.y, 4, ax[i], ay[i]);
        const float d = px * ax[i] + py * ay[i];
        // Strict on both ends, so a point on the edge is outside, in line with Separated.
        if (!(d > r.min && d < r.max)) return false;
    }
    return true;
}

bool OBB_IntersectsLine(const OrientedBox& box, float x1, float y1, float x2, float y2) {
    float ax[3], ay[3];
    int32_t n = BoxAxes(box, ax, ay);
    // The line's own normal catches a box lying wholly to one side of it, which the box's axes can
    // miss for a slanted line. A zero-length line adds no axis and is tested as a point.
    if (EdgeNormal(x1, y1, x2, y2, &ax[n], &ay[n])) ++n;
    const float lx[2] = {x1, x2}, ly[2] = {y1, y2};
    for (int32_t i = 0; i < n; ++i)
        if (Separated(Project(box.x, box.y, 4, ax[i], ay[i]), Project(lx, ly, 2, ax[i], ay[i]))) return false;
    return true;
}

bool OBB_IntersectsEllipse(const OrientedBox& box, float cx, float cy, float rx, float ry) {
    // A flat ellipse is a line, and a zero rx would be a divisor below.
    if (rx == 0 || ry == 0) return OBB_IntersectsLine(box, cx - rx, cy - ry, cx + rx, cy + ry);
    // Squeezing x by ry / rx turns the ellipse into a circle: with rx 20 and ry 10, k is 0.5, a
    // centre x of 100 becomes 50 and the radius is 10. The box must be scaled alike; it may become
    // a parallelogram, but its opposite sides stay parallel, so BoxAxes still applies.
    const float k = std::fabs(ry / rx), radius = std::fabs(ry);
    OrientedBox scaled = box;
    for (float& x : scaled.x) x *= k;
    const float sx = cx * k;
    float ax[2], ay[2];
    const int32_t n = BoxAxes(scaled, ax, ay);
    for (int32_t i = 0; i < n; ++i) {
        const float d = sx * ax[i] + cy * ay[i];
        // A circle covers its centre plus and minus the radius on an axis only if that axis has
        // unit length, which EdgeNormal provides.
        if (Separated(Project(scaled.x, scaled.y, 4, ax[i], ay[i]), {d - radius, d + radius})) return false;
    }
    return true;
}

bool Instance_OrientedBoxesOverlap(Instance* a, Instance* b) {
    OrientedBox ba{}, bb{};
    return Instance_GetOrientedBox(a, &ba) && Instance_GetOrientedBox(b, &bb) && OBB_Intersects(ba, bb);
}

bool Instance_OrientedBoxHitsPoint(Instance* inst, float px, float py) {
    OrientedBox box{};
    return Instance_GetOrientedBox(inst, &box) && OBB_ContainsPoint(box, px, py);
}

bool Instance_OrientedBoxHitsRectangle(Instance* inst, float x1, float y1, float x2, float y2) {
    OrientedBox box{};
    // The corners may come in unsorted, since projection takes the extremes.
    const OrientedBox rect{{x1, x2, x2, x1}, {y1, y1, y2, y2}};
    return Instance_GetOrientedBox(inst, &box) && OBB_Intersects(box, rect);
}

bool Instance_OrientedBoxHitsEllipse(Instance* inst, float x1, float y1, float x2, float y2) {
    OrientedBox box{};
    return Instance_GetOrientedBox(inst, &box) &&
           OBB_IntersectsEllipse(box, (x1 + x2) / 2, (y1 + y2) / 2, std::fabs(x1 - x2) / 2, std::fabs(y2 - y1) / 2);
}

bool Instance_OrientedBoxHitsLine(Instance* inst, float x1, float y1, float x2, float y2) {
    OrientedBox box{};
    return Instance_GetOrientedBox(inst, &box) && OBB_IntersectsLine(box, x1, y1, x2, y2);
}

// ---- the instance tests ------------------------------------------------------------------------

bool Instance_CollidesWithPoint(Instance* inst, bool precise, float px, float py) {
    SpriteInfo s{};
    if (!BoxStage(inst, px, py, px, py, Margin(), &s)) return false;
    // Rotated sprites are settled by the oriented box whether or not precision was asked for.
    if (s.collisionKind == COLLISION_MODE_ROTATED) return Instance_OrientedBoxHitsPoint(inst, px, py);
    if (!precise || s.collisionKind != COLLISION_MODE_PRECISE) return true;
    if (SkeletonInstance* skeleton = inst->GetCollisionSkeleton())
        return s_masks.skeletonPoint ? s_masks.skeletonPoint(skeleton, inst, px, py) : true;
    return s_masks.collisionPoint ? s_masks.collisionPoint(Pose(inst, true), Round(px), Round(py)) : true;
}

bool Instance_CollidesWithRectangle(Instance* inst, bool precise, float x1, float y1, float x2, float y2) {
    float minx = x1, miny = y1, maxx = x2, maxy = y2;
    Sort(minx, miny, maxx, maxy);
    SpriteInfo s{};
    if (!BoxStage(inst, minx, miny, maxx, maxy, WholeMargin(), &s)) return false;
    // A miss ends the test, but a hit goes on to the stages below.
    if (s.collisionKind == COLLISION_MODE_ROTATED && !Instance_OrientedBoxHitsRectangle(inst, x1, y1, x2, y2))
        return false;
    // The mask stage depends here on an instance flag, not on the sprite's collision mode as in
    // the point test.
    if (precise && (inst->m_Instflags & INSTFLAG_RECT_COLLISION)) {
        if (g_IntegerBBoxOption) {
            minx = Round(minx);
            miny = Round(miny);
            maxx = Round(maxx);
            maxy = Round(maxy);
        }
        // An instance with a skeleton but no skeleton service does not try the sprite mask; it
        // falls through to the box answer below.
        if (SkeletonInstance* skeleton = inst->GetCollisionSkeleton()) {
            if (s_masks.skeletonRectangle) return s_masks.skeletonRectangle(skeleton, inst, minx, miny, maxx, maxy);
        } else if (s_masks.collisionRectangle) {
            return s_masks.collisionRectangle(Pose(inst, true), minx, miny, maxx, maxy);
        }
    }
    if (g_IntegerBBoxOption) return true;
    // Without whole-pixel boxes the overlap must also reach a pixel centre on both axes. An
    // overlap from 10.2 to 10.4 gives floor(10.7) = floor(10.9) = 10 and misses; 10.2 to 10.6
    // gives 10 and 11 and hits, as it holds 10.5.
    const float ox1 = std::max(minx, L(inst)), ox2 = std::min(maxx, R(inst));
    const float oy1 = std::max(miny, T(inst)), oy2 = std::min(maxy, B(inst));
    return CoversPixelCentre(ox1, ox2, 0.5f) && CoversPixelCentre(oy1, oy2, 0.5f);
}

bool Instance_CollidesWithEllipse(Instance* inst, bool precise, float x1, float y1, float x2, float y2) {
    float minx = x1, miny = y1, maxx = x2, maxy = y2;
    Sort(minx, miny, maxx, maxy);
    SpriteInfo s{};
    if (!BoxStage(inst, minx, miny, maxx, maxy, Margin(), &s)) return false;
    // An ellipse that rounds to no width or height, such as x from 3.6 to 4.4, is tested as a
    // rectangle. This also keeps zero radii out of Ellipse_ContainsPoint.
    if (Round(x1) == Round(x2) || Round(y1) == Round(y2))
        return Instance_CollidesWithRectangle(inst, precise, x1, y1, x2, y2);
    const CollisionRect rounded{Round(minx), Round(miny), Round(maxx), Round(maxy)};
    const float cx = (minx + maxx) / 2, cy = (miny + maxy) / 2;
    // With the centre off the box in both directions, the nearest part of the box is a corner, so
    // one must lie inside the ellipse. For ellipse (0, 0)-(10, 10) and box (9, 9)-(20, 20), corner
    // (9, 9) gives 0.64 + 0.64 = 1.28: a miss although the boxes overlap.
    if ((cx < L(inst) || cx > R(inst)) && (cy < T(inst) || cy > B(inst))) {
        const float corners[4][2] = {{L(inst), T(inst)}, {L(inst), B(inst)}, {R(inst), T(inst)}, {R(inst), B(inst)}};
        bool inside = false;
        for (const auto& c : corners)
            if (Ellipse_ContainsPoint(rounded, c[0], c[1])) {
                inside = true;
                break;
            }
        if (!inside) return false;
    }
    if (s.collisionKind == COLLISION_MODE_ROTATED) {
        const bool hit = Instance_OrientedBoxHitsEllipse(inst, x1, y1, x2, y2);
        // When precision is wanted a hit is not final, as the mask stage may still reject it.
        if (!hit || !precise) return hit;
    }
    if (!precise || !(inst->m_Instflags & INSTFLAG_RECT_COLLISION)) return true;
    if (SkeletonInstance* skeleton = inst->GetCollisionSkeleton())
        return s_masks.skeletonEllipse
                   ? s_masks.skeletonEllipse(skeleton, inst, rounded.minx, rounded.miny, rounded.maxx, rounded.maxy)
                   : true;
    return s_masks.collisionEllipse
               ? s_masks.collisionEllipse(Pose(inst, true), rounded.minx, rounded.miny, rounded.maxx, rounded.maxy)
               : true;
}

bool Instance_CollidesWithLine(Instance* inst, bool precise, float x1, float y1, float x2, float y2) {
    const float m = Margin();
    SpriteInfo s{};
    if (!BoxStage(inst, std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2), m, &s)) return false;
    // The clipping below needs the line to run left to right; the end points are swapped in pairs
    // to keep its slope.
    if (x1 > x2) {
        std::swap(x1, x2);
        std::swap(y1, y2);
    }
    // Cuts the line at the left edge. With L = 10, (0, 0)-(20, 40) becomes (10, 20)-(20, 40). y1
    // must be updated before x1, as its formula uses the old x1. The divisor is positive because
    // the box stage ensured x2 >= L.
    if (x1 < L(inst)) {
        y1 += (y2 - y1) * (L(inst) - x1) / (x2 - x1);
        x1 = L(inst);
    }
    // Cuts the right end likewise: with R = 14 and m = 1, the line (10, 20)-(20, 40) ends at (15,
    // 30).
    if (x2 > R(inst) + m) {
        y2 += (R(inst) + m - x2) * (y2 - y1) / (x2 - x1);
        x2 = R(inst) + m;
    }
    // Both ends now lie within the box's width, so the line misses when both are above or both
    // below; ends on opposite sides mean it crosses.
    if ((y1 < T(inst) && y2 < T(inst)) || (y1 >= B(inst) + m && y2 >= B(inst) + m)) return false;
    if (s.collisionKind == COLLISION_MODE_ROTATED) {
        const bool hit = Instance_OrientedBoxHitsLine(inst, x1, y1, x2, y2);
        if (!hit || !precise) return hit;
    }
    if (!precise || !(inst->m_Instflags & INSTFLAG_RECT_COLLISION)) return true;
    if (SkeletonInstance* skeleton = inst->GetCollisionSkeleton())
        return s_masks.skeletonLine ? s_masks.skeletonLine(skeleton, inst, x1, y1, x2, y2) : true;
    return s_masks.collisionLine
               ? s_masks.collisionLine(Pose(inst, true), Round(x1), Round(y1), Round(x2), Round(y2))
               : true;
}

bool Instance_MasksOverlap(Instance* s, Instance* o, bool precise) {
    ProfilerScope profiled(kProfilerPhase, kProfPreciseCollision);
    s->UpdateBoundingBoxIfDirty(true);
    o->UpdateBoundingBoxIfDirty(true);
    const float m = Margin();
    // The two arguments are not interchangeable: the far edges of o are widened by 1 whatever the
    // option, those of s follow Margin().
    if (L(o) >= R(s) + m || L(s) >= R(o) + 1 || T(o) >= B(s) + m || T(s) >= B(o) + 1) return false;
    const InstanceServices& services = Instance_GetServices();
    SpriteInfo os{};
    const int32_t index = CollisionSpriteIndex(o);
    if (index < 0 || !services.spriteInfo || !services.spriteInfo(index, &os)) return false;
    if (os.frameCount <= 0) return false;
    if (!precise) return true;
    // Passed on without a null check, so s has to be the instance that uses skeleton collision.
    SkeletonInstance* mine = s->GetCollisionSkeleton();
    if (SkeletonInstance* theirs = o->GetCollisionSkeleton())
        return s_masks.skeletonSkeleton ? s_masks.skeletonSkeleton(mine, s, theirs, o) : true;
    if (os.collisionKind == COLLISION_MODE_PRECISE) {
        CollisionMaskPose pose = Pose(o, false);
        // Replaces the frame from Pose with the whole part of the raw image index: 2.7 gives 2.
        pose.imageIndex = std::trunc(o->i_imageindex);
        return s_masks.skeletonMask ? s_masks.skeletonMask(mine, s, pose) : true;
    }
    return true;
}

bool Instance_CollidesWithInstance(Instance* a, Instance* b, bool updateBoxes) {
    ProfilerScope profiled(kProfilerPhase, kProfCollisionInstance);
    if (a == b || Instance_IsRemoved(a) || Instance_IsRemoved(b)) return false;
    // The skeleton side goes first, as Instance_MasksOverlap requires, hence the swapped arguments
    // in the second call. That path refreshes both boxes itself, whatever updateBoxes says.
    if (a->UsesSkeletonCollision()) return Instance_MasksOverlap(a, b, true);
    if (b->UsesSkeletonCollision()) return Instance_MasksOverlap(b, a, true);
    // With updateBoxes false the stored boxes are compared as they are, so the caller must have
    // brought them up to date.
    if (updateBoxes) {
        b->UpdateBoundingBoxIfDirty(true);
        a->UpdateBoundingBoxIfDirty(true);
    }
    const float m = WholeMargin();
    if (L(b) >= R(a) + m || L(a) >= R(b) + m || T(b) >= B(a) + m || T(a) >= B(b) + m) return false;
    SpriteInfo sa{}, sb{};
    if (!CollisionSprite(a, &sa) || !CollisionSprite(b, &sb)) return false;
    const bool rotated = sa.collisionKind == COLLISION_MODE_ROTATED || sb.collisionKind == COLLISION_MODE_ROTATED;
    const bool precise = sa.collisionKind == COLLISION_MODE_PRECISE || sb.collisionKind == COLLISION_MODE_PRECISE;
    // One rotated sprite, or a per-pixel one with either instance turned, is enough to require
    // overlapping oriented boxes before the mask test.
    if ((rotated || (precise && (a->i_imageangle != 0 || b->i_imageangle != 0))) &&
        !Instance_OrientedBoxesOverlap(a, b))
        return false;
    // One per-pixel side is enough to compare masks, and positions are passed unrounded here.
    if (precise && s_masks.collisionSprite) return s_masks.collisionSprite(Pose(a, false), Pose(b, false), g_IntegerBBoxOption);
    if (g_IntegerBBoxOption) return true;
    // The bias just under 0.5 lets an overlap starting exactly on a pixel centre count: 10.5 to
    // 10.6 gives 10 and 11 here, while 0.5 would give 11 twice.
    return CoversPixelCentre(std::max(L(a), L(b)), std::min(R(a), R(b)), 0.49999f) &&
           CoversPixelCentre(std::max(T(a), T(b)), std::min(B(a), B(b)), 0.49999f);
}
