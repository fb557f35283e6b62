// 4x4 float matrices for row vectors: sixteen floats m[0..15] stored row by
// row, a point (x, y, z, 1) multiplied on the left, so the translation lives
// in m[12], m[13], m[14]; A x B applies A first. Every builder writes all
// sixteen elements; degenerate inputs give the identity.
#pragma once

struct Matrix44 {
    float m[16];
};

struct Vec3f {
    float x, y, z;
};

void Matrix_Identity(Matrix44* out);
// out = a x b (out may be a or b).
void Matrix_Multiply(Matrix44* out, const Matrix44& a, const Matrix44& b);
Matrix44 Matrix_MultiplyRet(const Matrix44& a, const Matrix44& b);
// Inverts in place by cofactor expansion; a determinant of exactly 0 gives
// false and leaves the matrix as it was.
bool Matrix_Invert(Matrix44* m);
// Left-handed look-at: z = normalise(at - eye), x = normalise(up x z), y = z x x.
void Matrix_BuildLookAt(Matrix44* out, const Vec3f& eye, const Vec3f& at, const Vec3f& up);
void Matrix_BuildRotationZ(Matrix44* out, float degrees);
void Matrix_BuildPerspectiveFOV(Matrix44* out, float fovY, float aspect, float zNear, float zFar);
void Matrix_BuildPerspective(Matrix44* out, float width, float height, float zNear, float zFar);
void Matrix_BuildOrtho(Matrix44* out, float width, float height, float zNear, float zFar);
// The row vector v (4 floats) times m.
void Matrix_TransformVec4(float out[4], const Matrix44& m, const float v[4]);
// Whether m only turns, scales, shears and moves in the x-y plane: z and w
// pass through unchanged, so m can be applied to a 2-D point on the CPU.
bool Matrix_IsAffine2D(const Matrix44& m);
