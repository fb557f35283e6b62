/*
 * Builds, copies and frees the concrete attachment records on top of the shared base. Each create
 * function registers its own dispose and copy with the base, which is how the generic calls find
 * their way back here. Copies start from the same create function, so they get fresh operations
 * and, for vertex kinds, a new id before their data is filled in. Meshes are the special case: a
 * mesh with a source mesh borrows its geometry, and copy and dispose both branch on that pointer.
 */
#include "skeleton/spine_attachment_kinds.h"

#include <cstring>

#include "skeleton/spine_alloc.h"
#include "skeleton/spine_attachment_geometry.h"

namespace {

// An owned copy of count elements, or null for none.
template <typename T>
T* CopyOf(const T* from, int32_t count) {
    if (!from || count <= 0) return nullptr;
    T* copy = SPINE_MALLOC(T, static_cast<size_t>(count));
    memcpy(copy, from, sizeof(T) * static_cast<size_t>(count));
    return copy;
}

// The region fields a mesh shares with its copies and linked meshes.
void CopyMeshRegion(const SpineMeshAttachment* from, SpineMeshAttachment* to) {
    // The atlas region is shared by pointer, since no mesh owns it.
    to->renderHandle = from->renderHandle;
    to->packedOffsetX = from->packedOffsetX;
    to->packedOffsetY = from->packedOffsetY;
    to->packedWidth = from->packedWidth;
    to->packedHeight = from->packedHeight;
    to->fullWidth = from->fullWidth;
    to->fullHeight = from->fullHeight;
    to->pageU0 = from->pageU0;
    to->pageV0 = from->pageV0;
    to->pageU1 = from->pageU1;
    to->pageV1 = from->pageV1;
    to->pageRotation = from->pageRotation;
    // Each mesh frees its own path in dispose, so the text must be duplicated. The old pointer is
    // overwritten without being freed, so the target has to be a newly created mesh.
    to->path = SPINE_COPY_TEXT(from->path);
    to->color = from->color;
}

}  // namespace

// ---- region ---------------------------------------------------------------------------

SpineRegionAttachment* SpineRegionAttachment_Create(const char* name) {
    SpineRegionAttachment* region = SPINE_NEW(SpineRegionAttachment);
    SpineAttachment_Init(region, name, SPINE_ATTACHMENT_REGION, SpineRegionAttachment_Dispose,
                         SpineRegionAttachment_Copy);
    // Scale multiplies the corners in SpineRegionAttachment_UpdateOffset, so a scale of 0 would
    // collapse the quad to a point.
    region->scaleX = 1;
    region->scaleY = 1;
    region->color = {1, 1, 1, 1};
    return region;
}

SpineAttachment* SpineRegionAttachment_Copy(SpineAttachment* attachment) {
    const auto* from = static_cast<SpineRegionAttachment*>(attachment);
    // Create gives the copy its own name and operations block. The loader is not carried over,
    // here or in the other copy functions.
    SpineRegionAttachment* copy = SpineRegionAttachment_Create(from->name);
    copy->path = SPINE_COPY_TEXT(from->path);
    copy->x = from->x;
    copy->y = from->y;
    copy->scaleX = from->scaleX;
    copy->scaleY = from->scaleY;
    copy->rotation = from->rotation;
    copy->width = from->width;
    copy->height = from->height;
    copy->color = from->color;
    copy->renderHandle = from->renderHandle;
    copy->packedOffsetX = from->packedOffsetX;
    copy->packedOffsetY = from->packedOffsetY;
    copy->packedWidth = from->packedWidth;
    copy->packedHeight = from->packedHeight;
    copy->fullWidth = from->fullWidth;
    copy->fullHeight = from->fullHeight;
    // The corners and texture coordinates are stored results of the fields above, so copying them
    // saves running the geometry functions again.
    memcpy(copy->offset, from->offset, sizeof copy->offset);
    memcpy(copy->uvs, from->uvs, sizeof copy->uvs);
    return copy;
}

void SpineRegionAttachment_Dispose(SpineAttachment* attachment) {
    auto* region = static_cast<SpineRegionAttachment*>(attachment);
    // The base comes first because the loader is told in there and can still read the path and the
    // rest of the record.
    SpineAttachment_Deinit(region);
    Spine_Free(region->path);
    Spine_Free(region);
}

// ---- mesh -----------------------------------------------------------------------------

SpineMeshAttachment* SpineMeshAttachment_Create(const char* name) {
    SpineMeshAttachment* mesh = SPINE_NEW(SpineMeshAttachment);
    // Takes the id and makes the mesh its own deform source; SpineMeshAttachment_NewLinkedMesh
    // replaces that source later.
    SpineVertexAttachment_Init(mesh);
    SpineAttachment_Init(mesh, name, SPINE_ATTACHMENT_MESH, SpineMeshAttachment_Dispose, SpineMeshAttachment_Copy);
    mesh->color = {1, 1, 1, 1};
    return mesh;
}

