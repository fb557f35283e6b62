/*
 * Makes attachments through a table of function pointers, so code that reads a skeleton can use a
 * loader without knowing its kind. A creation call clears the old error texts and goes through the
 * table. The atlas version switches on the type, finds the atlas region for regions and meshes,
 * and builds the attachment. A failed lookup or an unhandled type returns null and leaves its
 * reason in the two error texts. Init must come before creation, and Dispose runs the loader's own
 * cleanup before freeing the record.
 */
#include "skeleton/spine_attachment_loader.h"

#include <cstdio>

#include "skeleton/spine_alloc.h"
#include "skeleton/spine_atlas.h"
#include "skeleton/spine_attachment_geometry.h"
#include "skeleton/spine_attachment_kinds.h"

namespace {

// Nulling the pointers after the frees lets this run again at once, as Deinit may do after a
// failed creation has been reported.
void ClearErrors(SpineAttachmentLoader* loader) {
    Spine_Free(loader->error1);
    Spine_Free(loader->error2);
    loader->error1 = nullptr;
    loader->error2 = nullptr;
}

// The six integers of the packed rectangle, shared by regions and meshes.
template <typename Attachment>
void CopyRegionIntegers(Attachment* attachment, const SpineAtlasRegion* region) {
    attachment->packedOffsetX = region->xOffset;
    attachment->packedOffsetY = region->yOffset;
    attachment->packedWidth = region->width;
    attachment->packedHeight = region->height;
    attachment->fullWidth = region->fullWidth;
    attachment->fullHeight = region->fullHeight;
}

// Returns a region owned by the atlas, or null with the error set. A null path is replaced by
// empty text for both the lookup and the message.
SpineAtlasRegion* FindRegion(SpineAttachmentLoader* loader, const char* path) {
    SpineAtlasRegion* region =
        SpineAtlas_FindRegion(static_cast<SpineAtlasAttachmentLoader*>(loader)->atlas, path ? path : "");
    if (!region) SpineAttachmentLoader_SetError(loader, "Region not found: ", path ? path : "");
    return region;
}

// Leaves the atlas alone because the loader only borrows it, and leaves the record for
// SpineAttachmentLoader_Dispose to free.
void DisposeAtlasLoader(SpineAttachmentLoader* loader) { SpineAttachmentLoader_Deinit(loader); }

}  // namespace

void SpineAttachmentLoader_Init(SpineAttachmentLoader* loader, void (*dispose)(SpineAttachmentLoader*),
                                SpineAttachment* (*createAttachment)(SpineAttachmentLoader*, SpineSkin*,
                                                                     SpineAttachmentType, const char*, const char*),
                                void (*configureAttachment)(SpineAttachmentLoader*, SpineAttachment*),
                                void (*disposeAttachment)(SpineAttachmentLoader*, SpineAttachment*)) {
    // A block already held is not freed here, so a loader needs Deinit before a second Init.
    loader->operations = SPINE_NEW(SpineAttachmentLoaderOperations);
    loader->operations->dispose = dispose;
    loader->operations->createAttachment = createAttachment;
    loader->operations->configureAttachment = configureAttachment;
    loader->operations->disposeAttachment = disposeAttachment;
}

void SpineAttachmentLoader_Deinit(SpineAttachmentLoader* loader) {
    Spine_Free(loader->operations);
    loader->operations = nullptr;
    ClearErrors(loader);
}

void SpineAttachmentLoader_Dispose(SpineAttachmentLoader* loader) {
    if (!loader) return;
    // The operation may free the table that it was called through, as DisposeAtlasLoader does, but
    // not the record, which is freed next.
    if (loader->operations && loader->operations->dispose) loader->operations->dispose(loader);
    Spine_Free(loader);
}

SpineAttachment* SpineAttachmentLoader_CreateAttachment(SpineAttachmentLoader* loader, SpineSkin* skin,
                                                        SpineAttachmentType type, const char* name,
                                                        const char* path) {
    ClearErrors(loader);
    // Unlike the configure and dispose operations, create is called without a null check, so each
    // loader must supply one and must not be used after Deinit.
    return loader->operations->createAttachment(loader, skin, type, name, path);
}

