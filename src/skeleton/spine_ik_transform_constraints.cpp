/*
 * Adjusts bones to follow a target bone: IK turns one or two bones to reach it, and transform
 * constraints blend its transform into a list of bones. Creation resolves the data's bones by name
 * to the skeleton's own, and the updates do nothing while one is missing. IK and the local
 * variants work on applied values and rebuild the world transform from them; the world variants
 * change the matrix and then recover the applied values. The target's world transform is read, not
 * computed, so it must be up to date first.
 */
#include "skeleton/spine_ik_transform_constraints.h"

#include <algorithm>
#include <cmath>

#include "skeleton/spine_alloc.h"
#include "skeleton/spine_pose_math.h"
#include "skeleton/spine_skeleton.h"
#include "skeleton/spine_skeleton_data.h"

namespace {

// The skeleton's bones under the data's bone names, in the data's order.
SpineBone** FindBones(const SpineSkeleton* skeleton, SpineBoneData* const* names, int32_t count) {
    // The caller owns the array but not the bones in it. A bone that is not found leaves a null in
    // its place, which AllFound later detects.
    SpineBone** bones = SPINE_CALLOC(SpineBone*, static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) bones[i] = names[i] ? SpineSkeleton_FindBone(skeleton, names[i]->name) : nullptr;
    return bones;
}

bool AllFound(SpineBone* const* bones, int32_t count, const SpineBone* target) {
    // An empty list counts as incomplete, so the updates never run without a bone.
    if (count <= 0 || !target) return false;
    for (int32_t i = 0; i < count; ++i)
        if (!bones[i]) return false;
    return true;
}

}  // namespace

// ---- IK ---------------------------------------------------------------------------------

SpineIkConstraint* SpineIkConstraint_Create(SpineIkConstraintData* data, const SpineSkeleton* skeleton) {
    SpineIkConstraint* constraint = SPINE_NEW(SpineIkConstraint);
    constraint->data = data;
    // A negative count would become a huge size_t in FindBones, so it is stored as 0.
    constraint->boneListLength = data->boneListLength > 0 ? data->boneListLength : 0;
    constraint->bones = FindBones(skeleton, data->bones, constraint->boneListLength);
    constraint->target = data->target ? SpineSkeleton_FindBone(skeleton, data->target->name) : nullptr;
    // These values are copied so that each constraint can change its own; uniform is still read
    // from the data at every update.
    constraint->bendSign = data->bendSign;
    constraint->compress = data->compress;
    constraint->stretch = data->stretch;
    constraint->mix = data->mix;
    constraint->softness = data->softness;
    return constraint;
}

void SpineIkConstraint_Dispose(SpineIkConstraint* constraint) {
    if (!constraint) return;
    // Frees the pointer array only, as the bones belong elsewhere.
    Spine_Free(constraint->bones);
    Spine_Free(constraint);
}

bool SpineIkConstraint_IsComplete(const SpineIkConstraint* constraint) {
    return AllFound(constraint->bones, constraint->boneListLength, constraint->target);
}

void SpineIkConstraint_Update(SpineIkConstraint* constraint) {
    if (constraint->mix == 0 || !SpineIkConstraint_IsComplete(constraint)) return;
    const SpineBone* target = constraint->target;
    // Only lists of one or two bones are solved; longer ones are left as they are. Compress is
    // passed to the one-bone solver alone.
    switch (constraint->boneListLength) {
        case 1:
            SpineIkConstraint_ApplyOne(constraint->bones[0], target->worldX, target->worldY, constraint->compress,
                                       constraint->stretch, constraint->data->uniform, constraint->mix);
            break;
        case 2:
            SpineIkConstraint_ApplyTwo(constraint->bones[0], constraint->bones[1], target->worldX, target->worldY,
                                       constraint->bendSign, constraint->stretch, constraint->data->uniform,
                                       constraint->softness, constraint->mix);
            break;
        default: break;
    }
}

