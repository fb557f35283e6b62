// Sprites made at run time on a real OpenGL ES device: strips split into
// frames (and limited to the image's width), images recognised by their
// bytes, files confined to the save area, asynchronous loading stepped frame
// by frame with the decode jobs held (statuses 0, -2, -3, -4, -5, cropped
// entries, prefetch on and off, the frames drawn against a golden image),
// duplicates of a game sprite, assign, merge, alpha from a sprite and their
// refusals, add/copy/delete cycles, and the texture, UV and info built-ins.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "builtin_table_call.h"
#include "core/job_manager.h"
#include "core/memory_manager.h"
#include "data/async_request.h"
#include "data/file_access.h"
#include "data/builtin_support.h"
#include "draw/draw_builtins.h"
#include "draw/font.h"
#include "draw/sprite_async_load.h"
#include "draw/sprite_builtins.h"
#include "draw/sprite_runtime.h"
#include "draw/sprite_table.h"
#include "draw/texture_info_builtins.h"
#include "graphics/batch_hooks.h"
#include "graphics/bitmap32.h"
#include "graphics/graphics_backend.h"
#include "graphics/image_codecs.h"
#include "graphics/matrix_set.h"
#include "graphics/primitives.h"
#include "graphics/texture_load_manager.h"
#include "graphics/texture_table.h"
#include "graphics/vertex_batch.h"
#include "platform/platform_paths.h"
#include "support/error_capture.h"
#include "support/graphics_device.h"
#include "support/test_env.h"
#include "support/wait_until.h"
#include "value/rvalue.h"
#include "value/script_object.h"
#include "value/shared_array.h"
#include "value/variable_slots.h"
#include "value/value_semantics.h"

