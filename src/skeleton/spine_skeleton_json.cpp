/*
 * Turns skeleton JSON text into a skeleton data record, or into null with an error text on the
 * reader. The text is parsed to a tree, then one function per section walks it, passing along a
 * Read that carries the reader and the data being filled. Sections run in dependency order,
 * because later ones look up bones, slots, constraints and skins by name in lists already filled.
 * New records go into their owner before their details are read, so a failure at almost any depth
 * just returns false and the top-level call frees everything at once. Linked meshes are queued
 * while skins are read and resolved once all skins exist.
 */
#include "skeleton/spine_skeleton_json.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "skeleton/spine_alloc.h"
#include "skeleton/spine_arrays.h"
#include "skeleton/spine_atlas.h"
#include "skeleton/spine_attachment_geometry.h"
#include "skeleton/spine_attachment_kinds.h"
#include "skeleton/spine_attachment_loader.h"
#include "skeleton/spine_event.h"
#include "skeleton/spine_json.h"
#include "skeleton/spine_skeleton_data.h"
#include "skeleton/spine_skeleton_json_internal.h"
#include "skeleton/spine_skin.h"

namespace spine_json_read {

// A member of the wrong kind is treated like an absent one, so whether that is an error or a
// default is left to the caller.
const SpineJson* Member(const SpineJson* map, const char* key, SpineJsonType type) {
    const SpineJson* item = SpineJson_GetItem(map, key);
    return item && item->type == type ? item : nullptr;
}

const char* Text(const SpineJson* map, const char* key) {
    const SpineJson* item = Member(map, key, SPINE_JSON_STRING);
    return item ? item->asText : nullptr;
}

// One element that is not a number rejects the whole array, which lets callers read asFloat or
// asInt without checking again. An empty array passes and is returned as non-null with no
// children.
const SpineJson* Numbers(const SpineJson* map, const char* key) {
    const SpineJson* array = Member(map, key, SPINE_JSON_ARRAY);
    if (!array) return nullptr;
    for (const SpineJson* item = array->child; item; item = item->next)
        if (item->type != SPINE_JSON_NUMBER) return nullptr;
    return array;
}

// The result is false every time, so a section can report and leave in one statement with return
// r.Fail(...). A null value adds nothing to the message.
bool Read::Fail(const char* message, const char* value) {
    SpineSkeletonJson_SetError(reader, nullptr, message, value ? value : "");
    return false;
}

}  // namespace spine_json_read

