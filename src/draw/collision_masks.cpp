/*
 * Tests sprites, tiles and simple shapes against one another pixel by pixel, and builds the bit
 * masks and scaled boxes that go with this. An area test cuts the search down to the overlap of
 * two boxes, walks sample positions in it, turns each back into a column and row of the frame or
 * tile, and reads the mask bit there. A missing mask means solid. The walks visit pixel centres,
 * whole positions or points along a line, and stop at the first hit. The functions at the end
 * offer the tests to the world code by sprite index.
 */
#include "draw/collision_masks.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "data/math_builtins.h"
#include "draw/nine_slice.h"
#include "draw/sprite_table.h"
#include "graphics/texture_table.h"
#include "value/instance.h"

namespace {

constexpr double kPi = 3.1415927;
// Below this an angle of the point, rectangle, ellipse and line tests is 0.
constexpr double kAngleZero = 0.0001;

// Brings negative frame numbers into range too: with 4 frames, 5 gives 1 and -1 gives 3. The count
// must not be zero, as it is the divisor.
int32_t Wrap(int32_t frame, int32_t count) {
    const int32_t r = frame % count;
    return r < 0 ? r + count : r;
}

bool InFrame(const CSprite* s, double column, double row) {
    return column >= 0 && column < s->width && row >= 0 && row < s->height;
}

// The mask a precise test reads: only precise sprites have one.
const uint8_t* CollisionMaskOf(const CSprite* s, int32_t frame) {
    return s->collisionKind == COLLISION_MODE_PRECISE ? s->GetFrameMask(frame) : nullptr;
}

// Solid at a pixel known to lie in the frame.
bool MaskSolid(const CSprite* s, const uint8_t* mask, double column, double row) {
    // Callers test InFrame first and rely on && to stop there, because the position is used here
    // as it comes.
    return !mask || CollisionMask_Bit(mask, CollisionMask_RowBytes(s->width), int32_t(column), int32_t(row));
}

bool AngleCounts(double angle) { return std::fabs(angle) > g_MathEpsilon; }

// An instance's frame as CSprite::PreciseCollision samples it: a room point
// maps into the frame (rotated when the angle counts) and is solid inside
// the frame box (clamped to the frame for precise sprites) where the mask
// has its bit.
struct FrameSampler {
    const CSprite* sprite = nullptr;
    const uint8_t* mask = nullptr;
    double left = 0, top = 0, right = 0, bottom = 0;
    double x = 0, y = 0, xscale = 1, yscale = 1, xreciprocal = 1, yreciprocal = 1;
    double ox = 0, oy = 0, c = 1, s = 0;
    bool rotated = false;

    // Has to return true before Solid is called. A zero scale is refused because the mapping
    // divides by it.
    bool Init(const SpritePose& pose) {
        sprite = pose.sprite;
        if (!sprite || sprite->frameCount <= 0 || pose.xscale == 0 || pose.yscale == 0) return false;
        left = sprite->bboxLeft;
        top = sprite->bboxTop;
        // The sprite's right and bottom name the last pixel inside, so one is added to get an
        // exclusive edge: 15 becomes 16.
        right = double(sprite->bboxRight) + 1;
        bottom = double(sprite->bboxBottom) + 1;
        // Mask bits cover just the frame, so the box is cut to it. Solid tests the box before it
        // reads a bit and so stays inside the mask, whatever box the sprite carries.
        if (sprite->collisionKind == COLLISION_MODE_PRECISE) {
            left = std::clamp(left, 0.0, double(sprite->width));
            right = std::clamp(right, 0.0, double(sprite->width));
            top = std::clamp(top, 0.0, double(sprite->height));
            bottom = std::clamp(bottom, 0.0, double(sprite->height));
        }
        mask = CollisionMaskOf(sprite, pose.frame);
        x = pose.x, y = pose.y, xscale = pose.xscale, yscale = pose.yscale;
        xreciprocal = 1.0 / xscale, yreciprocal = 1.0 / yscale;
        ox = sprite->originX, oy = sprite->originY;
        rotated = AngleCounts(pose.angle);
        const double a = -double(pose.angle) * kPi / 180.0;
        c = std::cos(a), s = std::sin(a);
        return true;
    }