namespace {

namespace fs = std::filesystem;

// Read in binary so the bytes arrive unchanged. A fixture that can't be opened gives an empty
// vector and no error of its own, so it shows up first at the caller's load assertion.
std::vector<uint8_t> RuntimeSpriteFixture(const std::string& name) {
    std::ifstream in(Test_DataPath("sprites/" + name), std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Image Loaded maps as the fake map service saw them, by delivery order.
std::map<int32_t, std::map<std::string, double>> s_maps;
std::map<int32_t, std::string> s_texts;
int32_t s_nextMap = 0;
std::vector<std::map<std::string, double>> s_delivered;

// The map ids come from a counter that is not reset between tests, so entries of an earlier test
// are not mixed with later ones. Destroying a map does nothing, which keeps its numbers in s_maps
// readable after the delivery is over.
void InstallMapService() {
    AsyncMapService m;
    m.create = [] { return s_nextMap++; };
    m.destroy = [](int32_t) {};
    m.addText = [](int32_t i, const char* k, const char* v) { s_texts[i] += std::string(k) + "=" + v + ";"; };
    m.addNumber = [](int32_t i, const char* k, double v) { s_maps[i][k] = v; };
    AsyncRequest_SetMapService(m);
}

// Delivers the queued events; the statuses of the Image Loaded events.
std::vector<double> DeliverStatuses() {
    // Cleared on each call, so s_delivered holds the maps of the latest delivery alone. Tests that
    // look at "id" or "http_status" read it right after this call, before the next one empties it.
    s_delivered.clear();
    LoadSave_ProcessRequests([](int32_t event, int32_t map) {
        // Event 60 is the Image Loaded event; others are delivered but not recorded. The map is
        // copied, so the vector doesn't depend on s_maps afterwards.
        if (event == 60) s_delivered.push_back(s_maps[map]);
    });
    std::vector<double> out;
    for (auto& m : s_delivered) out.push_back(m["status"]);
    return out;
}

// Gives each test its own save area, an initialised sprite table and a loader whose decode jobs
// are held. Nothing is decoded until Frame runs the held jobs, so a test can look at a sprite
// between the request, the decode and the event.
class RuntimeSpriteTest : public ErrorTest {
protected:
    void SetUp() override {
        ErrorTest::SetUp();
        // A fatal failure here leaves SetUp at once and skips the test body, but googletest still
        // calls TearDown, which then runs with the later steps not done.
        ASSERT_TRUE(TestGraphics_Start(64, 64)) << "no OpenGL ES device";
        GR_Texture_ResetTable();
        GR_Draw_Reset();
        m_save = Test_MakeTempDir("runtime_sprite_save");
        Platform_SetSaveArea(m_save);
        for (const char* name : {"strip.png", "photo.png", "notimage.png"})
            fs::copy_file(Test_DataPath(std::string("sprites/") + name), m_save + "/" + name);
        // A file of zero bytes: it exists, so the request is accepted and ends with status -4,
        // unlike a missing file, which is refused at once with -3.
        std::ofstream(m_save + "/empty.png").close();
        Sprite_Init();
        g_TextureLoadManager.Init();
        SpriteAsyncLoad_Install(true);
        InstallMapService();
        ImageJobs_SetHeld(true);
    }
    // Takes things down roughly in reverse: the loader and its requests go before the sprites they
    // load into, and the textures are freed while the graphics device still exists.
    void TearDown() override {
        ImageJobs_SetHeld(false);
        SpriteAsyncLoad_Install(false);
        LoadSave_ClearRequests();
        AsyncRequest_ResetMapService();
        Sprite_Free();
        GR_Batch_Reset();
        GR_Texture_FreeAll();
        TestGraphics_Stop();
        // Takes an error the test left behind, so that none is pending when the base class tears
        // down.
        std::string ignored;
        Test_TakeLastError(&ignored);
        ErrorTest::TearDown();
    }
    // The runtime error f raised, thrown or reported.
    template <typename F>
    static std::string ErrorOf(F f) {
        // A built-in may throw or only report, and both end as one string here; an empty string
        // means that f raised nothing.
        try {
            f();
        } catch (const QBWFLException& e) {
            // Drops whatever was also captured for the thrown error, so that the next TakeError
            // doesn't return a message belonging to this call.
            TakeError();
            return e.message;
        }
        return TakeError();
    }
    static std::string TakeError() {
        std::string message;
        return Test_TakeLastError(&message) ? message : "";
    }
    // One frame of the loader after the held decodes have run.
    static void Frame(bool runJobs = true) {
        // With runJobs false the loader takes a step while the decodes stay where they are, which
        // is how the tests show that a step without a finished decode changes nothing.
        if (runJobs) ImageJobs_RunHeld(-1);
        g_TextureLoadManager.Update();
    }
    std::string m_save;
};

TEST_F(RuntimeSpriteTest, StripsSplitIntoFramesAndOnlyImageBytesLoad) {
    const std::vector<uint8_t> strip = RuntimeSpriteFixture("strip.png");
    // The strip is 128 x 32. Four frames are 128 / 4 = 32 wide, a count of 0 is taken as 1, and
    // 1000 is cut to 128 because a frame can't be narrower than one pixel.
    const struct {
        int32_t frames, expectFrames, expectWidth;
    } cases[] = {{4, 4, 32}, {0, 1, 128}, {1, 1, 128}, {1000, 128, 1}};
    for (const auto& c : cases) {
        CSprite s;
        ASSERT_TRUE(s.LoadFromData(strip.data(), int32_t(strip.size()), c.frames, true, false, false, 0, 0, true));
        EXPECT_EQ(s.frameCount, c.expectFrames) << c.frames;
        EXPECT_EQ(s.width, c.expectWidth) << c.frames;
        EXPECT_EQ(s.height, 32);
        EXPECT_EQ(int32_t(s.pageEntries.size()), c.expectFrames);
        EXPECT_TRUE(s.ownsPageEntries);
        s.Clear();
    }
    // The 4-frame strip: frame 1's mask and the box over every frame's opaque pixels.
    CSprite s;
    ASSERT_TRUE(s.LoadFromData(strip.data(), int32_t(strip.size()), 4, true, false, false, 0, 0, true));
    EXPECT_FALSE(s.masksBuilt) << "masks come from alpha only for transparent sprites";
    // The load was made without transparency, so the flag is set and the masks are built by hand
    // to test that step alone.
    s.transparent = true;
    s.BuildRuntimeMasks();
    ASSERT_TRUE(s.masksBuilt);
    // Frame 1's opaque block is 10 x 8 at (10, 4), covering x 10 to 19 and y 4 to 11. Pixel (15,
    // 8) lies inside it and (5, 8) to its left.
    EXPECT_EQ(s.MaskPixel(15, 8, s.GetFrameMask(1)), 1);
    EXPECT_EQ(s.MaskPixel(5, 8, s.GetFrameMask(1)), 0);
    // The box edges are inclusive: a frame 32 pixels wide ends at 31, not 32.
    EXPECT_EQ((std::vector<float>{s.bboxLeft, s.bboxTop, s.bboxRight, s.bboxBottom}),
              (std::vector<float>{0, 0, 31, 31}));
    s.Clear();

    const int32_t before = Sprite_TableSize();
    // A new sprite goes at the end of the table, so its index equals the size before the call.
    EXPECT_EQ(Sprite_Add("photo.png", 1, false, false, false, 0, 0), before);  // JPEG bytes named ".png"
    EXPECT_EQ(Sprite_Add("notimage.png", 1, false, false, false, 0, 0), -1);
    EXPECT_EQ(Sprite_Add("missing.png", 1, false, false, false, 0, 0), -1);
    EXPECT_EQ(Sprite_Add("../strip.png", 1, false, false, false, 0, 0), -1);
    // One more than before: the three refused files must not leave an empty slot behind.
    EXPECT_EQ(Sprite_TableSize(), before + 1);
    EXPECT_EQ(Sprite_Find(("__newsprite" + std::to_string(before)).c_str()), before);
    // A failed replace must leave the sprite usable, since the next line replaces the same index
    // with a good file.
    EXPECT_FALSE(Sprite_Replace(before, "missing.png", 1, false, false, false, 0, 0));
    EXPECT_TRUE(Sprite_Replace(before, "strip.png", 2, false, false, false, 3, 4));
    EXPECT_EQ(Sprite_Data(before)->frameCount, 2);
    EXPECT_EQ(Sprite_Data(before)->originX, 3);
    EXPECT_TRUE(Sprite_Delete(before));
    EXPECT_FALSE(Sprite_Delete(before));
    EXPECT_EQ(Sprite_Find(("__newsprite" + std::to_string(before)).c_str()), -1);
}

TEST_F(RuntimeSpriteTest, AsynchronousLoadsStepFrameByFrameAndEndWithTheirStatus) {
    // Missing: -1 at once and status -3.
    const int32_t before = Sprite_TableSize();
    EXPECT_EQ(Sprite_AddExt("missing.png", 1, 0, 0, false), -1);
    EXPECT_EQ(Sprite_TableSize(), before);
    EXPECT_EQ(DeliverStatuses(), (std::vector<double>{-3}));
    // The refused request still delivers an event, but its id is -1 because no sprite was made for
    // it.
    EXPECT_EQ(s_delivered[0]["id"], -1);

    for (bool prefetch : {true, false}) {
        const int32_t index = Sprite_AddExt("strip.png", 4, 1, 2, prefetch);
        ASSERT_GE(index, 0);
        // The pointer is taken before the decode and used after it: the loader fills this same
        // CSprite in place and doesn't swap in another one.
        CSprite* s = Sprite_Data(index);
        EXPECT_EQ(s->frameCount, 0);  // empty until the request ends
        EXPECT_EQ(ImageJobs_HeldCount(), 1);
        // A step with the decode still held, so the sprite has to stay empty.
        Frame(false);
        EXPECT_EQ(s->frameCount, 0);
        Frame();  // decoded: the sprite is built
        ASSERT_EQ(s->frameCount, 4);
        EXPECT_EQ(DeliverStatuses(), (std::vector<double>{})) << "the event comes with the next step";
        Frame(false);
        EXPECT_EQ(DeliverStatuses(), (std::vector<double>{0}));
        EXPECT_EQ(s_delivered[0]["id"], index);
        EXPECT_EQ(s_delivered[0]["http_status"], 200);
        // Frame 1 cropped to its block: source x 32 + 10, target x 10, 10 x 8.
        const TexturePageEntry* e = s->PageEntry(1);
        EXPECT_EQ((std::vector<int>{e->sourceX, e->sourceY, e->sourceWidth, e->sourceHeight, e->targetX, e->targetY,
                                    e->boundWidth, e->boundHeight}),
                  (std::vector<int>{42, 4, 10, 8, 10, 4, 32, 32}));
        // The clear frame: a 1 x 1 entry at its corner.
        const TexturePageEntry* clear = s->PageEntry(3);
        // The clear frame is frame 3, which starts at 3 * 32 = 96 in the strip. It keeps one
        // texel, so there is still an entry to draw.
        EXPECT_EQ((std::vector<int>{clear->sourceX, clear->sourceWidth, clear->targetWidth}),
                  (std::vector<int>{96, 1, 1}));
        EXPECT_EQ(s->originX, 1);
        // The box spans the full 32 x 32 frame although frame 1's entry is cropped to its block.
        EXPECT_EQ((std::vector<float>{s->bboxLeft, s->bboxTop, s->bboxRight, s->bboxBottom}),
                  (std::vector<float>{0, 0, 31, 31}));
        // The request outlives its event by a step; only after this one has the loader let go of
        // it.
        Frame(false);
        EXPECT_EQ(SpriteAsyncLoad_RequestCount(), 0);
        // Drawn: each frame in its own quarter of a 64 x 64 target.
        static CSprite* s_drawn;
        // The drawing lambda captures nothing, so it reaches the sprite through a static pointer,
        // set again in each pass of the loop.
        s_drawn = s;
        EXPECT_EQ(TestGraphics_CompareGolden("sprites/async_strip", [] {
                      GR_D3D_SetView2D(0, 0, 64, 64, 0);
                      GR_D3D_SetViewAreaFromRect(0, 0, 64, 64, 0);
                      GR_D3D_Clear(0xFF000000, 0, kClearColour, 1.0f);
                      // The origin is (1, 2), so the added 1 and 2 cancel it and put each frame's
                      // corner on a multiple of 32. Frame 3 is drawn at (33, 34) and covers (32,
                      // 32) to (64, 64).
                      for (int f = 0; f < 4; ++f)
                          s_drawn->Draw(0xFFFFFF, float(f), 1 + 32.0f * (f % 2), 2 + 32.0f * (f / 2), 1, 1, 0, 1);
                  }),
                  "")
            << prefetch;
    }

    // Deleted while decoding: -2; bytes no decoder takes: -5; an empty file: -4.
    fs::copy_file(m_save + "/notimage.png", m_save + "/other.png");
    const int32_t gone = Sprite_AddExt("strip.png", 1, 0, 0, true);
    EXPECT_GE(Sprite_AddExt("notimage.png", 1, 0, 0, false), 0);
    EXPECT_GE(Sprite_AddExt("empty.png", 1, 0, 0, false), 0);
    // The decode is still held, so the sprite goes away while its request is under way.
    EXPECT_TRUE(Sprite_Delete(gone));
    for (int i = 0; i < 4; ++i) Frame();
    std::vector<double> statuses = DeliverStatuses();
    // Sorted because the order in which the three requests end is not part of the test.
    std::sort(statuses.begin(), statuses.end());
    EXPECT_EQ(statuses, (std::vector<double>{-5, -4, -2}));
    EXPECT_EQ(SpriteAsyncLoad_RequestCount(), 0);
}

TEST_F(RuntimeSpriteTest, DeletingWhileTheDecodeRunsFreesEverythingWhenTheJobEnds) {
    // The two conditions cycle with periods 2 and 3, so every mix of prefetch and dropped loader
    // comes up within six rounds: round 0 has both, round 1 neither, round 2 only prefetch, round
    // 3 only the drop.
    for (int round = 0; round < 20; ++round) {
        const int32_t index = Sprite_AddExt("strip.png", 4, 0, 0, round % 2 == 0);
        ASSERT_GE(index, 0);
        EXPECT_TRUE(Sprite_Delete(index));
        if (round % 3 == 0) SpriteAsyncLoad_Install(false), SpriteAsyncLoad_Install(true);  // dropped mid-decode
        // Runs the held decode after its sprite, and in some rounds the loader it was started
        // under, has gone. The two steps that follow let the loader finish with the request.
        Frame();
        Frame(false);
        Frame(false);
    }
    EXPECT_EQ(SpriteAsyncLoad_RequestCount(), 0);
}

TEST_F(RuntimeSpriteTest, DecodesOnWorkersRaceDeletesWithoutLosingARequest) {
    // Undoes the hold made in SetUp, so that the decodes run on the worker threads started below.
    ImageJobs_SetHeld(false);
    JobManager jobs;
    jobs.Init();
    jobs.StartThreads();
    g_JobManager = &jobs;
    int32_t kept = 0;
    for (int round = 0; round < 24; ++round) {
        const int32_t index = Sprite_AddExt("strip.png", 4, 0, 0, round % 3 == 0);
        ASSERT_GE(index, 0);
        // Odd rounds delete the sprite at once and even rounds keep it, so 12 requests should end
        // with 0 and 12 with -2. The delete comes before this round's Update, whatever the worker
        // has done by then.
        if (round % 2) EXPECT_TRUE(Sprite_Delete(index));
        else ++kept;
        g_TextureLoadManager.Update();
    }
    // The loader advances only when Update is called, so the wait itself must keep calling it
    // until no request is left.
    EXPECT_TRUE(WaitUntil([] {
        g_TextureLoadManager.Update();
        return SpriteAsyncLoad_RequestCount() == 0;
    }));
    // The global points at a local object, so it is cleared before that manager is shut down and
    // leaves scope.
    g_JobManager = nullptr;
    jobs.Shutdown();
    std::vector<double> statuses = DeliverStatuses();
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 0.0), kept);
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), -2.0), 24 - kept);
}

