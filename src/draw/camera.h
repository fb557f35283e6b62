// Cameras: a view rectangle in room units with an angle, and the view and
// projection matrices built from it or set directly by scripts. Applying a
// camera hands its matrices to the matrix set. A camera follows an instance
// (border and speed) unless an update script runs instead, and runs begin
// and end scripts around its view's drawing. Matrices are row-major for row
// vectors (graphics/matrix_math.h). Main thread only.
//
// A script value names no script when it is a number, int32, int64 or bool
// equal to -1; otherwise a script index (plain or 100000 + index, or a
// script reference) or a method struct.
#pragma once

#include <cstdint>

#include "graphics/matrix_math.h"
#include "value/rvalue.h"

class IBuffer;

class CCamera {
public:
    CCamera();
    ~CCamera();
    CCamera(const CCamera&) = delete;
    CCamera& operator=(const CCamera&) = delete;

    void Build2DMatrices(float cx, float cy);
    void BuildPerspectiveMatrices(float cx, float cy);
    // Around the view centre; perspective while projection element 11 is not 0.
    void RebuildMatrices();
    void Apply();
    void Update();
    bool RunBeginScript() { return RunScript(&beginScript); }
    bool RunEndScript() { return RunScript(&endScript); }
    // True when a script ran or counts as run.
    bool RunScript(const RValue* script);
    // False (after the runtime error "<builtin> :: invalid script reference")
    // when the value names no script kind; nothing is stored then.
    bool SetBeginScript(const RValue& v, const char* builtin) { return SetScript(&beginScript, v, builtin); }
    bool SetEndScript(const RValue& v, const char* builtin) { return SetScript(&endScript, v, builtin); }
    bool SetUpdateScript(const RValue& v, const char* builtin) { return SetScript(&updateScript, v, builtin); }
    void SetViewMatrix(const Matrix44& m);
    void SetProjMatrix(const Matrix44& m);
    // Copies the six matrices and the view rectangle and angle.
    void CopyTransforms(const CCamera& source);
    void Serialise(IBuffer* buffer) const;
    void Deserialise(IBuffer* buffer);

    Matrix44 projection, view, viewProjection, inverseProjection, inverseView, inverseViewProjection;
    float viewX = 0, viewY = 0, viewWidth = 0, viewHeight = 0;
    float speedX = 0, speedY = 0, borderX = 0, borderY = 0;
    float angle = 0;
    int32_t target = -1;
    int32_t id = -1;
    RValue beginScript, endScript, updateScript;
    bool is2D = true;
    bool dirty = false;
    bool roomCamera = false;
    bool persistentRoom = false;

private:
    bool SetScript(RValue* slot, const RValue& v, const char* builtin);
    void Recompute();
    void BuildAround(float cx, float cy, bool perspective);
};

// Whether a value names no script (-1 of a numeric kind).
bool CameraScript_IsNone(const RValue& v);
// The acceptance test of script arguments: number, int32, int64, bool, a
// method struct or a script reference; otherwise the runtime error
// "<builtin> :: invalid script reference" and false.
bool Script_ValidateReference(const RValue& v, const char* builtin);
