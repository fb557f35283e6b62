// The camera manager: the table of cameras keyed by id (the slot), the
// default camera (made at game load, id 0 on the first load), the internal
// camera standing in when there is none, the active camera of the view being
// drawn, the nine view cameras (the default camera and the current room's
// views 0..7), the instance camera scripts run on, and the saved-game form
// of the table. Beside it, a 16-record cache of 2-D camera transforms used
// when a camera is set up for a plain view rectangle. Main thread only.
//
// Slots below the search start (the default camera and the rooms' template
// cameras) are never reused and never swept at room end; a freed slot at or
// above it is reused by the next camera made.
#pragma once

#include <cstdint>

class CCamera;
class IBuffer;
class Instance;

// Values of one view entry of a room definition.
struct CameraViewEntry {
    float x, y, width, height;
    float borderX, borderY, speedX, speedY;
    int32_t target;
};

extern int32_t g_DefaultCameraId;

CCamera* CameraManager_CreateCamera();
// Null for -1 and for ids with no camera.
CCamera* CameraManager_GetCamera(int32_t id);
CCamera* CameraManager_GetActiveCamera();
void CameraManager_SetActiveCamera(int32_t id);
// Takes the camera out of the table at once (its id names no camera any
// more); while a hold is on, the camera itself is deleted only when the last
// hold ends.
void CameraManager_DestroyCamera(int32_t id);
// A hold keeps every camera destroyed meanwhile alive, for code that goes on
// using a camera after running scripts that may destroy it (the room draw
// pass: a view's camera across its update, begin and end scripts and the
// draw events). Holds nest.
void CameraManager_Hold();
void CameraManager_Release();
struct CameraHold {
    CameraHold() { CameraManager_Hold(); }
    ~CameraHold() { CameraManager_Release(); }
    CameraHold(const CameraHold&) = delete;
    CameraHold& operator=(const CameraHold&) = delete;
};
void CameraManager_RefreshViewCameras();
CCamera* CameraManager_GetInternalCamera();
// The internal camera without making one (null when none).
CCamera* CameraManager_InternalCameraIfAny();
// The default camera, else the internal camera.
CCamera* CameraManager_GetDefaultOrInternal();
int32_t CameraManager_CreateDefaultCamera();
CCamera* CameraManager_CreateFromRoomView(const CameraViewEntry& entry);
CCamera* CameraManager_CloneCamera(int32_t id);
// Cameras made so far (the default and the rooms' template cameras) are kept.
void CameraManager_MarkTemplatesLoaded();
void CameraManager_BeginRoom();
// Destroys the room cameras at or above the search start that are not
// marked as belonging to a persistent room.
void CameraManager_EndRoom();
void CameraManager_Clear();
// The instance camera scripts run on (null outside a room).
Instance* CameraManager_ScriptInstance();
void CameraManager_Serialise(IBuffer* buffer);
// False when the saved table is malformed (a negative slot count); the
// cameras read before the fault stay.
bool CameraManager_Deserialise(IBuffer* buffer);
// Reads the saved table as CameraManager_Deserialise does without changing
// anything; false when it is malformed or runs past the end.
bool CameraManager_CheckSaved(IBuffer* buffer);
// Puts the camera at the id (-1: the first free slot). False (and the camera
// destroyed) for other negative ids and ids at or beyond the limit.
bool CameraManager_InsertCamera(CCamera* camera, int32_t id, int32_t limit);
int32_t CameraManager_Capacity();

// ---- 2-D set-up and its cache ----

// Null on a miss; a hit takes the current frame's stamp.
const CCamera* CameraCache_Find(float x, float y, float w, float h, float angle);
void CameraCache_Store(const CCamera& camera);
// The cache record's stamp (-1 empty), for tests.
int32_t CameraCache_Stamp(int32_t record);
void CameraCache_Reset();
// Makes the camera a 2-D view of the rectangle and applies it (a perspective
// camera keeps its perspective and its own view values).
void Camera_SetupFor2DView(CCamera* camera, float x, float y, float w, float h, float angle);
// The default (else the internal) camera set up for the rectangle and made
// active; gives the camera that was active.
CCamera* GR_SetupTargetCamera(float x, float y, float w, float h, float angle);