// A sprite of the game data: its four frames on the page, entries not owned.
struct GameSprite {
    // The sprite stores pointers into this array, so a GameSprite must stay where it is for as
    // long as its sprite is used.
    TexturePageEntry quads[4];
    int32_t index = -1;
    void Make(int32_t page) {
        const int16_t xs[4] = {2, 34, 2, 34}, ys[4] = {2, 2, 34, 34};
        // Source rectangle, target rectangle, full size, page. Each quadrant is 28 x 28 and
        // untrimmed, so the target starts at 0 and the three sizes agree.
        for (int i = 0; i < 4; ++i) quads[i] = {xs[i], ys[i], 28, 28, 0, 0, 28, 28, 28, 28, int16_t(page)};
        index = Sprite_AddNew();
        CSprite* s = Sprite_Data(index);
        s->width = s->height = 28;
        s->frameCount = 4;
        s->fromGameData = true;
        for (TexturePageEntry& q : quads) s->pageEntries.push_back(&q);
    }
};

TEST_F(RuntimeSpriteTest, DuplicatesAssignsAndMergesOwnTheirFrames) {
    GameSprite game;
    game.Make(TestGraphics_PageFromFile("page.png"));
    const int32_t dup = Sprite_Duplicate(game.index);
    CSprite* d = Sprite_Data(dup);
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(d->ownsPageEntries);
    EXPECT_TRUE(d->HoldsBitmaps());
    ASSERT_EQ(d->textures.size(), 4u);
    for (int32_t slot : d->textures) EXPECT_GE(slot, 0);
    // Frame 0 is the page's red quadrant, read back.
    const uint32_t red = d->bitmaps[0]->GetPixelArray()->pixels[5 * 28 + 5];
    EXPECT_EQ(red >> 24, 0xFFu);
    EXPECT_GT(red & 0xFF, 0x80u);

    // Merge: a game sprite cannot take frames; a duplicate can (resized to its size).
    Sprite_Data(game.index)->AddFromSprite(*d);
    EXPECT_EQ(TakeError(), "sprite_merge() requires the destination sprite to have been either duplicated or loaded dynamically");
    // The refused merge above was the other way round. Here the duplicate's own 4 frames are
    // followed by the game sprite's 4, giving 8.
    d->AddFromSprite(*Sprite_Data(game.index));
    EXPECT_EQ(d->frameCount, 8);
    EXPECT_EQ(d->pageEntries.size(), 8u);

    // Alpha from a sprite: refused for borrowed entries, else min(alpha, mean of RGB).
    Sprite_Data(game.index)->SetAlphaFromSprite(*d);
    EXPECT_EQ(TakeError(), "sprite_set_alpha_from_sprite() requires the destination sprite to have been duplicated");
    d->SetAlphaFromSprite(*Sprite_Data(game.index));
    EXPECT_EQ(TakeError(), "sprite_set_alpha_from_sprite() requires the source sprite to have been duplicated");
    const int32_t other = Sprite_Duplicate(game.index);
    d->SetAlphaFromSprite(*Sprite_Data(other));
    EXPECT_EQ(TakeError(), "");
    const uint32_t after = d->bitmaps[0]->GetPixelArray()->pixels[5 * 28 + 5];
    // Both duplicates come from the same page, so the source pixel equals the old red one. Its
    // alpha was 0xFF, so the mean is the smaller value: colour bytes 255, 0, 0 would give 255 / 3
    // = 85.
    EXPECT_EQ(after >> 24, ((red & 0xFF) + ((red >> 8) & 0xFF) + ((red >> 16) & 0xFF)) / 3);

    // Assign: a game sprite's entries are shared, a run-time sprite's frames copied.
    const int32_t target = Sprite_AddNew();
    EXPECT_TRUE(Sprite_Assign(target, game.index));
    EXPECT_TRUE(Sprite_Data(target)->BorrowsPageEntries());
    // Assigning over a sprite that already has frames: the borrowed entries give way to 8 copied
    // frames, and the different texture slot shows that nothing is shared with the source.
    EXPECT_TRUE(Sprite_Assign(target, dup));
    EXPECT_EQ(Sprite_Data(target)->frameCount, 8);
    EXPECT_NE(Sprite_Data(target)->textures[0], d->textures[0]);
    EXPECT_FALSE(Sprite_Assign(target, 999));

    // The placeholder: a 64 x 64 circle in the draw colour, clear in its corners.
    GR_Draw_SetColour(0xFFFFFF);
    EXPECT_EQ(Sprite_SetPlaceholderImage(target), target);
    CSprite* p = Sprite_Data(target);
    ASSERT_EQ(p->frameCount, 1);
    EXPECT_EQ(p->width, 64);
    EXPECT_EQ(p->bitmaps[0]->GetPixelArray()->pixels[0] >> 24, 0u);
    // The pixel at (32, 32), in the middle of the circle, is opaque.
    EXPECT_EQ(p->bitmaps[0]->GetPixelArray()->pixels[32 * 64 + 32] >> 24, 0xFFu);
}

