// The precise collision tests of skeletons: their bounding polygons against
// another skeleton, a sprite mask, a point, a line, a rectangle and an
// ellipse, after posing at the caller's pose.
#include <cmath>

#include "draw/sprite_table.h"
#include "skeleton/skeleton_instance.h"
#include "skeleton/spine_skeleton.h"
#include "skeleton/spine_skeleton_bounds.h"

namespace {

// Converts the degrees of the poses to radians for the sine and cosine calls below.
constexpr float kDegToRad = 0.017453292f;

// Zero scales are refused because the ellipse test divides by them. The finite checks come first
// since a NaN scale would pass the comparison with zero.
bool Usable(const SkeletonInstance::Pose& p) {
    return std::isfinite(p.frame) && std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.xscale) &&
           std::isfinite(p.yscale) && std::isfinite(p.angle) && p.xscale != 0 && p.yscale != 0;
}

// Poses the state; the bounds when it has polygons, else null.
const SpineSkeletonBounds* Posed(SkeletonInstance& state, const SkeletonInstance::Pose& p) {
    // Tested before Update, so a refused pose leaves the state as it was.
    if (!Usable(p) || !state.Skeleton()) return nullptr;
    SkeletonBusy busy(&state);
    state.Update(nullptr, p.sprite, p.frame, p.x, p.y, p.xscale, p.yscale, p.angle);
    const SpineSkeletonBounds* bounds = state.Bounds();
    // The bounds belong to the state and show its latest pose, so a caller has to finish with them
    // before the same state is posed again.
    return bounds && bounds->count > 0 ? bounds : nullptr;
}

// Whole positions from trunc(max(lo1, lo2)) to trunc(min(hi1, hi2)); false when empty or not finite.
bool Range(float lo1, float lo2, float hi1, float hi2, int32_t* from, int32_t* to) {
    // Takes the overlap of two spans. The fmax and fmin calls drop a single NaN operand in favour
    // of the other, so a limit only counts as not finite when the surviving value is.
    const float lo = std::fmax(lo1, lo2), hi = std::fmin(hi1, hi2);
    // The 1e9 limit keeps both casts inside the int32_t range. A span from 10.7 to 12.2 becomes
    // positions 10 to 12.
    if (!std::isfinite(lo) || !std::isfinite(hi) || std::fabs(lo) > 1e9f || std::fabs(hi) > 1e9f) return false;
    *from = static_cast<int32_t>(lo);
    *to = static_cast<int32_t>(hi);
    return *from <= *to;
}

}  // namespace

// Walks the edges of the other skeleton's polygons and asks whether one meets this skeleton's
// bounds. The other state is posed first, and without polygons there this one is not posed at all.
bool SkeletonInstance::CollidesWithSkeleton(const Pose& pose, SkeletonInstance& other, const Pose& otherPose) {
    const SpineSkeletonBounds* theirs = Posed(other, otherPose);
    if (!theirs) return false;
    const SpineSkeletonBounds* mine = Posed(*this, pose);
    if (!mine) return false;
    for (int32_t i = 0; i < theirs->count; ++i) {
        const SpinePolygon* polygon = theirs->polygons[i];
        // The count is in floats, two per vertex, so fewer than 2 means no vertex, and the modulo
        // below would divide by zero.
        if (!polygon || polygon->count < 2) continue;
        const float* v = polygon->vertices;
        const int32_t n = polygon->count / 2;
        for (int32_t k = 0; k < n; ++k) {
            // The modulo closes the outline: with 4 vertices the last edge runs from 3 back to 0.
            const int32_t next = (k + 1) % n;
            if (SpineSkeletonBounds_IntersectsSegment(mine, v[2 * k], v[2 * k + 1], v[2 * next], v[2 * next + 1]))
                return true;
        }
    }
    return false;
}

// Visits the whole positions where the bounds overlap the box, given as left, top, right, bottom,
// and maps each one back to a pixel of the sprite's mask. It hits at the first position that is
// both set in the mask and inside a polygon.
bool SkeletonInstance::CollidesWithMask(const Pose& pose, const CSprite* sprite, const float box[4], int32_t image,
                                        float otherX, float otherY, float otherXScale, float otherYScale,
                                        float otherAngle) {
    if (!sprite || sprite->frameCount <= 0) return false;
    if (otherXScale == 0 || otherYScale == 0 || !std::isfinite(otherXScale) || !std::isfinite(otherYScale) ||
        !std::isfinite(otherAngle) || !std::isfinite(otherX) || !std::isfinite(otherY))
        return false;
    const SpineSkeletonBounds* bounds = Posed(*this, pose);
    if (!bounds) return false;
    int32_t i0, i1, j0, j1;
    if (!Range(bounds->minX, box[0], bounds->maxX, box[2], &i0, &i1)) return false;
    if (!Range(bounds->minY, box[1], bounds->maxY, box[3], &j0, &j1)) return false;
    // The angle is negated to undo the sprite's rotation. At 90 degrees sa is -1 and ca is 0, so a
    // position 5 above the sprite's point lands 5 columns right of the origin at scale 1.
    const float sa = std::sin(-otherAngle * kDegToRad), ca = std::cos(-otherAngle * kDegToRad);
    const uint8_t* mask = sprite->GetFrameMask(image);
    for (int32_t i = i0; i <= i1; ++i) {
        for (int32_t j = j0; j <= j1; ++j) {
            const float fi = static_cast<float>(i) - otherX, fj = static_cast<float>(j) - otherY;
            const float col = (ca * fi + sa * fj) / otherXScale + static_cast<float>(sprite->originX);
            const float row = (ca * fj - sa * fi) / otherYScale + static_cast<float>(sprite->originY);
            // Checked before the casts, which would otherwise truncate -0.5 to column 0. The
            // negated form also rejects NaN.
            if (!(col >= 0 && col < static_cast<float>(sprite->width)) ||
                !(row >= 0 && row < static_cast<float>(sprite->height)))
                continue;
            if (!sprite->MaskPixel(static_cast<int32_t>(col), static_cast<int32_t>(row), mask)) continue;
            if (SpineSkeletonBounds_ContainsPoint(bounds, static_cast<float>(i), static_cast<float>(j))) return true;
        }
    }
    return false;
}

