/*
 * Runs the life cycle that the attachment kinds share. A kind's create function stores its dispose
 * and copy pointers here, and later calls go through those pointers without knowing the kind. The
 * use count decides when dispose runs, and the vertex base adds an id and owned arrays to the
 * plain base. The id counter is the one piece of state shared between attachments.
 */
#include "skeleton/spine_attachment.h"

#include <atomic>
#include <cstring>

#include "skeleton/spine_alloc.h"
#include "skeleton/spine_attachment_loader.h"

namespace {
std::atomic<int32_t> g_nextVertexId{0};

// Replaces *to with an owned copy of count elements of from, or frees it and
// leaves null when count is 0.
template <typename T>
void CopyArray(T** to, const T* from, int32_t count) {
    Spine_Free(*to);
    *to = nullptr;
    // The callers below take the null left here as an empty array and set the length beside it to
    // 0.
    if (count <= 0 || !from) return;
    *to = SPINE_MALLOC(T, static_cast<size_t>(count));
    memcpy(*to, from, sizeof(T) * static_cast<size_t>(count));
}
}  // namespace

void SpineAttachment_Init(SpineAttachment* attachment, const char* name, SpineAttachmentType type,
                          void (*dispose)(SpineAttachment*), SpineAttachment* (*copy)(SpineAttachment*)) {
    attachment->operations = SPINE_NEW(SpineAttachmentOperations);
    attachment->operations->dispose = dispose;
    attachment->operations->copy = copy;
    attachment->name = SPINE_COPY_TEXT(name);
    attachment->type = type;
}

void SpineAttachment_Deinit(SpineAttachment* attachment) {
    // The loader goes first so that it can still read the name, type and operations.
    if (attachment->loader) SpineAttachmentLoader_DisposeAttachment(attachment->loader, attachment);
    Spine_Free(attachment->operations);
    Spine_Free(attachment->name);
}

SpineAttachment* SpineAttachment_Copy(SpineAttachment* attachment) {
    return attachment->operations->copy(attachment);
}

void SpineAttachment_Dispose(SpineAttachment* attachment) {
    if (!attachment) return;
    // A count of 0 drops to -1 and disposes at once, 1 drops to 0 and disposes too, while 2 leaves
    // 1 and the attachment lives on.
    if (--attachment->useCount <= 0) attachment->operations->dispose(attachment);
}

bool SpineAttachment_IsVertexAttachment(const SpineAttachment* attachment) {
    switch (attachment->type) {
        case SPINE_ATTACHMENT_BOUNDING_BOX:
        case SPINE_ATTACHMENT_MESH:
        case SPINE_ATTACHMENT_PATH:
        case SPINE_ATTACHMENT_CLIPPING:
            return true;
        default:
            return false;
    }
}

void SpineVertexAttachment_Init(SpineVertexAttachment* attachment) {
    // fetch_add returns the value before the increment, so concurrent calls get different ids.
    // Relaxed order is enough because no other data is published through the counter.
    attachment->id = g_nextVertexId.fetch_add(1, std::memory_order_relaxed);
    attachment->deformSource = attachment;
}

void SpineVertexAttachment_Deinit(SpineVertexAttachment* attachment) {
    SpineAttachment_Deinit(attachment);
    Spine_Free(attachment->bones);
    Spine_Free(attachment->vertices);
}

void SpineVertexAttachment_CopyTo(const SpineVertexAttachment* from, SpineVertexAttachment* to) {
    CopyArray(&to->bones, from->bones, from->boneListLength);
    to->boneListLength = to->bones ? from->boneListLength : 0;
    CopyArray(&to->vertices, from->vertices, from->vertexDataCount);
    to->vertexDataCount = to->vertices ? from->vertexDataCount : 0;
    to->worldFloatCount = from->worldFloatCount;
}

void SpineVertexAttachment_ResetIdsForTesting() { g_nextVertexId.store(0); }
