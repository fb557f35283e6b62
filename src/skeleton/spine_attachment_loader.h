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
