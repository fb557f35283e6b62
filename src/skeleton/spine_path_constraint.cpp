/*
 * Makes a chain of bones follow a curved path by moving, turning and optionally stretching them.
 * Update fills the spaces scratch with the step from each point to the next, has PlaceAlongPath
 * turn the steps into (x, y, angle) triples, then walks the bones against those triples and writes
 * their world values. PlaceAlongPath reads the spaces, so they must be filled before it is called.
 * Its result lives in a reused scratch array and holds only until the next update.
 */
#include "skeleton/spine_path_constraint.h"

#include <cmath>
#include <initializer_list>

#include "skeleton/spine_alloc.h"
#include "skeleton/spine_attachment_geometry.h"
#include "skeleton/spine_attachment_kinds.h"
#include "skeleton/spine_pose_math.h"
#include "skeleton/spine_skeleton.h"
#include "skeleton/spine_skeleton_data.h"
#include "skeleton/spine_slot.h"

namespace {

// Bones with a setup length below this count as having no length: they take the plain spacing and
// a stored length of 0, which keeps divisions by length away from zero.
constexpr float kBoneEpsilon = 0.00001f;

// The scratch's storage for count floats, reallocated (uncleared) only when
// the count changes.
float* Resize(SpinePathScratch* scratch, int32_t count) {
    if (count < 0) count = 0;
    // The items test makes a first request for 0 floats allocate too. After a change of size,
    // earlier pointers into the scratch are stale and its old values are gone.
    if (scratch->count != count || !scratch->items) {
        Spine_Free(scratch->items);
        scratch->items = SPINE_MALLOC(float, static_cast<size_t>(count > 0 ? count : 1));
        scratch->count = count;
    }
    return scratch->items;
}

// Extends the path backwards in a straight line from its first point; p is negative. With points
// (0, 0) and (10, 0), p = -5 gives (-5, 0) at angle 0.
void BeforePoint(float p, const float* points, float* out, int32_t o) {
    const float x1 = points[0], y1 = points[1];
    const float r = std::atan2(points[3] - y1, points[2] - x1);
    out[o] = x1 + p * std::cos(r);
    out[o + 1] = y1 + p * std::sin(r);
    out[o + 2] = r;
}

// Here p is the distance past the second pair: with points (0, 0) and (10, 0), p = 3 gives (13,
// 0).
void AfterPoint(float p, const float* points, float* out, int32_t o) {
    const float x1 = points[0], y1 = points[1], x2 = points[2], y2 = points[3];
    const float r = std::atan2(y2 - y1, x2 - x1);
    out[o] = x2 + p * std::cos(r);
    out[o + 1] = y2 + p * std::sin(r);
    out[o + 2] = r;
}

// Evaluates one cubic at p from 0 to 1. The angle is written only when tangents is set or p is 0
// or NaN; otherwise that element keeps whatever the reused array held, so callers must ask for it
// wherever they read it.
void CurvePoint(float p, const float* c, float* out, int32_t o, bool tangents) {
    const float x1 = c[0], y1 = c[1], cx1 = c[2], cy1 = c[3], cx2 = c[4], cy2 = c[5], x2 = c[6], y2 = c[7];
    // A curve of zero length makes the caller divide 0 by 0; the NaN is taken as the start of the
    // curve instead of spreading into the bones.
    if (p == 0 || std::isnan(p)) {
        out[o] = x1;
        out[o + 1] = y1;
        out[o + 2] = std::atan2(cy1 - y1, cx1 - x1);
        return;
    }
    const float tt = p * p, ttt = tt * p, u = 1 - p, uu = u * u, uuu = uu * u;
    const float ut = u * p, ut3 = ut * 3, uut3 = u * ut3, utt3 = ut3 * p;
    const float x = x1 * uuu + cx1 * uut3 + cx2 * utt3 + x2 * ttt;
    const float y = y1 * uuu + cy1 * uut3 + cy2 * utt3 + y2 * ttt;
    out[o] = x;
    out[o + 1] = y;
    if (!tangents) return;
    // The tangent runs to the curve point from the point at p on the quadratic of the first three
    // control points. That difference shrinks in proportion to p and loses precision near the
    // start, so there the direction to the first control point is used.
    if (static_cast<double>(p) < 0.001)
        out[o + 2] = std::atan2(cy1 - y1, cx1 - x1);
    else
        out[o + 2] = std::atan2(y - (y1 * uu + cy1 * ut * 2 + cy2 * tt), x - (x1 * uu + cx1 * ut * 2 + cx2 * tt));
}

// p within [0, length) for a closed path, keeping the remainder's sign first.
float WrapClosed(float p, float pathLength) {
    // fmod keeps the sign of p: with a length of 100, 250 becomes 50, while -30 stays -30 until
    // the next line makes it 70.
    p = std::fmod(p, pathLength);
    if (p < 0) p += pathLength;
    return p;
}

// start and count are in floats, not vertices, and the result is packed as x, y pairs.
void WorldVertices(SpinePathAttachment* path, SpineSlot* slot, int32_t start, int32_t count, float* out,
                   int32_t offset) {
    SpineVertexAttachment_ComputeWorldVertices(path, slot, start, count, out, offset, 2);
}

}  // namespace

