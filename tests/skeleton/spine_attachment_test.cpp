// Attachments: creation defaults, ids, copies with their deform sources,
// linked meshes sharing their parent's geometry, disposal by reference count,
// the mesh's page texture coordinates, and ids taken on several threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "skeleton/spine_alloc.h"
#include "skeleton/spine_attachment_geometry.h"
#include "skeleton/spine_attachment_kinds.h"
#include "skeleton/spine_attachment_loader.h"

namespace {

// Copies the values into a block from the library's allocator, because an attachment frees its
// arrays when it is disposed and could not free a stack array or a vector's storage. The block
// doesn't carry its length, so the caller must set the matching count field.
template <typename T>
T* Owned(std::initializer_list<T> values) {
    T* block = SPINE_MALLOC(T, values.size());
    std::copy(values.begin(), values.end(), block);
    return block;
}

// A weighted mesh with its own geometry: two vertices, one bone each.
SpineMeshAttachment* MakeMesh(const char* name) {
    SpineMeshAttachment* mesh = SpineMeshAttachment_Create(name);
    mesh->path = SPINE_COPY_TEXT("images/body");
    // Each vertex is listed as a bone count followed by its bone indices, so {1, 0, 1, 2} ties the
    // first vertex to bone 0 and the second to bone 2. A new vertex needs entries here, in the
    // vertices and in the local UVs alike.
    mesh->bones = Owned<int32_t>({1, 0, 1, 2});
    mesh->boneListLength = 4;
    // Weighted vertices take x, y and weight per bone: (1, 2) and (3, 4), both with weight 1. That
    // makes six stored floats but only four world floats, an x and a y for each of the two
    // vertices.
    mesh->vertices = Owned<float>({1, 2, 1, 3, 4, 1});
    mesh->vertexDataCount = 6;
    mesh->worldFloatCount = 4;
    mesh->localUVs = Owned<float>({0, 0, 1, 1});
    mesh->triangles = Owned<uint16_t>({0, 1, 0});
    mesh->triangleIndexCount = 3;
    mesh->edges = Owned<int32_t>({0, 2});
    mesh->edgeIndexCount = 2;
    mesh->hullSize = 4;
    mesh->width = 20;
    mesh->height = 30;
    // Packed and full sizes are equal, meaning nothing was stripped. With a page area 0.25 wide
    // for 10 pixels, one pixel is 0.025 in texture coordinates, the unit used by the stripping
    // case further down.
    mesh->packedWidth = mesh->fullWidth = 10;
    mesh->packedHeight = mesh->fullHeight = 10;
    mesh->pageU0 = 0.5f;
    mesh->pageV0 = 0.25f;
    mesh->pageU1 = 0.75f;
    mesh->pageV1 = 0.5f;
    mesh->color = {0.5f, 0.25f, 1, 1};
    // Must come after the local UVs, page area and sizes are set, since the page UVs are derived
    // from them. Tests that compare or copy the uvs array rely on it being filled here.
    SpineMeshAttachment_UpdateUVs(mesh);
    return mesh;
}

TEST(SpineAttachments, CreationDefaults) {
    SpineRegionAttachment* region = SpineRegionAttachment_Create("r");
    SpineBoundingBoxAttachment* box = SpineBoundingBoxAttachment_Create("b");
    SpineMeshAttachment* mesh = SpineMeshAttachment_Create("m");
    SpinePathAttachment* path = SpinePathAttachment_Create("p");
    SpinePointAttachment* point = SpinePointAttachment_Create("pt");
    SpineClippingAttachment* clip = SpineClippingAttachment_Create("c");
    // Pairs each attachment with its expected type and with whether it carries vertices, so one
    // loop can check the shared defaults of the six kinds.
    struct Row {
        SpineAttachment* attachment;
        SpineAttachmentType type;
        bool vertex;
    } rows[] = {{region, SPINE_ATTACHMENT_REGION, false}, {box, SPINE_ATTACHMENT_BOUNDING_BOX, true},
                {mesh, SPINE_ATTACHMENT_MESH, true},      {path, SPINE_ATTACHMENT_PATH, true},
                {point, SPINE_ATTACHMENT_POINT, false},   {clip, SPINE_ATTACHMENT_CLIPPING, true}};
    for (const Row& row : rows) {
        EXPECT_EQ(row.attachment->type, row.type);
        EXPECT_EQ(SpineAttachment_IsVertexAttachment(row.attachment), row.vertex) << row.type;
        EXPECT_EQ(row.attachment->useCount, 0);
        EXPECT_EQ(row.attachment->loader, nullptr);
        // The cast is valid only for the kinds that have the vertex part. A fresh one is its own
        // deform source and has no bones yet.
        if (row.vertex) {
            auto* vertex = static_cast<SpineVertexAttachment*>(row.attachment);
            EXPECT_EQ(vertex->deformSource, vertex);
            EXPECT_EQ(vertex->bones, nullptr);
        }
    }
    EXPECT_STREQ(region->name, "r");
    EXPECT_EQ(region->scaleX, 1);
    EXPECT_EQ(region->scaleY, 1);
    EXPECT_EQ(region->color.r, 1);
    EXPECT_EQ(region->color.a, 1);
    EXPECT_EQ(mesh->color.g, 1);
    // Region and mesh start with a colour of 1, while these kinds start with alpha 0. A loader
    // that wants them visible has to set the colour.
    EXPECT_EQ(box->color.a, 0);
    EXPECT_EQ(point->color.a, 0);
    EXPECT_EQ(clip->color.a, 0);
    EXPECT_EQ(clip->stopSlot, nullptr);
    for (const Row& row : rows) SpineAttachment_Dispose(row.attachment);  // never in a skin: freed at once
}

TEST(SpineAttachments, IdsCountFromZeroThroughCopiesAndLinkedMeshes) {
    // The id counter is shared by the whole process, so without this reset the exact numbers below
    // would depend on which tests ran earlier.
    SpineVertexAttachment_ResetIdsForTesting();
    SpineRegionAttachment* region = SpineRegionAttachment_Create("r");  // not a vertex attachment
    SpineMeshAttachment* mesh = MakeMesh("m");
    // The region was created first, yet the mesh still gets 0, because regions take no id.
    EXPECT_EQ(mesh->id, 0);
    auto* copy = static_cast<SpineMeshAttachment*>(SpineAttachment_Copy(mesh));
    EXPECT_EQ(copy->id, 1);
    EXPECT_EQ(copy->deformSource, copy);  // its own, not the source's
    // A linked mesh takes a fresh id just as a copy does. The difference lies in the deform
    // source: the copy answers to itself, the linked mesh to the mesh it came from.
    SpineMeshAttachment* linked = SpineMeshAttachment_NewLinkedMesh(mesh);
    EXPECT_EQ(linked->id, 2);
    EXPECT_EQ(linked->deformSource, mesh);  // the source's deform source
    SpineBoundingBoxAttachment* box = SpineBoundingBoxAttachment_Create("b");
    EXPECT_EQ(box->id, 3);
    SpineAttachment_Dispose(box);
    // The linked mesh goes before the mesh whose geometry it borrows.
    SpineAttachment_Dispose(linked);
    SpineAttachment_Dispose(copy);
    SpineAttachment_Dispose(mesh);
    SpineAttachment_Dispose(region);
}

TEST(SpineAttachments, MeshCopyIsDeep) {
    SpineMeshAttachment* mesh = MakeMesh("m");
    auto* copy = static_cast<SpineMeshAttachment*>(SpineAttachment_Copy(mesh));
    EXPECT_STREQ(copy->name, "m");
    EXPECT_STREQ(copy->path, "images/body");
    EXPECT_NE(copy->path, mesh->path);
    EXPECT_EQ(copy->sourceMesh, nullptr);
    // Each array is checked twice, for a different address and for equal contents. Either check
    // alone would let through a shared block or an unfilled one.
    ASSERT_NE(copy->bones, mesh->bones);
    EXPECT_EQ(copy->boneListLength, 4);
    EXPECT_EQ(0, memcmp(copy->bones, mesh->bones, 4 * sizeof(int32_t)));
    ASSERT_NE(copy->vertices, mesh->vertices);
    EXPECT_EQ(0, memcmp(copy->vertices, mesh->vertices, 6 * sizeof(float)));
    EXPECT_NE(copy->localUVs, mesh->localUVs);
    EXPECT_EQ(0, memcmp(copy->uvs, mesh->uvs, 4 * sizeof(float)));
    EXPECT_NE(copy->triangles, mesh->triangles);
    EXPECT_EQ(copy->triangleIndexCount, 3);
    EXPECT_NE(copy->edges, mesh->edges);
    EXPECT_EQ(copy->edgeIndexCount, 2);
    EXPECT_EQ(copy->hullSize, 4);
    EXPECT_EQ(copy->width, 20);
    EXPECT_EQ(copy->color.g, 0.25f);
    // Freeing the source first is the real proof of depth: if any block were shared, the read and
    // the second disposal below would touch freed memory. Index 4 is the y of the second vertex.
    SpineAttachment_Dispose(mesh);  // the copy owns everything it holds
    EXPECT_EQ(copy->vertices[4], 4);
    SpineAttachment_Dispose(copy);
}

TEST(SpineAttachments, LinkedMeshesShareTheParentsGeometryAndCopyAsLinked) {
    SpineMeshAttachment* parent = MakeMesh("parent");
    // The child borrows the parent's arrays by pointer, so the parent has to outlive it. Counts
    // and sizes are plain values and are copied along.
    SpineMeshAttachment* child = SpineMeshAttachment_NewLinkedMesh(parent);
    EXPECT_EQ(child->sourceMesh, parent);
    EXPECT_EQ(child->bones, parent->bones);
    EXPECT_EQ(child->vertices, parent->vertices);
    EXPECT_EQ(child->localUVs, parent->localUVs);
    EXPECT_EQ(child->triangles, parent->triangles);
    EXPECT_EQ(child->edges, parent->edges);
    EXPECT_EQ(child->worldFloatCount, 4);
    EXPECT_EQ(child->hullSize, 4);
    EXPECT_EQ(child->height, 30);
    ASSERT_NE(child->uvs, nullptr);
    // The page UVs are the exception to the sharing, because they depend on where an attachment's
    // own image sits on its page. They match here only since the child took over the parent's page
    // area.
    EXPECT_NE(child->uvs, parent->uvs);  // computed for the child
    EXPECT_EQ(0, memcmp(child->uvs, parent->uvs, 4 * sizeof(float)));
    EXPECT_STREQ(child->path, "images/body");

    // Copying a linked mesh yields another linked mesh of the same parent.
    auto* grandchild = static_cast<SpineMeshAttachment*>(SpineAttachment_Copy(child));
    // Links stay one level deep: the copy points at the parent that owns the arrays, not at the
    // child it was made from. The child can therefore be freed without taking geometry away from
    // the copy.
    EXPECT_EQ(grandchild->sourceMesh, parent);
    EXPECT_EQ(grandchild->vertices, parent->vertices);
    EXPECT_EQ(grandchild->deformSource, parent);  // the child's deform source

    // A child that keeps its own deform hands that on.
    child->deformSource = child;
    // The deform source is taken from the mesh being copied, apart from the question of who owns
    // the geometry. Here it names the child, so the child should not be freed before this copy is
    // done with it.
    auto* ownDeform = static_cast<SpineMeshAttachment*>(SpineAttachment_Copy(child));
    EXPECT_EQ(ownDeform->deformSource, child);

    // Disposing children leaves the parent whole.
    SpineAttachment_Dispose(ownDeform);
    SpineAttachment_Dispose(grandchild);
    SpineAttachment_Dispose(child);
    // These reads reach into the arrays the three disposed meshes were borrowing. They would fail
    // if a linked mesh freed what it doesn't own.
    EXPECT_EQ(parent->vertices[5], 1);
    EXPECT_EQ(parent->triangles[1], 1);
    EXPECT_EQ(parent->edges[1], 2);
    SpineAttachment_Dispose(parent);
}

TEST(SpineAttachments, CopiesOfTheOtherKinds) {
    SpineRegionAttachment* region = SpineRegionAttachment_Create("r");
    region->path = SPINE_COPY_TEXT("head");
    region->x = 3;
    region->rotation = 45;
    region->width = 64;
    region->packedOffsetX = 2;
    region->fullHeight = 80;
    // The offsets and UVs are written by hand and match no real geometry, so finding them in the
    // copy shows that they are copied rather than computed again.
    region->offset[7] = 9;
    region->uvs[0] = 0.5f;
    region->color = {0.1f, 0.2f, 0.3f, 0.4f};
    auto* regionCopy = static_cast<SpineRegionAttachment*>(SpineAttachment_Copy(region));
    EXPECT_STREQ(regionCopy->path, "head");
    EXPECT_EQ(regionCopy->x, 3);
    EXPECT_EQ(regionCopy->rotation, 45);
    EXPECT_EQ(regionCopy->width, 64);
    EXPECT_EQ(regionCopy->packedOffsetX, 2);
    EXPECT_EQ(regionCopy->fullHeight, 80);
    EXPECT_EQ(regionCopy->offset[7], 9);
    EXPECT_EQ(regionCopy->uvs[0], 0.5f);
    EXPECT_EQ(regionCopy->color.a, 0.4f);

    SpinePathAttachment* path = SpinePathAttachment_Create("p");
    // Without bones a vertex is just x and y, so three points give six floats and the stored and
    // world counts agree, unlike in the weighted mesh above.
    path->vertices = Owned<float>({0, 0, 1, 1, 2, 2});
    path->vertexDataCount = 6;
    path->worldFloatCount = 6;
    path->lengths = Owned<float>({5});
    path->lengthCount = 1;
    path->closed = 1;
    path->constantSpeed = 1;
    // Set to a value other than the default, so that alpha 0 in the copy can only mean the colour
    // was left out.
    path->color = {1, 1, 1, 1};
    auto* pathCopy = static_cast<SpinePathAttachment*>(SpineAttachment_Copy(path));
    EXPECT_NE(pathCopy->lengths, path->lengths);
    EXPECT_EQ(pathCopy->lengths[0], 5);
    EXPECT_EQ(pathCopy->closed, 1);
    EXPECT_EQ(pathCopy->constantSpeed, 1);
    EXPECT_EQ(pathCopy->vertices[4], 2);
    EXPECT_EQ(pathCopy->color.a, 0);  // the colour is not copied

    SpinePointAttachment* point = SpinePointAttachment_Create("pt");
    point->x = 1;
    point->y = 2;
    point->rotation = 30;
    point->color = {1, 0, 0, 1};
    auto* pointCopy = static_cast<SpinePointAttachment*>(SpineAttachment_Copy(point));
    EXPECT_EQ(pointCopy->y, 2);
    EXPECT_EQ(pointCopy->rotation, 30);
    // Points do keep their colour when copied, in contrast to paths, clipping areas and bounding
    // boxes.
    EXPECT_EQ(pointCopy->color.r, 1);

    SpineSlotData* stop = reinterpret_cast<SpineSlotData*>(0x1000);  // only the pointer is copied
    SpineClippingAttachment* clip = SpineClippingAttachment_Create("c");
    clip->stopSlot = stop;
    clip->color = {1, 1, 1, 1};
    auto* clipCopy = static_cast<SpineClippingAttachment*>(SpineAttachment_Copy(clip));
    // The copy names the same slot data, which it refers to but doesn't own. Disposal must leave
    // that pointer alone, as the address is made up.
    EXPECT_EQ(clipCopy->stopSlot, stop);
    EXPECT_EQ(clipCopy->color.a, 0);
    // Empty vertex arrays copy as null, with the same world-vertices length.
    clip->worldFloatCount = 8;
    // The clipping attachment never received arrays, so this covers the empty case. The world
    // length is carried over on its own and isn't derived from the arrays.
    auto* emptyCopy = static_cast<SpineClippingAttachment*>(SpineAttachment_Copy(clip));
    EXPECT_EQ(emptyCopy->bones, nullptr);
    EXPECT_EQ(emptyCopy->vertices, nullptr);
    EXPECT_EQ(emptyCopy->worldFloatCount, 8);

    SpineBoundingBoxAttachment* box = SpineBoundingBoxAttachment_Create("b");
    box->vertices = Owned<float>({1, 2});
    box->vertexDataCount = 2;
    box->worldFloatCount = 2;
    box->color = {1, 1, 1, 1};
    auto* boxCopy = static_cast<SpineBoundingBoxAttachment*>(SpineAttachment_Copy(box));
    EXPECT_EQ(boxCopy->vertices[1], 2);
    EXPECT_EQ(boxCopy->color.a, 0);

    // The element type is spelled out because the list mixes pointer types, from which a common
    // base can't be deduced. Each attachment owns its arrays, so the order of disposal doesn't
    // matter.
    for (SpineAttachment* a : std::vector<SpineAttachment*>{region, regionCopy, path, pathCopy, point, pointCopy,
                                                            clip, clipCopy, emptyCopy, box, boxCopy})
        SpineAttachment_Dispose(a);
}

TEST(SpineAttachments, CopyToReplacesAndClearsTheTargetsArrays) {
    SpineBoundingBoxAttachment* from = SpineBoundingBoxAttachment_Create("from");
    SpineBoundingBoxAttachment* to = SpineBoundingBoxAttachment_Create("to");
    // Gives the target old contents with lengths that differ from the source's, so that leftovers
    // would show.
    to->bones = Owned<int32_t>({1, 0});
    to->boneListLength = 2;
    to->vertices = Owned<float>({1, 2, 3});
    to->vertexDataCount = 3;
    // Copying replaces contents, not identity: the target must keep this id and stay its own
    // deform source.
    const int32_t id = to->id;
    SpineVertexAttachment_CopyTo(from, to);  // from is empty: to's arrays go
    // Pointer and count have to change together. A null array with its old count would send later
    // readers out of bounds.
    EXPECT_EQ(to->bones, nullptr);
    EXPECT_EQ(to->boneListLength, 0);
    EXPECT_EQ(to->vertices, nullptr);
    EXPECT_EQ(to->vertexDataCount, 0);
    EXPECT_EQ(to->id, id);
    EXPECT_EQ(to->deformSource, to);
    SpineAttachment_Dispose(from);
    SpineAttachment_Dispose(to);
}

// The callback is a plain function without state of its own, so it counts through a global.
int32_t g_loaderDisposals = 0;
void CountDisposal(SpineAttachmentLoader*, SpineAttachment* attachment) {
    ++g_loaderDisposals;
    EXPECT_STREQ(attachment->name, "told");  // told before the name goes
}

TEST(SpineAttachments, ALinkedLoaderIsToldWhenTheAttachmentIsFreed) {
    // Zero initialisation leaves the other operations empty; disposal is the only one this test
    // reaches. Both structs live on the stack, so the attachment has to be freed before the
    // function returns.
    SpineAttachmentLoaderOperations operations{};
    operations.disposeAttachment = CountDisposal;
    SpineAttachmentLoader loader{};
    loader.operations = &operations;
    SpinePointAttachment* point = SpinePointAttachment_Create("told");
    point->loader = &loader;
    // Two increments stand for two holders. The first disposal only drops a reference, and the
    // second frees the attachment and tells the loader, once. With a count of 0, as in the tests
    // above, the first disposal frees at once.
    ++point->useCount;
    ++point->useCount;
    SpineAttachment_Dispose(point);
    EXPECT_EQ(g_loaderDisposals, 0);  // one reference is left
    SpineAttachment_Dispose(point);
    EXPECT_EQ(g_loaderDisposals, 1);
}

TEST(SpineAttachments, MeshUvsFollowThePagePacking) {
    struct Case {
        int32_t rotation;
        float u, v;  // of the local corner (1, 0)
    } cases[] = {{0, 0.75f, 0.25f}, {45, 0.75f, 0.25f}, {90, 0.5f, 0.25f}, {180, 0.5f, 0.5f}, {270, 0.75f, 0.5f}};
    for (const Case& c : cases) {
        SpineMeshAttachment* mesh = MakeMesh("m");
        // Changes the local UVs after MakeMesh has already computed the page UVs, so the next
        // update must recalculate over existing results. With the page area running from (0.5,
        // 0.25) to (0.75, 0.5), local (1, 0) lands on (0.75, 0.25) when unrotated and on the
        // opposite corner (0.5, 0.5) at 180. A rotation of 45 gives the same result as 0.
        mesh->localUVs[0] = 1;  // the first vertex at local (1, 0)
        mesh->localUVs[1] = 0;
        mesh->pageRotation = c.rotation;
        SpineMeshAttachment_UpdateUVs(mesh);
        EXPECT_FLOAT_EQ(mesh->uvs[0], c.u) << c.rotation;
        EXPECT_FLOAT_EQ(mesh->uvs[1], c.v) << c.rotation;
        SpineAttachment_Dispose(mesh);
    }
    // Whitespace stripping: a 10 x 10 packed region inside a 20 x 20 image,
    // 4 pixels from its left and 6 from its bottom; the full image spans 2.5
    // region widths.
    SpineMeshAttachment* mesh = MakeMesh("m");
    mesh->fullWidth = mesh->fullHeight = 20;
    mesh->packedOffsetX = 4;
    mesh->packedOffsetY = 6;
    mesh->localUVs[0] = 0;
    mesh->localUVs[1] = 0;
    SpineMeshAttachment_UpdateUVs(mesh);
    // Local (0, 0) is the corner of the full image, not of the packed part, so it falls outside
    // the page area: 0.5 - 0.1 = 0.4.
    EXPECT_FLOAT_EQ(mesh->uvs[0], 0.5f - 4 * 0.025f);
    // The offset counts from the bottom while v grows downwards, so the strip above the packed
    // part is what counts: 20 - 6 - 10 = 4 pixels, giving 0.25 - 0.1 = 0.15.
    EXPECT_FLOAT_EQ(mesh->uvs[1], 0.25f - 4 * 0.025f);  // fullHeight - offsetY - packedHeight = 4
    SpineAttachment_Dispose(mesh);
}

TEST(SpineAttachments, IdsStayDistinctAcrossThreads) {
    constexpr int32_t kThreads = 4, kEach = 500;
    // Sized before the threads start, so the outer vector never moves and each thread appends only
    // to its own list. That is why no lock is needed around the results.
    std::vector<std::vector<int32_t>> ids(kThreads);
    std::vector<std::thread> threads;
    for (int32_t t = 0; t < kThreads; ++t) {
        // The index is captured by value because the loop variable changes while the thread runs.
        threads.emplace_back([&ids, t] {
            for (int32_t i = 0; i < kEach; ++i) {
                // Alternates two kinds so that ids are also compared between creation functions.
                // The cast gives both branches of the conditional one common type.
                SpineAttachment* attachment = i % 2 ? static_cast<SpineAttachment*>(SpineMeshAttachment_Create("m"))
                                                    : SpineClippingAttachment_Create("c");
                // The id has to be read before the disposal that follows.
                ids[t].push_back(static_cast<SpineVertexAttachment*>(attachment)->id);
                SpineAttachment_Dispose(attachment);
            }
        });
    }
    // Joining must come before the lists are read, since the threads write to them until they end.
    for (std::thread& thread : threads) thread.join();
    std::set<int32_t> all;
    for (const auto& list : ids) all.insert(list.begin(), list.end());
    // A set drops duplicates, so its size reaches 4 * 500 = 2000 only if no id was given out
    // twice, not even after its attachment was freed.
    EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kEach));
}

}  // namespace
