// The six attachment kinds: region (a textured quad), mesh (a textured,
// deformable polygon mesh; a linked mesh shares a parent mesh's geometry),
// bounding box (a polygon for hit tests), path (a curve followed by path
// constraints), point (a position with a rotation) and clipping (a polygon
// that clips the slots drawn after it).
//
// Each kind has Create(name), giving a record with a copy of the name and
// the defaults below and use count 0, and a Copy and a Dispose that are also
// its attachment operations (spine_attachment.h).
//
// Ownership: an attachment owns its name, operations block, texts and arrays,
// except that a mesh with a parent mesh (a linked mesh) shares the parent's
// bones, vertices, localUVs, triangles and edges without owning them, so a
// parent must outlive every mesh linked to it. No attachment owns its atlas
// region, its clipping end slot or its deform source.
#pragma once

#include <cstdint>

#include "skeleton/spine_attachment.h"
#include "skeleton/spine_color.h"

struct SpineAtlasRegion;
struct SpineSlotData;

// ---- region ---------------------------------------------------------------------------

struct SpineRegionAttachment : SpineAttachment {
    char* path;  // the atlas region name it was made from
    float x, y, scaleX, scaleY, rotation, width, height;  // rotation in degrees
    SpineColor color;
    SpineAtlasRegion* renderHandle;  // the region it draws
    int32_t packedOffsetX, packedOffsetY, packedWidth, packedHeight, fullWidth, fullHeight;
    float offset[8];  // local corners: bottom-left, upper-left, upper-right, bottom-right
    float uvs[8];     // corner texture coordinates: bottom-right, bottom-left, upper-left, upper-right
};

// Type region, scale 1, white.
SpineRegionAttachment* SpineRegionAttachment_Create(const char* name);
// Path (a new copy), placement, size, colour, region, the six region integers,
// offset and uvs.
SpineAttachment* SpineRegionAttachment_Copy(SpineAttachment* attachment);
// Base deinit, path, record.
void SpineRegionAttachment_Dispose(SpineAttachment* attachment);

// ---- mesh -----------------------------------------------------------------------------

struct SpineMeshAttachment : SpineVertexAttachment {
    SpineAtlasRegion* renderHandle;
    int32_t packedOffsetX, packedOffsetY, packedWidth, packedHeight, fullWidth, fullHeight;
    float pageU0, pageV0, pageU1, pageV1;  // the region's corners on its page
    int32_t pageRotation;                  // the region's rotation on the page, degrees
    char* path;
    float* localUVs;  // worldFloatCount floats, positions within the region (0..1)
    float* uvs;       // worldFloatCount floats, page texture coordinates (owned even when linked)
    int32_t triangleIndexCount;
    uint16_t* triangles;  // three vertex indices per triangle
    SpineColor color;
    int32_t hullSize;
    SpineMeshAttachment* sourceMesh;  // the parent mesh of a linked mesh, or null
    int32_t edgeIndexCount;
    int32_t* edges;
    float width, height;
};

// Type mesh, a vertex attachment (next id), white.
SpineMeshAttachment* SpineMeshAttachment_Create(const char* name);
// A linked mesh copies as SpineMeshAttachment_NewLinkedMesh; any other mesh
// as a deep copy with its own id and deform source.
SpineAttachment* SpineMeshAttachment_Copy(SpineAttachment* attachment);
// Frees path and uvs; a linked mesh then deinitialises only its base, any
// other mesh its vertex data, localUVs, triangles and edges; then the record.
void SpineMeshAttachment_Dispose(SpineAttachment* attachment);
// Links mesh to parent (when not null): the mesh shares the parent's bones,
// vertices, localUVs, triangles, hull, world-vertices length and edges, and
// copies its width and height.
void SpineMeshAttachment_SetParentMesh(SpineMeshAttachment* mesh, SpineMeshAttachment* parent);
// A new mesh of the same name with mesh's region, page corners and rotation,
// path (new copy) and colour, mesh's deform source, linked to mesh's parent
// (or to mesh itself when it has none), with its uvs computed.
SpineMeshAttachment* SpineMeshAttachment_NewLinkedMesh(SpineMeshAttachment* mesh);

// ---- bounding box ---------------------------------------------------------------------

struct SpineBoundingBoxAttachment : SpineVertexAttachment {
    SpineColor color;  // all 0 at creation
};

SpineBoundingBoxAttachment* SpineBoundingBoxAttachment_Create(const char* name);
// Vertex data only; the colour is not copied.
SpineAttachment* SpineBoundingBoxAttachment_Copy(SpineAttachment* attachment);
void SpineBoundingBoxAttachment_Dispose(SpineAttachment* attachment);

// ---- path -----------------------------------------------------------------------------
// The vertices give, for each point of the spline in order, the control point
// before it, the point and the control point after it.

struct SpinePathAttachment : SpineVertexAttachment {
    int32_t lengthCount;
    float* lengths;  // owned: the cumulative length at the end of each curve
    int32_t closed;
    int32_t constantSpeed;
    SpineColor color;  // all 0 at creation
};

SpinePathAttachment* SpinePathAttachment_Create(const char* name);
// Vertex data, an owned copy of the lengths, closed and constant speed; the
// colour is not copied.
SpineAttachment* SpinePathAttachment_Copy(SpineAttachment* attachment);
void SpinePathAttachment_Dispose(SpineAttachment* attachment);

// ---- point ----------------------------------------------------------------------------

struct SpinePointAttachment : SpineAttachment {
    float x, y, rotation;
    SpineColor color;  // all 0 at creation
};

SpinePointAttachment* SpinePointAttachment_Create(const char* name);
// Position, rotation and colour.
SpineAttachment* SpinePointAttachment_Copy(SpineAttachment* attachment);
void SpinePointAttachment_Dispose(SpineAttachment* attachment);

// ---- clipping -------------------------------------------------------------------------

struct SpineClippingAttachment : SpineVertexAttachment {
    SpineSlotData* stopSlot;  // clipping ends after this slot is drawn; null: at the end
    SpineColor color;         // all 0 at creation
};

SpineClippingAttachment* SpineClippingAttachment_Create(const char* name);
// Vertex data and end slot; the colour is not copied.
SpineAttachment* SpineClippingAttachment_Copy(SpineAttachment* attachment);
void SpineClippingAttachment_Dispose(SpineAttachment* attachment);