// Bones and slot are looked up by name, so the skeleton must already hold them; a name not found
// leaves a null that IsComplete reports. The data is only referenced and must outlive the
// constraint.
SpinePathConstraint* SpinePathConstraint_Create(SpinePathConstraintData* data, const SpineSkeleton* skeleton) {
    SpinePathConstraint* constraint = SPINE_NEW(SpinePathConstraint);
    constraint->data = data;
    constraint->boneListLength = data->boneListLength > 0 ? data->boneListLength : 0;
    constraint->bones = SPINE_CALLOC(SpineBone*, static_cast<size_t>(constraint->boneListLength));
    for (int32_t i = 0; i < constraint->boneListLength; ++i)
        constraint->bones[i] = data->bones[i] ? SpineSkeleton_FindBone(skeleton, data->bones[i]->name) : nullptr;
    constraint->target = data->target ? SpineSkeleton_FindSlot(skeleton, data->target->name) : nullptr;
    constraint->position = data->position;
    constraint->spacing = data->spacing;
    constraint->mixRotate = data->mixRotate;
    constraint->mixX = data->mixX;
    constraint->mixY = data->mixY;
    return constraint;
}

void SpinePathConstraint_Dispose(SpinePathConstraint* constraint) {
    if (!constraint) return;
    Spine_Free(constraint->bones);
    for (SpinePathScratch* scratch : {&constraint->spaces, &constraint->positions, &constraint->world,
                                      &constraint->curves, &constraint->lengths})
        Spine_Free(scratch->items);
    Spine_Free(constraint);
}

bool SpinePathConstraint_IsComplete(const SpinePathConstraint* constraint) {
    if (constraint->boneListLength <= 0 || !constraint->target || !constraint->target->bone) return false;
    for (int32_t i = 0; i < constraint->boneListLength; ++i)
        if (!constraint->bones[i]) return false;
    return true;
}