// Finds the turn that points the bone's x axis at the target, applies the share alpha of it, and
// may scale the bone so that its length meets the target.
void SpineIkConstraint_ApplyOne(SpineBone* bone, float targetX, float targetY, bool compress, bool stretch,
                                bool uniform, float alpha) {
    const SpineParentFrame p = SpineBone_ParentFrame(bone);
    float pb = p.b, pd = p.d;
    // Starts from minus the current angle, so that adding the target's angle leaves the turn still
    // needed: rotation 20 with the target at 50 gives 30, and alpha 0.5 ends at 35.
    float rotationIK = -bone->ashearX - bone->arotation;
    float tx, ty;
    const SpineTransformMode mode = bone->data->inheritMode;
    // This mode ignores the parent's axes, so the direction is taken in world space.
    if (mode == SPINE_TRANSFORM_ONLY_TRANSLATION) {
        tx = targetX - bone->worldX;
        ty = targetY - bone->worldY;
    } else {
        if (mode == SPINE_TRANSFORM_NO_ROTATION_OR_REFLECTION) {
            const SpineSkeleton* skeleton = bone->skeleton;
            // Rebuilds the parent's y axis perpendicular to its x axis, as the world transform
            // does in this mode. The parent's angle is added to the turn because the mode takes it
            // out of the bone.
            const float s = std::fabs(p.a * p.d - p.b * p.c) / (p.a * p.a + p.c * p.c);
            const float sa = p.a / skeleton->scaleX;
            const float sc = p.c / skeleton->scaleY;
            pb = -sc * s * skeleton->scaleX;
            pd = sa * s * skeleton->scaleY;
            rotationIK += std::atan2(sc, sa) * SPINE_RAD_DEG;
        }
        const float x = targetX - p.worldX, y = targetY - p.worldY;
        const float d = p.a * pd - pb * p.c;
        // Brings the target into the parent's space with the inverse matrix and measures it from
        // the bone's origin.
        tx = (x * pd - y * pb) / d - bone->ax;
        ty = (y * p.a - x * p.c) / d - bone->ay;
    }
    rotationIK += std::atan2(ty, tx) * SPINE_RAD_DEG;
    // A negative x scale makes the bone point opposite to its rotation, which half a turn makes up
    // for.
    if (bone->ascaleX < 0) rotationIK += 180;
    // Matters when alpha is below 1: a turn of 350 at alpha 0.5 would swing the bone by 175, while
    // the equal turn of -10 swings it by -5.
    rotationIK = SpineWrapDegrees(rotationIK);

    float sx = bone->ascaleX, sy = bone->ascaleY;
    if (compress || stretch) {
        // These modes do not take on the parent's scale, so the distance to compare with the
        // bone's length is measured in world units.
        if (mode == SPINE_TRANSFORM_NO_SCALE || mode == SPINE_TRANSFORM_NO_SCALE_OR_REFLECTION) {
            tx = targetX - bone->worldX;
            ty = targetY - bone->worldY;
        }
        const float b = bone->data->length * sx;
        const float dd = std::sqrt(tx * tx + ty * ty);
        // Compress acts only on a target nearer than the tip and stretch only on one beyond it.
        // The lower limit on b keeps the division below away from zero-length bones.
        if ((compress && dd < b) || (stretch && dd > b && b > 0.0001f)) {
            // A distance of 150 against a length of 100 at alpha 0.5 gives a factor of 1.25.
            const float s = (dd / b - 1) * alpha + 1;
            sx *= s;
            if (uniform) sy *= s;
        }
    }
    SpineBone_UpdateWorldTransformWith(bone, bone->ax, bone->ay, bone->arotation + rotationIK * alpha, sx, sy,
                                       bone->ashearX, bone->ashearY);
}