namespace {

using namespace spine_json_read;

// A string member, or fallback when absent or of another kind.
const char* TextOr(const SpineJson* map, const char* key, const char* fallback) {
    const char* text = Text(map, key);
    return text ? text : fallback;
}

// Returns the position of text in names, which callers cast straight to an enum, so each table
// must keep the order of its enum's values. For instance "noScale" is entry 3 of the transform
// modes and SPINE_TRANSFORM_NO_SCALE is 3. Null or unlisted text gives the fallback.
int32_t Pick(const char* text, const char* const* names, int32_t count, int32_t fallback) {
    if (text)
        for (int32_t i = 0; i < count; ++i)
            if (strcmp(text, names[i]) == 0) return i;
    return fallback;
}

// Reads the k-th pair of hex digits as 0 to 1, or gives -1 when the text is too short or a digit
// is not hex. In "ff8000ff", k = 1 takes "80": 8 * 16 + 0 = 128, and 128 / 255 is about 0.502. k =
// 3 needs at least 8 characters.
float Component(const char* text, int k) {
    size_t length = strlen(text);
    if (length < static_cast<size_t>(2 * k + 2)) return -1.0f;
    int value = 0;
    for (int i = 0; i < 2; ++i) {
        char c = text[2 * k + i];
        int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (digit < 0) return -1.0f;
        value = value * 16 + digit;
    }
    return static_cast<float>(value) / 255.0f;
}

// Components that are missing or malformed arrive as -1 and are left for the clamp to bring into
// range, so bad colour text does not fail the read.
void ReadClampedColor(SpineColor* colour, const char* text) {
    float c[4];
    for (int k = 0; k < 4; ++k) c[k] = Component(text, k);
    SpineColor_SetFromFloats(colour, c[0], c[1], c[2], c[3]);
    SpineColor_Clamp(colour);
}

// "color" of an attachment, clamped, when present.
void AttachmentColor(const SpineJson* map, SpineColor* colour) {
    if (const char* text = Text(map, "color")) ReadClampedColor(colour, text);
}

// Sized from the JSON array or object, which bounds the records its section can add, since each
// child adds at most one. An absent or empty section still gets room for one pointer, so no
// allocation of size zero is requested.
template <typename T>
T** NewList(const SpineJson* array) {
    return SPINE_CALLOC(T*, array && array->size > 0 ? array->size : 1);
}

bool ReadHeader(Read& r, const SpineJson* root) {
    const SpineJson* header = Member(root, "skeleton", SPINE_JSON_OBJECT);
    // Without a header the values set at creation stay, among them the 30 frames per second.
    if (!header) return true;
    SpineSkeletonData* d = r.data;
    d->hash = SPINE_COPY_TEXT(Text(header, "hash"));
    d->version = SPINE_COPY_TEXT(Text(header, "spine"));
    d->x = SpineJson_GetFloat(header, "x", 0);
    d->y = SpineJson_GetFloat(header, "y", 0);
    d->width = SpineJson_GetFloat(header, "width", 0);
    d->height = SpineJson_GetFloat(header, "height", 0);
    d->fps = SpineJson_GetFloat(header, "fps", 30);
    d->imageFolder = SPINE_COPY_TEXT(Text(header, "images"));
    d->audioFile = SPINE_COPY_TEXT(Text(header, "audio"));
    return true;
}

bool ReadBones(Read& r, const SpineJson* root) {
    // The one section that must be present; the others may be absent and then leave an empty list
    // or the defaults.
    const SpineJson* bones = Member(root, "bones", SPINE_JSON_ARRAY);
    if (!bones) return r.Missing("bones");
    SpineSkeletonData* d = r.data;
    d->bones = NewList<SpineBoneData>(bones);
    for (const SpineJson* map = bones->child; map; map = map->next) {
        const char* name = Text(map, "name");
        if (!name) return r.Missing("name");
        SpineBoneData* parent = nullptr;
        // A bone without "parent" becomes a root, but a "parent" that is present and not a string
        // is an error rather than a root.
        if (const SpineJson* item = SpineJson_GetItem(map, "parent")) {
            if (item->type != SPINE_JSON_STRING) return r.Missing("parent");
            // The search sees only bones already stored, so a parent has to come before its
            // children in the document. This also rules out cycles: the new bone is not in the
            // list yet and cannot find itself.
            parent = SpineSkeletonData_FindBone(d, item->asText);
            if (!parent) return r.Fail("Parent bone not found: ", item->asText);
        }
        SpineBoneData* bone = SpineBoneData_Create(d->boneListLength, name, parent);
        // Index and list position are the same number, taken before the increment. Storing the
        // bone now hands it to the skeleton data.
        d->bones[d->boneListLength++] = bone;
        bone->length = r.Scaled(map, "length", 0);
        bone->x = r.Scaled(map, "x", 0);
        bone->y = r.Scaled(map, "y", 0);
        bone->rotation = SpineJson_GetFloat(map, "rotation", 0);
        bone->scaleX = SpineJson_GetFloat(map, "scaleX", 1);
        bone->scaleY = SpineJson_GetFloat(map, "scaleY", 1);
        bone->shearX = SpineJson_GetFloat(map, "shearX", 0);
        bone->shearY = SpineJson_GetFloat(map, "shearY", 0);
        static const char* const kModes[] = {"normal", "onlyTranslation", "noRotationOrReflection", "noScale",
                                             "noScaleOrReflection"};
        bone->inheritMode = static_cast<SpineTransformMode>(Pick(Text(map, "transform"), kModes, 5, 0));
        bone->skinOnly = SpineJson_GetInt(map, "skin", 0) != 0;
        // Unlike slot and attachment colours this one is not clamped, so a missing or malformed
        // component stays at -1 in the bone's colour.
        if (const char* colour = Text(map, "color")) SpineSkeletonJson_ReadColor(&bone->color, colour, true);
    }
    return true;
}

bool ReadSlots(Read& r, const SpineJson* root) {
    const SpineJson* slots = Member(root, "slots", SPINE_JSON_ARRAY);
    SpineSkeletonData* d = r.data;
    // Allocated before the check for absence, so the list pointer is set even when the document
    // has no slots.
    d->slots = NewList<SpineSlotData>(slots);
    if (!slots) return true;
    for (const SpineJson* map = slots->child; map; map = map->next) {
        const char* name = Text(map, "name");
        if (!name) return r.Missing("name");
        const char* boneName = Text(map, "bone");
        if (!boneName) return r.Missing("bone");
        SpineBoneData* bone = SpineSkeletonData_FindBone(d, boneName);
        if (!bone) return r.Fail("Slot bone not found: ", boneName);
        SpineSlotData* slot = SpineSlotData_Create(d->slotListCount, name, bone);
        d->slots[d->slotListCount++] = slot;
        if (const char* colour = Text(map, "color")) ReadClampedColor(&slot->color, colour);
        if (const char* dark = Text(map, "dark")) {
            // The presence of this record is what marks the slot as two-colour, so it is made only
            // when the text exists. A six-digit text has no fourth pair; that component is read as
            // -1 and then clamped.
            slot->dark = SpineColor_Create();
            ReadClampedColor(slot->dark, dark);
        }
        if (const char* attachment = Text(map, "attachment")) SpineSlotData_SetAttachmentName(slot, attachment);
        static const char* const kBlends[] = {"normal", "additive", "multiply", "screen"};
        slot->blend = static_cast<SpineBlendMode>(Pick(Text(map, "blend"), kBlends, 4, 0));
    }
    return true;
}

// The "bones" list of a constraint, each looked up by name.
bool ReadConstraintBones(Read& r, const SpineJson* map, const char* notFound, int32_t* count,
                         SpineBoneData*** bones) {
    const SpineJson* names = Member(map, "bones", SPINE_JSON_ARRAY);
    // The list is required, though it may be empty. The count starts at 0 in the zeroed constraint
    // and rises with each bone stored, so it stays right if a later name fails.
    if (!names) return r.Missing("bones");
    *bones = SPINE_CALLOC(SpineBoneData*, names->size > 0 ? names->size : 1);
    for (const SpineJson* item = names->child; item; item = item->next) {
        if (item->type != SPINE_JSON_STRING) return r.Missing("bones");
        SpineBoneData* bone = SpineSkeletonData_FindBone(r.data, item->asText);
        if (!bone) return r.Fail(notFound, item->asText);
        (*bones)[(*count)++] = bone;
    }
    return true;
}

// Shared by the IK and transform constraints; a path constraint follows a slot and does its own
// lookup.
bool ReadTargetBone(Read& r, const SpineJson* map, SpineBoneData** target) {
    const char* name = Text(map, "target");
    if (!name) return r.Missing("target");
    *target = SpineSkeletonData_FindBone(r.data, name);
    return *target ? true : r.Fail("Target bone not found: ", name);
}

// name, order and skin, shared by the three kinds; null when "name" is missing.
template <typename Data>
Data* StartConstraint(Read& r, const SpineJson* map, Data* (*create)(const char*), Data** list, int32_t* count) {
    const char* name = Text(map, "name");
    if (!name) {
        r.Missing("name");
        return nullptr;
    }
    // Stored in the list before any other member is read, so a failure in the bones or target
    // leaves a record that the skeleton data will free. Data may be any type with order and
    // skinOnly members.
    Data* data = create(name);
    list[(*count)++] = data;
    data->order = SpineJson_GetInt(map, "order", 0);
    data->skinOnly = SpineJson_GetInt(map, "skin", 0) != 0;
    return data;
}

bool ReadIk(Read& r, const SpineJson* root) {
    const SpineJson* list = Member(root, "ik", SPINE_JSON_ARRAY);
    SpineSkeletonData* d = r.data;
    d->ikList = NewList<SpineIkConstraintData>(list);
    if (!list) return true;
    for (const SpineJson* map = list->child; map; map = map->next) {
        SpineIkConstraintData* ik = StartConstraint(r, map, SpineIkConstraintData_Create, d->ikList, &d->ikCount);
        // The checks run left to right and stop at the first failure, which has already recorded
        // its message.
        if (!ik || !ReadConstraintBones(r, map, "IK bone not found: ", &ik->boneListLength, &ik->bones) ||
            !ReadTargetBone(r, map, &ik->target))
            return false;
        // The JSON flag becomes a sign: absent or non-zero gives +1, zero gives -1.
        ik->bendSign = SpineJson_GetInt(map, "bendPositive", 1) ? 1 : -1;
        ik->compress = SpineJson_GetInt(map, "compress", 0) != 0;
        ik->stretch = SpineJson_GetInt(map, "stretch", 0) != 0;
        ik->uniform = SpineJson_GetInt(map, "uniform", 0) != 0;
        ik->mix = SpineJson_GetFloat(map, "mix", 1);
        ik->softness = r.Scaled(map, "softness", 0);
    }
    return true;
}

bool ReadTransforms(Read& r, const SpineJson* root) {
    const SpineJson* list = Member(root, "transform", SPINE_JSON_ARRAY);
    SpineSkeletonData* d = r.data;
    d->transformList = NewList<SpineTransformConstraintData>(list);
    if (!list) return true;
    for (const SpineJson* map = list->child; map; map = map->next) {
        SpineTransformConstraintData* t =
            StartConstraint(r, map, SpineTransformConstraintData_Create, d->transformList, &d->transformCount);
        if (!t || !ReadConstraintBones(r, map, "Transform bone not found: ", &t->boneListLength, &t->bones) ||
            !ReadTargetBone(r, map, &t->target))
            return false;
        t->local = SpineJson_GetInt(map, "local", 0);
        t->relative = SpineJson_GetInt(map, "relative", 0);
        t->rotationOffset = SpineJson_GetFloat(map, "rotation", 0);
        t->xOffset = r.Scaled(map, "x", 0);
        t->yOffset = r.Scaled(map, "y", 0);
        t->scaleXOffset = SpineJson_GetFloat(map, "scaleX", 0);
        t->scaleYOffset = SpineJson_GetFloat(map, "scaleY", 0);
        t->shearYOffset = SpineJson_GetFloat(map, "shearY", 0);
        t->mixRotate = SpineJson_GetFloat(map, "mixRotate", 1);
        t->mixX = SpineJson_GetFloat(map, "mixX", 1);
        // The y mix falls back to the x mix, not to 1, so mixX must be read first. A document with
        // mixX 0.5 and no mixY gets 0.5 for both; mixScaleY follows mixScaleX in the same way.
        t->mixY = SpineJson_GetFloat(map, "mixY", t->mixX);
        t->mixScaleX = SpineJson_GetFloat(map, "mixScaleX", 1);
        t->mixScaleY = SpineJson_GetFloat(map, "mixScaleY", t->mixScaleX);
        t->mixShearY = SpineJson_GetFloat(map, "mixShearY", 1);
    }
    return true;
}

bool ReadPaths(Read& r, const SpineJson* root) {
    const SpineJson* list = Member(root, "path", SPINE_JSON_ARRAY);
    SpineSkeletonData* d = r.data;
    d->pathList = NewList<SpinePathConstraintData>(list);
    if (!list) return true;
    for (const SpineJson* map = list->child; map; map = map->next) {
        SpinePathConstraintData* p =
            StartConstraint(r, map, SpinePathConstraintData_Create, d->pathList, &d->pathCount);
        // The constraint's bones are checked before its target, so when both are wrong the bone is
        // the one reported.
        if (!p || !ReadConstraintBones(r, map, "Path bone not found: ", &p->boneListLength, &p->bones)) return false;
        const char* target = Text(map, "target");
        if (!target) return r.Missing("target");
        p->target = SpineSkeletonData_FindSlot(d, target);
        if (!p->target) return r.Fail("Target slot not found: ", target);
        static const char* const kPositions[] = {"fixed", "percent"};
        static const char* const kSpacings[] = {"length", "fixed", "percent"};
        static const char* const kRotates[] = {"tangent", "chain", "chainScale"};
        // Absence and unknown text differ here: a missing positionMode means percent, while an
        // unlisted one falls back to entry 0, fixed.
        p->positionMode = static_cast<SpinePositionMode>(Pick(TextOr(map, "positionMode", "percent"),
                                                              kPositions, 2, 0));
        // "proportional" is not in the table; it is reached through the fallback, as is any other
        // unlisted text. Adding a spacing mode means extending the table and the fallback
        // together.
        p->spacingMode = static_cast<SpineSpacingMode>(Pick(TextOr(map, "spacingMode", "length"),
                                                            kSpacings, 3, SPINE_SPACING_PROPORTIONAL));
        p->rotateMode = static_cast<SpineRotateMode>(Pick(TextOr(map, "rotateMode", "tangent"),
                                                          kRotates, 3, 0));
        p->rotationOffset = SpineJson_GetFloat(map, "rotation", 0);
        p->position = SpineJson_GetFloat(map, "position", 0);
        // Only a fixed position is a length, so the mode must be known before this line. At scale
        // 0.5, a fixed position of 100 becomes 50, while a percent position of 0.25 stays as it
        // is.
        if (p->positionMode == SPINE_POSITION_FIXED) p->position *= r.reader->scale;
        p->spacing = SpineJson_GetFloat(map, "spacing", 0);
        // Same rule for spacing: the length and fixed modes hold distances and are scaled, percent
        // and proportional hold ratios and are not.
        if (p->spacingMode == SPINE_SPACING_LENGTH || p->spacingMode == SPINE_SPACING_FIXED)
            p->spacing *= r.reader->scale;
        p->mixRotate = SpineJson_GetFloat(map, "mixRotate", 1);
        p->mixX = SpineJson_GetFloat(map, "mixX", 1);
        p->mixY = SpineJson_GetFloat(map, "mixY", p->mixX);
    }
    return true;
}

// A count that fits world floats without overflow: 0 .. 2^24.
bool VertexCount(Read& r, const SpineJson* map, int32_t* worldFloats) {
    int32_t count = SpineJson_GetInt(map, "vertexCount", 0);
    // The temporary string lives until the end of this statement, and Fail copies it into the
    // error text before then. The upper limit doubles to 33,554,432 floats, well inside an int32.
    if (count < 0 || count > (1 << 24)) return r.Fail("Invalid vertexCount: ", std::to_string(count).c_str());
    *worldFloats = count * 2;
    return true;
}

// Queues a linked mesh by value. Its parent and skin texts still point into the JSON tree, so the
// queue must be resolved before the tree is disposed of.
void AddPendingMesh(SpineSkeletonJson* reader, const SpineLinkedMesh& record) {
    if (reader->pendingMeshCount == reader->pendingMeshCapacity) {
        // Capacity goes 8, 16, 32 and so on, so the copying stays cheap per mesh added. The copy
        // is skipped while the queue is empty, when the old buffer may be null.
        int32_t capacity = reader->pendingMeshCapacity < 4 ? 8 : reader->pendingMeshCapacity * 2;
        SpineLinkedMesh* grown = SPINE_MALLOC(SpineLinkedMesh, capacity);
        if (reader->pendingMeshCount > 0)
            memcpy(grown, reader->pendingMeshes, sizeof(SpineLinkedMesh) * static_cast<size_t>(reader->pendingMeshCount));
        Spine_Free(reader->pendingMeshes);
        reader->pendingMeshes = grown;
        reader->pendingMeshCapacity = capacity;
    }
    reader->pendingMeshes[reader->pendingMeshCount++] = record;
}

// Fills a mesh from its own geometry, or queues it when it names a parent. The "parent" member
// decides this, not the type text, so a "mesh" with a parent is linked as well. Arrays are hung on
// the mesh as soon as they are allocated, so after a failure they go with the skin that owns it.
bool ReadMesh(Read& r, const SpineJson* map, SpineMeshAttachment* mesh, int32_t slotIndex, const char* path,
              bool* pending) {
    mesh->path = SPINE_COPY_TEXT(path);
    AttachmentColor(map, &mesh->color);
    mesh->width = r.Scaled(map, "width", 32);
    mesh->height = r.Scaled(map, "height", 32);
    if (const SpineJson* parent = SpineJson_GetItem(map, "parent")) {
        if (parent->type != SPINE_JSON_STRING) return r.Missing("parent");
        // The mesh keeps its own path, colour and size; the geometry comes later from the parent.
        // "deform" defaults to 1, which makes the mesh follow the parent's deformation.
        AddPendingMesh(r.reader, SpineLinkedMesh{parent->asText, Text(map, "skin"), slotIndex, mesh,
                                                 SpineJson_GetInt(map, "deform", 1)});
        *pending = true;
        return true;
    }
    const SpineJson* uvs = Numbers(map, "uvs");
    if (!uvs) return r.Missing("uvs");
    const SpineJson* triangles = Numbers(map, "triangles");
    if (!triangles) return r.Missing("triangles");
    const int32_t n = uvs->size;
    const int32_t vertexCount = n / 2;
    // Two floats per vertex, so an odd count is malformed. The vertex limit keeps each triangle
    // index within 16 bits: with 65,535 vertices the largest index is 65,534.
    if (n % 2 != 0 || vertexCount > 65535) return r.Fail("Invalid uvs: ", mesh->name);
    if (triangles->size % 3 != 0) return r.Fail("Invalid triangles: ", mesh->name);
    mesh->triangleIndexCount = triangles->size;
    mesh->triangles = SPINE_MALLOC(uint16_t, triangles->size > 0 ? triangles->size : 1);
    int32_t i = 0;
    for (const SpineJson* item = triangles->child; item; item = item->next) {
        // Checked before the cast to uint16_t, which would otherwise wrap an index that is out of
        // range into one that looks valid.
        if (item->asInt < 0 || item->asInt >= vertexCount) return r.Fail("Invalid triangles: ", mesh->name);
        mesh->triangles[i++] = static_cast<uint16_t>(item->asInt);
    }
    mesh->localUVs = SPINE_MALLOC(float, n > 0 ? n : 1);
    i = 0;
    for (const SpineJson* item = uvs->child; item; item = item->next) mesh->localUVs[i++] = item->asFloat;
    // n serves as the world float count too, since a vertex has two texture coordinates and two
    // world coordinates.
    if (!SpineSkeletonJson_ReadVertices(r.reader, map, mesh, n, r.data->boneListLength)) return false;
    SpineMeshAttachment_UpdateUVs(mesh);
    mesh->hullSize = SpineJson_GetInt(map, "hull", 0);
    if (mesh->hullSize < 0 || mesh->hullSize > vertexCount) return r.Fail("Invalid hull: ", mesh->name);
    if (const SpineJson* edges = SpineJson_GetItem(map, "edges")) {
        // "edges" may be absent, but once present it must be an array of numbers.
        if (!Numbers(map, "edges")) return r.Missing("edges");
        mesh->edgeIndexCount = edges->size;
        mesh->edges = SPINE_MALLOC(int32_t, edges->size > 0 ? edges->size : 1);
        i = 0;
        for (const SpineJson* item = edges->child; item; item = item->next) {
            // The bound is n, the float count, and not the vertex count used for triangles. With 4
            // vertices, edge values may run from 0 to 7.
            if (item->asInt < 0 || item->asInt >= n) return r.Fail("Invalid edges: ", mesh->name);
            mesh->edges[i++] = item->asInt;
        }
    }
    return true;
}

bool FillPath(Read& r, const SpineJson* map, SpinePathAttachment* path) {
    path->closed = SpineJson_GetInt(map, "closed", 0);
    path->constantSpeed = SpineJson_GetInt(map, "constantSpeed", 1);
    int32_t n = 0;
    if (!VertexCount(r, map, &n) || !SpineSkeletonJson_ReadVertices(r.reader, map, path, n, r.data->boneListLength))
        return false;
    // One length is kept for every three vertices: a vertexCount of 9 gives n = 18 and 18 / 2 / 3
    // = 3. The document may list more lengths than that, and the extra ones are ignored, but fewer
    // is an error because the loop below steps through exactly this many items.
    const int32_t curves = n / 2 / 3;
    const SpineJson* lengths = Numbers(map, "lengths");
    if (!lengths) return r.Missing("lengths");
    if (lengths->size < curves) return r.Fail("Invalid lengths: ", path->name);
    path->lengthCount = curves;
    path->lengths = SPINE_MALLOC(float, curves > 0 ? curves : 1);
    const SpineJson* item = lengths->child;
    for (int32_t i = 0; i < curves; ++i, item = item->next) path->lengths[i] = item->asFloat * r.reader->scale;
    AttachmentColor(map, &path->color);
    return true;
}

// Fills an attachment the loader made; pending is set for a linked mesh.
bool FillAttachment(Read& r, const SpineJson* map, SpineAttachment* attachment, int32_t slotIndex,
                    const char* path, bool* pending) {
    SpineAttachmentLoader* loader = r.reader->loader;
    // The type on the record the loader returned selects the cast, so it must match the struct
    // that was really allocated.
    switch (attachment->type) {
        case SPINE_ATTACHMENT_REGION: {
            auto* region = static_cast<SpineRegionAttachment*>(attachment);
            region->path = SPINE_COPY_TEXT(path);
            region->x = r.Scaled(map, "x", 0);
            region->y = r.Scaled(map, "y", 0);
            region->scaleX = SpineJson_GetFloat(map, "scaleX", 1);
            region->scaleY = SpineJson_GetFloat(map, "scaleY", 1);
            region->rotation = SpineJson_GetFloat(map, "rotation", 0);
            region->width = r.Scaled(map, "width", 32);
            region->height = r.Scaled(map, "height", 32);
            AttachmentColor(map, &region->color);
            // Called once position, scale, rotation and size are all in place; a new field that
            // affects the region's placement should be read above this line.
            SpineRegionAttachment_UpdateOffset(region);
            SpineAttachmentLoader_ConfigureAttachment(loader, attachment);
            return true;
        }
        case SPINE_ATTACHMENT_BOUNDING_BOX: {
            auto* box = static_cast<SpineBoundingBoxAttachment*>(attachment);
            int32_t n = 0;
            if (!VertexCount(r, map, &n) || !SpineSkeletonJson_ReadVertices(r.reader, map, box, n, r.data->boneListLength))
                return false;
            AttachmentColor(map, &box->color);
            SpineAttachmentLoader_ConfigureAttachment(loader, attachment);
            return true;
        }
        case SPINE_ATTACHMENT_MESH:
        case SPINE_ATTACHMENT_LINKED_MESH: {
            auto* mesh = static_cast<SpineMeshAttachment*>(attachment);
            if (!ReadMesh(r, map, mesh, slotIndex, path, pending)) return false;
            // A queued mesh has no geometry yet, so the loader gets it later, in
            // ResolveLinkedMeshes.
            if (!*pending) SpineAttachmentLoader_ConfigureAttachment(loader, attachment);
            return true;
        }
        case SPINE_ATTACHMENT_PATH:
            return FillPath(r, map, static_cast<SpinePathAttachment*>(attachment));
        case SPINE_ATTACHMENT_POINT: {
            auto* point = static_cast<SpinePointAttachment*>(attachment);
            point->x = r.Scaled(map, "x", 0);
            point->y = r.Scaled(map, "y", 0);
            point->rotation = SpineJson_GetFloat(map, "rotation", 0);
            AttachmentColor(map, &point->color);
            return true;
        }
        case SPINE_ATTACHMENT_CLIPPING: {
            auto* clip = static_cast<SpineClippingAttachment*>(attachment);
            // An end name that matches no slot leaves stopSlot null and does not fail the read.
            if (const char* end = Text(map, "end")) clip->stopSlot = SpineSkeletonData_FindSlot(r.data, end);
            int32_t n = 0;
            if (!VertexCount(r, map, &n) || !SpineSkeletonJson_ReadVertices(r.reader, map, clip, n, r.data->boneListLength))
                return false;
            AttachmentColor(map, &clip->color);
            SpineAttachmentLoader_ConfigureAttachment(loader, attachment);
            return true;
        }
    }
    return true;
}

// Walks slot, then attachment, for one skin. Slot names must exist in the skeleton data, so this
// depends on ReadSlots having run.
bool ReadAttachments(Read& r, const SpineJson* skinMap, SpineSkin* skin) {
    const SpineJson* slots = Member(skinMap, "attachments", SPINE_JSON_OBJECT);
    if (!slots) return true;
    for (const SpineJson* slotMap = slots->child; slotMap; slotMap = slotMap->next) {
        SpineSlotData* slot = SpineSkeletonData_FindSlot(r.data, slotMap->name);
        if (!slot) return r.Fail("Slot not found: ", slotMap->name);
        // The name is checked first, so an unknown slot fails the read even when its value would
        // have been skipped here.
        if (slotMap->type != SPINE_JSON_OBJECT) continue;
        for (const SpineJson* map = slotMap->child; map; map = map->next) {
            if (map->type != SPINE_JSON_OBJECT) continue;
            const char* key = map->name;
            // The defaults chain: the name falls back to the key and the path to the name. Key
            // "head" with name "head-a" and no path is stored in the skin under "head" and loaded
            // with the path "head-a".
            const char* name = TextOr(map, "name", key);
            const char* path = TextOr(map, "path", name);
            const char* typeText = TextOr(map, "type", "region");
            static const char* const kTypes[] = {"region", "boundingbox", "mesh", "linkedmesh",
                                                 "path", "point", "clipping"};
            // The index is cast to SpineAttachmentType below, so this table must keep that enum's
            // order. An unknown type is an error, not a region; only a missing one defaults to
            // region.
            int32_t type = Pick(typeText, kTypes, 7, -1);
            if (type < 0) return r.Fail("Unknown attachment type: ", typeText);
            SpineAttachmentLoader* loader = r.reader->loader;
            SpineAttachment* attachment = SpineAttachmentLoader_CreateAttachment(
                loader, skin, static_cast<SpineAttachmentType>(type), name, path);
            // A null attachment without an error text means the loader declined it, and the entry
            // is skipped. With an error text the whole read fails.
            if (!attachment) {
                if (loader->error1) return r.Fail(loader->error1, loader->error2);
                continue;
            }
            // The skin owns it from here, so a failure below frees it with the skin.
            SpineSkin_SetAttachment(skin, slot->index, key, attachment);
            bool pending = false;
            if (!FillAttachment(r, map, attachment, slot->index, path, &pending)) return false;
        }
    }
    return true;
}

// Resolves one of a skin's name lists. The finder and the add function are passed in, so the same
// loop serves bones and all three constraint kinds. The records found stay owned by the skeleton
// data; an absent list is fine, but an unknown name fails.
template <typename Array, typename Data, typename Find>
bool ReadSkinList(Read& r, const SpineJson* map, const char* key, const char* notFound, Array* list, Find find,
                  void (*add)(Array*, Data*)) {
    const SpineJson* names = Member(map, key, SPINE_JSON_ARRAY);
    if (!names) return true;
    for (const SpineJson* item = names->child; item; item = item->next) {
        if (item->type != SPINE_JSON_STRING) return r.Missing(key);
        Data* found = find(r.data, item->asText);
        if (!found) return r.Fail(notFound, item->asText);
        add(list, found);
    }
    return true;
}

bool ReadSkins(Read& r, const SpineJson* root) {
    const SpineJson* skins = Member(root, "skins", SPINE_JSON_ARRAY);
    SpineSkeletonData* d = r.data;
    d->skins = NewList<SpineSkin>(skins);
    if (!skins) return true;
    for (const SpineJson* map = skins->child; map; map = map->next) {
        SpineSkin* skin = SpineSkin_Create(TextOr(map, "name", ""));
        // Stored before its lists and attachments are read, so that a failure in any of them frees
        // the skin with the skeleton data.
        d->skins[d->skinCount++] = skin;
        if (!ReadSkinList(r, map, "bones", "Skin bone constraint not found: ", skin->bones, SpineSkeletonData_FindBone,
                          SpineBoneDataArray_Add) ||
            !ReadSkinList(r, map, "ik", "Skin IK constraint not found: ", skin->ikList,
                          SpineSkeletonData_FindIkConstraint, SpineIkConstraintDataArray_Add) ||
            !ReadSkinList(r, map, "path", "Skin path constraint not found: ", skin->pathList,
                          SpineSkeletonData_FindPathConstraint, SpinePathConstraintDataArray_Add) ||
            !ReadSkinList(r, map, "transform", "Skin transform constraint not found: ", skin->transformList,
                          SpineSkeletonData_FindTransformConstraint, SpineTransformConstraintDataArray_Add))
            return false;
        // Remembered for linked meshes that name no skin, and kept in the skins list like the
        // others.
        if (strcmp(skin->name, "default") == 0) d->mainSkin = skin;
        if (!ReadAttachments(r, map, skin)) return false;
    }
    return true;
}

// Runs after all skins are read because a mesh may name a parent in a skin that comes later in the
// document.
bool ResolveLinkedMeshes(Read& r) {
    SpineSkeletonJson* reader = r.reader;
    for (int32_t i = 0; i < reader->pendingMeshCount; ++i) {
        const SpineLinkedMesh& link = reader->pendingMeshes[i];
        // A link without a skin name looks in the default skin. If there is none, link.skin is
        // null and the message ends after its fixed part.
        SpineSkin* skin = link.skin ? SpineSkeletonData_FindSkin(r.data, link.skin) : r.data->mainSkin;
        if (!skin) return r.Fail("Skin not found: ", link.skin);
        // The parent is looked up in the slot of the linked mesh itself, by the key it has in the
        // skin, so a mesh cannot borrow from another slot.
        SpineAttachment* parent = SpineSkin_GetAttachment(skin, link.slotIndex, link.parent);
        // Only a mesh with geometry of its own can lend it.
        if (!parent || parent->type != SPINE_ATTACHMENT_MESH ||
            static_cast<SpineMeshAttachment*>(parent)->sourceMesh)
            return r.Fail("Parent mesh not found: ", link.parent);
        auto* parentMesh = static_cast<SpineMeshAttachment*>(parent);
        // With "deform" non-zero the mesh takes its deformation from the parent; with 0 it is its
        // own source and is deformed separately.
        link.mesh->deformSource = link.keepParentDeform ? static_cast<SpineVertexAttachment*>(parentMesh) : link.mesh;
        SpineMeshAttachment_SetParentMesh(link.mesh, parentMesh);
        SpineMeshAttachment_UpdateUVs(link.mesh);
        // The step FillAttachment left out for queued meshes, done now that geometry and texture
        // coordinates are set.
        SpineAttachmentLoader_ConfigureAttachment(reader->loader, link.mesh);
    }
    return true;
}

bool ReadEvents(Read& r, const SpineJson* root) {
    const SpineJson* events = Member(root, "events", SPINE_JSON_OBJECT);
    SpineSkeletonData* d = r.data;
    d->events = NewList<SpineEventData>(events);
    if (!events) return true;
    // Events are members of an object, so the name comes from the member's key rather than from a
    // "name" field.
    for (const SpineJson* map = events->child; map; map = map->next) {
        SpineEventData* event = SpineEventData_Create(map->name);
        d->events[d->eventCount++] = event;
        event->intValue = SpineJson_GetInt(map, "int", 0);
        event->floatValue = SpineJson_GetFloat(map, "float", 0);
        event->stringValue = SPINE_COPY_TEXT(Text(map, "string"));
        // Volume and balance are read only along with an audio path; without one they keep what
        // the event was created with.
        if (const char* audio = Text(map, "audio")) {
            event->audioPath = SPINE_COPY_TEXT(audio);
            event->volume = SpineJson_GetFloat(map, "volume", 1);
            event->balance = SpineJson_GetFloat(map, "balance", 0);
        }
    }
    return true;
}

bool ReadAnimations(Read& r, const SpineJson* root) {
    const SpineJson* animations = Member(root, "animations", SPINE_JSON_OBJECT);
    SpineSkeletonData* d = r.data;
    d->animations = NewList<SpineAnimation>(animations);
    if (!animations) return true;
    for (const SpineJson* map = animations->child; map; map = map->next) {
        // The animation joins the list only when it was read in full, so on null there is nothing
        // here to free and the count is unchanged.
        SpineAnimation* animation = SpineSkeletonJson_ReadAnimation(r.reader, map, d);
        if (!animation) return false;
        d->animations[d->animationCount++] = animation;
    }
    return true;
}

}  // namespace

