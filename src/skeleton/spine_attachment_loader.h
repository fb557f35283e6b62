// The attachment loader interface: how the skeleton reader makes attachments
// (the atlas attachment loader binds region and mesh attachments to atlas
// regions). An attachment whose loader link is set hands itself to the
// loader's dispose-attachment operation when it is freed; the loaders of this
// engine leave that link null.
#pragma once

#include "skeleton/spine_attachment.h"

struct SpineSkin;

struct SpineAttachmentLoaderOperations {
    SpineAttachment* (*createAttachment)(SpineAttachmentLoader* loader, SpineSkin* skin, SpineAttachmentType type,
                                         const char* name, const char* path);
    void (*configureAttachment)(SpineAttachmentLoader* loader, SpineAttachment* attachment);  // or null
    void (*disposeAttachment)(SpineAttachmentLoader* loader, SpineAttachment* attachment);    // or null
    void (*dispose)(SpineAttachmentLoader* loader);
};

struct SpineAttachmentLoader {
    // The reason the last creation failed, in two parts reported joined.
    char* error1;
    char* error2;
    SpineAttachmentLoaderOperations* operations;  // owned
};

// Calls the loader's dispose-attachment operation when it has one.
void SpineAttachmentLoader_DisposeAttachment(SpineAttachmentLoader* loader, SpineAttachment* attachment);

// Makes the operations block.
void SpineAttachmentLoader_Init(SpineAttachmentLoader* loader, void (*dispose)(SpineAttachmentLoader*),
                                SpineAttachment* (*createAttachment)(SpineAttachmentLoader*, SpineSkin*,
                                                                     SpineAttachmentType, const char*, const char*),
                                void (*configureAttachment)(SpineAttachmentLoader*, SpineAttachment*),
                                void (*disposeAttachment)(SpineAttachmentLoader*, SpineAttachment*));
// Frees the operations block and both error texts (not the record).
void SpineAttachmentLoader_Deinit(SpineAttachmentLoader* loader);
// The dispose operation, then the record.
void SpineAttachmentLoader_Dispose(SpineAttachmentLoader* loader);
// Clears both error texts, then asks the create operation; null on failure
// with the reason in error1 and error2.
SpineAttachment* SpineAttachmentLoader_CreateAttachment(SpineAttachmentLoader* loader, SpineSkin* skin,
                                                        SpineAttachmentType type, const char* name,
                                                        const char* path);
void SpineAttachmentLoader_ConfigureAttachment(SpineAttachmentLoader* loader, SpineAttachment* attachment);
void SpineAttachmentLoader_SetError(SpineAttachmentLoader* loader, const char* error1, const char* error2);
// "Unknown attachment type: " and the number.
void SpineAttachmentLoader_SetUnknownTypeError(SpineAttachmentLoader* loader, int32_t type);

// ---- the atlas attachment loader ----------------------------------------------------

struct SpineAtlas;

// Binds region and mesh attachments to the atlas region their path names
// ("Region not found: " and the path when there is none). The atlas is not
// owned and must outlive every attachment made.
struct SpineAtlasAttachmentLoader : SpineAttachmentLoader {
    SpineAtlas* atlas;
};

SpineAtlasAttachmentLoader* SpineAtlasAttachmentLoader_Create(SpineAtlas* atlas);
SpineAttachment* SpineAtlasAttachmentLoader_CreateAttachment(SpineAttachmentLoader* loader, SpineSkin* skin,
                                                             SpineAttachmentType type, const char* name,
                                                             const char* path);