    // Undoes position, rotation and scale in that order, then adds the origin. With x = 100, a
    // scale of 2, no rotation and an origin of 8, the point 104.5 gives 4.5 / 2 + 8 = 10.25, which
    // is column 10.
    bool Solid(double px, double py) const {
        double u, v;
        if (rotated) {
            const double dx = px - x, dy = py - y;
            u = (c * dx + s * dy) / xscale + ox;
            v = (c * dy - s * dx) / yscale + oy;
        } else {
            u = (px - x) * xreciprocal + ox;
            v = (py - y) * yreciprocal + oy;
        }
        // Written as a negated test so that a NaN coordinate counts as outside.
        if (!(u >= left && u < right && v >= top && v < bottom)) return false;
        return !mask || CollisionMask_Bit(mask, CollisionMask_RowBytes(sprite->width), int32_t(u), int32_t(v));
    }
};

// The pixel centres of an overlap: floor(lo) + 0.5 up to ceil(hi), exclusive.
template <typename Visit>
bool SampleCentres(double left, double top, double right, double bottom, Visit visit) {
    // From 2.3 to 4.2 this visits 2.5, 3.5 and 4.5. A start that lies a whole unit or more past
    // the end visits nothing, which is how boxes that are well apart drop out.
    const double xEnd = std::ceil(right), yEnd = std::ceil(bottom);
    for (double y = std::floor(top) + 0.5; y < yEnd; y += 1)
        for (double x = std::floor(left) + 0.5; x < xEnd; x += 1)
            if (visit(x, y)) return true;
    return false;
}

// Whole positions from trunc(lo) to trunc(hi), inclusive.
template <typename Visit>
bool SampleWhole(double left, double top, double right, double bottom, Visit visit) {
    // From 2.9 to 4.1 this visits 2, 3 and 4. Equal ends still visit one position, which the tests
    // of zero-width shapes rely on.
    const double xEnd = std::trunc(right), yEnd = std::trunc(bottom);
    for (double y = std::trunc(top); y <= yEnd; y += 1)
        for (double x = std::trunc(left); x <= xEnd; x += 1)
            if (visit(x, y)) return true;
    return false;
}

// The frame pixel of a room point relative to the pixel centre of the
// instance's position, through the rotation by -angle and the scales.
struct PixelMapping {
    double x, y, ox, oy, xscale, yscale, c, s;
    // Taking 0.5 off the position has the same effect as adding 0.5 to the sampled point, so a
    // whole room position is read at the centre of its pixel.
    PixelMapping(const CSprite* sprite, double ix, double iy, double xs, double ys, double angle)
        : x(ix - 0.5), y(iy - 0.5), ox(sprite->originX), oy(sprite->originY), xscale(xs), yscale(ys) {
        const double a = -angle * kPi / 180.0;
        c = std::cos(a), s = std::sin(a);
    }
    // Floors and does not truncate: a column of -0.3 becomes -1, which InFrame rejects, while
    // truncation would pull it to 0 and into the frame.
    void Floored(double px, double py, double* column, double* row) const {
        const double dx = px - x, dy = py - y;
        *column = std::floor((c * dx + s * dy) / xscale + ox);
        *row = std::floor((c * dy - s * dx) / yscale + oy);
    }
};

// The walk of a line one unit at a time along its longer axis over the box's
// span on that axis (near edge inclusive, far edge exclusive); visit gets the
// point. A line of zero length visits its point.
template <typename Visit>
bool WalkLine(const double box[4], double x1, double y1, double x2, double y2, Visit visit) {
    // Handled first, since a line without length would divide by zero below. The box is not
    // applied to it, so visit has to bound the point itself.
    if (x1 == x2 && y1 == y2) return visit(x1, y1);
    const bool alongX = std::fabs(x2 - x1) >= std::fabs(y2 - y1);
    // a: position along the walk, b: the other coordinate; ends ordered by a.
    double a1 = alongX ? x1 : y1, b1 = alongX ? y1 : x1, a2 = alongX ? x2 : y2, b2 = alongX ? y2 : x2;
    if (a1 > a2) std::swap(a1, a2), std::swap(b1, b2);
    const double lo = alongX ? box[0] : box[1], hi = alongX ? box[2] : box[3];
    // Starts at the line's end or the box's edge, whichever comes later, and bounds the walking
    // axis alone. The line from (0, 0) to (10, 5) over a box from x = 4 to 7 visits (4, 2), (5,
    // 2.5) and (6, 3).
    for (double a = std::max(a1, lo); a <= a2 && a < hi; a += 1) {
        const double b = b1 + (a - a1) * (b2 - b1) / (a2 - a1);
        if (alongX ? visit(a, b) : visit(b, a)) return true;
    }
    return false;
}

// Takes the extremes over the four corners, so it does not matter which corner of the quad comes
// first.
void QuadRoomRect(const TileQuad& q, double out[4]) {
    out[0] = std::min({q.roomX[0], q.roomX[1], q.roomX[2], q.roomX[3]});
    out[1] = std::min({q.roomY[0], q.roomY[1], q.roomY[2], q.roomY[3]});
    out[2] = std::max({q.roomX[0], q.roomX[1], q.roomX[2], q.roomX[3]});
    out[3] = std::max({q.roomY[0], q.roomY[1], q.roomY[2], q.roomY[3]});
}

bool InEllipse(double x, double y, double cx, double cy, double rx, double ry) {
    // The edge counts as inside. A radius of zero makes the division give infinity or NaN, and
    // both fail the comparison.
    const double dx = (x - cx) / rx, dy = (y - cy) / ry;
    return dx * dx + dy * dy <= 1;
}

// Saturated truncation of an image index into a frame number.
int32_t FrameOf(float image) {
    // Converting a float outside the integer's range is undefined in C++, so both ends are caught
    // first. The negated comparison also catches NaN, which becomes INT32_MIN.
    if (!(image > -2147483648.0f)) return INT32_MIN;
    if (image >= 2147483647.0f) return INT32_MAX;
    return int32_t(image);
}

// The opaque extent of a bitmap (alpha above the threshold); false when none.
bool AlphaExtent(const CBitmap32* b, uint32_t threshold, int32_t* l, int32_t* t, int32_t* r, int32_t* btm) {
    // The edges found are inclusive. They start inverted, so the first matching pixel sets all
    // four, and r still at -1 means there was none. An invalid bitmap leaves the outputs unset, so
    // callers must check the result before using them.
    if (!b || !b->IsValid()) return false;
    const uint32_t* pixels = b->GetPixelArray()->pixels;
    *l = b->GetWidth(), *t = b->GetHeight(), *r = -1, *btm = -1;
    for (int32_t y = 0; y < b->GetHeight(); ++y)
        for (int32_t x = 0; x < b->GetWidth(); ++x)
            if ((pixels[int64_t(y) * b->GetWidth() + x] >> 24) > threshold) {
                *l = std::min(*l, x), *r = std::max(*r, x), *t = std::min(*t, y), *btm = std::max(*btm, y);
            }
    return *r >= 0;
}

// Sets the bits of a mask where the bitmap's alpha is non-zero.
void OrAlpha(std::vector<uint8_t>& mask, int32_t width, int32_t height, const CBitmap32* b) {
    // Sets bits and clears none, so calls for several frames on one mask give their union. Column
    // 10 is byte 1 and bit 0x80 >> 2 = 0x20. Where the bitmap is smaller than the frame, the rest
    // of the mask stays as it was.
    const int32_t rowBytes = CollisionMask_RowBytes(width);
    if (!b || !b->IsValid()) {
        std::fill(mask.begin(), mask.end(), 0xFF);  // a frame without pixels is solid
        return;
    }
    const uint32_t* pixels = b->GetPixelArray()->pixels;
    const int32_t w = std::min(width, b->GetWidth()), h = std::min(height, b->GetHeight());
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            if (pixels[int64_t(y) * b->GetWidth() + x] >> 24)
                mask[size_t(int64_t(y) * rowBytes + x / 8)] |= uint8_t(0x80 >> (x % 8));
}

}  // namespace