SpineSkeletonJson* SpineSkeletonJson_Create(SpineAtlas* atlas) {
    SpineSkeletonJson* reader = SPINE_NEW(SpineSkeletonJson);
    reader->scale = 1;
    // The reader makes this loader itself, so loaderOwned is set with it; the dispose function
    // frees the loader only while that flag is true.
    reader->loader = SpineAtlasAttachmentLoader_Create(atlas);
    reader->loaderOwned = true;
    return reader;
}

void SpineSkeletonJson_Dispose(SpineSkeletonJson* reader) {
    if (!reader) return;
    if (reader->loaderOwned) SpineAttachmentLoader_Dispose(reader->loader);
    Spine_Free(reader->pendingMeshes);
    Spine_Free(reader->error);
    Spine_Free(reader);
}

void SpineSkeletonJson_SetError(SpineSkeletonJson* reader, SpineJson* document, const char* message,
                                const char* value) {
    // The message is put together before anything is freed, because value may point into the old
    // error text or into document. For the same reason the document is disposed of last.
    std::string text = message ? message : "";
    text += value ? value : "";
    if (text.size() > static_cast<size_t>(SPINE_JSON_ERROR_MAX)) text.resize(SPINE_JSON_ERROR_MAX);
    Spine_Free(reader->error);
    reader->error = SPINE_COPY_TEXT(text.c_str());
    if (document) SpineJson_Dispose(document);
}

