// The texture and texture-group built-ins over a builder-made game with
// sprites in a dynamic group: their answers, messages and edge cases, the
// flush of a page whose decode is running, sprite_prefetch loading a group,
// the default sprite as placeholder, and the debug lines naming the group.
#include <gtest/gtest.h>

#include "draw/builtin_table_call.h"
#include "draw/sprite_builtins.h"
#include "draw/sprite_table.h"
#include "graphics/texture_loader_fixture.h"
#include "graphics/texture_upload.h"
#include "runner/command_line.h"
#include "support/capture_console.h"
#include "support/value_args.h"
#include "value/shared_array.h"
#include "value/shared_string.h"

namespace {

// Adds sprites and their built-ins to the loader fixture. A test has to call LoadSprites itself
// before it uses a group or page, because SetUp installs the handlers but loads no game.
class TextureGroupBuiltins : public TextureLoaderTest {
protected:
    // The SPRT handler must be in place before LoadSprites runs, as that is when the game's chunks
    // are read and the sprites made.
    void SetUp() override {
        TextureLoaderTest::SetUp();
        Sprite_Init();
        GameFile_SetChunkHandler(ChunkTag("SPRT"), Sprite_Load);
        Sprites_SetServices(true);
        m_table = SpriteResourceBuiltins_Table(&m_count);
    }
    // Undoes SetUp in reverse order. The overlay flags are a global that texturegroup_set_mode
    // writes, so they are cleared here to keep them out of the next test.
    void TearDown() override {
        Sprites_SetServices(false);
        Sprite_Free();
        g_RunnerSwitches.debugOverlayFlags = 0;
        TextureLoaderTest::TearDown();
    }

    // The standard game with spr_tile (frame: the dynamic page) and
    // spr_mark (frame: the default sprite's picture), and the group "spare"
    // of a page nothing loads.
    bool LoadSprites() {
        GameBuilder game = StandardGame();
        game.texturePages.push_back({0, 0, 64, 64, 0, {}});
        // The page pushed just above is number 3, which this group lists. The other lists are
        // sprites 0 and 1, font 5 and tilesets 6 and 7. The queries return these numbers as
        // stored, so no such font or tileset has to exist.
        game.textureGroups.push_back({"spare", "", ".png", 1, {3}, {0, 1}, {5}, {6, 7}});
        GameBuilder::Sprite tile;
        tile.name = "spr_tile";
        tile.width = tile.height = 64;
        tile.frames = {1};
        GameBuilder::Sprite mark = tile;
        mark.name = "spr_mark";
        mark.frames = {0};
        // The order gives spr_tile index 0 and spr_mark index 1.
        game.sprites = {tile, mark};
        return LoadGame(game);
    }

    // The caller owns the answer and must release it with RValue_Free, as Number and List do.
    RValue Call(const char* name, std::vector<RValue> args) {
        return Test_CallFromTable(m_table, m_count, name, std::move(args));
    }
    double Number(const char* name, std::vector<RValue> args) {
        RValue v = Call(name, std::move(args));
        // The number is copied out before the value is freed. The kind isn't looked at, so use
        // this for built-ins that answer with a number.
        const double n = v.real;
        RValue_Free(&v);
        return n;
    }
    // A built-in's answer for a group name.
    double ForGroup(const char* builtin, const char* group) {
        ValueArgs args{Test_String(group)};
        return Number(builtin, {args[0]});
    }
    // An answer that isn't an array gives an empty list, the same as an empty array does.
    std::vector<double> List(const char* builtin, const char* group) {
        ValueArgs args{Test_String(group)};
        RValue v = Call(builtin, {args[0]});
        std::vector<double> out;
        if (v.kind == RVK_ARRAY)
            for (int32_t i = 0; i < SharedArray_GetLength(v.array); ++i) out.push_back(SharedArray_GetElement(v.array, i)->real);
        RValue_Free(&v);
        return out;
    }

