/*
 * Does the matrix arithmetic that views and projections are built from: products, an in-place
 * inverse, look-at, rotation and projection builders, and the transform of a single vector. The
 * builders write into the caller's matrix, and the products then chain them. No function keeps
 * state between calls, so a result depends on the arguments alone. The projection builders store
 * the identity before they test their inputs, so a zero size or an empty depth range leaves a
 * usable matrix instead of a division by zero.
 */
#include "graphics/matrix_math.h"

#include <cmath>
#include <cstring>

namespace {
Vec3f Sub(const Vec3f& a, const Vec3f& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3f Cross(const Vec3f& a, const Vec3f& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
float Dot(const Vec3f& a, const Vec3f& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
// A zero vector comes back unchanged, because dividing by its length would turn it into NaN.
Vec3f Normalise(const Vec3f& v) {
    float length = std::sqrt(Dot(v, v));
    if (length == 0.0f) return v;
    return {v.x / length, v.y / length, v.z / length};
}
}  // namespace

void Matrix_Identity(Matrix44* out) {
    memset(out->m, 0, sizeof(out->m));
    out->m[0] = out->m[5] = out->m[10] = out->m[15] = 1.0f;
}

void Matrix_Multiply(Matrix44* out, const Matrix44& a, const Matrix44& b) {
    // The product is built in a local: writing straight into out when it is also a or b would
    // change elements that later rows still read.
    Matrix44 result;
    for (int row = 0; row < 4; ++row) {
        for (int col = 0; col < 4; ++col) {
            float sum = 0.0f;
            for (int k = 0; k < 4; ++k) sum += a.m[row * 4 + k] * b.m[k * 4 + col];
            result.m[row * 4 + col] = sum;
        }
    }
    *out = result;
}

Matrix44 Matrix_MultiplyRet(const Matrix44& a, const Matrix44& b) {
    Matrix44 result;
    Matrix_Multiply(&result, a, b);
    return result;
}

// Fills inv with the cofactors, already transposed, then divides them by the determinant. A nearly
// singular matrix passes the exact zero test and inverts to very large elements.
bool Matrix_Invert(Matrix44* matrix) {
    const float* m = matrix->m;
    float inv[16];
    inv[0] = m[5] * m[10] * m[15] - m[5] * m[11] * m[14] - m[9] * m[6] * m[15] + m[9] * m[7] * m[14] +
             m[13] * m[6] * m[11] - m[13] * m[7] * m[10];
    inv[4] = -m[4] * m[10] * m[15] + m[4] * m[11] * m[14] + m[8] * m[6] * m[15] - m[8] * m[7] * m[14] -
             m[12] * m[6] * m[11] + m[12] * m[7] * m[10];
    inv[8] = m[4] * m[9] * m[15] - m[4] * m[11] * m[13] - m[8] * m[5] * m[15] + m[8] * m[7] * m[13] +
             m[12] * m[5] * m[11] - m[12] * m[7] * m[9];
    inv[12] = -m[4] * m[9] * m[14] + m[4] * m[10] * m[13] + m[8] * m[5] * m[14] - m[8] * m[6] * m[13] -
              m[12] * m[5] * m[10] + m[12] * m[6] * m[9];
    inv[1] = -m[1] * m[10] * m[15] + m[1] * m[11] * m[14] + m[9] * m[2] * m[15] - m[9] * m[3] * m[14] -
             m[13] * m[2] * m[11] + m[13] * m[3] * m[10];
    inv[5] = m[0] * m[10] * m[15] - m[0] * m[11] * m[14] - m[8] * m[2] * m[15] + m[8] * m[3] * m[14] +
             m[12] * m[2] * m[11] - m[12] * m[3] * m[10];
    inv[9] = -m[0] * m[9] * m[15] + m[0] * m[11] * m[13] + m[8] * m[1] * m[15] - m[8] * m[3] * m[13] -
             m[12] * m[1] * m[11] + m[12] * m[3] * m[9];
    inv[13] = m[0] * m[9] * m[14] - m[0] * m[10] * m[13] - m[8] * m[1] * m[14] + m[8] * m[2] * m[13] +
              m[12] * m[1] * m[10] - m[12] * m[2] * m[9];
    inv[2] = m[1] * m[6] * m[15] - m[1] * m[7] * m[14] - m[5] * m[2] * m[15] + m[5] * m[3] * m[14] +
             m[13] * m[2] * m[7] - m[13] * m[3] * m[6];
    inv[6] = -m[0] * m[6] * m[15] + m[0] * m[7] * m[14] + m[4] * m[2] * m[15] - m[4] * m[3] * m[14] -
             m[12] * m[2] * m[7] + m[12] * m[3] * m[6];
    inv[10] = m[0] * m[5] * m[15] - m[0] * m[7] * m[13] - m[4] * m[1] * m[15] + m[4] * m[3] * m[13] +
              m[12] * m[1] * m[7] - m[12] * m[3] * m[5];
    inv[14] = -m[0] * m[5] * m[14] + m[0] * m[6] * m[13] + m[4] * m[1] * m[14] - m[4] * m[2] * m[13] -
              m[12] * m[1] * m[6] + m[12] * m[2] * m[5];
    inv[3] = -m[1] * m[6] * m[11] + m[1] * m[7] * m[10] + m[5] * m[2] * m[11] - m[5] * m[3] * m[10] -
             m[9] * m[2] * m[7] + m[9] * m[3] * m[6];
    inv[7] = m[0] * m[6] * m[11] - m[0] * m[7] * m[10] - m[4] * m[2] * m[11] + m[4] * m[3] * m[10] +
             m[8] * m[2] * m[7] - m[8] * m[3] * m[6];
    inv[11] = -m[0] * m[5] * m[11] + m[0] * m[7] * m[9] + m[4] * m[1] * m[11] - m[4] * m[3] * m[9] -
              m[8] * m[1] * m[7] + m[8] * m[3] * m[5];
    inv[15] = m[0] * m[5] * m[10] - m[0] * m[6] * m[9] - m[4] * m[1] * m[10] + m[4] * m[2] * m[9] +
              m[8] * m[1] * m[6] - m[8] * m[2] * m[5];
    // Row 0 of the matrix times column 0 of inv is the determinant, so the cofactors just computed
    // serve twice.
    float det = m[0] * inv[0] + m[1] * inv[4] + m[2] * inv[8] + m[3] * inv[12];
    if (det == 0.0f) return false;
    float scale = 1.0f / det;
    // m points into the matrix being overwritten, so nothing may read m from here on.
    for (int i = 0; i < 16; ++i) matrix->m[i] = inv[i] * scale;
    return true;
}

// The order matters: x needs z, and y needs both. With eye (0, 0, -5), at the origin and up (0, 1,
// 0), the axes are the world's own and m[14] becomes 5, placing the origin 5 in front of the eye.
void Matrix_BuildLookAt(Matrix44* out, const Vec3f& eye, const Vec3f& at, const Vec3f& up) {
    Vec3f z = Normalise(Sub(at, eye));
    Vec3f x = Normalise(Cross(up, z));
    Vec3f y = Normalise(Cross(z, x));
    float* m = out->m;
    // The axes fill the columns, not the rows, so multiplying a row vector gives its dot product
    // with each axis.
    m[0] = x.x, m[1] = y.x, m[2] = z.x, m[3] = 0.0f;
    m[4] = x.y, m[5] = y.y, m[6] = z.y, m[7] = 0.0f;
    m[8] = x.z, m[9] = y.z, m[10] = z.z, m[11] = 0.0f;
    m[12] = -Dot(x, eye), m[13] = -Dot(y, eye), m[14] = -Dot(z, eye), m[15] = 1.0f;
}

// The row vector (1, 0) becomes (cos, -sin): 90 degrees sends it to (0, -1), which is upwards
// where y grows downwards.
void Matrix_BuildRotationZ(Matrix44* out, float degrees) {
    float radians = degrees * 0.017453292f;
    float c = std::cos(radians), s = std::sin(radians);
    Matrix_Identity(out);
    out->m[0] = c, out->m[1] = -s;
    out->m[4] = s, out->m[5] = c;
}

// fovY is the full vertical angle in radians; 1.5708 (90 degrees) gives ys = 1.
void Matrix_BuildPerspectiveFOV(Matrix44* out, float fovY, float aspect, float zNear, float zFar) {
    Matrix_Identity(out);
    if (fovY == 0.0f || aspect == 0.0f || zNear == zFar) return;
    float ys = 1.0f / std::tan(fovY / 2.0f);
    memset(out->m, 0, sizeof(out->m));
    out->m[0] = ys / aspect;
    out->m[5] = ys;
    // After the divide by w, which m[11] sets to the view z, zNear maps to 0 and zFar to 1. With 1
    // and 101, m[10] is 1.01 and m[14] is -1.01, so z = 1 gives 0.
    out->m[10] = zFar / (zFar - zNear);
    out->m[11] = 1.0f;
    out->m[14] = -zNear * zFar / (zFar - zNear);
}

// Here width and height are the size of the view volume at the near plane, hence the factor zNear.
void Matrix_BuildPerspective(Matrix44* out, float width, float height, float zNear, float zFar) {
    Matrix_Identity(out);
    if (width == 0.0f || height == 0.0f || zNear == zFar) return;
    memset(out->m, 0, sizeof(out->m));
    out->m[0] = 2.0f * zNear / width;
    out->m[5] = 2.0f * zNear / height;
    out->m[10] = zFar / (zFar - zNear);
    out->m[11] = 1.0f;
    out->m[14] = -zNear * zFar / (zFar - zNear);
}

void Matrix_BuildOrtho(Matrix44* out, float width, float height, float zNear, float zFar) {
    Matrix_Identity(out);
    if (width == 0.0f || height == 0.0f || zNear == zFar) return;
    // The remaining elements keep their identity values, so w stays 1 and m[11] stays 0.
    out->m[0] = 2.0f / width;
    out->m[5] = 2.0f / height;
    out->m[10] = 1.0f / (zFar - zNear);
    out->m[14] = zNear / (zNear - zFar);
}

void Matrix_TransformVec4(float out[4], const Matrix44& m, const float v[4]) {
    // The local lets out and v be the same array.
    float result[4];
    for (int col = 0; col < 4; ++col)
        result[col] = v[0] * m.m[col] + v[1] * m.m[4 + col] + v[2] * m.m[8 + col] + v[3] * m.m[12 + col];
    memcpy(out, result, sizeof(result));
}

// The comparisons are exact, so a small rounding residue gives false. Elements 0, 1, 4, 5, 12 and
// 13 may hold anything.
bool Matrix_IsAffine2D(const Matrix44& matrix) {
    const float* m = matrix.m;
    return m[2] == 0 && m[3] == 0 && m[6] == 0 && m[7] == 0 && m[8] == 0 && m[9] == 0 && m[10] == 1 &&
           m[11] == 0 && m[14] == 0 && m[15] == 1;
}