// Works on world values, so it must run after its own bones and the bones carrying the path are up
// to date, and before the children of its bones are computed. The skeleton's update cache keeps
// that order.
void SpinePathConstraint_Update(SpinePathConstraint* constraint) {
    if (!SpinePathConstraint_IsComplete(constraint)) return;
    SpineAttachment* attachment = constraint->target->attachment;
    if (!attachment || attachment->type != SPINE_ATTACHMENT_PATH) return;
    const float mixRotate = constraint->mixRotate, mixX = constraint->mixX, mixY = constraint->mixY;
    if (mixRotate == 0 && mixX == 0 && mixY == 0) return;
    auto* path = static_cast<SpinePathAttachment*>(attachment);

    const SpinePathConstraintData* data = constraint->data;
    const bool tangents = data->rotateMode == SPINE_ROTATE_TANGENT;
    const bool scale = data->rotateMode == SPINE_ROTATE_CHAIN_SCALE;
    const int32_t boneCount = constraint->boneListLength;
    // In the chain modes a bone aims at the point after its own, so three bones need four points;
    // with tangents one point per bone is enough.
    const int32_t spaceCount = tangents ? boneCount : boneCount + 1;
    SpineBone** bones = constraint->bones;
    float* spaces = Resize(&constraint->spaces, spaceCount);
    float* lengths = scale ? Resize(&constraint->lengths, boneCount) : nullptr;
    const float spacing = constraint->spacing;
    spaces[0] = 0;

    switch (data->spacingMode) {
        case SPINE_SPACING_PERCENT:
            for (int32_t i = 1; i < spaceCount; ++i) spaces[i] = spacing;
            if (scale) {
                for (int32_t i = 0; i < spaceCount - 1; ++i) {
                    const SpineBone* bone = bones[i];
                    const float setupLength = bone->data->length;
                    if (setupLength < kBoneEpsilon) {
                        lengths[i] = 0;
                    } else {
                        const float x = setupLength * bone->a, y = setupLength * bone->c;
                        lengths[i] = std::sqrt(x * x + y * y);
                    }
                }
            }
            break;
        // Shares the path out by world length. With lengths 10 and 30, spacing 1 and three points,
        // the factor is 3 / 40 = 0.075 and the spaces become 0.75 and 2.25; PlaceAlongPath
        // multiplies by path length / 3, giving a quarter and three quarters of the path.
        case SPINE_SPACING_PROPORTIONAL: {
            float sum = 0;
            for (int32_t i = 0; i < spaceCount - 1; ++i) {
                const SpineBone* bone = bones[i];
                const float setupLength = bone->data->length;
                if (setupLength < kBoneEpsilon) {
                    if (scale) lengths[i] = 0;
                    spaces[i + 1] = spacing;
                } else {
                    const float x = setupLength * bone->a, y = setupLength * bone->c;
                    const float length = std::sqrt(x * x + y * y);
                    if (scale) lengths[i] = length;
                    spaces[i + 1] = length;
                    sum += length;
                }
            }
            if (sum > 0) {
                sum = static_cast<float>(spaceCount) / sum * spacing;
                for (int32_t i = 1; i < spaceCount; ++i) spaces[i] *= sum;
            }
            break;
        }
        default: {
            const bool lengthSpacing = data->spacingMode == SPINE_SPACING_LENGTH;
            for (int32_t i = 0; i < spaceCount - 1; ++i) {
                const SpineBone* bone = bones[i];
                const float setupLength = bone->data->length;
                if (setupLength < kBoneEpsilon) {
                    if (scale) lengths[i] = 0;
                    spaces[i + 1] = spacing;
                } else {
                    const float x = setupLength * bone->a, y = setupLength * bone->c;
                    const float length = std::sqrt(x * x + y * y);
                    if (scale) lengths[i] = length;
                    // Follows the bone's world scale: with setup length 10, world length 20 and
                    // spacing 5, length spacing gives (10 + 5) * 20 / 10 = 30, otherwise 5 * 20 /
                    // 10 = 10.
                    spaces[i + 1] = (lengthSpacing ? setupLength + spacing : spacing) * length / setupLength;
                }
            }
            break;
        }
    }

    const float* positions = SpinePathConstraint_PlaceAlongPath(constraint, path, spaceCount, tangents);
    if (!positions) return;  // a path without a whole curve, or whose stored lengths fall short
    float boneX = positions[0], boneY = positions[1];
    float offsetRotation = data->rotationOffset;
    bool tip;
    // tip is set only in plain chain mode without a rotation offset; the next bone then starts
    // from this bone's actual end, not from the path point.
    if (offsetRotation == 0) {
        tip = data->rotateMode == SPINE_ROTATE_CHAIN;
    } else {
        tip = false;
        const SpineBone* p = constraint->target->bone;
        offsetRotation *= p->a * p->d - p->b * p->c > 0 ? SPINE_DEG_RAD : -SPINE_DEG_RAD;
    }
    for (int32_t i = 0, p = 3; i < boneCount; ++i, p += 3) {
        SpineBone* bone = bones[i];
        bone->worldX += (boneX - bone->worldX) * mixX;
        bone->worldY += (boneY - bone->worldY) * mixY;
        const float x = positions[p], y = positions[p + 1], dx = x - boneX, dy = y - boneY;
        if (scale) {
            const float length = lengths[i];
            if (length != 0) {
                // Stretches the x axis towards the gap to the next point: a gap of 15 for a length
                // of 10 with mixRotate 0.5 gives (1.5 - 1) * 0.5 + 1 = 1.25.
                const float s = (std::sqrt(dx * dx + dy * dy) / length - 1) * mixRotate + 1;
                bone->a *= s;
                bone->c *= s;
            }
        }
        boneX = x;
        boneY = y;
        if (mixRotate > 0) {
            const float a = bone->a, c = bone->c;
            float r;
            // With a zero space the two points coincide and atan2 has no direction to give, so the
            // angle PlaceAlongPath computed at the next point is used.
            if (tangents)
                r = positions[p - 1];
            else if (spaces[i + 1] == 0)
                r = positions[p + 2];
            else
                r = std::atan2(dy, dx);
            r -= std::atan2(c, a);
            // Moves the next start from the path point towards where this bone ends after its
            // turn. If the point is 12 away and the bone reaches 10, a full mix gives 12 + (10 -
            // 12) = 10, so the chain stays joined.
            if (tip) {
                const float cosine = std::cos(r), sine = std::sin(r);
                const float length = bone->data->length;
                boneX += (length * (cosine * a - sine * c) - dx) * mixRotate;
                boneY += (length * (sine * a + cosine * c) - dy) * mixRotate;
            } else {
                r += offsetRotation;
            }
            // Wrapped before mixing so a partial mix takes the short way: 350 degrees becomes -10,
            // and half of that is -5 rather than 175.
            r = SpineWrapRadians(r);
            SpineBone_RotateWorld(bone, r * mixRotate);
        }
        SpineBone_UpdateAppliedTransform(bone);
    }
}