bool SkeletonInstance::CollidesWithPoint(const Pose& pose, float px, float py) {
    const SpineSkeletonBounds* bounds = Posed(*this, pose);
    return bounds && SpineSkeletonBounds_ContainsPoint(bounds, px, py);
}

bool SkeletonInstance::CollidesWithLine(const Pose& pose, float x1, float y1, float x2, float y2) {
    const SpineSkeletonBounds* bounds = Posed(*this, pose);
    return bounds && SpineSkeletonBounds_IntersectsSegment(bounds, x1, y1, x2, y2);
}

bool SkeletonInstance::CollidesWithRectangle(const Pose& pose, float x1, float y1, float x2, float y2) {
    const SpineSkeletonBounds* bounds = Posed(*this, pose);
    if (!bounds) return false;
    // The diagonal is tried along with the four sides, so a polygon lying wholly inside the
    // rectangle but across that diagonal is still met.
    const float segments[5][4] = {
        {x1, y1, x2, y2}, {x1, y1, x2, y1}, {x2, y1, x2, y2}, {x2, y2, x1, y2}, {x1, y2, x1, y1}};
    for (const auto& s : segments)
        if (SpineSkeletonBounds_IntersectsSegment(bounds, s[0], s[1], s[2], s[3])) return true;
    return false;
}

bool SkeletonInstance::CollidesWithEllipse(const Pose& pose, float x1, float y1, float x2, float y2) {
    const SpineSkeletonBounds* bounds = Posed(*this, pose);
    if (!bounds) return false;
    const float cx = (x1 + x2) / 2, cy = (y1 + y2) / 2, hw = (x2 - x1) / 2, hh = (y2 - y1) / 2;
    // Both half sizes are divisors below. Corners given in reverse order make them negative and so
    // never hit.
    if (!(hw > 0) || !(hh > 0)) return false;
    int32_t i0, i1, j0, j1;
    if (!Range(bounds->minX, x1, bounds->maxX, x2, &i0, &i1)) return false;
    if (!Range(bounds->minY, y1, bounds->maxY, y2, &j0, &j1)) return false;
    const float x = pose.x, y = pose.y;
    // Offset of the pose position from the top left corner of the bounds; the grid coordinates u
    // and v count from that corner.
    const float dx0 = x - bounds->minX, dy0 = y - bounds->minY;
    const float w = bounds->maxX - bounds->minX, h = bounds->maxY - bounds->minY;
    const bool plain = pose.xscale == 1 && pose.yscale == 1 && std::fabs(pose.angle) < 0.0001f;
    const float sa = std::sin(-pose.angle * kDegToRad), ca = std::cos(-pose.angle * kDegToRad);
    // Here x - dx0 is minX again, so a minX of 10 gives 9 after the half is taken off and the cast
    // truncates.
    const auto left = static_cast<float>(static_cast<int32_t>(x - dx0 - 0.5f));
    const auto top = static_cast<float>(static_cast<int32_t>(y - dy0 - 0.5f));
    for (int32_t i = i0; i <= i1; ++i) {
        for (int32_t j = j0; j <= j1; ++j) {
            const float fi = static_cast<float>(i), fj = static_cast<float>(j);
            // Scales the ellipse to a unit circle: with x1 10 and x2 30, position 25 gives ex 0.5.
            const float ex = (fi - cx) / hw, ey = (fj - cy) / hh;
            if (ex * ex + ey * ey > 1) continue;
            if (!SpineSkeletonBounds_ContainsPoint(bounds, fi, fj)) continue;
            float u, v;
            if (plain) {
                u = fi - left;
                v = fj - top;
            } else {
                // Undoes the pose's rotation and scale about its position, then shifts by the
                // corner offset so that the result can be compared with the size of the bounds.
                u = std::floor(dx0 + (ca * (fi - x) + sa * (fj - y)) / pose.xscale);
                v = std::floor(dy0 + (ca * (fj - y) - sa * (fi - x)) / pose.yscale);
            }
            if (u >= 0 && u < w && v >= 0 && v < h) return true;
        }
    }
    return false;
}
