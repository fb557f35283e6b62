// The atlas reader (headers, pages with their keys, regions with their
// coordinates, unknown keys, short and long entry lines, the texture hooks)
// and the attachment loaders that bind attachments to atlas regions.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "skeleton/spine_alloc.h"
#include "skeleton/spine_atlas.h"
#include "skeleton_fixtures.h"
#include "skeleton/spine_attachment_kinds.h"
#include "skeleton/spine_attachment_loader.h"

namespace {

// The reader alone: sprite data installs texture hooks that give each page the
// size of the texture it loaded, and they stay installed for the process.
void WithoutTextureHooks() { SpineTexture_SetHooks(nullptr, nullptr); }

// Passes the string's own length, so the reader is bounded by that count and not by a terminator.
// The caller owns the result and releases it with SpineAtlas_Dispose.
SpineAtlas* Read(const std::string& text, const char* dir = "") {
    return SpineAtlas_Create(text.data(), static_cast<int32_t>(text.size()), dir, nullptr);
}

// Copies the linked list into a vector in list order so that tests can check the count and then
// index. The pointers still belong to the atlas and dangle once it is disposed.
std::vector<SpineAtlasPage*> Pages(const SpineAtlas* atlas) {
    std::vector<SpineAtlasPage*> pages;
    for (SpineAtlasPage* p = atlas->pages; p; p = p->next) pages.push_back(p);
    return pages;
}

// The atlas keeps one region list across its pages, so an index here counts through page
// boundaries: in the fixture, index 3 is a region of the second page.
std::vector<SpineAtlasRegion*> Regions(const SpineAtlas* atlas) {
    std::vector<SpineAtlasRegion*> regions;
    for (SpineAtlasRegion* r = atlas->regions; r; r = r->next) regions.push_back(r);
    return regions;
}

TEST(SpineAtlas, EmptyAndBlankTextsGiveNoPages) {
    // The third text holds only lines with a colon before any page name. They read as header
    // entries, so even a text that isn't blank can yield an atlas without pages. The atlas itself
    // is still created and must be disposed.
    for (const char* text : {"", "\n\n  \r\n\t\n", "only: header\nlines: here\n"}) {
        SpineAtlas* atlas = Read(text);
        EXPECT_EQ(atlas->pages, nullptr) << text;
        EXPECT_EQ(atlas->regions, nullptr) << text;
        SpineAtlas_Dispose(atlas);
    }
    // The text would give one page if it were read up to its terminator. A negative length has to
    // count as no text, not as a request to measure the string.
    SpineAtlas* atlas = SpineAtlas_Create("page.png\n", -1, "", nullptr);
    EXPECT_EQ(atlas->pages, nullptr);
    SpineAtlas_Dispose(atlas);
}

TEST(SpineAtlas, ReadsPagesAndRegionsOfTheFixture) {
    // A hook left by an earlier test would replace the page sizes, and the widths and UVs expected
    // below come from the sizes written in the fixture.
    WithoutTextureHooks();
    SpineAtlas* atlas = Read(ReadSkeletonFixture("hero.atlas"));
    std::vector<SpineAtlasPage*> pages = Pages(atlas);
    ASSERT_EQ(pages.size(), 2u);
    SpineAtlasPage* hero = pages[0];
    EXPECT_STREQ(hero->name, "hero.png");  // the header lines were skipped
    EXPECT_EQ(hero->width, 100);
    EXPECT_EQ(hero->height, 64);
    EXPECT_EQ(hero->format, SPINE_ATLAS_RGBA8888);
    EXPECT_EQ(hero->minifyFilter, SPINE_ATLAS_LINEAR);
    EXPECT_EQ(hero->magnifyFilter, SPINE_ATLAS_MIPMAP);
    EXPECT_EQ(hero->wrapU, SPINE_ATLAS_REPEAT);
    EXPECT_EQ(hero->wrapV, SPINE_ATLAS_REPEAT);
    EXPECT_TRUE(hero->pma);
    EXPECT_EQ(hero->atlas, atlas);
    SpineAtlasPage* second = pages[1];
    EXPECT_EQ(second->format, SPINE_ATLAS_UNKNOWN_FORMAT);  // "RGB565 " keeps its trailing space
    EXPECT_EQ(second->wrapU, SPINE_ATLAS_CLAMP);
    EXPECT_EQ(second->wrapV, SPINE_ATLAS_CLAMP);
    EXPECT_FALSE(second->pma);  // "TRUE" is not "true"

    std::vector<SpineAtlasRegion*> regions = Regions(atlas);
    ASSERT_EQ(regions.size(), 4u);
    SpineAtlasRegion* head = regions[0];
    EXPECT_STREQ(head->name, "head");
    EXPECT_EQ(head->degrees, 90);
    EXPECT_FLOAT_EQ(head->u, 0.0f);
    // The region is packed at 10 x 20 but turned by 90 degrees, so its far edge is 20 / 100 = 0.2
    // along u and 10 / 64 along v.
    EXPECT_FLOAT_EQ(head->u2, 0.2f);  // rotated: the height runs along u
    EXPECT_FLOAT_EQ(head->v2, 10.0f / 64.0f);
    EXPECT_EQ(head->fullWidth, 10);  // no orig or offsets: the packed size
    EXPECT_EQ(head->fullHeight, 20);
    EXPECT_EQ(head->page, hero);

    SpineAtlasRegion* body = regions[1];
    EXPECT_EQ(body->x, 32);
    EXPECT_EQ(body->width, 32);
    EXPECT_EQ(body->height, 32);
    // The untrimmed image is 40 wide and the packed part 32 with an offset of 4, which leaves 40 -
    // 32 - 4 = 4 stripped pixels on the other side.
    EXPECT_EQ(body->fullWidth, 40);
    EXPECT_EQ(body->xOffset, 4);
    EXPECT_EQ(body->index, 3);
    // The left edge is 32 / 100 = 0.32 and the right edge (32 + 32) / 100 = 0.64. Vertically the
    // region runs from 32 / 64 = 0.5 to 64 / 64 = 1.
    EXPECT_FLOAT_EQ(body->u, 0.32f);
    EXPECT_FLOAT_EQ(body->v, 0.5f);
    EXPECT_FLOAT_EQ(body->u2, 0.64f);
    EXPECT_FLOAT_EQ(body->v2, 1.0f);
    ASSERT_EQ(body->extraValues->size, 2);
    EXPECT_STREQ(body->extraValues->items[0].name, "split");
    const float* split = body->extraValues->items[0].values;
    EXPECT_EQ(std::vector<float>(split, split + 5), (std::vector<float>{1, 2, 3, 4, 0}));  // five values keep four
    EXPECT_STREQ(body->extraValues->items[1].name, "pad");
    EXPECT_EQ(body->extraValues->items[1].values[0], 7.0f);

    SpineAtlasRegion* leg = regions[3];
    EXPECT_EQ(leg->page, second);
    EXPECT_EQ(leg->degrees, 180);
    EXPECT_EQ(leg->u, 0.0f);  // a page of size 0 gives UVs of 0
    EXPECT_EQ(leg->v2, 0.0f);

    // Names need not be unique. The lookup returns the first match in list order and compares case
    // exactly, which is why "Head" finds nothing.
    EXPECT_EQ(SpineAtlas_FindRegion(atlas, "head"), head);  // the first of two
    EXPECT_EQ(SpineAtlas_FindRegion(atlas, "Head"), nullptr);
    SpineAtlas_Dispose(atlas);
}

TEST(SpineAtlas, EntryLinesEdgeCases) {
    WithoutTextureHooks();
    // One text covers many cases. A line without a colon after the page entries starts a region,
    // the empty line ends the page so that "q.png" opens a new one, and the switch to "\r\n"
    // midway must leave no carriage return in names or values. "xy:+5,-6" shows that spaces are
    // optional and a plus sign is accepted.
    SpineAtlas* atlas = Read(
        "p.png\nsize: 99999999999, -99999999999\nfilter: Nearest\nnorepeat\nr1\n bounds: 1, 2, 3\n"
        " key: 1, 2, 3, 4\r\nr2\r\n xy:+5,-6\r\n\r\nq.png\r\nrepeat: y\r\n");
    std::vector<SpineAtlasPage*> pages = Pages(atlas);
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[0]->width, INT_MAX);  // integers saturate
    EXPECT_EQ(pages[0]->height, INT_MIN);
    EXPECT_EQ(pages[0]->magnifyFilter, SPINE_ATLAS_UNKNOWN_FILTER);  // missing value reads as nothing
    EXPECT_EQ(pages[0]->wrapU, SPINE_ATLAS_WRAP_UNSET);
    // "repeat: y" turns on the v axis alone and sets u to clamp. That differs from the first page,
    // which has no repeat entry and keeps the unset value.
    EXPECT_EQ(pages[1]->wrapU, SPINE_ATLAS_CLAMP);
    EXPECT_EQ(pages[1]->wrapV, SPINE_ATLAS_REPEAT);
    std::vector<SpineAtlasRegion*> regions = Regions(atlas);
    // "norepeat" has no ":" so it is the first region; "r1" then is the next.
    ASSERT_EQ(regions.size(), 3u);
    EXPECT_STREQ(regions[0]->name, "norepeat");
    SpineAtlasRegion* r1 = regions[1];
    EXPECT_EQ(r1->height, 0);  // "bounds" with three values: the fourth is zero
    EXPECT_EQ(r1->width, 3);
    ASSERT_EQ(r1->extraValues->size, 1);
    EXPECT_EQ(r1->extraValues->items[0].values[3], 4.0f);
    EXPECT_STREQ(regions[2]->name, "r2");
    EXPECT_EQ(regions[2]->x, 5);
    EXPECT_EQ(regions[2]->y, -6);
    SpineAtlas_Dispose(atlas);
}