// ---- masks ---------------------------------------------------------------------------------

const uint8_t* CSprite::GetFrameMask(int32_t frame) const {
    // Masks built at run time come before fileMasks. With one shared mask, entry 0 serves whatever
    // frame is asked for. A pointer taken from masks becomes invalid when the masks are built
    // again.
    if (masksBuilt && !masks.empty()) {
        const std::vector<uint8_t>& m = masks[size_t(maskPerFrame ? Wrap(frame, int32_t(masks.size())) : 0)];
        return m.empty() ? nullptr : m.data();
    }
    if (!fileMasks || fileMaskCount <= 0) return nullptr;
    const int32_t index = maskPerFrame ? Wrap(frame, fileMaskCount) : 0;
    // The masks lie one after another, each with height rows. The multiplication runs in 64 bits,
    // so a large index does not overflow.
    return fileMasks + int64_t(index) * height * CollisionMask_RowBytes(width);
}

int32_t CSprite::MaskPixel(int32_t x, int32_t y, const uint8_t* mask) const {
    return mask ? CollisionMask_Bit(mask, CollisionMask_RowBytes(width), x, y) : 1;
}

void CSprite::BuildRuntimeMasks() {
    // The old masks go before the conditions are tested, so a sprite that does not qualify falls
    // back to its file masks, if it has them.
    masks.clear();
    masksBuilt = false;
    if (collisionKind != COLLISION_MODE_PRECISE || !transparent || frameCount <= 0 || kind != kSpriteKindBitmap ||
        bitmaps.empty() || (!pageEntries.empty() && !ownsPageEntries) || width < 1 || height < 1)
        return;
    const size_t bytes = size_t(height) * size_t(CollisionMask_RowBytes(width));
    for (int32_t f = 0; f < frameCount; ++f) {
        masks.emplace_back(bytes, 0);
        OrAlpha(masks.back(), width, height, size_t(f) < bitmaps.size() ? bitmaps[size_t(f)].get() : nullptr);
    }
    // Set after the loop, when there is one mask for each frame, so that GetFrameMask can pick by
    // frame number.
    masksBuilt = true;
    maskPerFrame = true;
}

