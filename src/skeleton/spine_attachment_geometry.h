// Attachment geometry computed once when an attachment is made or linked:
// a mesh's page texture coordinates from its region-local ones, accounting
// for how the atlas packed the region (its rotation on the page and the
// whitespace stripped around it). Single precision throughout; differences
// of the integer region fields are taken in integers first.
#pragma once

struct SpineMeshAttachment;

// Replaces the mesh's uvs by a new array of worldFloatCount floats made from
// its localUVs, page corners, packing and page rotation (90, 180 and 270 as
// such; any other value as 0).
void SpineMeshAttachment_UpdateUVs(SpineMeshAttachment* mesh);