void SpineAttachmentLoader_ConfigureAttachment(SpineAttachmentLoader* loader, SpineAttachment* attachment) {
    if (loader->operations && loader->operations->configureAttachment)
        loader->operations->configureAttachment(loader, attachment);
}

void SpineAttachmentLoader_DisposeAttachment(SpineAttachmentLoader* loader, SpineAttachment* attachment) {
    if (loader->operations && loader->operations->disposeAttachment)
        loader->operations->disposeAttachment(loader, attachment);
}

void SpineAttachmentLoader_SetError(SpineAttachmentLoader* loader, const char* error1, const char* error2) {
    // The old texts are freed before the new ones are copied, so neither argument may point at the
    // loader's own error1 or error2.
    ClearErrors(loader);
    loader->error1 = SPINE_COPY_TEXT(error1);
    loader->error2 = SPINE_COPY_TEXT(error2);
}

void SpineAttachmentLoader_SetUnknownTypeError(SpineAttachmentLoader* loader, int32_t type) {
    // The longest value, -2147483648, takes 11 characters and a terminator, so 16 bytes hold any
    // int32_t.
    char number[16];
    snprintf(number, sizeof number, "%d", static_cast<int>(type));
    SpineAttachmentLoader_SetError(loader, "Unknown attachment type: ", number);
}

SpineAtlasAttachmentLoader* SpineAtlasAttachmentLoader_Create(SpineAtlas* atlas) {
    SpineAtlasAttachmentLoader* loader = SPINE_NEW(SpineAtlasAttachmentLoader);
    // The derived record is passed as its base; FindRegion casts it back to reach the atlas, so
    // this create operation suits only atlas loaders.
    SpineAttachmentLoader_Init(loader, DisposeAtlasLoader, SpineAtlasAttachmentLoader_CreateAttachment, nullptr,
                               nullptr);
    loader->atlas = atlas;
    return loader;
}

SpineAttachment* SpineAtlasAttachmentLoader_CreateAttachment(SpineAttachmentLoader* loader, SpineSkin*,
                                                             SpineAttachmentType type, const char* name,
                                                             const char* path) {
    switch (type) {
        case SPINE_ATTACHMENT_REGION: {
            SpineAtlasRegion* region = FindRegion(loader, path);
            // The lookup comes before the allocation, so a missing region leaves no half-made
            // attachment to free.
            if (!region) return nullptr;
            SpineRegionAttachment* attachment = SpineRegionAttachment_Create(name);
            attachment->renderHandle = region;
            SpineRegionAttachment_SetUVs(attachment, region->u, region->v, region->u2, region->v2,
                                         static_cast<float>(region->degrees));
            CopyRegionIntegers(attachment, region);
            return attachment;
        }
        case SPINE_ATTACHMENT_BOUNDING_BOX:
            return SpineBoundingBoxAttachment_Create(name);
        case SPINE_ATTACHMENT_MESH:
        // Linked meshes take the same path as meshes. Only the region's page rectangle and
        // rotation are recorded here, whereas a region attachment gets its UVs set at once.
        case SPINE_ATTACHMENT_LINKED_MESH: {
            SpineAtlasRegion* region = FindRegion(loader, path);
            if (!region) return nullptr;
            SpineMeshAttachment* mesh = SpineMeshAttachment_Create(name);
            mesh->renderHandle = region;
            mesh->pageU0 = region->u;
            mesh->pageV0 = region->v;
            mesh->pageU1 = region->u2;
            mesh->pageV1 = region->v2;
            mesh->pageRotation = region->degrees;
            CopyRegionIntegers(mesh, region);
            return mesh;
        }
        case SPINE_ATTACHMENT_PATH:
            return SpinePathAttachment_Create(name);
        case SPINE_ATTACHMENT_POINT:
            return SpinePointAttachment_Create(name);
        case SPINE_ATTACHMENT_CLIPPING:
            return SpineClippingAttachment_Create(name);
    }
    // Reached only by a type value that matches none of the cases, since every case returns.
    SpineAttachmentLoader_SetUnknownTypeError(loader, type);
    return nullptr;
}