TEST_F(RuntimeSpriteTest, AddCopyAndDeleteCyclesLeaveNothingBehind) {
    GameSprite game;
    game.Make(TestGraphics_PageFromFile("page.png"));
    const int32_t slotsBefore = GR_Texture_Count();
    for (int round = 0; round < 10; ++round) {
        const int32_t a = Sprite_Add("strip.png", 4, true, true, true, 0, 0);
        const int32_t b = Sprite_Duplicate(a);
        const int32_t c = Sprite_Duplicate(game.index);
        // Makes b a sprite of 8 frames; the assign after it replaces c's own 4 frames, so the
        // round also covers frames dropped before the sprite is deleted.
        Sprite_Data(b)->AddFromSprite(*Sprite_Data(c));
        Sprite_Assign(c, b);
        for (int32_t i : {a, b, c}) EXPECT_TRUE(Sprite_Delete(i));
    }
    // Freed slots are reused: the table does not grow with the cycles.
    EXPECT_LE(GR_Texture_Count(), slotsBefore + 40);
}

// ---- built-ins ----

RValue CallDraw(const char* name, std::vector<RValue> args) {
    // Calls the built-in straight from its table row. A name that isn't there fails the test and
    // gives undefined, so the caller goes on to its own checks.
    for (const BuiltinFunction& f : TextureInfo_Rows())
        if (strcmp(f.name, name) == 0) {
            RValue result = RValue_MakeUndefined();
            f.function(&result, nullptr, nullptr, int32_t(args.size()), args.data());
            return result;
        }
    ADD_FAILURE() << name;
    return RValue_MakeUndefined();
}