// Solves in the space of the parent's own parent. The child's origin lies l1 from the parent's and
// its tip l2 further on, and bendSign picks the side to which the joint bends. a1 and a2 are the
// two bones' angles in radians until the end.
void SpineIkConstraint_ApplyTwo(SpineBone* parent, SpineBone* child, float targetX, float targetY, int32_t bendSign,
                                bool stretch, bool uniform, float softness, float alpha) {
    const float px = parent->ax, py = parent->ay;
    float psx = parent->ascaleX, psy = parent->ascaleY;
    // Keeps the signed scales for the final update, because psx and psy are made positive for the
    // solving.
    float sx = psx, sy = psy;
    float csx = child->ascaleX;
    int32_t o1, o2, s2;
    // The signs are taken out here and put back as half turns (o1, o2) and a mirror sign (s2).
    // With both parent scales negative, s2 flips twice and ends at 1, since that is a plain half
    // turn and no mirroring.
    if (psx < 0) {
        psx = -psx;
        o1 = 180;
        s2 = -1;
    } else {
        o1 = 0;
        s2 = 1;
    }
    if (psy < 0) {
        psy = -psy;
        s2 = -s2;
    }
    if (csx < 0) {
        csx = -csx;
        o2 = 180;
    } else {
        o2 = 0;
    }
    const float cx = child->ax;
    float cy, cwx, cwy;
    // With equal parent scales the child's tip moves on a circle and the law of cosines is enough;
    // otherwise it moves on an ellipse.
    const bool u = std::fabs(psx - psy) <= 0.0001f;
    if (!u || stretch) {
        // Puts the child on the parent's x axis; this 0 is also written to the child's applied y
        // at the end.
        cy = 0;
        cwx = parent->a * cx + parent->worldX;
        cwy = parent->c * cx + parent->worldY;
    } else {
        cy = child->ay;
        cwx = parent->a * cx + parent->b * cy + parent->worldX;
        cwy = parent->c * cx + parent->d * cy + parent->worldY;
    }
    const SpineParentFrame pp = SpineBone_ParentFrame(parent);
    const float a = pp.a, b = pp.b, c = pp.c, d = pp.d;
    const float id = 1 / (a * d - b * c);
    float x = cwx - pp.worldX, y = cwy - pp.worldY;
    // The child's origin relative to the parent's, so l1 already includes the parent's scale. l2
    // has only the child's scale so far.
    const float dx = (x * d - y * b) * id - px, dy = (y * a - x * c) * id - py;
    const float l1 = std::sqrt(dx * dx + dy * dy);
    float l2 = child->data->length * csx;
    // With the child on the parent's origin there is no triangle to solve, and l1 is a divisor
    // below. Only the parent is aimed, and the child's rotation becomes 0.
    if (l1 < 0.0001f) {
        SpineIkConstraint_ApplyOne(parent, targetX, targetY, false, stretch, false, alpha);
        SpineBone_UpdateWorldTransformWith(child, cx, cy, 0, child->ascaleX, child->ascaleY, child->ashearX,
                                           child->ashearY);
        return;
    }
    x = targetX - pp.worldX;
    y = targetY - pp.worldY;
    float tx = (x * d - y * b) * id - px, ty = (y * a - x * c) * id - py;
    float dd = tx * tx + ty * ty;
    if (softness != 0) {
        softness *= psx * (csx + 1) * 0.5f;
        // sd tells how far the target lies inside the zone that begins softness short of full
        // reach. With both lengths 50, scaled softness 10 and distance 100, sd is 10, p ends at
        // 0.025 and the target is drawn in to 97.5, so the joint straightens gradually.
        const float td = std::sqrt(dd), sd = td - l1 - l2 * psx + softness;
        if (sd > 0) {
            float p = std::min(1.0f, sd / (softness * 2)) - 1;
            p = (sd - softness * (1 - p * p)) / td;
            tx -= p * tx;
            ty -= p * ty;
            // The solving below uses the squared distance, so it must follow the moved target.
            dd = tx * tx + ty * ty;
        }
    }
    float a1, a2;
    if (u) {
        l2 *= psx;
        // The cosine of the bend at the joint, where 0 degrees is straight. Lengths 3 and 4 with a
        // squared distance of 25 give 0, a bend of 90 degrees.
        float cosine = (dd - l1 * l1 - l2 * l2) / (l1 * l2 * 2);
        // The target is too close to reach, so the child folds back fully onto the parent.
        if (cosine < -1) {
            cosine = -1;
            a2 = SPINE_PI * static_cast<float>(bendSign);
        } else if (cosine > 1) {
            // The target is out of reach, so both bones lie straight; stretch then lengthens the
            // parent. A distance of 150 over a reach of 100 at alpha 1 scales it by 1.5.
            cosine = 1;
            a2 = 0;
            if (stretch) {
                const float s = (std::sqrt(dd) / (l1 + l2) - 1) * alpha + 1;
                sx *= s;
                if (uniform) sy *= s;
            }
        } else {
            a2 = std::acos(cosine) * static_cast<float>(bendSign);
        }
        // ca and cb are the tip's position before the parent turns; a1 is the angle from there to
        // the target.
        const float ca = l1 + l2 * cosine, cb = l2 * std::sin(a2);
        a1 = std::atan2(ty * ca - tx * cb, tx * ca + ty * cb);
    } else {
        // The tip moves on an ellipse with half axes ea and eb, centred l1 along the x axis. The
        // quadratic gives the x position r at which the tip is as far from the parent as the
        // target is.
        const float ea = psx * l2, eb = psy * l2;
        const float aa = ea * ea, bb = eb * eb, ll = l1 * l1, ta = std::atan2(ty, tx);
        float c0 = bb * ll + aa * dd - aa * bb;
        const float c1 = -2 * bb * l1, c2 = bb - aa;
        const float disc = c1 * c1 - 4 * c2 * c0;
        bool solved = false;
        if (disc >= 0) {
            float q = std::sqrt(disc);
            // Giving the root the sign of c1 adds two values of like sign, which avoids losing
            // digits; the other solution then follows as c0 / q.
            if (c1 < 0) q = -q;
            q = -(c1 + q) * 0.5f;
            const float r0 = q / c2, r1 = c0 / q;
            const float r = std::fabs(r0) < std::fabs(r1) ? r0 : r1;
            // An r longer than the distance itself leaves no real y, so it is refused and the
            // fallback below runs.
            if (r * r <= dd) {
                const float ey = std::sqrt(dd - r * r) * static_cast<float>(bendSign);
                a1 = ta - std::atan2(ey, r);
                // Dividing by the parent's scales turns the point on the ellipse back into the
                // child's angle before scaling.
                a2 = std::atan2(ey / psy, (r - l1) / psx);
                solved = true;
            }
        }
        if (!solved) {
            // No point of the ellipse is at the target's distance, so the nearest or the farthest
            // one is used. The search starts from the two ends on the x axis, at angles pi and 0.
            float minAngle = SPINE_PI, minX = l1 - ea, minDist = minX * minX, minY = 0;
            float maxAngle = 0, maxX = l1 + ea, maxDist = maxX * maxX, maxY = 0;
            // c0 is reused for the cosine of the angle at which the distance can peak or dip
            // between those ends. Outside -1..1 there is no such angle, and the ends stand.
            c0 = -ea * l1 / (aa - bb);
            if (c0 >= -1 && c0 <= 1) {
                c0 = std::acos(c0);
                const float ex = ea * std::cos(c0) + l1, ey = eb * std::sin(c0);
                const float dist = ex * ex + ey * ey;
                if (dist < minDist) {
                    minAngle = c0;
                    minDist = dist;
                    minX = ex;
                    minY = ey;
                }
                if (dist > maxDist) {
                    maxAngle = c0;
                    maxDist = dist;
                    maxX = ex;
                    maxY = ey;
                }
            }
            const float sign = static_cast<float>(bendSign);
            // Compares squared distances: below the midpoint the nearest point is taken, otherwise
            // the farthest.
            if (dd <= (minDist + maxDist) * 0.5f) {
                a1 = ta - std::atan2(minY * sign, minX);
                a2 = minAngle * sign;
            } else {
                a1 = ta - std::atan2(maxY * sign, maxX);
                a2 = maxAngle * sign;
            }
        }
    }
    // The solving treats the child's origin as lying on the parent's x axis. os is its real angle
    // from that axis, taken off the parent's turn and added to the child's.
    const float os = std::atan2(cy, cx) * static_cast<float>(s2);
    float rotation = parent->arotation;
    a1 = SpineWrapDegrees((a1 - os) * SPINE_RAD_DEG + static_cast<float>(o1) - rotation);
    // The parent's shear is set to 0, as the solving takes no account of it. This call must come
    // before the child's update, which reads the parent's new matrix.
    SpineBone_UpdateWorldTransformWith(parent, px, py, rotation + a1 * alpha, sx, sy, 0, 0);
    rotation = child->arotation;
    a2 = SpineWrapDegrees(((a2 + os) * SPINE_RAD_DEG - child->ashearX) * static_cast<float>(s2) +
                          static_cast<float>(o2) - rotation);
    SpineBone_UpdateWorldTransformWith(child, cx, cy, rotation + a2 * alpha, child->ascaleX, child->ascaleY,
                                       child->ashearX, child->ashearY);
}