SpineAttachment* SpineMeshAttachment_Copy(SpineAttachment* attachment) {
    auto* from = static_cast<SpineMeshAttachment*>(attachment);
    // A deep copy would turn borrowed geometry into owned arrays, so a linked mesh is copied as
    // another link to the same source mesh.
    if (from->sourceMesh) return SpineMeshAttachment_NewLinkedMesh(from);
    SpineMeshAttachment* copy = SpineMeshAttachment_Create(from->name);
    CopyMeshRegion(from, copy);
    SpineVertexAttachment_CopyTo(from, copy);
    // Both coordinate arrays hold two floats per vertex, so worldFloatCount is their length, for
    // weighted meshes too.
    copy->localUVs = CopyOf(from->localUVs, from->worldFloatCount);
    copy->uvs = CopyOf(from->uvs, from->worldFloatCount);
    copy->triangleIndexCount = from->triangleIndexCount;
    copy->triangles = CopyOf(from->triangles, from->triangleIndexCount);
    copy->hullSize = from->hullSize;
    if (from->edgeIndexCount > 0) {
        copy->edgeIndexCount = from->edgeIndexCount;
        copy->edges = CopyOf(from->edges, from->edgeIndexCount);
    }
    copy->width = from->width;
    copy->height = from->height;
    return copy;
}

void SpineMeshAttachment_Dispose(SpineAttachment* attachment) {
    auto* mesh = static_cast<SpineMeshAttachment*>(attachment);
    // A linked mesh owns these two as well, so they are freed before the branch. The loader is
    // told later, inside the deinit calls, and must not read path or uvs of a mesh.
    Spine_Free(mesh->path);
    Spine_Free(mesh->uvs);
    if (mesh->sourceMesh) {
        // The geometry belongs to the parent.
        SpineAttachment_Deinit(mesh);
    } else {
        // The loader is told inside this call, while localUVs, triangles and edges are still
        // there.
        SpineVertexAttachment_Deinit(mesh);
        Spine_Free(mesh->localUVs);
        Spine_Free(mesh->triangles);
        Spine_Free(mesh->edges);
    }
    Spine_Free(mesh);
}

void SpineMeshAttachment_SetParentMesh(SpineMeshAttachment* mesh, SpineMeshAttachment* parent) {
    // Setting this pointer also changes what dispose frees: from here on the geometry arrays count
    // as borrowed.
    mesh->sourceMesh = parent;
    if (!parent) return;
    // The pointers are overwritten, not freed, so the mesh must not own geometry of its own when
    // it is linked. The lengths are copied once, so if the parent's arrays are replaced later,
    // every linked mesh has to be linked again.
    mesh->bones = parent->bones;
    mesh->boneListLength = parent->boneListLength;
    mesh->vertices = parent->vertices;
    mesh->vertexDataCount = parent->vertexDataCount;
    mesh->localUVs = parent->localUVs;
    mesh->triangles = parent->triangles;
    mesh->triangleIndexCount = parent->triangleIndexCount;
    mesh->hullSize = parent->hullSize;
    mesh->worldFloatCount = parent->worldFloatCount;
    mesh->edges = parent->edges;
    mesh->edgeIndexCount = parent->edgeIndexCount;
    mesh->width = parent->width;
    mesh->height = parent->height;
}

SpineMeshAttachment* SpineMeshAttachment_NewLinkedMesh(SpineMeshAttachment* mesh) {
    SpineMeshAttachment* linked = SpineMeshAttachment_Create(mesh->name);
    CopyMeshRegion(mesh, linked);
    // Create made the new mesh its own deform source. Taking over the source of the given mesh
    // lets the same deform keys apply to both.
    linked->deformSource = mesh->deformSource;
    // Links stay one level deep. If B is linked to A, a mesh made from B gets A as its source, so
    // its geometry does not depend on B staying alive.
    SpineMeshAttachment_SetParentMesh(linked, mesh->sourceMesh ? mesh->sourceMesh : mesh);
    // Has to follow the link, which supplies localUVs and worldFloatCount, and the region copy,
    // which supplies the packing. The result is the linked mesh's own array, so it may use a
    // different atlas region than its parent.
    SpineMeshAttachment_UpdateUVs(linked);
    return linked;
}

// ---- bounding box ---------------------------------------------------------------------

SpineBoundingBoxAttachment* SpineBoundingBoxAttachment_Create(const char* name) {
    SpineBoundingBoxAttachment* box = SPINE_NEW(SpineBoundingBoxAttachment);
    // The id is used up at creation, so a copy never shares the id of its original.
    SpineVertexAttachment_Init(box);
    SpineAttachment_Init(box, name, SPINE_ATTACHMENT_BOUNDING_BOX, SpineBoundingBoxAttachment_Dispose,
                         SpineBoundingBoxAttachment_Copy);
    return box;
}