void CSprite::CreateCollisionMask(bool separate, int32_t mode, float left, float top, float right, float bottom,
                                  int32_t shape, int32_t tolerance) {
    // Settles the box by mode first and then draws the mask by shape, because the ellipse and
    // diamond are fitted to the box. The old runtime masks are dropped even when the check below
    // ends the call.
    masks.clear();
    masksBuilt = false;
    if (kind != kSpriteKindBitmap || (!pageEntries.empty() && !ownsPageEntries) || width < 1 || height < 1) return;
    bboxMode = mode;
    if (mode == 2) {
        // Edges are inclusive, so they are held to 0 up to the size less one: in a frame 32 wide,
        // a right edge of 40 becomes 31.
        bboxLeft = std::clamp(left, 0.0f, float(width - 1));
        bboxRight = std::clamp(right, 0.0f, float(width - 1));
        bboxTop = std::clamp(top, 0.0f, float(height - 1));
        bboxBottom = std::clamp(bottom, 0.0f, float(height - 1));
    } else if (mode == 1) {
        bboxLeft = bboxTop = 0;
        bboxRight = float(width - 1);
        bboxBottom = float(height - 1);
    } else if (mode == 0) {
        // Starts inverted, so that the first frame with opaque pixels sets it. If it is still
        // inverted after the loop, no frame had a pixel above the tolerance and the box becomes
        // the single pixel 0, 0.
        float box[4] = {FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX};
        const uint32_t threshold = uint32_t(tolerance) & 0xFF;
        for (const auto& b : bitmaps) {
            int32_t l, t, r, btm;
            if (!AlphaExtent(b.get(), threshold, &l, &t, &r, &btm)) continue;
            box[0] = std::min(box[0], float(l)), box[1] = std::min(box[1], float(t));
            box[2] = std::max(box[2], float(r)), box[3] = std::max(box[3], float(btm));
        }
        if (box[2] < box[0]) box[0] = box[1] = box[2] = box[3] = 0;
        bboxLeft = box[0], bboxTop = box[1], bboxRight = box[2], bboxBottom = box[3];
        // Owned entries keep only the frame's opaque part. The crop is taken
        // from the uncropped frame each time, so that it can be made again.
        for (int32_t f = 0; ownsPageEntries && f < frameCount && size_t(f) < pageEntries.size(); ++f) {
            TexturePageEntry* e = pageEntries[size_t(f)];
            if (!e) continue;
            int32_t l, t, r, btm;
            // The crop uses a threshold of 0 whatever the tolerance is, so faint pixels left out
            // of the box still belong to the entry.
            if (!AlphaExtent(size_t(f) < bitmaps.size() ? bitmaps[size_t(f)].get() : nullptr, 0, &l, &t, &r, &btm)) {
                e->targetX = 0, e->targetY = 0, e->targetWidth = 1, e->targetHeight = 1;
                continue;
            }
            // Source less target is where the uncropped frame starts on the page, and a crop does
            // not change it. Source 100 and target 0 with l = 5 become 105 and 5, and 105 - 5 is
            // again 100.
            const int32_t baseX = e->sourceX - e->targetX, baseY = e->sourceY - e->targetY;
            e->targetX = int16_t(l), e->targetY = int16_t(t);
            // The extent is inclusive, hence the added 1: columns 5 to 20 are 16 pixels.
            e->targetWidth = e->sourceWidth = int16_t(r - l + 1);
            e->targetHeight = e->sourceHeight = int16_t(btm - t + 1);
            e->sourceX = int16_t(baseX + l), e->sourceY = int16_t(baseY + t);
        }
    }
    // The box alone describes a rectangle, so no runtime mask is made for it.
    if (shape == MASK_SHAPE_RECTANGLE) return;
    const int32_t rowBytes = CollisionMask_RowBytes(width);
    const size_t bytes = size_t(height) * size_t(rowBytes);
    if (shape == MASK_SHAPE_PRECISE) {
        if (bitmaps.empty()) return;
        // Without separate masks, one mask gathers the frames, and a pixel that is opaque in one
        // of them is solid for the whole sprite.
        const int32_t count = separate ? frameCount : 1;
        for (int32_t f = 0; f < count; ++f) {
            masks.emplace_back(bytes, 0);
            if (separate) {
                OrAlpha(masks.back(), width, height, size_t(f) < bitmaps.size() ? bitmaps[size_t(f)].get() : nullptr);
                continue;
            }
            // One mask for every frame: the union of them all.
            for (int32_t k = 0; k < frameCount; ++k)
                OrAlpha(masks.back(), width, height, size_t(k) < bitmaps.size() ? bitmaps[size_t(k)].get() : nullptr);
        }
    } else {
        std::vector<uint8_t> mask(bytes, 0);
        const double l = bboxLeft, t = bboxTop, r = bboxRight, b = bboxBottom;
        // The added half takes the radii to the outer edge of the border pixels. A box from 0 to 9
        // has its centre at 4.5 and a radius of 5, so column 0 lies at -0.9 and is still inside
        // near the centre row.
        const double cx = (l + r) / 2, cy = (t + b) / 2, rx = cx - l + 0.5, ry = cy - t + 0.5;
        // A box inverted by a pixel or more gives a radius of zero or less; the mask then stays
        // empty and nothing in it is solid.
        if (rx > 0 && ry > 0) {
            // Rows and columns are cut to the frame, which keeps the bit writes below inside the
            // mask.
            const int32_t rowFirst = std::max(0, int32_t(t)), rowLast = std::min(height - 1, int32_t(b));
            const int32_t columnFirst = std::max(0, int32_t(l)), columnLast = std::min(width - 1, int32_t(r));
            for (int32_t i = rowFirst; i <= rowLast; ++i) {
                for (int32_t j = columnFirst; j <= columnLast; ++j) {
                    const double di = (i - cy) / ry, dj = (j - cx) / rx;
                    // Squares give an ellipse and absolute values a diamond: an offset of 0.6 on
                    // both axes is inside the ellipse at 0.72 and outside the diamond at 1.2.
                    const bool in = shape == MASK_SHAPE_ELLIPSE ? di * di + dj * dj < 1
                                                                : std::fabs(di) + std::fabs(dj) < 1;
                    if (in) mask[size_t(int64_t(i) * rowBytes + j / 8)] |= uint8_t(0x80 >> (j % 8));
                }
            }
        }
        // The shape depends on the box and not on the frame, so separate masks are equal copies of
        // one drawing.
        const int32_t count = separate ? std::max(1, frameCount) : 1;
        masks.assign(size_t(count), mask);
    }
    masksBuilt = true;
    if (separate) maskPerFrame = true;
}

// ---- the scaled box ---------------------------------------------------------------------

namespace {

// An edge coordinate c of a frame of size n mapped onto the scaled size N
// with borders a and b: borders keep their size, the centre stretches.
double NineSliceEdge(double c, double n, double N, double a, double b) {
    // With n = 30, N = 60 and borders of 10, the centre C is 40: c = 5 stays 5, c = 15 becomes 10
    // + 40 * 5 / 10 = 30, and c = 25 becomes 55. When the borders no longer fit, C is 0 and the
    // result is capped at N. The middle branch is reached only when a < c < n - b, so its divisor
    // is above zero.
    const double A = std::min(N, a);
    const double C = N < a || N < a + b ? 0 : N - (a + b);
    double mapped;
    if (c <= a)
        mapped = c;
    else if (c >= n - b)
        mapped = c - (n - b) + A + C;
    else
        mapped = A + C * (c - a) / (n - a - b);
    return std::min(mapped, N);
}

}  // namespace