// ---- transform --------------------------------------------------------------------------

SpineTransformConstraint* SpineTransformConstraint_Create(SpineTransformConstraintData* data,
                                                          const SpineSkeleton* skeleton) {
    SpineTransformConstraint* constraint = SPINE_NEW(SpineTransformConstraint);
    constraint->data = data;
    constraint->boneListLength = data->boneListLength > 0 ? data->boneListLength : 0;
    constraint->bones = FindBones(skeleton, data->bones, constraint->boneListLength);
    constraint->target = data->target ? SpineSkeleton_FindBone(skeleton, data->target->name) : nullptr;
    constraint->mixRotate = data->mixRotate;
    constraint->mixX = data->mixX;
    constraint->mixY = data->mixY;
    constraint->mixScaleX = data->mixScaleX;
    constraint->mixScaleY = data->mixScaleY;
    constraint->mixShearY = data->mixShearY;
    return constraint;
}

void SpineTransformConstraint_Dispose(SpineTransformConstraint* constraint) {
    if (!constraint) return;
    Spine_Free(constraint->bones);
    Spine_Free(constraint);
}

bool SpineTransformConstraint_IsComplete(const SpineTransformConstraint* constraint) {
    return AllFound(constraint->bones, constraint->boneListLength, constraint->target);
}