    const BuiltinFunction* m_table = nullptr;
    int32_t m_count = 0;
};

TEST_F(TextureGroupBuiltins, ListsNamesAndStatusesOfGroups) {
    ASSERT_TRUE(LoadSprites()) << DebugLog();
    EXPECT_EQ(List("texturegroup_get_textures", "spare"), std::vector<double>{3});
    // Group names are matched without regard to case: "SPARE" finds "spare".
    EXPECT_EQ(List("texturegroup_get_sprites", "SPARE"), (std::vector<double>{0, 1}));
    EXPECT_EQ(List("texturegroup_get_fonts", "spare"), std::vector<double>{5});
    EXPECT_EQ(List("texturegroup_get_tilesets", "spare"), (std::vector<double>{6, 7}));
    EXPECT_TRUE(List("texturegroup_get_sprites", "nowhere").empty());
    const std::string thrown = ThrownMessage([this] {
        RValue missing = Call("texturegroup_get_sprites", {});
        RValue_Free(&missing);
    });
    // The error for a missing argument may arrive as an exception or as the last recorded error,
    // so whichever exists is searched. A substring is enough, since the message may carry more
    // text around it.
    EXPECT_NE((thrown == "<no exception>" ? LastError() : thrown)
                  .find("texturegroup_get_sprites() - needs the name of the texture group"),
              std::string::npos)
        << thrown;

    RValue names = Call("texturegroup_get_names", {});
    ASSERT_EQ(names.kind, RVK_ARRAY);
    ASSERT_EQ(SharedArray_GetLength(names.array), 3);
    EXPECT_STREQ(SharedString_Text(SharedArray_GetElement(names.array, 0)->str), "__QB__");
    EXPECT_STREQ(SharedString_Text(SharedArray_GetElement(names.array, 2)->str), "spare");
    RValue_Free(&names);

    CaptureConsole console;
    // The statuses as these tests meet them: 0 is not loaded, 1 loading, 2 in memory but not
    // uploaded, 3 uploaded, and -1 an unknown group.
    EXPECT_EQ(ForGroup("texturegroup_get_status", "level"), 0);
    EXPECT_EQ(ForGroup("texturegroup_get_status", "__QB__"), 2);
    EXPECT_EQ(ForGroup("texturegroup_get_status", "nowhere"), -1);
    EXPECT_EQ(ForGroup("texturegroup_load", "nowhere"), -1);
    EXPECT_EQ(ForGroup("texturegroup_unload", "nowhere"), -1);
    // For an unknown group this one answers 0, not ready, where the load, unload and status calls
    // give -1.
    EXPECT_EQ(ForGroup("texture_is_ready", "nowhere"), 0);
    EXPECT_TRUE(console.Contains("texturegroup_load(): Texture group \"nowhere\" not found\n"));
    EXPECT_TRUE(console.Contains("texture_is_ready(): Texture group nowhere not found\n"));
    // Not a name: silent -1.
    EXPECT_EQ(Number("texturegroup_load", {RValue_MakeReal(1)}), -1);
    EXPECT_EQ(Number("texturegroup_get_status", {RValue_MakeReal(1)}), -1);

    // Default group: ready (its pages are uploaded once drawn), loaded already, never unloaded.
    EXPECT_EQ(ForGroup("texture_is_ready", "__QB__"), 0);
    // Prefetching uploads the default group's pages, which is what turns the answer from 0 to 1
    // without a draw.
    ForGroup("texture_prefetch", "__QB__");
    EXPECT_EQ(ForGroup("texture_is_ready", "__QB__"), 1);
    EXPECT_EQ(ForGroup("texturegroup_load", "__QB__"), 0);
    EXPECT_EQ(ForGroup("texturegroup_unload", "__QB__"), -1);
    // A number is taken as a texture page and not as a group. Page 0 was just prefetched, page 3
    // exists but nothing loads it, and 99 is no page at all, which is also a plain 0.
    EXPECT_EQ(Number("texture_is_ready", {RValue_MakeReal(0)}), 1);
    EXPECT_EQ(Number("texture_is_ready", {RValue_MakeReal(3)}), 0);
    EXPECT_EQ(Number("texture_is_ready", {RValue_MakeReal(99)}), 0);
}

TEST_F(TextureGroupBuiltins, LoadingStatusesAndUnloadingADynamicGroup) {
    ASSERT_TRUE(LoadSprites()) << DebugLog();
    EXPECT_EQ(ForGroup("texturegroup_load", "level"), 0);
    // The load above returned 0 for an accepted request, not a finished one. The group stays at 1
    // until Settle lets the loader run to its end.
    EXPECT_EQ(ForGroup("texturegroup_get_status", "level"), 1);
    EXPECT_EQ(ForGroup("texturegroup_load", "level"), -1);  // already loading
    Settle();
    EXPECT_EQ(ForGroup("texturegroup_get_status", "level"), 3);
    EXPECT_EQ(ForGroup("texture_is_ready", "level"), 1);
    EXPECT_EQ(Number("texture_is_ready", {RValue_MakeReal(1)}), 1);

    // texture_flush of a group flushes exactly its listed pages.
    ForGroup("texture_flush", "level");
    // A flush takes the page off the device but keeps its texture object, so the group drops from
    // 3 to 2. The unload below goes further and leaves the entry with no texture, status 0.
    EXPECT_FALSE(GR_Texture_GetEntry(1)->texture->flags & kTexUploaded);
    EXPECT_EQ(ForGroup("texturegroup_get_status", "level"), 2);

    EXPECT_EQ(ForGroup("texturegroup_unload", "level"), 0);
    EXPECT_EQ(ForGroup("texturegroup_get_status", "level"), 0);
    EXPECT_EQ(GR_Texture_GetEntry(1)->texture, nullptr);
}

TEST_F(TextureGroupBuiltins, FlushingAPageWhileItDecodesCancelsItsRequest) {
    ASSERT_TRUE(LoadSprites()) << DebugLog();
    // In automatic mode, drawing a page that isn't loaded is what makes the loader request it.
    DrawEntry(1);
    // Two updates take the request as far as decoding. The image job itself is held until
    // ImageJobs_RunHeld, which keeps this moment open for the flush.
    g_TextureLoadManager.Update();
    g_TextureLoadManager.Update();
    ASSERT_EQ(StateOf(1), kTexReqDecoding);
    EXPECT_EQ(Number("texture_flush", {RValue_MakeReal(1)}), -1);
    // The flush just marks the request. It moves to the cancelled state at the Update after its
    // job has run, and Settle then removes it, leaving the group unloaded.
    EXPECT_TRUE(RequestOf(1)->cancelled);
    ImageJobs_RunHeld(-1);
    g_TextureLoadManager.Update();
    EXPECT_EQ(StateOf(1), kTexReqCancelled);
    Settle();
    EXPECT_EQ(g_TextureLoadManager.TextureRequestCount(), 0);
    EXPECT_EQ(ForGroup("texturegroup_get_status", "level"), 0);
}

TEST_F(TextureGroupBuiltins, SpritePrefetchLoadsTheGroupOfItsFrames) {
    ASSERT_TRUE(LoadSprites()) << DebugLog();
    EXPECT_EQ(Number("sprite_prefetch", {RValue_MakeReal(Sprite_Find("spr_tile"))}), 0);
    // The sprite's frame lies on page 1, which belongs to "level", so the whole group is requested
    // and not that page alone.
    EXPECT_TRUE(g_TextureLoadManager.HasGroupRequest(GroupIndex("level"), true));
    Settle();
    EXPECT_EQ(ForGroup("texturegroup_get_status", "level"), 3);
    // Loaded, its frame is restored and its group asked for again: nothing new to do.
    EXPECT_EQ(Number("sprite_prefetch", {RValue_MakeReal(Sprite_Find("spr_tile"))}), 0);
    EXPECT_EQ(g_TextureLoadManager.GroupRequestCount(), 0);
}

TEST_F(TextureGroupBuiltins, SetModeSetsExplicitLoadingTheOverlayAndTheDefaultSprite) {
    ASSERT_TRUE(LoadSprites()) << DebugLog();
    // Without arguments the call is refused and the mode stays as it was, automatic.
    EXPECT_EQ(Number("texturegroup_set_mode", {}), -1);
    EXPECT_TRUE(g_TextureLoadManager.AutoLoad());
    const int32_t mark = Sprite_Find("spr_mark");
    Number("texturegroup_set_mode", {RValue_MakeBool(true), RValue_MakeBool(true), RValue_MakeReal(mark)});
    EXPECT_FALSE(g_TextureLoadManager.AutoLoad());
    EXPECT_EQ(g_TextureLoadManager.Debug(), 1);
    EXPECT_EQ(g_RunnerSwitches.debugOverlayFlags, 0x40000080u);
    EXPECT_EQ(g_TextureLoadManager.DefaultSprite(), mark);
    // Explicit mode: the page stays unloaded and the default sprite's first frame stands in.
    EXPECT_EQ(TestGraphics_CompareGolden("loader_default_sprite", [] { DrawEntry(1); }), "");
    // Drawing the unloaded page in explicit mode has asked for nothing, unlike the same draw in
    // automatic mode.
    EXPECT_EQ(g_TextureLoadManager.GroupRequestCount(), 0);

    CaptureConsole console;
    Number("texturegroup_set_mode", {RValue_MakeBool(false), RValue_MakeBool(false), RValue_MakeReal(42)});
    EXPECT_TRUE(g_TextureLoadManager.AutoLoad());
    // Bit 0x80 follows the second argument and is gone again, while 0x40000000 stays set after the
    // overlay is switched off.
    EXPECT_EQ(g_RunnerSwitches.debugOverlayFlags, 0x40000000u);
    // There is no sprite 42, so the default goes back to -1 and not to the earlier spr_mark. The
    // other two settings of the same call still take effect.
    EXPECT_EQ(g_TextureLoadManager.DefaultSprite(), -1);
    EXPECT_TRUE(console.Contains("texturegroup_mode: Specified sprite 42 does not exist, switching back to default\n"));
}

TEST_F(TextureGroupBuiltins, DebugLinesNameTheGroup) {
    ASSERT_TRUE(LoadSprites()) << DebugLog();
    Number("texture_debug_messages", {RValue_MakeReal(2)});
    CaptureConsole console;
    // With asynchronous loading off the page is unpacked inside the load call, so its line can be
    // checked at once without Settle.
    g_TextureLoadManager.SetAsynchronousLoading(false);
    ForGroup("texturegroup_load", "level");
    EXPECT_TRUE(console.Contains("Texture unpacked - Group: \"level\", Texture ID: 1, Width: 64, Height 64\n"))
        << console.Text();
    ForGroup("texture_flush", "level");
    EXPECT_TRUE(console.Contains("Texture flushed - Group: \"level\", Texture ID: 1, Width: 64, Height 64\n"));
    // A slot in no group is named only from level 2 on.
    const int32_t loose = GR_Texture_CreateRenderTarget(4, 4, false, false, kFormatRGBA8);
    GR_Texture_Get(loose);
    Graphics::RestoreTexture(GR_Texture_GetEntry(loose)->texture);
    // The slot number depends on what was created before, so it is put into the text at run time,
    // and the check stops there without the sizes.
    EXPECT_TRUE(console.Contains("Texture unpacked - Group: None, Texture ID: " + std::to_string(loose)));
}

}  // namespace