// Writes the components raw: one that is missing or malformed becomes -1, and a caller that needs
// 0 to 1 must clamp. Without wantAlpha the alpha already in colour is left alone.
void SpineSkeletonJson_ReadColor(SpineColor* colour, const char* text, bool wantAlpha) {
    colour->r = Component(text, 0);
    colour->g = Component(text, 1);
    colour->b = Component(text, 2);
    if (wantAlpha) colour->a = Component(text, 3);
}

// Reads plain or weighted vertices into an attachment. Every index and count is checked against
// the input before use, and the weighted arrays are attached only when the whole list has passed.
bool SpineSkeletonJson_ReadVertices(SpineSkeletonJson* reader, const SpineJson* map,
                                    SpineVertexAttachment* attachment, int32_t worldFloatCount, int32_t boneCount) {
    // This Read serves just for reporting errors; its data is null, so nothing here may go through
    // r.data. The bone count comes in as a parameter instead.
    Read r{reader, nullptr};
    const SpineJson* vertices = Numbers(map, "vertices");
    if (!vertices) return r.Missing("vertices");
    attachment->worldFloatCount = worldFloatCount;
    std::vector<float> numbers;
    numbers.reserve(static_cast<size_t>(vertices->size));
    for (const SpineJson* item = vertices->child; item; item = item->next) numbers.push_back(item->asFloat);
    const float scale = reader->scale;
    // The length alone tells the two forms apart: exactly one number per world float means plain
    // x, y pairs, and any other length is parsed as weighted.
    if (vertices->size == worldFloatCount) {
        attachment->vertices = SPINE_MALLOC(float, worldFloatCount > 0 ? worldFloatCount : 1);
        for (int32_t i = 0; i < worldFloatCount; ++i) attachment->vertices[i] = numbers[i] * scale;
        attachment->vertexDataCount = worldFloatCount;
        return true;
    }
    // Weighted: for each vertex a bone count, then (bone, x, y, weight) per bone.
    std::vector<int32_t> bones;
    std::vector<float> weights;
    size_t at = 0;
    for (int32_t v = 0; v < worldFloatCount / 2; ++v) {
        if (at >= numbers.size()) return r.Fail("Invalid vertices: ", attachment->name);
        const float countValue = numbers[at++];
        // Written as !(x >= 0) so that NaN is refused too, and done before the cast to an integer.
        // Comparing with the numbers left, four per bone, keeps the inner loop inside the array
        // without a check of its own.
        if (!(countValue >= 0) || countValue > static_cast<float>(boneCount) ||
            static_cast<size_t>(countValue) * 4 > numbers.size() - at)
            return r.Fail("Invalid vertices: ", attachment->name);
        const int32_t count = static_cast<int32_t>(countValue);
        bones.push_back(count);
        for (int32_t b = 0; b < count; ++b) {
            const float bone = numbers[at];
            if (!(bone >= 0) || bone >= static_cast<float>(boneCount))
                return r.Fail("Invalid vertices: ", attachment->name);
            bones.push_back(static_cast<int32_t>(bone));
            weights.push_back(numbers[at + 1] * scale);
            weights.push_back(numbers[at + 2] * scale);
            weights.push_back(numbers[at + 3]);
            at += 4;
        }
    }
    // Leftover numbers mean that the vertex count and the list disagree, so they are refused
    // rather than dropped.
    if (at != numbers.size()) return r.Fail("Invalid vertices: ", attachment->name);
    attachment->boneListLength = static_cast<int32_t>(bones.size());
    attachment->bones = SPINE_MALLOC(int32_t, bones.empty() ? 1 : bones.size());
    if (!bones.empty()) memcpy(attachment->bones, bones.data(), bones.size() * sizeof(int32_t));
    attachment->vertexDataCount = static_cast<int32_t>(weights.size());
    attachment->vertices = SPINE_MALLOC(float, weights.empty() ? 1 : weights.size());
    if (!weights.empty()) memcpy(attachment->vertices, weights.data(), weights.size() * sizeof(float));
    return true;
}