std::vector<double> RuntimeSpriteNumbers(RValue v) {
    std::vector<double> out;
    // A value that isn't an array gives an empty list, so check the size before indexing when the
    // call may fail.
    if (RValue_Kind(&v) != RVK_ARRAY) return out;
    for (int32_t i = 0; i < v.array->length; ++i) out.push_back(RValue_ToReal(&v.array->elements[i]));
    return out;
}

TEST_F(RuntimeSpriteTest, TextureAndUvBuiltinsReadPageEntriesAndRefuseForgedValues) {
    const int32_t page = TestGraphics_PageFromFile("page.png");
    // The quadrant with 3 texels trimmed at its left: the source starts at 2 + 3 = 5 and is 28 - 3
    // = 25 wide, and the target x of 3 puts the rest back in place.
    TexturePageEntry trimmed = {5, 2, 25, 28, 3, 0, 25, 28, 28, 28, int16_t(page)};
    const int32_t index = Sprite_AddNew();
    CSprite* s = Sprite_Data(index);
    s->width = s->height = 28;
    s->frameCount = 1;
    s->pageEntries = {&trimmed};
    const std::vector<double> uvs =
        RuntimeSpriteNumbers(CallDraw("sprite_get_uvs", {RValue_MakeReal(index), RValue_MakeReal(0)}));
    ASSERT_EQ(uvs.size(), 8u);
    // On the 64-texel page the left edge is 5 / 64 and the right (5 + 25) / 64 = 30 / 64. Element
    // 4 is the trimmed offset in pixels and element 6 the share of the full width that is kept, 25
    // / 28.
    EXPECT_FLOAT_EQ(uvs[0], 5.0f / 64);
    EXPECT_FLOAT_EQ(uvs[2], 30.0f / 64);
    EXPECT_EQ(uvs[4], 3);
    EXPECT_FLOAT_EQ(uvs[6], 25.0f / 28);
    EXPECT_EQ(RuntimeSpriteNumbers(CallDraw("texture_get_uvs", {RValue_MakeReal(-1)})),
              (std::vector<double>{0, 0, 1, 1, 0, 0, 1, 1}));
    // A sprite's texture value resolves to its page entry; a forged number to nothing.
    RValue texture = CallDraw("sprite_get_texture", {RValue_MakeReal(index), RValue_MakeReal(0)});
    EXPECT_EQ(RValue_Kind(&texture), uint32_t(RVK_PTR));
    const TexturePageEntry* e = nullptr;
    int32_t slot = -1;
    EXPECT_TRUE(GR_Texture_ResolveScriptValue(reinterpret_cast<intptr_t>(texture.ptr), &e, &slot));
    EXPECT_EQ(e, &trimmed);
    EXPECT_EQ(slot, page);
    EXPECT_FALSE(GR_Texture_ResolveScriptValue(0x7FFF1234, &e, &slot));
    EXPECT_FLOAT_EQ(float(RuntimeSpriteNumbers(CallDraw("texture_get_uvs", {texture}))[4]), 3.0f);
    // Drops the pointer to the local entry before that entry goes out of scope, as the sprite
    // stays in the table until TearDown.
    s->pageEntries.clear();
    CallDraw("sprite_get_texture", {RValue_MakeReal(index + 1), RValue_MakeReal(0)});
    EXPECT_EQ(TakeError(), "Trying to get texture from non-existing sprite.");

    // One value for each way to fail: 3 is no power of 2, 0 and -2 are not positive.
    for (double scale : {3.0, 0.0, -2.0}) {
        CallDraw("texture_global_scale", {RValue_MakeReal(scale)});
        EXPECT_EQ(TakeError(), "texture global scale needs to be a positive power of 2 integer (i.e. 1, 2, 4, 8....)")
            << scale;
    }
    CallDraw("texture_global_scale", {RValue_MakeReal(4)});
    EXPECT_EQ(TakeError(), "");
    EXPECT_EQ(g_TextureGlobalScale.load(), 4);
    // The scale is a global that SetUp doesn't reset, so it is put back to 1 for the tests that
    // follow.
    g_TextureGlobalScale.store(1);
}