// Gives the box relative to the instance's position, which the caller has to add. Edges are scaled
// by the absolute scale and mirrored at the end, since the nine-slice mapping works on positive
// sizes.
void CSprite::GetScaledBBox(float xscale, float yscale, float out[4]) const {
    // Under the integer option the far edges are inclusive, so 1 comes off them at the end.
    // Without nine-slice, pixels 0 to 15 at scale 1 and origin 0 give 0 to 15 with the option and
    // 0 to 16 without it.
    const double e = g_IntegerBBoxOption ? 1 : 0;
    const double L = bboxLeft, T = bboxTop, R = double(bboxRight) + 1, B = double(bboxBottom) + 1;
    const double sx = std::fabs(double(xscale)), sy = std::fabs(double(yscale));
    const double ox = originX, oy = originY;
    double lowX, lowY, highX, highY;
    if (!NineSliceEnabled()) {
        lowX = sx * (L - ox), lowY = sy * (T - oy), highX = sx * (R - ox), highY = sy * (B - oy);
    } else {
        const double W = width, H = height, NW = sx * W, NH = sy * H;
        if (L == 0 && T == 0 && int64_t(R) == int64_t(e + W - 1) && int64_t(B) == int64_t(e + H - 1)) {
            lowX = 0, lowY = 0, highX = sx * R, highY = sy * B;
        } else {
            const NineSlice& n = *nineSlice;
            lowX = NineSliceEdge(L, W, NW, n.left, n.right);
            highX = NineSliceEdge(R, W, NW, n.left, n.right);
            lowY = NineSliceEdge(T, H, NH, n.top, n.bottom);
            highY = NineSliceEdge(B, H, NH, n.top, n.bottom);
        }
        // The origin scales with the frame, as the nine-slice draws it.
        lowX -= sx * ox, highX -= sx * ox, lowY -= sy * oy, highY -= sy * oy;
    }
    // A negative scale mirrors the box about the origin and swaps its near and far edges, so they
    // are sorted again below: -8 to 24 becomes -24 to 8.
    if (xscale < 0) lowX = -lowX, highX = -highX;
    if (yscale < 0) lowY = -lowY, highY = -highY;
    out[0] = float(std::min(lowX, highX));
    out[1] = float(std::min(lowY, highY));
    out[2] = float(std::max(lowX, highX) - e);
    out[3] = float(std::max(lowY, highY) - e);
}

// ---- instance against instance ------------------------------------------------------------

bool CSprite::PreciseCollision(const SpritePose& a, const SpritePose& b) {
    // Hits when one pixel centre is solid in both frames. Just the overlap of the two room boxes
    // is sampled, so each bbox must agree with its pose.
    FrameSampler sa, sb;
    if (!sa.Init(a) || !sb.Init(b)) return false;
    return SampleCentres(std::max(a.bbox[0], b.bbox[0]), std::max(a.bbox[1], b.bbox[1]),
                         std::min(a.bbox[2], b.bbox[2]), std::min(a.bbox[3], b.bbox[3]),
                         [&](double x, double y) { return sa.Solid(x, y) && sb.Solid(x, y); });
}

namespace {

// An instance's frame at whole pixels (the integer-edge option).
struct WholePixelSampler {
    const CSprite* sprite;
    const uint8_t* mask;
    double x, y, xscale, yscale, ox, oy, c, s;
    bool plain, rotated;

    WholePixelSampler(const SpritePose& p, bool allPlain)
        : sprite(p.sprite), mask(CollisionMaskOf(p.sprite, p.frame)), x(p.x), y(p.y), xscale(p.xscale),
          yscale(p.yscale), ox(p.sprite->originX), oy(p.sprite->originY), plain(allPlain),
          rotated(AngleCounts(p.angle)) {
        // The plain mapping is a mere shift, so the position is rounded to a whole pixel to line
        // up with the whole positions sampled.
        if (plain) {
            x = std::nearbyint(x), y = std::nearbyint(y);
        } else {
            // When mirrored, the first pixel covered is the one before the position. With x = 10,
            // a scale of -1 and an origin of 0, pixel 9 then gives (9 - 9) / -1 = 0, the first
            // column.
            if (xscale < 0) x -= 1;
            if (yscale < 0) y -= 1;
        }
        const double a = -double(p.angle) * kPi / 180.0;
        c = std::cos(a), s = std::sin(a);
    }

    bool Solid(double px, double py) const {
        double column, row;
        if (plain) {
            column = ox + px - x, row = oy + py - y;
        } else if (rotated) {
            const double dx = px - x, dy = py - y;
            column = std::trunc((c * dx + s * dy) / xscale + ox);
            row = std::trunc((c * dy - s * dx) / yscale + oy);
        } else {
            column = std::trunc((px - x) / xscale + ox);
            row = std::trunc((py - y) / yscale + oy);
        }
        return InFrame(sprite, column, row) && MaskSolid(sprite, mask, column, row);
    }
};

bool Unit(double v) { return std::fabs(v - 1) <= g_MathEpsilon; }

}  // namespace