SpineSkeletonData* SpineSkeletonJson_ReadSkeletonData(SpineSkeletonJson* reader, const char* text) {
    Spine_Free(reader->error);
    reader->error = nullptr;
    // The queue's buffer is kept for reuse but its old records are forgotten, as their texts
    // pointed into an earlier document's tree.
    reader->pendingMeshCount = 0;
    SpineJsonError parseError{};
    SpineJson* root = SpineJson_Create(text ? text : "", SPINE_JSON_TERMINATED, &parseError);
    if (!root) {
        // The parser reports a position and a length, so the string is built from both; with no
        // position it is empty.
        std::string rest(parseError.at ? parseError.at : "", parseError.at ? parseError.rest : 0);
        SpineSkeletonJson_SetError(reader, nullptr, "Invalid skeleton JSON: ", rest.c_str());
        return nullptr;
    }
    Read r{reader, SpineSkeletonData_Create()};
    // The chain stops at the first section that fails, and its order matters: slots look up bones,
    // path constraints look up slots, skins look up slots and constraints, and linked meshes need
    // every skin. Events are in place before the animation reader is handed the data.
    const bool ok = root->type == SPINE_JSON_OBJECT ? (ReadHeader(r, root) && ReadBones(r, root) &&
                                                       ReadSlots(r, root) && ReadIk(r, root) &&
                                                       ReadTransforms(r, root) && ReadPaths(r, root) &&
                                                       ReadSkins(r, root) && ResolveLinkedMeshes(r) &&
                                                       ReadEvents(r, root) && ReadAnimations(r, root))
                                                    : r.Missing("bones");
    // The tree can go on success and failure alike: the texts stored above were copied, the queued
    // meshes have been dealt with, and the error text is the reader's own copy.
    SpineJson_Dispose(root);
    if (!ok) {
        // Frees whatever the sections had stored before the failure; the reason stays in
        // reader->error for the caller.
        SpineSkeletonData_Dispose(r.data);
        return nullptr;
    }
    return r.data;
}
