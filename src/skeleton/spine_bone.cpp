// Runtime bones: the world transform of every transform mode, the applied
// transform recovered from the world transform, and the conversions between
// a bone's space and the world.
#include <cmath>

#include "skeleton/spine_alloc.h"
#include "skeleton/spine_pose_math.h"
#include "skeleton/spine_skeleton.h"
#include "skeleton/spine_skeleton_data.h"

namespace {
// One setting for all skeletons. A change reaches a bone only when its world transform is next
// computed, so bones updated before and after it disagree about the y direction.
int32_t g_yDown = 0;

// The skeleton's y scale as the world transform applies it.
float SignedScaleY(const SpineSkeleton* skeleton) { return g_yDown ? -skeleton->scaleY : skeleton->scaleY; }
}  // namespace

void SpineBone_SetYDown(int32_t value) { g_yDown = value; }
int32_t SpineBone_GetYDown() { return g_yDown; }

// Copies the setup pose into the local fields only; the applied fields (ax, arotation and so on)
// are not filled here. The new bone is not added to the parent's children either.
SpineBone* SpineBone_Create(SpineBoneData* data, SpineSkeleton* skeleton, SpineBone* parent) {
    SpineBone* bone = SPINE_NEW(SpineBone);
    bone->data = data;
    bone->skeleton = skeleton;
    bone->parent = parent;
    bone->x = data->x;
    bone->y = data->y;
    bone->rotation = data->rotation;
    bone->scaleX = data->scaleX;
    bone->scaleY = data->scaleY;
    bone->shearX = data->shearX;
    bone->shearY = data->shearY;
    bone->a = 1;
    bone->d = 1;
    return bone;
}

void SpineBone_Dispose(SpineBone* bone) {
    if (!bone) return;
    // Only the array of child pointers is freed; the child bones themselves stay alive.
    Spine_Free(bone->children);
    Spine_Free(bone);
}

// Rebuilds the world transform from the applied values already stored, for instance after the
// parent has moved.
void SpineBone_UpdateWorldTransform(SpineBone* bone) {
    SpineBone_UpdateWorldTransformWith(bone, bone->ax, bone->ay, bone->arotation, bone->ascaleX, bone->ascaleY,
                                       bone->ashearX, bone->ashearY);
}