bool CSprite::PreciseCollisionIntegerEdge(const SpritePose& a, const SpritePose& b) {
    // Tested before the samplers are made, because their constructor reads the sprite without a
    // check.
    if (!a.sprite || !b.sprite || a.sprite->frameCount <= 0 || b.sprite->frameCount <= 0) return false;
    if (a.xscale == 0 || a.yscale == 0 || b.xscale == 0 || b.yscale == 0) return false;
    // Both instances must be plain; a single scaled or turned one puts both on the general
    // mapping.
    const bool plain = Unit(a.xscale) && Unit(a.yscale) && Unit(b.xscale) && Unit(b.yscale) &&
                       !AngleCounts(a.angle) && !AngleCounts(b.angle);
    const WholePixelSampler sa(a, plain), sb(b, plain);
    // The ends are inclusive, so boxes that share just one edge position are still compared there.
    return SampleWhole(std::max(a.bbox[0], b.bbox[0]), std::max(a.bbox[1], b.bbox[1]), std::min(a.bbox[2], b.bbox[2]),
                       std::min(a.bbox[3], b.bbox[3]),
                       [&](double x, double y) { return sa.Solid(x, y) && sb.Solid(x, y); });
}

// ---- an instance against a shape ------------------------------------------------------------

bool CSprite::CollisionPoint(int32_t frame, float x, float y, float px, float py, float xscale, float yscale,
                             float angle) const {
    if (frameCount <= 0 || xscale == 0 || yscale == 0) return false;
    // The same half shift as in PixelMapping. With x = 10, scale 1 and an origin of 0, px = 9.6
    // gives 0.1 and column 0, while px = 9.4 gives -0.1 and column -1, outside the frame.
    const double dx = double(px) - (double(x) - 0.5), dy = double(py) - (double(y) - 0.5);
    double column, row;
    if (std::fabs(angle) < kAngleZero) {
        column = std::floor(dx / xscale + originX);
        row = std::floor(dy / yscale + originY);
    } else {
        PixelMapping(this, x, y, xscale, yscale, angle).Floored(px, py, &column, &row);
    }
    // No instance box is tested here; the frame alone bounds the point.
    return InFrame(this, column, row) && MaskSolid(this, CollisionMaskOf(this, frame), column, row);
}

namespace {

// The common start of the rectangle, ellipse and line tests: false without
// frames, true without a mask, false for a zero scale; else the mask to read.
bool ShapeStart(const CSprite* s, int32_t frame, float xscale, float yscale, const uint8_t** mask, bool* answer) {
    *mask = s->frameCount > 0 ? CollisionMaskOf(s, frame) : nullptr;
    *answer = s->frameCount > 0 && !*mask;
    // On false the caller returns answer as it stands. A missing mask is decided before the scale,
    // so such a sprite answers true even at scale 0, while one with a mask answers false.
    return *mask && xscale != 0 && yscale != 0;
}

// The rectangle and ellipse tests: whole positions of the overlap of the
// instance box and the shape's rectangle (for the ellipse only those inside
// it), mapped into the frame; unscaled and unturned the mapping is a shift.
bool ShapeHits(const CSprite* s, int32_t frame, const float box[4], float x, float y, float x1, float y1, float x2,
               float y2, float xscale, float yscale, float angle, bool ellipse) {
    const uint8_t* mask;
    bool answer;
    if (!ShapeStart(s, frame, xscale, yscale, &mask, &answer)) return answer;
    const double cx = (double(x1) + x2) / 2, cy = (double(y1) + y2) / 2;
    const double rx = (double(x2) - x1) / 2, ry = (double(y2) - y1) / 2;
    const bool plain = xscale == 1 && yscale == 1 && std::fabs(angle) < kAngleZero;
    const PixelMapping mapping(s, x, y, xscale, yscale, angle);
    // The shape's corners are used as given, with x1, y1 as the low end. A rectangle of zero width
    // still tests one column where it crosses the box.
    return SampleWhole(std::max(box[0], x1), std::max(box[1], y1), std::min(box[2], x2), std::min(box[3], y2),
                       [&](double px, double py) {
                           if (ellipse && !InEllipse(px, py, cx, cy, rx, ry)) return false;
                           double column, row;
                           // Plain rectangles keep the half shift: with x = 100 and an origin of
                           // 8, px = 103 gives 11.5 and column 11. Plain ellipses leave the half
                           // out and get 11 directly.
                           if (plain && ellipse) {
                               column = px + s->originX - x, row = py + s->originY - y;
                           } else if (plain) {
                               column = std::trunc(px - mapping.x + mapping.ox);
                               row = std::trunc(py - mapping.y + mapping.oy);
                           } else {
                               mapping.Floored(px, py, &column, &row);
                           }
                           return InFrame(s, column, row) && MaskSolid(s, mask, column, row);
                       });
}

}  // namespace

bool CSprite::CollisionRectangle(int32_t frame, const float box[4], float x, float y, float x1, float y1, float x2,
                                 float y2, float xscale, float yscale, float angle) const {
    return ShapeHits(this, frame, box, x, y, x1, y1, x2, y2, xscale, yscale, angle, false);
}

bool CSprite::CollisionEllipse(int32_t frame, const float box[4], float x, float y, float x1, float y1, float x2,
                               float y2, float xscale, float yscale, float angle) const {
    return ShapeHits(this, frame, box, x, y, x1, y1, x2, y2, xscale, yscale, angle, true);
}