float* SpinePathConstraint_PlaceAlongPath(SpinePathConstraint* constraint, SpinePathAttachment* path,
                                          int32_t spaceCount, bool tangents) {
    SpineSlot* target = constraint->target;
    float position = constraint->position;
    const float* spaces = constraint->spaces.items;
    // Three floats per point plus two spare: in tangent mode Update's last pass reads the x and y
    // of one triple past the end, though they affect nothing there.
    float* out = Resize(&constraint->positions, spaceCount * 3 + 2);
    const bool closed = path->closed != 0;
    int32_t verticesLength = path->worldFloatCount;
    int32_t curveCount = verticesLength / 6;
    int32_t prevCurve = -1;  // none fetched yet
    constexpr int32_t kBefore = -2, kAfter = -3;
    const SpinePathConstraintData* data = constraint->data;

    if (!path->constantSpeed) {
        // curveCount becomes the index of the last curve here, not a count. Four knots of six
        // floats (handle, point, handle) make 24: closed gives last index 3, open gives 2.
        curveCount -= closed ? 1 : 2;
        const float* lengths = path->lengths;
        // The stored lengths must cover every curve and there must be one.
        if (curveCount < 0 || curveCount >= path->lengthCount || !lengths) return nullptr;
        const float pathLength = lengths[curveCount];
        if (data->positionMode == SPINE_POSITION_PERCENT) position *= pathLength;
        float multiplier;
        // Turns the spaces into distances: percent spacings are fractions of the path, and
        // proportional ones carry a factor of spaceCount that is divided out here.
        switch (data->spacingMode) {
            case SPINE_SPACING_PERCENT: multiplier = pathLength; break;
            case SPINE_SPACING_PROPORTIONAL: multiplier = pathLength / static_cast<float>(spaceCount); break;
            default: multiplier = 1; break;
        }
        // Holds one curve's four points; prevCurve records which curve or path end is loaded, so
        // successive points on it don't recompute the vertices.
        float* world = Resize(&constraint->world, 8);
        for (int32_t i = 0, o = 0, curve = 0; i < spaceCount; ++i, o += 3) {
            const float space = spaces[i] * multiplier;
            position += space;
            float p = position;
            // Wrapping can jump back to an earlier curve, so the search restarts. On an open path
            // it resumes from the last curve found, which relies on positions that don't decrease.
            if (closed) {
                p = WrapClosed(p, pathLength);
                curve = 0;
            } else if (p < 0) {
                if (prevCurve != kBefore) {
                    prevCurve = kBefore;
                    WorldVertices(path, target, 2, 4, world, 0);
                }
                BeforePoint(p, world, out, o);
                continue;
            } else if (p > pathLength) {
                if (prevCurve != kAfter) {
                    prevCurve = kAfter;
                    WorldVertices(path, target, verticesLength - 6, 4, world, 0);
                }
                AfterPoint(p - pathLength, world, out, o);
                continue;
            }
            // Finds the first curve whose running total reaches p, then makes p a fraction of that
            // curve. With totals 100 and 250, p = 175 lands in curve 1 at (175 - 100) / 150 = 0.5.
            for (;; ++curve) {
                const float length = lengths[curve];
                if (p > length && curve < curveCount) continue;
                if (curve == 0) {
                    p /= length;
                } else {
                    const float prev = lengths[curve - 1];
                    p = (p - prev) / (length - prev);
                }
                break;
            }
            if (curve != prevCurve) {
                prevCurve = curve;
                // The closing curve wraps around the vertex array: the last knot and its outgoing
                // handle come from the end, the first knot's incoming handle and point from the
                // start.
                if (closed && curve == curveCount) {
                    WorldVertices(path, target, verticesLength - 4, 4, world, 0);
                    WorldVertices(path, target, 0, 4, world, 4);
                } else {
                    WorldVertices(path, target, curve * 6 + 2, 8, world, 0);
                }
            }
            // The angle is computed where Update will read it. spaces[0] is always 0, so i > 0
            // keeps the first point from counting as a repeated one.
            CurvePoint(p, world, out, o, tangents || (i > 0 && space == 0));
        }
        return out;
    }

    // Constant speed: measure the path again.
    float* world;
    // Starts the vertices at the first knot, puts its incoming handle last and repeats the knot to
    // close the loop. Four knots go from 24 floats to 26: 22 copied, 2 for the handle and 2 for
    // the knot.
    if (closed) {
        verticesLength += 2;
        world = Resize(&constraint->world, verticesLength);
        WorldVertices(path, target, 2, verticesLength - 4, world, 0);
        WorldVertices(path, target, 0, 2, world, verticesLength - 4);
        world[verticesLength - 2] = world[0];
        world[verticesLength - 1] = world[1];
    } else {
        --curveCount;
        verticesLength -= 4;
        world = Resize(&constraint->world, verticesLength);
        WorldVertices(path, target, 2, verticesLength, world, 0);
    }
    if (curveCount <= 0 || verticesLength < 8) return nullptr;

    float* curves = Resize(&constraint->curves, curveCount);
    float pathLength = 0;
    float x1 = world[0], y1 = world[1];
    // Measures each curve as four chords by forward differences: for a step h = 0.25 the factors
    // 0.75, 0.1875 and 0.09375 are 3h, 3h*h and 6h*h*h. dfx and dfy hold the current chord, and
    // adding the higher differences gives the next one without evaluating the curve.
    for (int32_t i = 0, w = 2; i < curveCount; ++i, w += 6) {
        const float cx1 = world[w], cy1 = world[w + 1], cx2 = world[w + 2], cy2 = world[w + 3];
        const float x2 = world[w + 4], y2 = world[w + 5];
        const float tmpx = (x1 - cx1 * 2 + cx2) * 0.1875f, tmpy = (y1 - cy1 * 2 + cy2) * 0.1875f;
        const float dddfx = ((cx1 - cx2) * 3 - x1 + x2) * 0.09375f, dddfy = ((cy1 - cy2) * 3 - y1 + y2) * 0.09375f;
        float ddfx = tmpx * 2 + dddfx, ddfy = tmpy * 2 + dddfy;
        float dfx = (cx1 - x1) * 0.75f + tmpx + dddfx * 0.16666667f;
        float dfy = (cy1 - y1) * 0.75f + tmpy + dddfy * 0.16666667f;
        pathLength += std::sqrt(dfx * dfx + dfy * dfy);
        dfx += ddfx;
        dfy += ddfy;
        ddfx += dddfx;
        ddfy += dddfy;
        pathLength += std::sqrt(dfx * dfx + dfy * dfy);
        dfx += ddfx;
        dfy += ddfy;
        pathLength += std::sqrt(dfx * dfx + dfy * dfy);
        dfx += ddfx + dddfx;
        dfy += ddfy + dddfy;
        pathLength += std::sqrt(dfx * dfx + dfy * dfy);
        curves[i] = pathLength;
        x1 = x2;
        y1 = y2;
    }
    if (data->positionMode == SPINE_POSITION_PERCENT) position *= pathLength;
    float multiplier;
    switch (data->spacingMode) {
        case SPINE_SPACING_PERCENT: multiplier = pathLength; break;
        case SPINE_SPACING_PROPORTIONAL: multiplier = pathLength / static_cast<float>(spaceCount); break;
        default: multiplier = 1; break;
    }

    float* segments = constraint->segmentLengths;
    float curveLength = 0;
    for (int32_t i = 0, o = 0, curve = 0, segment = 0; i < spaceCount; ++i, o += 3) {
        const float space = spaces[i] * multiplier;
        position += space;
        float p = position;
        if (closed) {
            p = WrapClosed(p, pathLength);
            curve = 0;
        } else if (p < 0) {
            BeforePoint(p, world, out, o);
            continue;
        } else if (p > pathLength) {
            AfterPoint(p - pathLength, world + verticesLength - 4, out, o);
            continue;
        }
        for (;; ++curve) {
            const float length = curves[curve];
            if (p > length && curve < curveCount - 1) continue;
            if (curve == 0) {
                p /= length;
            } else {
                const float prev = curves[curve - 1];
                p = (p - prev) / (length - prev);
            }
            break;
        }
        const float* c = world + curve * 6;
        // segmentLengths describes one curve at a time, as running totals of ten chords (step
        // 0.1), and is rebuilt when the point moves to another curve.
        if (curve != prevCurve) {
            prevCurve = curve;
            const float cx1 = c[2], cy1 = c[3], cx2 = c[4], cy2 = c[5];
            x1 = c[0];
            y1 = c[1];
            const float x2 = c[6], y2 = c[7];
            const float tmpx = (x1 - cx1 * 2 + cx2) * 0.03f, tmpy = (y1 - cy1 * 2 + cy2) * 0.03f;
            const float dddfx = ((cx1 - cx2) * 3 - x1 + x2) * 0.006f, dddfy = ((cy1 - cy2) * 3 - y1 + y2) * 0.006f;
            float ddfx = tmpx * 2 + dddfx, ddfy = tmpy * 2 + dddfy;
            float dfx = (cx1 - x1) * 0.3f + tmpx + dddfx * 0.16666667f;
            float dfy = (cy1 - y1) * 0.3f + tmpy + dddfy * 0.16666667f;
            curveLength = std::sqrt(dfx * dfx + dfy * dfy);
            segments[0] = curveLength;
            for (int32_t k = 1; k < 8; ++k) {
                dfx += ddfx;
                dfy += ddfy;
                ddfx += dddfx;
                ddfy += dddfy;
                curveLength += std::sqrt(dfx * dfx + dfy * dfy);
                segments[k] = curveLength;
            }
            dfx += ddfx;
            dfy += ddfy;
            curveLength += std::sqrt(dfx * dfx + dfy * dfy);
            segments[8] = curveLength;
            dfx += ddfx + dddfx;
            dfy += ddfy + dddfy;
            curveLength += std::sqrt(dfx * dfx + dfy * dfy);
            segments[9] = curveLength;
            segment = 0;
        }
        // Turns the fraction of the curve into a distance along its chords, which the loop turns
        // into a parameter in tenths. With totals 2, 4, 6, p = 5 lies in segment 2 at 2 + (5 - 4)
        // / 2 = 2.5, and CurvePoint gets 0.25. This evens out the speed inside a curve.
        p *= curveLength;
        for (;; ++segment) {
            const float length = segments[segment];
            if (p > length && segment < 9) continue;
            if (segment == 0) {
                p /= length;
            } else {
                const float prev = segments[segment - 1];
                p = static_cast<float>(segment) + (p - prev) / (length - prev);
            }
            break;
        }
        CurvePoint(p * 0.1f, c, out, o, tangents || (i > 0 && space == 0));
    }
    return out;
}