namespace {

// Degrees into [-180, 180) by whole turns, rounding as the animation mixing does.
float WrapDegreesByTurns(float r) {
    const float quotient = r / -360.0f;
    // The large bias keeps the sum positive up to about 5.9 million degrees, so the truncating
    // cast rounds down. For 270 the sum is about 16383.75, k is 1 and the result is -90. The
    // fraction just under one half sends 180 to -180.
    const double sum = 16384.499999999996 + static_cast<double>(quotient);
    const int32_t k = 16384 - static_cast<int32_t>(sum);
    return r - static_cast<float>(k * 360);
}

// Moves each bone's world matrix part of the way to the target's values plus offsets. Each step
// works on the matrix that the step before it left. tc2 is the target's c, as tc names the
// constraint.
void ApplyAbsoluteWorld(SpineTransformConstraint* tc) {
    const SpineTransformConstraintData* data = tc->data;
    const SpineBone* target = tc->target;
    const float ta = target->a, tb = target->b, tc2 = target->c, td = target->d;
    // A mirrored target turns the other way, so the offsets change sign along with their
    // conversion to radians.
    const float degRadReflect = ta * td - tb * tc2 > 0 ? SPINE_DEG_RAD : -SPINE_DEG_RAD;
    const float offsetRotation = data->rotationOffset * degRadReflect;
    const float offsetShearY = data->shearYOffset * degRadReflect;
    for (int32_t i = 0; i < tc->boneListLength; ++i) {
        SpineBone* bone = tc->bones[i];
        if (tc->mixRotate != 0) {
            const float r = SpineWrapRadians(std::atan2(tc2, ta) - std::atan2(bone->c, bone->a) + offsetRotation);
            SpineBone_RotateWorld(bone, r * tc->mixRotate);
        }
        if (tc->mixX != 0 || tc->mixY != 0) {
            float x, y;
            // The offset is a point in the target's space, so it turns and scales with the target.
            SpineBone_LocalToWorld(target, data->xOffset, data->yOffset, &x, &y);
            bone->worldX += (x - bone->worldX) * tc->mixX;
            bone->worldY += (y - bone->worldY) * tc->mixY;
        }
        if (tc->mixScaleX > 0) {
            float s = std::sqrt(bone->a * bone->a + bone->c * bone->c);
            // s changes from a length to a factor: a bone at 2 and a target at 4 with mix 0.5 and
            // no offset give 3 / 2 = 1.5, and the axis ends at length 3. A zero length is left
            // alone to avoid the division.
            if (s != 0) s = (s + (std::sqrt(ta * ta + tc2 * tc2) - s + data->scaleXOffset) * tc->mixScaleX) / s;
            bone->a *= s;
            bone->c *= s;
        }
        if (tc->mixScaleY != 0) {
            float s = std::sqrt(bone->b * bone->b + bone->d * bone->d);
            if (s != 0) s = (s + (std::sqrt(tb * tb + td * td) - s + data->scaleYOffset) * tc->mixScaleY) / s;
            bone->b *= s;
            bone->d *= s;
        }
        if (tc->mixShearY > 0) {
            const float by = std::atan2(bone->d, bone->b);
            // Compares the angle between the axes of the target with that of the bone. Only the
            // bone's y axis is then turned, at its old length.
            float r = SpineWrapRadians(std::atan2(td, tb) - std::atan2(tc2, ta) - (by - std::atan2(bone->c, bone->a)));
            r = by + (r + offsetShearY) * tc->mixShearY;
            const float s = std::sqrt(bone->b * bone->b + bone->d * bone->d);
            bone->b = std::cos(r) * s;
            bone->d = std::sin(r) * s;
        }
        // Must follow all the changes to the matrix, or the applied values would describe an
        // earlier state.
        SpineBone_UpdateAppliedTransform(bone);
    }
}

// Adds the target's transform on top of the bone's own, where the absolute variant moves the bone
// toward the target.
void ApplyRelativeWorld(SpineTransformConstraint* tc) {
    const SpineTransformConstraintData* data = tc->data;
    const SpineBone* target = tc->target;
    const float ta = target->a, tb = target->b, tc2 = target->c, td = target->d;
    const float degRadReflect = ta * td - tb * tc2 > 0 ? SPINE_DEG_RAD : -SPINE_DEG_RAD;
    const float offsetRotation = data->rotationOffset * degRadReflect;
    const float offsetShearY = data->shearYOffset * degRadReflect;
    for (int32_t i = 0; i < tc->boneListLength; ++i) {
        SpineBone* bone = tc->bones[i];
        if (tc->mixRotate != 0) {
            const float r = SpineWrapRadians(std::atan2(tc2, ta) + offsetRotation);
            SpineBone_RotateWorld(bone, r * tc->mixRotate);
        }
        if (tc->mixX != 0 || tc->mixY != 0) {
            float x, y;
            SpineBone_LocalToWorld(target, data->xOffset, data->yOffset, &x, &y);
            bone->worldX += x * tc->mixX;
            bone->worldY += y * tc->mixY;
        }
        if (tc->mixScaleX != 0) {
            // A target scale of 1 with no offset changes nothing; a scale of 1.5 at mix 0.5 gives
            // a factor of 1.25.
            const float s = (std::sqrt(ta * ta + tc2 * tc2) - 1 + data->scaleXOffset) * tc->mixScaleX + 1;
            bone->a *= s;
            bone->c *= s;
        }
        if (tc->mixScaleY > 0) {
            const float s = (std::sqrt(tb * tb + td * td) - 1 + data->scaleYOffset) * tc->mixScaleY + 1;
            bone->b *= s;
            bone->d *= s;
        }
        if (tc->mixShearY > 0) {
            float r = SpineWrapRadians(std::atan2(td, tb) - std::atan2(tc2, ta));
            // An unsheared target has its axes a quarter turn apart, so that quarter is taken off
            // and only real shear is added.
            r = std::atan2(bone->d, bone->b) + (r - SPINE_HALF_PI + offsetShearY) * tc->mixShearY;
            const float s = std::sqrt(bone->b * bone->b + bone->d * bone->d);
            bone->b = std::cos(r) * s;
            bone->d = std::sin(r) * s;
        }
        SpineBone_UpdateAppliedTransform(bone);
    }
}

// Blends the applied values of both bones directly, so their parents' transforms do not enter.
// shearX is passed through unchanged.
void ApplyAbsoluteLocal(SpineTransformConstraint* tc) {
    const SpineTransformConstraintData* data = tc->data;
    const SpineBone* target = tc->target;
    for (int32_t i = 0; i < tc->boneListLength; ++i) {
        SpineBone* bone = tc->bones[i];
        float rotation = bone->arotation;
        // The difference is wrapped before mixing so that the bone turns the short way round.
        if (tc->mixRotate != 0)
            rotation += WrapDegreesByTurns(target->arotation - rotation + data->rotationOffset) * tc->mixRotate;
        const float x = bone->ax + (target->ax - bone->ax + data->xOffset) * tc->mixX;
        const float y = bone->ay + (target->ay - bone->ay + data->yOffset) * tc->mixY;
        float scaleX = bone->ascaleX, scaleY = bone->ascaleY;
        if (tc->mixScaleX != 0 && scaleX != 0)
            scaleX = (scaleX + (target->ascaleX - scaleX + data->scaleXOffset) * tc->mixScaleX) / scaleX;
        if (tc->mixScaleY != 0 && scaleY != 0)
            scaleY = (scaleY + (target->ascaleY - scaleY + data->scaleYOffset) * tc->mixScaleY) / scaleY;
        float shearY = bone->ashearY;
        if (tc->mixShearY != 0)
            shearY += WrapDegreesByTurns(target->ashearY - shearY + data->shearYOffset) * tc->mixShearY;
        SpineBone_UpdateWorldTransformWith(bone, x, y, rotation, scaleX, scaleY, bone->ashearX, shearY);
    }
}

// Adds the target's applied values scaled by the mixes. No test for zero is needed, as a mix of 0
// adds nothing and makes the scale factor 1.
void ApplyRelativeLocal(SpineTransformConstraint* tc) {
    const SpineTransformConstraintData* data = tc->data;
    const SpineBone* target = tc->target;
    for (int32_t i = 0; i < tc->boneListLength; ++i) {
        SpineBone* bone = tc->bones[i];
        const float rotation = bone->arotation + (target->arotation + data->rotationOffset) * tc->mixRotate;
        const float x = bone->ax + (target->ax + data->xOffset) * tc->mixX;
        const float y = bone->ay + (target->ay + data->yOffset) * tc->mixY;
        // A bone at 2 and a target at 1.5 with mix 0.5 and no offset give 2 * 1.25 = 2.5.
        const float scaleX = bone->ascaleX * ((target->ascaleX - 1 + data->scaleXOffset) * tc->mixScaleX + 1);
        const float scaleY = bone->ascaleY * ((target->ascaleY - 1 + data->scaleYOffset) * tc->mixScaleY + 1);
        const float shearY = bone->ashearY + (target->ashearY + data->shearYOffset) * tc->mixShearY;
        SpineBone_UpdateWorldTransformWith(bone, x, y, rotation, scaleX, scaleY, bone->ashearX, shearY);
    }
}

}  // namespace

void SpineTransformConstraint_Update(SpineTransformConstraint* constraint) {
    // The early return does more than save time: the world variants would still rewrite the
    // applied values and move any shearX into the rotation.
    if (constraint->mixRotate == 0 && constraint->mixX == 0 && constraint->mixY == 0 && constraint->mixScaleX == 0 &&
        constraint->mixScaleY == 0 && constraint->mixShearY == 0)
        return;
    if (!SpineTransformConstraint_IsComplete(constraint)) return;
    // Local chooses between applied values and world matrices, and relative between adding to the
    // bone and moving it toward the target.
    if (constraint->data->local) {
        if (constraint->data->relative)
            ApplyRelativeLocal(constraint);
        else
            ApplyAbsoluteLocal(constraint);
    } else {
        if (constraint->data->relative)
            ApplyRelativeWorld(constraint);
        else
            ApplyAbsoluteWorld(constraint);
    }
}