TEST(SpineAtlas, ManyUnknownKeysGrowTheList) {
    std::string text = "p.png\nsize: 8, 8\nr\n";
    // Writes k0 to k19, each with its own number as the value, so the last entry shows that name
    // and value still belong together after the list has grown.
    for (int i = 0; i < 20; ++i) text += " k" + std::to_string(i) + ": " + std::to_string(i) + "\n";
    SpineAtlas* atlas = Read(text);
    ASSERT_NE(atlas->regions, nullptr);
    ASSERT_EQ(atlas->regions->extraValues->size, 20);
    EXPECT_STREQ(atlas->regions->extraValues->items[19].name, "k19");
    EXPECT_EQ(atlas->regions->extraValues->items[19].values[0], 19.0f);
    SpineAtlas_Dispose(atlas);
}

// The hooks below capture nothing, so they report through these globals.
std::vector<std::string> g_created;
int g_disposed = 0;

TEST(SpineAtlas, TextureHooksGivePathsAndSizes) {
    // Clears what an earlier run in the same process may have left, since the final checks compare
    // exact totals.
    g_created.clear();
    g_disposed = 0;
    SpineTexture_SetHooks(
        [](SpineAtlasPage* page, const char* path) {
            // The path is stored as a std::string, so the recorded text doesn't depend on how long
            // the reader keeps its buffer.
            g_created.push_back(path);
            page->renderHandle = page;
            page->width = 200;
            page->height = 100;
        },
        [](SpineAtlasPage*) { ++g_disposed; });
    // An empty directory leaves the bare page name, "dir" gains a slash, and a directory already
    // ending in a slash or backslash gains nothing. Four directories with two pages each make the
    // eight paths and eight disposals checked at the end.
    for (const char* dir : {"", "dir", "dir/", "dir\\"}) {
        SpineAtlas* atlas = Read("a.png\nr\n bounds: 20, 10, 20, 10\n\nb.png\n", dir);
        ASSERT_NE(atlas->regions, nullptr);
        // The text gives no size, so the hook must run before the region's UVs are worked out: (20
        // + 20) / 200 = 0.2 and (10 + 10) / 100 = 0.2.
        EXPECT_FLOAT_EQ(atlas->regions->u2, 0.2f);  // the hook's size
        EXPECT_FLOAT_EQ(atlas->regions->v2, 0.2f);
        SpineAtlas_Dispose(atlas);
    }
    // Must follow the last disposal, or the dispose hook would miss pages, and must happen before
    // the test ends, because hooks outlive it.
    SpineTexture_SetHooks(nullptr, nullptr);
    EXPECT_EQ(g_created, (std::vector<std::string>{"a.png", "b.png", "dir/a.png", "dir/b.png", "dir/a.png",
                                                   "dir/b.png", "dir\\a.png", "dir\\b.png"}));
    EXPECT_EQ(g_disposed, 8);
}

