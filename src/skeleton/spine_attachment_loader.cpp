#include "skeleton/spine_attachment_loader.h"

void SpineAttachmentLoader_DisposeAttachment(SpineAttachmentLoader* loader, SpineAttachment* attachment) {
    if (loader->operations && loader->operations->disposeAttachment)
        loader->operations->disposeAttachment(loader, attachment);
}
