// The texture loading manager on builder-made games: the frame-by-frame walk
// of a page drawn while it loads (with the placeholders it lends), file names
// and where files are found, group statuses and requests, the chunks' checks,
// embedded images and the built-in image table.
#include <gtest/gtest.h>

#include <cstring>

#include "graphics/texture_upload.h"
#include "support/capture_console.h"
#include "texture_loader_fixture.h"

namespace {

// ---- one page drawn while it loads ----

int32_t s_defaultSlot = -1;

// Walks one request through Locate, ChooseDecoder, Decoding, CreateFromPixels and Done. Update
// makes each step but one: leaving Decoding is up to the decode job, which the fixture holds back
// until the test runs it. The golden pictures show what the slot lends in the meantime.
TEST_F(TextureLoaderTest, APageDrawnWhileLoadingStepsOneStateAFrameBehindItsPlaceholders) {
    GameBuilder game = StandardGame();
    ASSERT_TRUE(LoadGame(game)) << DebugLog();
    const int32_t level = GroupIndex("level");
    // "__QB__" is group 0 in the standard game, so the dynamic group is 1.
    ASSERT_EQ(level, 1);
    ASSERT_EQ(GR_Texture_GetEntry(1)->group, level);
    EXPECT_EQ(GR_Texture_GetEntry(0)->defaultGroup, 1);
    EXPECT_EQ(GR_Texture_GetEntry(1)->defaultGroup, 0);
    EXPECT_EQ(EmbeddedImage_FallbackSlot(), 2);
    // A file-level variable, because the callback below captures nothing; it is read at the time
    // of the draw, so changing it later switches the placeholder.
    s_defaultSlot = 0;
    GR_Texture_PageLoader().defaultSpriteSlot = [] { return s_defaultSlot; };

    // Frame N: the draw queues the group and its page and lends the default sprite's frame.
    EXPECT_EQ(TestGraphics_CompareGolden("loader_default_sprite", [] { DrawEntry(1); }), "");
    EXPECT_TRUE(g_TextureLoadManager.HasGroupRequest(level, true));
    // The draw has only queued the work: the request waits in its first state until the next
    // Update.
    EXPECT_EQ(StateOf(1), kTexReqLocate);
    EXPECT_EQ(TextureGroup_GetStatus(level), kTextureGroupLoading);
    // A second draw makes no second request.
    DrawEntry(1);
    // The request already in the list serves the repeated draw, for the page and for its group
    // alike.
    EXPECT_EQ(g_TextureLoadManager.TextureRequestCount(), 1);
    EXPECT_EQ(g_TextureLoadManager.GroupRequestCount(), 1);

    g_TextureLoadManager.Update();  // N+1: the file is read
    EXPECT_EQ(StateOf(1), kTexReqChooseDecoder);
    s_defaultSlot = -1;  // no default sprite: the fallback image stands in
    EXPECT_EQ(TestGraphics_CompareGolden("loader_fallback", [] { DrawEntry(1); }), "");

    g_TextureLoadManager.Update();  // N+2: the decode job is submitted
    EXPECT_EQ(StateOf(1), kTexReqDecoding);
    // The job stays held, so any number of draws would still find the request in Decoding.
    EXPECT_EQ(ImageJobs_HeldCount(), 1);
    EXPECT_EQ(TestGraphics_CompareGolden("loader_fallback", [] { DrawEntry(1); }), "");

    // Running the job moves the state on without an Update, but the texture object is made only in
    // the Update that follows.
    ImageJobs_RunHeld(-1);
    EXPECT_EQ(StateOf(1), kTexReqCreateFromPixels);
    g_TextureLoadManager.Update();  // the texture is made and uploaded
    EXPECT_EQ(StateOf(1), kTexReqDone);
    const TextureSlot* slot = GR_Texture_GetEntry(1);
    ASSERT_NE(slot->texture, nullptr);
    // The slot now has a texture of its own and no longer the one lent by a placeholder.
    EXPECT_EQ(slot->borrowed, 0);
    EXPECT_TRUE(slot->texture->flags & kTexUploaded);
    // Fetched and not merely Loaded, because the group request queued by a draw also uploads its
    // pages.
    EXPECT_EQ(TextureGroup_GetStatus(level), kTextureGroupFetched);
    EXPECT_EQ(TestGraphics_CompareGolden("loader_page", [] { DrawEntry(1); }), "");

    // Finished requests stay listed for a while, which is why Done could be read above; two more
    // frames clear both lists.
    g_TextureLoadManager.Update();
    g_TextureLoadManager.Update();
    EXPECT_EQ(g_TextureLoadManager.TextureRequestCount(), 0);
    EXPECT_EQ(g_TextureLoadManager.GroupRequestCount(), 0);
}

// ---- file names, the save area, failures ----

TEST_F(TextureLoaderTest, PagesAreFoundByTheirNamesAndTheSaveAreaWins) {
    GameBuilder game;
    // The fifth value is the number used in the file name: page 1 has 3 and is read from
    // "tex/ui_3.qbtex". Page 0 belongs to no group and takes the "texture_" name.
    game.texturePages = {{0, 0, 64, 64, 0, {}}, {0, 0, 64, 64, 3, {}}, {0, 0, 64, 64, 0, {}}};
    game.textureGroups = {{"ui", "tex", ".qbtex", 1, {1}, {}, {}, {}}, {"saved", "", ".img", 1, {2}, {}, {}, {}}};
    // Each picture has its own size, so the width alone tells which file was read. For
    // "saved_0.img", 48 means the save area's copy and 8 would mean the bundle's.
    game.pageFiles = {{"texture_0.qbtex", TestLoader_Png(kPageColour, 0, 16)},
                      {"tex/ui_3.qbtex", TestLoader_Png(kPageColour, 0, 32)},
                      {"saved_0.img", TestLoader_Png(kPageColour, 0, 8)},
                      {"../save/saved_0.img", TestLoader_Png(kPageColour, 0, 48)}};
    ASSERT_TRUE(LoadGame(game)) << DebugLog();
    // With asynchronous loading off, the whole load happens inside the GR_Texture_Get call below,
    // with no frames or held jobs in between.
    g_TextureLoadManager.SetAsynchronousLoading(false);
    // The "Loaded texture" lines checked below need the debug level; the fixture's TearDown sets
    // it back to 0.
    g_TextureDebugLevel = 1;
    const struct {
        int32_t slot, width;
        const char* name;
    } cases[] = {{0, 16, "texture_0.qbtex"}, {1, 32, "tex/ui_3.qbtex"}, {2, 48, "saved_0.img"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Asking for the slot this way loads its page. GR_Texture_GetEntry, used in the other
        // tests, looks at the slot without starting a load.
        const TextureSlot* s = GR_Texture_Get(c.slot);
        ASSERT_NE(s, nullptr);
        ASSERT_NE(s->texture, nullptr);
        EXPECT_EQ(s->borrowed, 0);
        // The width is that of the file read, not the 64 given in the game's page record.
        EXPECT_EQ(s->width, c.width);
        EXPECT_NE(DebugLog().find(std::string("Loaded texture - ") + c.name + " - "), std::string::npos);
    }
    EXPECT_EQ(g_TextureLoadManager.TextureRequestCount(), 0);
}

TEST_F(TextureLoaderTest, AMissingPageFailsItsGroupAndAPathOutOfTheBundleReadsNothing) {
    GameBuilder game;
    // Page 1 would be "two_1.png", which is not among the page files, while page 0 has its file.
    game.texturePages = {{0, 0, 64, 64, 0, {}}, {0, 0, 64, 64, 1, {}}, {0, 0, 64, 64, 0, {}}};
    game.textureGroups = {{"two", "", ".png", 1, {0, 1}, {}, {}, {}}, {"away", "../outside", ".png", 1, {2}, {}, {}, {}}};
    // The file outside the bundle really is written, so the failure of "away" comes from its path
    // and not from an absent file.
    game.pageFiles = {{"two_0.png", TestLoader_Png(kPageColour, 0)},
                      {"../outside/away_0.png", TestLoader_Png(kPageColour, 0)}};
    ASSERT_TRUE(LoadGame(game)) << DebugLog();
    const int32_t two = GroupIndex("two"), away = GroupIndex("away");

    ASSERT_TRUE(g_TextureLoadManager.LoadGroup(two, true, true));
    int32_t last = -1;
    // The limit of ten frames keeps a request that never ends from hanging the test.
    for (int frame = 0; frame < 10 && g_TextureLoadManager.FirstGroupRequest(); ++frame) {
        // The state is read before Update, since a request that has left the list can no longer be
        // asked; the last value seen is its final state.
        last = g_TextureLoadManager.FirstGroupRequest()->state;
        ImageJobs_RunHeld(-1);
        g_TextureLoadManager.Update();
    }
    EXPECT_EQ(last, kGroupReqFailed);
    EXPECT_EQ(GR_Texture_GetEntry(1)->loadError, -1);
    // One missing page fails the group but does not take away the page that did load.
    EXPECT_NE(GR_Texture_GetEntry(0)->texture, nullptr);
    EXPECT_EQ(TextureGroup_Get(two)->failed, 1);

    // Synchronously the same group fails at once; "../" leaves the bundle.
    EXPECT_FALSE(g_TextureLoadManager.LoadGroup(two, false, false));
    EXPECT_FALSE(g_TextureLoadManager.LoadGroup(away, false, false));
    EXPECT_EQ(GR_Texture_GetEntry(2)->loadError, -1);
    EXPECT_EQ(GR_Texture_GetEntry(2)->texture, nullptr);
    // Synchronous loads leave no request behind, even when they fail.
    EXPECT_EQ(g_TextureLoadManager.GroupRequestCount(), 0);
}

// ---- group statuses ----

TEST_F(TextureLoaderTest, GroupStatusesFollowLoadingUploadingAndUnloading) {
    GameBuilder game = StandardGame();
    // A group without pages has nothing to load, which makes its status a special case.
    game.textureGroups.push_back({"empty", "", "", 1, {}, {}, {}, {}});
    ASSERT_TRUE(LoadGame(game)) << DebugLog();
    // Names are looked up without regard to case: "LEVEL" finds "level" and "__qb__" finds
    // "__QB__".
    const int32_t level = GroupIndex("LEVEL"), empty = GroupIndex("empty"), standard = GroupIndex("__qb__");
    ASSERT_EQ(level, 1);
    EXPECT_EQ(standard, 0);
    EXPECT_EQ(TextureGroup_FindByTexture(1), TextureGroup_Get(level));
    // There are three groups, so index 7 has no status and gives -1.
    EXPECT_EQ(TextureGroup_GetStatus(7), -1);

    EXPECT_EQ(TextureGroup_GetStatus(empty), kTextureGroupUnloaded);
    // The status is stored and not worked out on each query. The empty group stays Unloaded until
    // this update, which finds no page missing and goes straight to Fetched.
    TextureGroup_UpdateStatus(empty);
    EXPECT_EQ(TextureGroup_GetStatus(empty), kTextureGroupFetched);

    // Without prefetch the page is made from its file but not uploaded.
    EXPECT_EQ(TextureGroup_GetStatus(level), kTextureGroupUnloaded);
    EXPECT_TRUE(g_TextureLoadManager.LoadGroup(level, false, true));
    EXPECT_EQ(TextureGroup_GetStatus(level), kTextureGroupLoading);
    // A second call while the first request is still running is turned down with false; once the
    // group is loaded, the same call gives true.
    EXPECT_FALSE(g_TextureLoadManager.LoadGroup(level, false, true));
    Settle();
    // Loaded means that the texture objects exist but are not all uploaded yet.
    EXPECT_EQ(TextureGroup_GetStatus(level), kTextureGroupLoaded);
    EXPECT_TRUE(g_TextureLoadManager.LoadGroup(level, false, true));  // loaded: nothing to do
    EXPECT_EQ(g_TextureLoadManager.GroupRequestCount(), 0);
    DrawEntry(1);  // the first bind uploads it
    EXPECT_EQ(TextureGroup_GetStatus(level), kTextureGroupFetched);

    // The default group cannot be loaded or unloaded.
    {
        CaptureConsole console;
        // The default group is refused with a message, yet the call returns true; an index without
        // a group returns false.
        EXPECT_TRUE(g_TextureLoadManager.LoadGroup(standard, true, true));
        EXPECT_FALSE(g_TextureLoadManager.UnloadGroup(standard));
        EXPECT_FALSE(g_TextureLoadManager.LoadGroup(9, true, true));
        EXPECT_TRUE(console.Contains("TextureLoadManager::LoadGroup(): Only dynamic groups can be loaded with "
                                     "texturegroup_load() - \"__QB__\" is of type Default\n"));
        EXPECT_TRUE(console.Contains(
            "TextureLoadManager::UnloadGroup(): Texture group __QB__ is in WAD and can't be unloaded\n"));
        EXPECT_TRUE(console.Contains("TextureLoadManager::LoadGroup(): Texture group with index 9 not found\n"));
    }

    // Unloaded, the page goes; drawing queues it again.
    EXPECT_TRUE(g_TextureLoadManager.UnloadGroup(level));
    EXPECT_EQ(GR_Texture_GetEntry(1)->texture, nullptr);
    EXPECT_EQ(TextureGroup_GetStatus(level), kTextureGroupUnloaded);
    DrawEntry(1);
    EXPECT_TRUE(g_TextureLoadManager.HasGroupRequest(level, true));
    // The page starts again from its file, as nothing of the earlier load is kept.
    EXPECT_EQ(StateOf(1), kTexReqLocate);
}

// The status follows the page that is furthest behind, shown here by moving the two pages one at a
// time.
TEST_F(TextureLoaderTest, TheLoadedFlagWaitsForEveryPageAndFetchedForEveryUpload) {
    GameBuilder game;
    game.texturePages = {{0, 0, 64, 64, 0, {}}, {0, 0, 64, 64, 1, {}}};
    game.textureGroups = {{"pair", "", ".png", 1, {0, 1}, {}, {}, {}}};
    game.pageFiles = {{"pair_0.png", TestLoader_Png(kPageColour, 0)}, {"pair_1.png", TestLoader_Png(kPageColour, 0)}};
    ASSERT_TRUE(LoadGame(game)) << DebugLog();
    // Neither prefetching nor asynchronous: when the call returns, both pages are made, none is
    // uploaded and no request is queued.
    ASSERT_TRUE(g_TextureLoadManager.LoadGroup(0, false, false));
    EXPECT_EQ(g_TextureLoadManager.GroupRequestCount(), 0);
    EXPECT_EQ(TextureGroup_GetStatus(0), kTextureGroupLoaded);
    TextureObject* first = GR_Texture_GetEntry(0)->texture;
    TextureObject* second = GR_Texture_GetEntry(1)->texture;
    ASSERT_TRUE(first && second);
    Graphics::RestoreTexture(first);
    // One page of two is uploaded, which is not enough for Fetched.
    EXPECT_EQ(TextureGroup_GetStatus(0), kTextureGroupLoaded);
    Graphics::RestoreTexture(second);
    EXPECT_EQ(TextureGroup_GetStatus(0), kTextureGroupFetched);
    // Flushing drops the upload but keeps the object, so the group falls back by one step only.
    Graphics::FlushTexture(second);
    EXPECT_EQ(TextureGroup_GetStatus(0), kTextureGroupLoaded);
    GR_Texture_Free(1);
    // Losing one page's object is enough for Unloaded, although the first page still has its own.
    EXPECT_EQ(TextureGroup_GetStatus(0), kTextureGroupUnloaded);
}

TEST_F(TextureLoaderTest, CancellingDuringADecodeFreesThePixelsAndMakesNoObject) {
    GameBuilder game = StandardGame();
    ASSERT_TRUE(LoadGame(game)) << DebugLog();
    DrawEntry(1);
    g_TextureLoadManager.Update();
    g_TextureLoadManager.Update();
    ASSERT_EQ(StateOf(1), kTexReqDecoding);
    // Cancelling marks the page's request and its group's but removes neither, because the decode
    // job is still outstanding.
    g_TextureLoadManager.CancelTextureRequests(1, true);
    EXPECT_TRUE(RequestOf(1)->cancelled);
    EXPECT_TRUE(g_TextureLoadManager.FirstGroupRequest()->cancelled);
    // The job runs to its end in spite of the cancel; the Update after it moves the request to
    // Cancelled, with no pixels left on it.
    ImageJobs_RunHeld(-1);
    g_TextureLoadManager.Update();
    EXPECT_EQ(StateOf(1), kTexReqCancelled);
    EXPECT_EQ(RequestOf(1)->pixels.load(), nullptr);
    Settle();
    EXPECT_EQ(g_TextureLoadManager.TextureRequestCount(), 0);
    EXPECT_EQ(g_TextureLoadManager.GroupRequestCount(), 0);
    // The slot may be empty or still hold a lent placeholder; what it must not hold is a texture
    // made for this page.
    EXPECT_TRUE(GR_Texture_GetEntry(1)->texture == nullptr || GR_Texture_GetEntry(1)->borrowed);
}

TEST_F(TextureLoaderTest, ExplicitModeLoadsOnlyDefaultGroupPagesOnUse) {
    GameBuilder game = StandardGame();
    ASSERT_TRUE(LoadGame(game)) << DebugLog();
    // With automatic loading off, drawing a page of a dynamic group shows the placeholder and
    // queues nothing.
    g_TextureLoadManager.SetAutoLoad(false);
    EXPECT_EQ(TestGraphics_CompareGolden("loader_fallback", [] { DrawEntry(1); }), "");
    EXPECT_EQ(g_TextureLoadManager.TextureRequestCount(), 0);
    EXPECT_EQ(g_TextureLoadManager.GroupRequestCount(), 0);
    // A flushed default-group page comes back on use.
    Graphics::FlushTexture(GR_Texture_GetEntry(0)->texture);
    DrawEntry(0);
    // Page 0 is in the default group, so drawing it uploads it again even in this mode.
    EXPECT_TRUE(GR_Texture_GetEntry(0)->texture->flags & kTexUploaded);
}

TEST_F(TextureLoaderTest, AResetWhileADecodeRunsLeavesTheRequestToItsCallback) {
    GameBuilder game = StandardGame();
    ASSERT_TRUE(LoadGame(game)) << DebugLog();
    DrawEntry(1);
    g_TextureLoadManager.Update();
    g_TextureLoadManager.Update();
    ASSERT_EQ(ImageJobs_HeldCount(), 1);
    // The manager forgets the request here while the held job still needs its data, so the request
    // has to outlive the list.
    g_TextureLoadManager.Reset();
    EXPECT_EQ(g_TextureLoadManager.TextureRequestCount(), 0);
    // The job still reads the request's bytes; its callback then frees them and the pixels.
    EXPECT_EQ(ImageJobs_RunHeld(-1), 1);
    g_TextureLoadManager.Init();
    // Callbacks of requests that are gone free what they were given.
    TextureLoadManager::OnImageDecoded(static_cast<uint8_t*>(MemoryManager::Alloc(16, __FILE__, __LINE__, false)),
                                       2, 2, 12345);
    // The buffer must come from MemoryManager, since the callback takes it over; 12345 stands for
    // a request that no longer exists.
    TextureLoadManager::OnFileRead(static_cast<uint8_t*>(MemoryManager::Alloc(16, __FILE__, __LINE__, false)), 16,
                                   12345);
}

// ---- the chunks ----

TEST_F(TextureLoaderTest, DamagedOrUnknownChunksAreRefused) {
    const struct {
        const char* what;
        void (*damage)(GameBuilder*);
    } cases[] = {
        {"TGIN version 2", [](GameBuilder* g) { g->tginVersion = 2; }},
        {"EMBI version 2", [](GameBuilder* g) { g->embiVersion = 2; }},
        {"EMBI version 0", [](GameBuilder* g) { g->embiVersion = 0; }},
        {"TGIN cut short",
         [](GameBuilder* g) {
             // The regular groups are cleared so that the hand-made chunk takes the place of the
             // built one.
             g->textureGroups.clear();
             // Version 1 and a count of 9, after which the chunk ends with no entry offsets at
             // all.
             g->extraChunks.push_back({"TGIN", {1, 0, 0, 0, 9, 0, 0, 0}});
         }},
        {"TGIN group outside the file",
         [](GameBuilder* g) {
             g->textureGroups.clear();
             // One group, whose offset 0x7FFFFFF0 lies far past the end of the file.
             g->extraChunks.push_back({"TGIN", {1, 0, 0, 0, 1, 0, 0, 0, 0xF0, 0xFF, 0xFF, 0x7F}});
         }},
        {"EMBI cut short",
         [](GameBuilder* g) {
             g->embeddedImages.clear();
             // A count of 2 is followed by a single word, too little for two entries.
             g->extraChunks.push_back({"EMBI", {1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0}});
         }},
        {"EMBI entry outside the file",
         [](GameBuilder* g) {
             g->embeddedImages.clear();
             g->extraChunks.push_back({"EMBI", {1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0xF0, 0xFF, 0xFF, 0x7F}});
         }},
    };
    // The debug log keeps growing over the cases, so refusals are counted before and after each
    // one and compared.
    auto refusals = [this] {
        size_t n = 0;
        const std::string log = DebugLog();
        for (size_t at = log.find("is malformed"); at != std::string::npos; at = log.find("is malformed", at + 1)) ++n;
        return n;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t before = refusals();
        GameBuilder game = StandardGame();
        c.damage(&game);
        EXPECT_FALSE(Load(game));
        EXPECT_EQ(refusals(), before + 1) << DebugLog();
        // TearDown runs once, after the whole loop, so each case has to clear what its load left
        // behind or the next would start with it.
        GameFile_Free();
        GR_Texture_FreeAll();
        TextureGroup_Clear();
        EmbeddedImage_Clear();
    }
}

TEST_F(TextureLoaderTest, GroupListsRemapWhicheverChunkComesFirst) {
    for (bool txtrFirst : {false, true}) {
        SCOPED_TRACE(txtrFirst);
        GameBuilder game = StandardGame();
        // The second pass puts TXTR before TGIN, so the pages exist before the groups that claim
        // them; the results must not differ.
        if (txtrFirst) game.order = {"GEN8", "OPTN", "ROOM", "EMBI", "TPAG", "STRG", "TXTR", "TGIN"};
        ASSERT_TRUE(Load(game)) << DebugLog();
        const TextureGroup* g = TextureGroup_Get(GroupIndex("level"));
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(g->textures, std::vector<int32_t>{1});
        EXPECT_EQ(g->sprites, std::vector<int32_t>{7});
        EXPECT_STREQ(g->extension, ".png");
        // The empty directory name comes out as null and not as an empty string.
        EXPECT_EQ(g->directory, nullptr);
        // The link works both ways: the group lists page 1 and the page names group 1.
        EXPECT_EQ(GR_Texture_GetEntry(1)->group, 1);
        GameFile_Free();
        GR_Texture_FreeAll();
        TextureGroup_Clear();
        EmbeddedImage_Clear();
    }
}

// ---- embedded images and the built-in table ----

TEST_F(TextureLoaderTest, EmbeddedImagesAreFoundByNameOrPart) {
    GameBuilder game = StandardGame();
    // The name that merely contains "fallbacktexture" stands before the exact one, so the checks
    // can tell a search by part from an exact search.
    game.embeddedImages = {{"", -1}, {"pt_shape_disk_big", 0}, {"xfallbacktexturex", 2}, {"fallbacktexture", 0}};
    ASSERT_TRUE(LoadGame(game)) << DebugLog();
    EXPECT_EQ(EmbeddedImage_Count(), 4);
    ASSERT_NE(EmbeddedImage_Fallback(), nullptr);
    // The fallback is searched by part and the first hit wins, even with an exact name later in
    // the list.
    EXPECT_STREQ(EmbeddedImage_Fallback()->name, "xfallbacktexturex");
    EXPECT_EQ(EmbeddedImage_FallbackSlot(), 2);
    EXPECT_STREQ(EmbeddedImage_Find("fallbacktexture", false)->name, "fallbacktexture");
    EXPECT_STREQ(EmbeddedImage_Find("pt_shape_disk", true)->name, "pt_shape_disk_big");
    EXPECT_EQ(EmbeddedImage_Find("pt_shape_disk", false), nullptr);
    // A null name finds nothing, not even the image whose name is empty.
    EXPECT_EQ(EmbeddedImage_Find(nullptr, true), nullptr);
}

TEST_F(TextureLoaderTest, BuiltinImagesKeepTheirDataWhenTheirObjectsGo) {
    BuiltinImage_InstallProgramTable();
    ASSERT_EQ(BuiltinImage_Count(), 17);
    int32_t length = 0;
    const uint8_t* shape = BuiltinImage_Data(1, &length);
    EXPECT_EQ(length, 16400);
    // Just the four tag bytes are compared, as the data is binary and not a C string.
    EXPECT_EQ(memcmp(shape, "RAW ", 4), 0);
    // The length pointer may be null when only the data is wanted.
    EXPECT_EQ(BuiltinImage_Data(0, nullptr), BuiltinImage_ProgramTable() + 256);
    // Valid indices run from 0 to 16, so 17 is the first one out of range.
    EXPECT_EQ(BuiltinImage_Data(17, &length), nullptr);
    BuiltinImage_Data(15, &length);
    EXPECT_EQ(length, 131088);
    const uint8_t* png = BuiltinImage_Data(16, &length);
    EXPECT_EQ(memcmp(png, "\x89PNG", 4), 0);
    // Image 16 ends the table: its last byte is inside and the byte after it is not.
    EXPECT_TRUE(BuiltinImage_Contains(png + length - 1));
    EXPECT_FALSE(BuiltinImage_Contains(png + length));
    const uint8_t* space = BuiltinImage_DebugFontMetrics(32);
    ASSERT_NE(space, nullptr);
    EXPECT_EQ(space[2], 7);
    EXPECT_EQ(space[3], 13);
    EXPECT_EQ(BuiltinImage_DebugFontMetrics(137), nullptr);

    // Two indices of raw images, the PNG, and 40, which is outside the table.
    for (int32_t i : {1, 15, 16, 40}) {
        SCOPED_TRACE(i);
        // Even index 40 yields an object, with width 0, so callers get no null for a bad index.
        TextureObject* t = BuiltinImage_CreateTexture(i);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->width, i == 40 ? 0 : i == 15 ? 256 : 64);
        // The object only points at the table's bytes, so freeing it must leave them alone.
        EXPECT_EQ(t->ownsSource, false);
        Graphics::SetTexture(0, t);
        // Unbinding first keeps stage 0 from holding a texture that is about to be freed.
        Graphics::SetTexture(0, nullptr);
        Graphics::FreeTexture(t);
    }
    // The table is whole after its objects went.
    EXPECT_EQ(memcmp(BuiltinImage_Data(1, nullptr), "RAW ", 4), 0);
}

}  // namespace