SpineAttachment* SpineBoundingBoxAttachment_Copy(SpineAttachment* attachment) {
    const auto* from = static_cast<SpineBoundingBoxAttachment*>(attachment);
    SpineBoundingBoxAttachment* copy = SpineBoundingBoxAttachment_Create(from->name);
    // Copies the arrays and leaves the new box with its own id and itself as deform source.
    SpineVertexAttachment_CopyTo(from, copy);
    return copy;
}

void SpineBoundingBoxAttachment_Dispose(SpineAttachment* attachment) {
    auto* box = static_cast<SpineBoundingBoxAttachment*>(attachment);
    // Frees the name, operations and vertex arrays but not the record, which the next line must
    // therefore free last.
    SpineVertexAttachment_Deinit(box);
    Spine_Free(box);
}

// ---- path -----------------------------------------------------------------------------

SpinePathAttachment* SpinePathAttachment_Create(const char* name) {
    SpinePathAttachment* path = SPINE_NEW(SpinePathAttachment);
    SpineVertexAttachment_Init(path);
    SpineAttachment_Init(path, name, SPINE_ATTACHMENT_PATH, SpinePathAttachment_Dispose, SpinePathAttachment_Copy);
    return path;
}

SpineAttachment* SpinePathAttachment_Copy(SpineAttachment* attachment) {
    const auto* from = static_cast<SpinePathAttachment*>(attachment);
    SpinePathAttachment* copy = SpinePathAttachment_Create(from->name);
    SpineVertexAttachment_CopyTo(from, copy);
    copy->lengths = CopyOf(from->lengths, from->lengthCount);
    // The count follows the array: if there was nothing to copy it becomes 0, so a reader looping
    // up to lengthCount never touches a null array.
    copy->lengthCount = copy->lengths ? from->lengthCount : 0;
    copy->closed = from->closed;
    copy->constantSpeed = from->constantSpeed;
    return copy;
}

void SpinePathAttachment_Dispose(SpineAttachment* attachment) {
    auto* path = static_cast<SpinePathAttachment*>(attachment);
    // The loader is told in here, before lengths is freed, so it still sees a whole path.
    SpineVertexAttachment_Deinit(path);
    Spine_Free(path->lengths);
    Spine_Free(path);
}

// ---- point ----------------------------------------------------------------------------

SpinePointAttachment* SpinePointAttachment_Create(const char* name) {
    SpinePointAttachment* point = SPINE_NEW(SpinePointAttachment);
    // A point has no vertex arrays, so it uses the plain base and takes no id from the vertex
    // counter.
    SpineAttachment_Init(point, name, SPINE_ATTACHMENT_POINT, SpinePointAttachment_Dispose,
                         SpinePointAttachment_Copy);
    return point;
}

SpineAttachment* SpinePointAttachment_Copy(SpineAttachment* attachment) {
    const auto* from = static_cast<SpinePointAttachment*>(attachment);
    SpinePointAttachment* copy = SpinePointAttachment_Create(from->name);
    copy->x = from->x;
    copy->y = from->y;
    copy->rotation = from->rotation;
    copy->color = from->color;
    return copy;
}

void SpinePointAttachment_Dispose(SpineAttachment* attachment) {
    SpineAttachment_Deinit(attachment);
    // The base sits at the start of the record, so its address is the address of the whole point
    // and can be freed without a cast.
    Spine_Free(attachment);
}

// ---- clipping -------------------------------------------------------------------------

SpineClippingAttachment* SpineClippingAttachment_Create(const char* name) {
    SpineClippingAttachment* clip = SPINE_NEW(SpineClippingAttachment);
    SpineVertexAttachment_Init(clip);
    SpineAttachment_Init(clip, name, SPINE_ATTACHMENT_CLIPPING, SpineClippingAttachment_Dispose,
                         SpineClippingAttachment_Copy);
    return clip;
}

SpineAttachment* SpineClippingAttachment_Copy(SpineAttachment* attachment) {
    const auto* from = static_cast<SpineClippingAttachment*>(attachment);
    SpineClippingAttachment* copy = SpineClippingAttachment_Create(from->name);
    SpineVertexAttachment_CopyTo(from, copy);
    // Only the pointer is copied, since the slot data is not owned; both clips end at the same
    // slot.
    copy->stopSlot = from->stopSlot;
    return copy;
}

void SpineClippingAttachment_Dispose(SpineAttachment* attachment) {
    auto* clip = static_cast<SpineClippingAttachment*>(attachment);
    // stopSlot is left alone because it belongs elsewhere.
    SpineVertexAttachment_Deinit(clip);
    Spine_Free(clip);
}