bool CSprite::CollisionLine(int32_t frame, const float box[4], float x, float y, float x1, float y1, float x2,
                            float y2, float xscale, float yscale, float angle) const {
    const uint8_t* mask;
    bool answer;
    if (!ShapeStart(this, frame, xscale, yscale, &mask, &answer)) return answer;
    // Such a line is a rectangle of zero thickness, and the inclusive walk of ShapeHits still
    // covers its one row or column.
    if (x1 == x2 || y1 == y2)
        return CollisionRectangle(frame, box, x, y, x1, std::min(y1, y2), x2, std::max(y1, y2), xscale, yscale, angle);
    const PixelMapping mapping(this, x, y, xscale, yscale, angle);
    auto hits = [&](double px, double py) {
        double column, row;
        mapping.Floored(px, py, &column, &row);
        return InFrame(this, column, row) && MaskSolid(this, mask, column, row);
    };
    // Steps along the longer axis, so the other coordinate moves by at most one a step and the
    // line has no gaps. x1 and x2 differ here, which keeps the division valid.
    if (std::fabs(double(x2) - x1) >= std::fabs(double(y2) - y1)) {
        const double last = std::trunc(std::min(double(box[2]), double(std::max(x1, x2))));
        for (double px = std::trunc(std::max(double(box[0]), double(std::min(x1, x2)))); px <= last; px += 1)
            if (hits(px, y1 + (px - x1) * (double(y2) - y1) / (double(x2) - x1))) return true;
        return false;
    }
    // Along y, from the end with the smaller y.
    const double ax = y1 <= y2 ? x1 : x2, ay = std::min(y1, y2), bx = y1 <= y2 ? x2 : x1, by = std::max(y1, y2);
    const double last = std::trunc(std::min(double(box[3]), by));
    // y1 and y2 differ here, so by - ay is above zero. The box bounds just the axis walked, and
    // InFrame rejects points beside the sprite.
    for (double py = std::trunc(std::max(double(box[1]), ay)); py <= last; py += 1)
        if (hits(ax + (py - ay) * (bx - ax) / (by - ay), py)) return true;
    return false;
}

// ---- tiles and boxes ---------------------------------------------------------------------

bool TileQuad_Hits(const TileQuad& q, double x, double y) {
    // Measures how far the point lies from corner 0 towards corner 1 in x and towards corner 3 in
    // y. A quad without width or height would divide by zero, and it hits nothing.
    const double spanX = double(q.roomX[1]) - q.roomX[0], spanY = double(q.roomY[3]) - q.roomY[0];
    if (spanX == 0 || spanY == 0) return false;
    const double fx = (x - q.roomX[0]) / spanX, fy = (y - q.roomY[0]) / spanY;
    // Both shares feed both mask axes, so a tile can be flipped or turned through its mask corners
    // alone. With room x from 32 to 48 and mask x from 0 to 16, x = 40.5 gives 8.5 and column 8;
    // flipped, with mask x from 16 to 0, it gives 7.5 and column 7.
    const double u = q.maskX[0] + fx * (double(q.maskX[1]) - q.maskX[0]) + fy * (double(q.maskX[3]) - q.maskX[0]);
    const double v = q.maskY[0] + fx * (double(q.maskY[1]) - q.maskY[0]) + fy * (double(q.maskY[3]) - q.maskY[0]);
    // Three corners are enough for the extremes of a rectangle, since corners 0 and 2 are opposite
    // each other.
    const double uLo = std::min({q.maskX[0], q.maskX[1], q.maskX[2]}), uHi = std::max({q.maskX[0], q.maskX[1], q.maskX[2]});
    const double vLo = std::min({q.maskY[0], q.maskY[1], q.maskY[2]}), vHi = std::max({q.maskY[0], q.maskY[1], q.maskY[2]});
    if (!(u >= uLo && u < uHi && v >= vLo && v < vHi)) return false;
    // Without bits the whole quad is solid, so the mask's size does not matter.
    if (!q.bits) return true;
    const double column = std::trunc(u), row = std::trunc(v);
    if (!(column >= 0 && column < q.maskWidth && row >= 0 && row < q.maskHeight)) return false;
    return CollisionMask_Bit(q.bits, CollisionMask_RowBytes(q.maskWidth), int32_t(column), int32_t(row));
}

bool Tilemap_TestInstanceMask(const TileQuad& quad, const SpritePose& instance) {
    FrameSampler sampler;
    if (!sampler.Init(instance)) return false;
    double tile[4];
    QuadRoomRect(quad, tile);
    // The instance and the tile must be solid at the same pixel centre, which is why both are
    // asked about one room point.
    return SampleCentres(std::max(tile[0], double(instance.bbox[0])), std::max(tile[1], double(instance.bbox[1])),
                         std::min(tile[2], double(instance.bbox[2])), std::min(tile[3], double(instance.bbox[3])),
                         [&](double x, double y) { return sampler.Solid(x, y) && TileQuad_Hits(quad, x, y); });
}

bool Tilemap_TestRectangle(const TileQuad& quad, float x1, float y1, float x2, float y2) {
    double tile[4];
    QuadRoomRect(quad, tile);
    // The rectangle's corners may come in either order; they are sorted before the overlap with
    // the tile is taken.
    return SampleCentres(std::max(tile[0], double(std::min(x1, x2))), std::max(tile[1], double(std::min(y1, y2))),
                         std::min(tile[2], double(std::max(x1, x2))), std::min(tile[3], double(std::max(y1, y2))),
                         [&](double x, double y) { return TileQuad_Hits(quad, x, y); });
}

bool Tilemap_TestEllipse(const TileQuad& quad, float x1, float y1, float x2, float y2) {
    double tile[4];
    QuadRoomRect(quad, tile);
    const double l = std::min(x1, x2), t = std::min(y1, y2), r = std::max(x1, x2), b = std::max(y1, y2);
    // Centre and radii come from the whole ellipse, while the walk covers its overlap with the
    // tile, so cutting the area does not change the curve.
    const double cx = (l + r) / 2, cy = (t + b) / 2, rx = (r - l) / 2, ry = (b - t) / 2;
    return SampleCentres(std::max(tile[0], l), std::max(tile[1], t), std::min(tile[2], r), std::min(tile[3], b),
                         [&](double x, double y) { return InEllipse(x, y, cx, cy, rx, ry) && TileQuad_Hits(quad, x, y); });
}