// Builds the matrix whose columns (a, c) and (b, d) are the bone's x and y axes in the world. The
// parent's matrix and position are read as they stand, so parents must be updated before their
// children.
void SpineBone_UpdateWorldTransformWith(SpineBone* bone, float x, float y, float rotation, float scaleX,
                                        float scaleY, float shearX, float shearY) {
    // Stored before any early return, so the applied values match the matrix in every mode and
    // constraints can read them back.
    bone->ax = x;
    bone->ay = y;
    bone->arotation = rotation;
    bone->ascaleX = scaleX;
    bone->ascaleY = scaleY;
    bone->ashearX = shearX;
    bone->ashearY = shearY;

    const SpineSkeleton* skeleton = bone->skeleton;
    const float sx = skeleton->scaleX;
    const float sy = SignedScaleY(skeleton);
    const float rx = rotation + shearX;
    // The y axis stands 90 degrees ahead of the x axis, plus its own shear: rotation 30 with
    // shearY 10 puts x at 30 and y at 130.
    const float ry = rotation + 90 + shearY;

    const SpineBone* parent = bone->parent;
    // A root takes the skeleton's scale and position in place of a parent, and its inherit mode is
    // not looked at.
    if (!parent) {
        bone->a = SpineCosDeg(rx) * scaleX * sx;
        bone->b = SpineCosDeg(ry) * scaleY * sx;
        bone->c = SpineSinDeg(rx) * scaleX * sy;
        bone->d = SpineSinDeg(ry) * scaleY * sy;
        bone->worldX = x * sx + skeleton->x;
        bone->worldY = y * sy + skeleton->y;
        return;
    }

    float pa = parent->a, pb = parent->b, pc = parent->c, pd = parent->d;
    // The position goes through the parent's full matrix in every mode; the modes below change
    // only the bone's axes.
    bone->worldX = pa * x + pb * y + parent->worldX;
    bone->worldY = pc * x + pd * y + parent->worldY;

    switch (bone->data->inheritMode) {
        case SPINE_TRANSFORM_ONLY_TRANSLATION:
            bone->a = SpineCosDeg(rx) * scaleX;
            bone->b = SpineCosDeg(ry) * scaleY;
            bone->c = SpineSinDeg(rx) * scaleX;
            bone->d = SpineSinDeg(ry) * scaleY;
            break;
        case SPINE_TRANSFORM_NO_ROTATION_OR_REFLECTION: {
            float s = pa * pa + pc * pc;
            float prx;
            if (s > 0.0001f) {
                // s turns from the squared length of the parent's x axis into the factor that
                // makes a perpendicular y axis of matching area. The absolute value drops
                // reflection: pa 2 and pd -3 with no shear give 6 / 4 = 1.5, so pd becomes 3.
                s = std::fabs(pa * pd - pb * pc) / s;
                pa /= skeleton->scaleX;
                pc /= skeleton->scaleY;
                pb = pc * s;
                pd = pa * s;
                prx = SpineAtan2Deg(pc, pa);
            } else {
                // The parent's x axis has almost no length, so dividing by s is not possible and
                // the angle comes from the y axis. With pb 0 and pd 1 it is 0.
                pa = 0;
                pc = 0;
                prx = 90 - SpineAtan2Deg(pd, pb);
            }
            // Taking off the parent's angle cancels the turn that the multiplication below adds.
            // Under an unscaled parent at 30 degrees, a rotation of 10 becomes -20 here and ends
            // at 10 in the world.
            const float rx2 = rotation + shearX - prx;
            const float ry2 = rotation + shearY - prx + 90;
            const float la = SpineCosDeg(rx2) * scaleX;
            const float lb = SpineCosDeg(ry2) * scaleY;
            const float lc = SpineSinDeg(rx2) * scaleX;
            const float ld = SpineSinDeg(ry2) * scaleY;
            bone->a = pa * la - pb * lc;
            bone->b = pa * lb - pb * ld;
            bone->c = pc * la + pd * lc;
            bone->d = pc * lb + pd * ld;
            break;
        }
        case SPINE_TRANSFORM_NO_SCALE:
        case SPINE_TRANSFORM_NO_SCALE_OR_REFLECTION: {
            const float cosine = SpineCosDeg(rotation), sine = SpineSinDeg(rotation);
            // Sends the bone's rotated x direction through the parent and takes out the skeleton
            // scale, which is multiplied in again after the switch.
            float za = (pa * cosine + pb * sine) / sx;
            float zc = (pc * cosine + pd * sine) / sy;
            float s = std::sqrt(za * za + zc * zc);
            // Brings the direction to length 1, which removes the parent's scale; a near-zero
            // vector is left as it is to avoid a division by zero.
            if (s > 0.00001f) s = 1 / s;
            za *= s;
            zc *= s;
            s = std::sqrt(za * za + zc * zc);
            // Only this mode keeps a parent's reflection. The skeleton's own mirroring is
            // discounted: with sx 1 and sy -1 a negative determinant is expected, and y is not
            // flipped.
            if (bone->data->inheritMode == SPINE_TRANSFORM_NO_SCALE &&
                (pa * pd - pb * pc < 0) != ((sx < 0) != (sy < 0)))
                s = -s;
            // The y axis is built a quarter turn from x instead of being sent through the parent,
            // so the parent's shear is not inherited.
            const float r = SPINE_HALF_PI + std::atan2(zc, za);
            const float zb = std::cos(r) * s;
            const float zd = std::sin(r) * s;
            // The rotation is already in za and zc, so only shear and scale are left to apply.
            const float la = SpineCosDeg(shearX) * scaleX;
            const float lb = SpineCosDeg(90 + shearY) * scaleY;
            const float lc = SpineSinDeg(shearX) * scaleX;
            const float ld = SpineSinDeg(90 + shearY) * scaleY;
            bone->a = za * la + zb * lc;
            bone->b = za * lb + zb * ld;
            bone->c = zc * la + zd * lc;
            bone->d = zc * lb + zd * ld;
            break;
        }
        default: {  // normal: the parent's matrix already carries the skeleton scale
            const float la = SpineCosDeg(rx) * scaleX;
            const float lb = SpineCosDeg(ry) * scaleY;
            const float lc = SpineSinDeg(rx) * scaleX;
            const float ld = SpineSinDeg(ry) * scaleY;
            bone->a = pa * la + pb * lc;
            bone->b = pa * lb + pb * ld;
            bone->c = pc * la + pd * lc;
            bone->d = pc * lb + pd * ld;
            return;
        }
    }
    // Root bones and the normal mode have returned by now; scaling them here would apply the
    // skeleton scale twice.
    bone->a *= sx;
    bone->b *= sx;
    bone->c *= sy;
    bone->d *= sy;
}

