// Attachments: what a skin puts into a slot. This header holds what every
// kind shares: the type numbers, the attachment base with its reference count
// and its two operations, and the vertex-attachment base with its vertex
// encoding, deform source and process-wide id. The six kinds are in
// spine_attachment_kinds.h.
//
// Lifecycle: a loader creates an attachment with use count 0; each skin entry
// that holds it adds one reference (SpineSkin_SetAttachment); replacing or
// releasing an entry, or disposing the skin, calls SpineAttachment_Dispose,
// which frees the attachment when the last reference goes. An attachment
// that never entered a skin is freed by its first SpineAttachment_Dispose.
// Runtime slots point at attachments without holding references.
//
// Vertex encoding. Unweighted (bones null, boneListLength 0): vertices holds
// worldFloatCount floats, x and y of each vertex in the slot bone's space.
// Weighted: bones holds, for each vertex in order, a count n followed by n
// bone indices; vertices holds, for each (vertex, bone) pair in the same
// order, x and y in that bone's space and the weight. worldFloatCount is
// always twice the vertex count.
//
// Ids: every vertex attachment made (copies and linked meshes included) takes
// the next value of one process-wide counter, starting at 0. The counter is
// atomic, since skeletons added at run time are read on job workers.
#pragma once

#include <cstdint>

struct SpineAttachment;
struct SpineAttachmentLoader;

enum SpineAttachmentType : int32_t {
    SPINE_ATTACHMENT_REGION = 0,
    SPINE_ATTACHMENT_BOUNDING_BOX = 1,
    SPINE_ATTACHMENT_MESH = 2,
    SPINE_ATTACHMENT_LINKED_MESH = 3,  // only ever asked of a loader: it makes a mesh
    SPINE_ATTACHMENT_PATH = 4,
    SPINE_ATTACHMENT_POINT = 5,
    SPINE_ATTACHMENT_CLIPPING = 6,
};

// The two operations of an attachment kind: dispose frees the whole
// attachment; copy makes a new one of the same kind with use count 0.
struct SpineAttachmentOperations {
    void (*dispose)(SpineAttachment* attachment);
    SpineAttachment* (*copy)(SpineAttachment* attachment);
};

// First in every attachment record.
struct SpineAttachment {
    char* name;  // owned
    SpineAttachmentType type;
    SpineAttachmentOperations* operations;  // owned
    int32_t useCount;                       // skin entries holding it
    SpineAttachmentLoader* loader;          // told when the attachment is freed, or null
};

// After the attachment base in the bounding box, mesh, path and clipping kinds.
struct SpineVertexAttachment : SpineAttachment {
    int32_t boneListLength;
    int32_t* bones;  // owned, or null when unweighted
    int32_t vertexDataCount;
    float* vertices;  // owned
    int32_t worldFloatCount;
    // The attachment whose deform keys apply to this one: itself unless it is
    // a linked mesh that inherits its parent's deform. Not owned.
    SpineVertexAttachment* deformSource;
    int32_t id;
};

// Makes the operations block and stores the two operations, a copy of the
// name and the type.
void SpineAttachment_Init(SpineAttachment* attachment, const char* name, SpineAttachmentType type,
                          void (*dispose)(SpineAttachment*), SpineAttachment* (*copy)(SpineAttachment*));
// Hands the attachment to its loader's dispose-attachment operation when it
// has a loader, then frees the operations block and the name (not the record).
void SpineAttachment_Deinit(SpineAttachment* attachment);
// A new attachment of the same kind (use count 0) by the kind's copy operation.
SpineAttachment* SpineAttachment_Copy(SpineAttachment* attachment);
// Drops one reference; frees the attachment when none is left.
void SpineAttachment_Dispose(SpineAttachment* attachment);
// True for the kinds that carry the vertex base (bounding box, mesh, path,
// clipping).
bool SpineAttachment_IsVertexAttachment(const SpineAttachment* attachment);

// Takes the next id; the deform source is the attachment itself.
void SpineVertexAttachment_Init(SpineVertexAttachment* attachment);
// SpineAttachment_Deinit, then frees bones and vertices.
void SpineVertexAttachment_Deinit(SpineVertexAttachment* attachment);
// Gives to owned copies of from's bones and vertices (an empty array of from
// leaves to's null) and its world-vertices length; to keeps its id and deform
// source.
void SpineVertexAttachment_CopyTo(const SpineVertexAttachment* from, SpineVertexAttachment* to);

// Tests only: the next vertex attachment takes id 0 again.
void SpineVertexAttachment_ResetIdsForTesting();