bool Tilemap_TestLine(const TileQuad& quad, float x1, float y1, float x2, float y2) {
    double tile[4];
    QuadRoomRect(quad, tile);
    // WalkLine bounds the line on its longer axis alone; TileQuad_Hits rejects points that pass
    // beside the tile.
    return WalkLine(tile, x1, y1, x2, y2, [&](double x, double y) { return TileQuad_Hits(quad, x, y); });
}

bool Collision_BoxIntersectsEllipse(const float box[4], float x1, float y1, float x2, float y2) {
    const double l = std::min(x1, x2), t = std::min(y1, y2), r = std::max(x1, x2), b = std::max(y1, y2);
    const double cx = (l + r) / 2, cy = (t + b) / 2, rx = (r - l) / 2, ry = (b - t) / 2;
    // Whole positions from the pixel centre at or left of the overlap's
    // start, truncated (so one further right below 0), to its rounded-up end.
    const auto first = [](double lo) { return std::trunc(std::floor(lo) + 0.5); };
    const double xEnd = std::ceil(std::min(double(box[2]), r)), yEnd = std::ceil(std::min(double(box[3]), b));
    // No mask is read, so the box counts as solid throughout, and both ends of the walk are
    // inclusive.
    for (double y = first(std::max(double(box[1]), t)); y <= yEnd; y += 1)
        for (double x = first(std::max(double(box[0]), l)); x <= xEnd; x += 1)
            if (InEllipse(x, y, cx, cy, rx, ry)) return true;
    return false;
}

bool Collision_BoxIntersectsLine(const float box[4], float x1, float y1, float x2, float y2) {
    const double span[4] = {box[0], box[1], box[2], box[3]};
    const bool alongX = std::fabs(double(x2) - x1) >= std::fabs(double(y2) - y1);
    return WalkLine(span, x1, y1, x2, y2, [&](double x, double y) {
        // WalkLine passes on the point of a zero-length line without testing the box, so both axes
        // are tested here.
        if (x1 == x2 && y1 == y2) return x >= span[0] && x < span[2] && y >= span[1] && y < span[3];
        // WalkLine has already held the walking axis to the box, which leaves the other one.
        // alongX must follow the same rule as in WalkLine, with ties going to x, or the wrong axis
        // would be tested.
        const double other = alongX ? y : x, lo = alongX ? span[1] : span[0], hi = alongX ? span[3] : span[2];
        return other >= lo && other < hi;
    });
}

// ---- the world's services ------------------------------------------------------------------

namespace {

SpritePose PoseOf(const CollisionMaskPose& p) {
    // A null sprite is passed on as it is; both sprite tests answer false for it.
    return {Sprite_Data(p.spriteIndex), FrameOf(p.imageIndex), p.bbox, p.x, p.y, p.xscale, p.yscale, p.angle};
}

}  // namespace

void CollisionMasks_NineSliceBBox(int32_t spriteIndex, float xscale, float yscale, float out[4]) {
    // Zeroed first, so that an index without a sprite gives an empty box and not unset values.
    out[0] = out[1] = out[2] = out[3] = 0;
    if (const CSprite* s = Sprite_Data(spriteIndex)) s->GetScaledBBox(xscale, yscale, out);
}

CollisionMaskServices CollisionMasks_Services() {
    // Starts from the services now in place and replaces the five mask tests, so other members
    // keep their values. The result is handed back and not installed here.
    CollisionMaskServices m = Collision_GetMaskServices();
    m.collisionPoint = [](const CollisionMaskPose& p, float px, float py) {
        const CSprite* s = Sprite_Data(p.spriteIndex);
        return s && s->CollisionPoint(FrameOf(p.imageIndex), p.x, p.y, px, py, p.xscale, p.yscale, p.angle);
    };
    m.collisionRectangle = [](const CollisionMaskPose& p, float x1, float y1, float x2, float y2) {
        const CSprite* s = Sprite_Data(p.spriteIndex);
        return s && s->CollisionRectangle(FrameOf(p.imageIndex), p.bbox, p.x, p.y, x1, y1, x2, y2, p.xscale,
                                          p.yscale, p.angle);
    };
    m.collisionEllipse = [](const CollisionMaskPose& p, float x1, float y1, float x2, float y2) {
        const CSprite* s = Sprite_Data(p.spriteIndex);
        return s && s->CollisionEllipse(FrameOf(p.imageIndex), p.bbox, p.x, p.y, x1, y1, x2, y2, p.xscale,
                                        p.yscale, p.angle);
    };
    m.collisionLine = [](const CollisionMaskPose& p, float x1, float y1, float x2, float y2) {
        const CSprite* s = Sprite_Data(p.spriteIndex);
        return s && s->CollisionLine(FrameOf(p.imageIndex), p.bbox, p.x, p.y, x1, y1, x2, y2, p.xscale, p.yscale,
                                     p.angle);
    };
    m.collisionSprite = [](const CollisionMaskPose& a, const CollisionMaskPose& b, bool integer) {
        const SpritePose pa = PoseOf(a), pb = PoseOf(b);
        // The integer test reads whole positions with inclusive ends, the other one pixel centres
        // with exclusive ends, so the flag has to suit the way the boxes in the poses were made.
        return integer ? CSprite::PreciseCollisionIntegerEdge(pa, pb) : CSprite::PreciseCollision(pa, pb);
    };
    return m;
}