// Recovers applied values after the world matrix was changed directly, as SpineBone_RotateWorld
// does. A matrix cannot tell rotation from shearX, so shearX becomes 0 and the rotation holds
// both: rotation 20 with shearX 10 comes back as 30.
void SpineBone_UpdateAppliedTransform(SpineBone* bone) {
    const SpineBone* parent = bone->parent;
    if (!parent) {
        const SpineSkeleton* skeleton = bone->skeleton;
        bone->ax = bone->worldX - skeleton->x;
        bone->ay = bone->worldY - skeleton->y;
        bone->arotation = SpineAtan2Deg(bone->c, bone->a);
        bone->ascaleX = std::sqrt(bone->a * bone->a + bone->c * bone->c);
        bone->ascaleY = std::sqrt(bone->b * bone->b + bone->d * bone->d);
        bone->ashearX = 0;
        bone->ashearY = SpineAtan2Deg(bone->a * bone->b + bone->c * bone->d, bone->a * bone->d - bone->b * bone->c);
        return;
    }
    const float pa = parent->a, pb = parent->b, pc = parent->c, pd = parent->d;
    // Needs a parent whose matrix can be inverted, that is, with a determinant other than 0.
    const float pid = 1 / (pa * pd - pb * pc);
    const float dx = bone->worldX - parent->worldX, dy = bone->worldY - parent->worldY;
    bone->ax = dx * pd * pid - dy * pb * pid;
    bone->ay = dy * pa * pid - dx * pc * pid;
    const float ia = pid * pd, ib = pid * pb, ic = pid * pc, id = pid * pa;
    // ra to rd are the bone's matrix with the parent's taken out, from which scale and angles are
    // read.
    const float ra = ia * bone->a - ib * bone->c;
    const float rb = ia * bone->b - ib * bone->d;
    const float rc = id * bone->c - ic * bone->a;
    const float rd = id * bone->d - ic * bone->b;
    bone->ashearX = 0;
    bone->ascaleX = std::sqrt(ra * ra + rc * rc);
    if (bone->ascaleX > 0.0001f) {
        const float det = ra * rd - rb * rc;
        bone->ascaleY = det / bone->ascaleX;
        bone->ashearY = SpineAtan2Deg(ra * rb + rc * rd, det);
        bone->arotation = SpineAtan2Deg(rc, ra);
    } else {
        bone->ascaleX = 0;
        bone->ascaleY = std::sqrt(rb * rb + rd * rd);
        bone->ashearY = 0;
        bone->arotation = 90 - SpineAtan2Deg(rd, rb);
    }
}

// Subtracts the bone's origin and applies the inverse matrix, so the bone's own world position
// maps to 0, 0. The determinant must not be 0.
void SpineBone_WorldToLocal(const SpineBone* bone, float worldX, float worldY, float* localX, float* localY) {
    const float inv = 1 / (bone->a * bone->d - bone->b * bone->c);
    const float x = worldX - bone->worldX, y = worldY - bone->worldY;
    *localX = x * bone->d * inv - y * bone->b * inv;
    *localY = y * bone->a * inv - x * bone->c * inv;
}

// With a and d 2, b and c 0 and the bone at (5, 1), local (3, 4) becomes (11, 9);
// SpineBone_WorldToLocal turns it back.
void SpineBone_LocalToWorld(const SpineBone* bone, float localX, float localY, float* worldX, float* worldY) {
    *worldX = localX * bone->a + localY * bone->b + bone->worldX;
    *worldY = localX * bone->c + localY * bone->d + bone->worldY;
}

float SpineBone_GetWorldRotationX(const SpineBone* bone) { return SpineAtan2Deg(bone->c, bone->a); }
float SpineBone_GetWorldRotationY(const SpineBone* bone) { return SpineAtan2Deg(bone->d, bone->b); }
// A length, so it is not negative and does not show a mirrored axis.
float SpineBone_GetWorldScaleX(const SpineBone* bone) { return std::sqrt(bone->a * bone->a + bone->c * bone->c); }
float SpineBone_GetWorldScaleY(const SpineBone* bone) { return std::sqrt(bone->b * bone->b + bone->d * bone->d); }

// Takes radians and turns only the matrix. The world position and the applied values keep their
// old state, so callers follow up with SpineBone_UpdateAppliedTransform.
void SpineBone_RotateWorld(SpineBone* bone, float r) {
    const float cosine = std::cos(r), sine = std::sin(r);
    const float a = bone->a, b = bone->b, c = bone->c, d = bone->d;
    bone->a = cosine * a - sine * c;
    bone->b = cosine * b - sine * d;
    bone->c = sine * a + cosine * c;
    bone->d = sine * b + cosine * d;
}

// Gives a root the same frame that the root branch of the world transform uses, so callers need no
// separate case for bones without a parent.
SpineParentFrame SpineBone_ParentFrame(const SpineBone* bone) {
    if (const SpineBone* p = bone->parent) return {p->a, p->b, p->c, p->d, p->worldX, p->worldY};
    const SpineSkeleton* skeleton = bone->skeleton;
    return {skeleton->scaleX, 0, 0, SignedScaleY(skeleton), skeleton->x, skeleton->y};
}
