// The skeleton reader: a skeleton document (JSON) becomes a skeleton data
// record of bones, slots, IK, transform and path constraints, skins with their
// attachments (made by the reader's attachment loader), linked meshes and
// events, and its animations with every timeline.
//
// Documents are untrusted. Every member the records cannot do without is
// checked before use and every index before it is stored (bone and slot
// references, weighted-vertex groups, triangle, edge and hull indices, path
// lengths); a failure sets the reader's error (at most 255 characters: the
// message and as much of the offending value as fits) and returns null,
// freeing everything made so far. Member names fold ASCII case; data names
// (bones, slots, skins, constraints, attachments, events) compare exactly.
#pragma once

#include <cstdint>

#include "skeleton/spine_color.h"

struct SpineAtlas;
struct SpineAttachmentLoader;
struct SpineAnimation;
struct SpineJson;
struct SpineMeshAttachment;
struct SpineSkeletonData;
struct SpineVertexAttachment;

// A linked mesh waiting for its parent until every skin is read.
struct SpineLinkedMesh {
    const char* parent;  // in the parsed document
    const char* skin;    // in the parsed document, or null for the default skin
    int32_t slotIndex;
    SpineMeshAttachment* mesh;
    int32_t keepParentDeform;
};

struct SpineSkeletonJson {
    float scale;  // every length read is multiplied by it; 1 at creation
    SpineAttachmentLoader* loader;
    char* error;  // owned, or null
    bool loaderOwned;
    int32_t pendingMeshCount, pendingMeshCapacity;
    SpineLinkedMesh* pendingMeshes;  // owned
};

constexpr int32_t SPINE_JSON_ERROR_MAX = 255;

// A reader with scale 1 and its own atlas attachment loader.
SpineSkeletonJson* SpineSkeletonJson_Create(SpineAtlas* atlas);
void SpineSkeletonJson_Dispose(SpineSkeletonJson* reader);
// The skeleton data of the NUL-terminated text, or null with reader.error set.
SpineSkeletonData* SpineSkeletonJson_ReadSkeletonData(SpineSkeletonJson* reader, const char* text);
// error = message followed by as much of value as keeps it within 255
// characters; document (when given) is disposed.
void SpineSkeletonJson_SetError(SpineSkeletonJson* reader, SpineJson* document, const char* message,
                                const char* value);
// Reads map's "vertices" for an attachment of worldFloatCount world floats:
// unweighted when the array holds exactly that many numbers, else weighted
// groups checked against boneCount. False with the error set on bad data.
bool SpineSkeletonJson_ReadVertices(SpineSkeletonJson* reader, const SpineJson* map,
                                    SpineVertexAttachment* attachment, int32_t worldFloatCount, int32_t boneCount);
// Hexadecimal pairs rrggbb[aa]: a component whose pair is missing or not read
// whole is -1; alpha is stored only when wanted. Unclamped.
void SpineSkeletonJson_ReadColor(SpineColor* colour, const char* text, bool wantAlpha);
// One member of "animations": its timelines in the order slots, bones, IK,
// transform, path, deform, draw order, events, and a duration of the latest
// key. Null with reader.error set on a failure (the timelines made so far are
// freed). Names it meets are looked up in skeletonData, read by then.
SpineAnimation* SpineSkeletonJson_ReadAnimation(SpineSkeletonJson* reader, const SpineJson* map,
                                                SpineSkeletonData* skeletonData);