double Real(RValue v) { return RValue_ToReal(&v); }

// Undefined for a missing member and for an object that is no struct, so nested lookups such as
// glyphs, then "V", then kerning pass a miss along.
RValue Member(const RValue& obj, const char* name) {
    RValue* v = RValue_Kind(&obj) == RVK_STRUCT ? ScriptObject_FindMemberByName(obj.obj, name) : nullptr;
    return v ? *v : RValue_MakeUndefined();
}

TEST_F(RuntimeSpriteTest, FontInfoKerningSdfSettingsAndEffectsRoundTrip) {
    // Needs the DejaVu font installed at this path; copy_file throws when it is absent and the
    // test fails here.
    fs::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", m_save + "/DejaVuSans.ttf");
    const int32_t id = Font_AddFromFile("DejaVuSans.ttf", false, false, 'A', 'Z', 12);
    ASSERT_GE(id, 0);
    const RValue font = RValue_MakeReal(id);
    RValue info = CallDraw("font_get_info", {font});
    EXPECT_EQ(Real(Member(info, "freetype")), 1);
    EXPECT_EQ(Real(Member(info, "spriteIndex")), -1);
    // "V" kerns against "A": pairs of (other, amount) in order.
    const RValue v = Member(Member(info, "glyphs"), "V");
    const std::vector<double> kerning = RuntimeSpriteNumbers(Member(v, "kerning"));
    ASSERT_FALSE(kerning.empty());
    ASSERT_EQ(kerning.size() % 2, 0u);
    bool againstA = false;
    // Even elements are the other character and odd ones the amount, hence the step of 2. A
    // negative amount moves the pair closer together.
    for (size_t i = 0; i < kerning.size(); i += 2) againstA = againstA || (kerning[i] == 'A' && kerning[i + 1] < 0);
    EXPECT_TRUE(againstA);

    // Spread: 33 is refused with its line, 32 taken.
    CallDraw("font_sdf_spread", {font, RValue_MakeReal(33)});
    // The refused 33 leaves the spread at the 8 it had before.
    EXPECT_EQ(Real(CallDraw("font_get_sdf_spread", {font})), 8);
    CallDraw("font_sdf_spread", {font, RValue_MakeReal(32)});
    EXPECT_EQ(Real(CallDraw("font_get_sdf_spread", {font})), 32);
    CallDraw("font_enable_sdf", {font, RValue_MakeReal(1)});
    EXPECT_EQ(Real(CallDraw("font_get_sdf_enabled", {font})), 1);
    EXPECT_EQ(ErrorOf([&] { CallDraw("font_enable_sdf", {RValue_MakeReal(id + 1), RValue_MakeReal(1)}); }),
              "font_enable_sdf() - font not found");

    // Effects: keys clamped to their ranges, "Color" read as "Colour".
    HeldValues<1> held;
    ScriptObject* settings = RValue_NewStruct(&held[0]);
    ObjectModel_InitPlainStruct(settings);
    ScriptObject_AddMemberBool(settings, "outlineEnable", true, RVF_MEMBER_DEFAULT);
    // Values outside the range on purpose: the distance of 100 comes back as 64 and the alpha of
    // -3 as 0.
    ScriptObject_AddMemberReal(settings, "outlineDistance", 100, RVF_MEMBER_DEFAULT);
    ScriptObject_AddMemberReal(settings, "glowColor", 255, RVF_MEMBER_DEFAULT);
    ScriptObject_AddMemberReal(settings, "coreAlpha", -3, RVF_MEMBER_DEFAULT);
    CallDraw("font_enable_effects", {font, RValue_MakeReal(1), held[0]});
    info = CallDraw("font_get_info", {font});
    EXPECT_EQ(Real(Member(info, "effectsEnabled")), 1);
    const RValue params = Member(info, "effectParams");
    EXPECT_EQ(Real(Member(params, "outlineEnable")), 1);
    EXPECT_EQ(Real(Member(params, "outlineDistance")), 64);
    EXPECT_EQ(Real(Member(params, "glowColour")), 255);
    EXPECT_EQ(Real(Member(params, "coreAlpha")), 0);
    // Not among the settings passed in, so this is the default. The literal is unsigned because
    // the value is above the largest int32_t.
    EXPECT_EQ(Real(Member(params, "dropShadowColour")), double(0xFF000000u));
    EXPECT_EQ(ErrorOf([&] { CallDraw("font_enable_effects", {RValue_MakeReal(id + 5), RValue_MakeReal(1)}); }),
              "font_enable_effects() - font not found");
    // The fixture's TearDown doesn't clear the font table, so a test that adds a font does it
    // itself.
    Font_ClearTable();
}

}  // namespace