TEST(SpineAtlasAttachmentLoader, BindsAttachmentsToRegions) {
    WithoutTextureHooks();
    SpineAtlas* atlas = Read(ReadSkeletonFixture("hero.atlas"));
    SpineAtlasAttachmentLoader* loader = SpineAtlasAttachmentLoader_Create(atlas);

    // "torso" becomes the attachment's name, while "body" is the path used to look up the region.
    // The attachment's render handle then points at the region inside the atlas.
    SpineAttachment* made =
        SpineAttachmentLoader_CreateAttachment(loader, nullptr, SPINE_ATTACHMENT_REGION, "torso", "body");
    ASSERT_NE(made, nullptr);
    auto* region = static_cast<SpineRegionAttachment*>(made);
    EXPECT_STREQ(region->name, "torso");
    EXPECT_EQ(region->renderHandle, SpineAtlas_FindRegion(atlas, "body"));
    EXPECT_EQ(region->packedWidth, 32);
    EXPECT_EQ(region->fullWidth, 40);
    EXPECT_EQ(region->packedOffsetX, 4);
    EXPECT_FLOAT_EQ(region->uvs[0], 0.64f);  // bottom-right corner, unrotated
    SpineAttachment_Dispose(made);

    // A linked mesh is a way of loading, not a kind of its own: the result has the plain mesh
    // type, with the page data of "head" already filled in.
    made = SpineAttachmentLoader_CreateAttachment(loader, nullptr, SPINE_ATTACHMENT_LINKED_MESH, "m", "head");
    ASSERT_NE(made, nullptr);
    ASSERT_EQ(made->type, SPINE_ATTACHMENT_MESH);
    auto* mesh = static_cast<SpineMeshAttachment*>(made);
    EXPECT_FLOAT_EQ(mesh->pageU1, 0.2f);
    EXPECT_EQ(mesh->pageRotation, 90);
    EXPECT_EQ(mesh->packedHeight, 20);
    SpineAttachment_Dispose(made);

    const SpineAttachmentType others[] = {SPINE_ATTACHMENT_BOUNDING_BOX, SPINE_ATTACHMENT_PATH,
                                          SPINE_ATTACHMENT_POINT, SPINE_ATTACHMENT_CLIPPING};
    // These kinds draw nothing from the atlas, so a path that matches no region must not make them
    // fail.
    for (SpineAttachmentType type : others) {
        made = SpineAttachmentLoader_CreateAttachment(loader, nullptr, type, "x", "no such region");
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(made->type, type);
        SpineAttachment_Dispose(made);
    }

    // On failure the caller gets null and the reason stays on the loader in two parts, a fixed
    // message and the detail.
    EXPECT_EQ(SpineAttachmentLoader_CreateAttachment(loader, nullptr, SPINE_ATTACHMENT_MESH, "m", "gone"), nullptr);
    EXPECT_STREQ(loader->error1, "Region not found: ");
    EXPECT_STREQ(loader->error2, "gone");
    // "head" exists in the atlas, so only the out-of-range type can cause this failure, and its
    // number becomes the detail.
    EXPECT_EQ(SpineAttachmentLoader_CreateAttachment(loader, nullptr, static_cast<SpineAttachmentType>(9), "m", "head"),
              nullptr);
    EXPECT_STREQ(loader->error1, "Unknown attachment type: ");
    EXPECT_STREQ(loader->error2, "9");
    made = SpineAttachmentLoader_CreateAttachment(loader, nullptr, SPINE_ATTACHMENT_POINT, "p", "");
    EXPECT_EQ(loader->error1, nullptr);  // each creation clears the last reason
    SpineAttachment_Dispose(made);

    // The loader was built on the atlas, so it goes first; the attachments pointing at atlas
    // regions are gone already.
    SpineAttachmentLoader_Dispose(loader);
    SpineAtlas_Dispose(atlas);
}

}  // namespace
