// The sprites' precise collision tests against the numpy model of
// tools/make_collision_mask_fixture.py (tests/fixtures/collision/mask_cases.txt):
// both instance samplers, the point, rectangle, ellipse and line tests, the
// tile and box tests, the scaled box and the mask shapes on seeded random
// cases; then the named cases: frames touching at transparent pixels, a
// maskless frame, a point at angle 90, an ellipse mask, a tolerance that
// finds nothing, the nine-slice box, and masks read from the game file.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "data/math_builtins.h"
#include "draw/collision_masks.h"
#include "draw/nine_slice.h"
#include "draw/sprite_table.h"
#include "graphics/texture_table.h"
#include "support/test_env.h"
#include "value/instance.h"
#include "value/object_fixture.h"

namespace {

std::vector<uint8_t> FromHex(const std::string& text) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < text.size(); i += 2) out.push_back(uint8_t(std::stoul(text.substr(i, 2), nullptr, 16)));
    return out;
}

// One line of the fixture, read token by token.
class Line {
public:
    explicit Line(const std::string& text) : m_in(text), m_text(text) { m_in >> m_kind; }
    const std::string& Kind() const { return m_kind; }
    const std::string& Text() const { return m_text; }
    float F() { return std::stof(Next()); }
    int32_t I() { return std::stoi(Next()); }
    std::string Next() {
        std::string t;
        m_in >> t;
        return t;
    }

private:
    std::istringstream m_in;
    std::string m_text, m_kind;
};

class CollisionMaskCases : public ObjectTest {
protected:
    void SetUp() override {
        ObjectTest::SetUp();
        m_epsilon = g_MathEpsilon;
        std::ifstream in(Test_DataPath("collision/mask_cases.txt"));
        ASSERT_TRUE(in) << "collision/mask_cases.txt";
        for (std::string text; std::getline(in, text);) {
            if (text.empty() || text[0] == '#') continue;
            Line line(text);
            if (line.Kind() == "epsilon") {
                g_MathEpsilon = std::stod(line.Next());
            } else if (line.Kind() == "sprite") {
                auto s = std::make_unique<CSprite>();
                const int32_t id = line.I();
                s->width = line.I(), s->height = line.I(), s->originX = line.I(), s->originY = line.I();
                s->bboxLeft = line.F(), s->bboxTop = line.F(), s->bboxRight = line.F(), s->bboxBottom = line.F();
                s->collisionKind = line.I(), s->frameCount = line.I();
                m_sprites[id] = std::move(s);
            } else if (line.Kind() == "mask") {
                CSprite& s = *m_sprites.at(line.I());
                s.masks.push_back(FromHex(line.Next()));
                s.masksBuilt = true;
            } else if (line.Kind() == "nine") {
                CSprite& s = *m_sprites.at(line.I());
                auto* nine = new NineSlice();
                nine->left = line.I(), nine->top = line.I(), nine->right = line.I(), nine->bottom = line.I();
                nine->enabled = true;
                s.SetNineSlice(nine);
            } else {
                m_cases.push_back(text);
            }
        }
    }
    void TearDown() override {
        m_sprites.clear();
        g_MathEpsilon = m_epsilon;
        g_IntegerBBoxOption = false;
        ObjectTest::TearDown();
    }

    // Runs every case of the kinds: answer gives the engine's answer (0 or 1)
    // for a line after its kind; the model's is the last token.
    template <typename Answer>
    void Check(std::initializer_list<const char*> kinds, Answer answer) {
        int32_t count = 0, wrong = 0;
        for (const std::string& text : m_cases) {
            Line line(text);
            if (std::find_if(kinds.begin(), kinds.end(), [&](const char* k) { return line.Kind() == k; }) ==
                kinds.end())
                continue;
            ++count;
            const int32_t engine = answer(line) ? 1 : 0;
            const int32_t model = std::stoi(text.substr(text.find_last_of(' ') + 1));
            if (engine != model && ++wrong <= 5) ADD_FAILURE() << "engine " << engine << ": " << text;
        }
        EXPECT_GT(count, 0);
        EXPECT_EQ(wrong, 0) << "of " << count;
    }

    SpritePose Pose(Line& line, float box[4]) {
        const CSprite* s = m_sprites.at(line.I()).get();
        const int32_t frame = line.I();
        for (int i = 0; i < 4; ++i) box[i] = line.F();
        SpritePose p{s, frame, box, 0, 0, 0, 0, 0};
        p.x = line.F(), p.y = line.F(), p.xscale = line.F(), p.yscale = line.F(), p.angle = line.F();
        return p;
    }

    TileQuad Quad(Line& line) {
        TileQuad q{};
        for (float& v : q.roomX) v = line.F();
        for (float& v : q.roomY) v = line.F();
        for (float& v : q.maskX) v = line.F();
        for (float& v : q.maskY) v = line.F();
        const int32_t sprite = line.I();
        if (sprite >= 0) {
            const CSprite& s = *m_sprites.at(sprite);
            q.bits = s.GetFrameMask(0), q.maskWidth = s.width, q.maskHeight = s.height;
        }
        return q;
    }

    std::map<int32_t, std::unique_ptr<CSprite>> m_sprites;
    std::vector<std::string> m_cases;
    double m_epsilon = 0;
};

TEST_F(CollisionMaskCases, InstancePairsAgreeWithTheModel) {
    Check({"pair", "pair_integer"}, [&](Line& line) {
        float boxA[4], boxB[4];
        const SpritePose a = Pose(line, boxA), b = Pose(line, boxB);
        return line.Kind() == "pair" ? CSprite::PreciseCollision(a, b) : CSprite::PreciseCollisionIntegerEdge(a, b);
    });
}

TEST_F(CollisionMaskCases, ShapesAgainstAnInstanceAgreeWithTheModel) {
    Check({"point"}, [&](Line& line) {
        const CSprite& s = *m_sprites.at(line.I());
        const int32_t frame = line.I();
        float v[7];
        for (float& f : v) f = line.F();
        return s.CollisionPoint(frame, v[0], v[1], v[2], v[3], v[4], v[5], v[6]);
    });
    Check({"rect", "ellipse", "line"}, [&](Line& line) {
        const CSprite& s = *m_sprites.at(line.I());
        const int32_t frame = line.I();
        float box[4], v[9];
        for (float& f : box) f = line.F();
        for (float& f : v) f = line.F();
        if (line.Kind() == "rect") return s.CollisionRectangle(frame, box, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8]);
        if (line.Kind() == "ellipse") return s.CollisionEllipse(frame, box, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8]);
        return s.CollisionLine(frame, box, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8]);
    });
}

TEST_F(CollisionMaskCases, TileAndBoxTestsAgreeWithTheModel) {
    Check({"tile_rect", "tile_ellipse", "tile_line", "tile_instance"}, [&](Line& line) {
        const TileQuad q = Quad(line);
        if (line.Kind() == "tile_instance") {
            float box[4];
            return Tilemap_TestInstanceMask(q, Pose(line, box));
        }
        const float x1 = line.F(), y1 = line.F(), x2 = line.F(), y2 = line.F();
        if (line.Kind() == "tile_rect") return Tilemap_TestRectangle(q, x1, y1, x2, y2);
        if (line.Kind() == "tile_ellipse") return Tilemap_TestEllipse(q, x1, y1, x2, y2);
        return Tilemap_TestLine(q, x1, y1, x2, y2);
    });
    Check({"box_ellipse", "box_line"}, [&](Line& line) {
        float box[4];
        for (float& f : box) f = line.F();
        const float x1 = line.F(), y1 = line.F(), x2 = line.F(), y2 = line.F();
        return line.Kind() == "box_line" ? Collision_BoxIntersectsLine(box, x1, y1, x2, y2)
                                         : Collision_BoxIntersectsEllipse(box, x1, y1, x2, y2);
    });
}

TEST_F(CollisionMaskCases, ScaledBoxesAgreeWithTheModel) {
    int32_t count = 0;
    for (const std::string& text : m_cases) {
        Line line(text);
        if (line.Kind() != "scaled") continue;
        ++count;
        const CSprite& s = *m_sprites.at(line.I());
        const float xs = line.F(), ys = line.F();
        g_IntegerBBoxOption = line.I() != 0;
        float box[4];
        s.GetScaledBBox(xs, ys, box);
        for (float expected : box) EXPECT_EQ(line.F(), expected) << text;
    }
    EXPECT_GT(count, 0);
}

// sprite_collision_mask's core on sprites of frame bitmaps.
TEST_F(CollisionMaskCases, MaskShapesAgreeWithTheModel) {
    int32_t count = 0;
    for (const std::string& text : m_cases) {
        Line line(text);
        if (line.Kind() != "shape") continue;
        ++count;
        CSprite s;
        s.width = line.I(), s.height = line.I(), s.frameCount = line.I();
        for (int32_t f = 0; f < s.frameCount; ++f) {
            const std::vector<uint8_t> alpha = FromHex(line.Next());
            auto bitmap = std::make_unique<CBitmap32>(s.width, s.height, 0xFFFFFF);
            uint32_t* pixels = bitmap->GetPixelArray()->pixels;
            for (size_t i = 0; i < alpha.size(); ++i) pixels[i] = 0xFFFFFFu | uint32_t(alpha[i]) << 24;
            s.bitmaps.push_back(std::move(bitmap));
        }
        const bool separate = line.I() != 0;
        const int32_t mode = line.I();
        const float l = line.F(), t = line.F(), r = line.F(), b = line.F();
        const int32_t shape = line.I(), tolerance = line.I();
        s.CreateCollisionMask(separate, mode, l, t, r, b, shape, tolerance);
        line.Next();  // |
        const float box[4] = {s.bboxLeft, s.bboxTop, s.bboxRight, s.bboxBottom};
        for (float v : box) EXPECT_EQ(line.F(), v) << text;
        EXPECT_EQ(s.bboxMode, mode);
        line.Next();  // |
        std::vector<std::vector<uint8_t>> expected;
        for (std::string m = line.Next(); !m.empty() && m != "-"; m = line.Next()) expected.push_back(FromHex(m));
        EXPECT_EQ(s.masksBuilt, !expected.empty()) << text;
        EXPECT_EQ(s.masks, expected) << text;
    }
    EXPECT_GT(count, 0);
}

// ---- the named cases ----

std::vector<uint8_t> MaskOf(const std::vector<std::string>& rows) {
    std::vector<uint8_t> out;
    for (const std::string& row : rows) {
        std::vector<uint8_t> bytes((row.size() + 7) / 8, 0);
        for (size_t x = 0; x < row.size(); ++x)
            if (row[x] == '#') bytes[x / 8] |= uint8_t(0x80 >> (x % 8));
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
    return out;
}

class CollisionMaskEdges : public ObjectTest {
protected:
    void SetUp() override {
        ObjectTest::SetUp();
        // 4 x 4 frames: a solid left column, and no mask at all.
        left.width = left.height = 4, left.frameCount = 1, left.bboxRight = left.bboxBottom = 3;
        left.masks = {MaskOf({"#...", "#...", "#...", "#..."})};
        left.masksBuilt = true;
        bare.width = bare.height = 4, bare.frameCount = 1, bare.bboxRight = bare.bboxBottom = 3;
    }
    void TearDown() override {
        g_IntegerBBoxOption = false;
        ObjectTest::TearDown();
    }
    // At (x, y) with its room box; whole-pixel boxes hold their right and bottom pixels.
    static SpritePose At(const CSprite& s, float x, float y, float box[4], bool whole = false) {
        const float far = whole ? 3 : 4;
        box[0] = x, box[1] = y, box[2] = x + far, box[3] = y + far;
        return {&s, 0, box, x, y, 1, 1, 0};
    }
    CSprite left, bare;
};

TEST_F(CollisionMaskEdges, FramesTouchingAtTransparentPixelsDoNotCollideUntilOneIsSolid) {
    float a[4], b[4];
    // Two solid-left-column frames side by side: b's solid column meets a's transparent ones.
    EXPECT_FALSE(CSprite::PreciseCollision(At(left, 10, 10, a), At(left, 13, 10, b)));
    EXPECT_FALSE(CSprite::PreciseCollision(At(left, 10, 10, a), At(left, 11, 10, b)));
    // b moved one pixel left: its solid column lies on a's.
    EXPECT_TRUE(CSprite::PreciseCollision(At(left, 10, 10, a), At(left, 10, 10, b)));
    // A maskless frame collides wherever the boxes overlap, even on one pixel column.
    EXPECT_TRUE(CSprite::PreciseCollision(At(bare, 10, 10, a), At(bare, 13, 10, b)));
    EXPECT_TRUE(CSprite::PreciseCollision(At(left, 10, 10, a), At(bare, 7, 10, b)));
    EXPECT_FALSE(CSprite::PreciseCollision(At(left, 10, 10, a), At(bare, 14, 10, b)));
    // A zero scale never collides.
    SpritePose flat = At(bare, 10, 10, b);
    flat.xscale = 0;
    EXPECT_FALSE(CSprite::PreciseCollision(At(bare, 10, 10, a), flat));
    // The whole-pixel form gives the same answers.
    EXPECT_FALSE(CSprite::PreciseCollisionIntegerEdge(At(left, 10, 10, a, true), At(left, 11, 10, b, true)));
    EXPECT_TRUE(CSprite::PreciseCollisionIntegerEdge(At(left, 10, 10, a, true), At(left, 10, 10, b, true)));
    EXPECT_TRUE(CSprite::PreciseCollisionIntegerEdge(At(bare, 10, 10, a, true), At(bare, 13, 10, b, true)));
}

TEST_F(CollisionMaskEdges, APointAtAngleNinetyTestsThePixelAQuarterTurnAboutTheOrigin) {
    // Only pixel (3, 0) is solid; the origin at (0, 0), the instance at (20, 20).
    CSprite s;
    s.width = s.height = 4, s.frameCount = 1;
    s.masks = {MaskOf({"...#", "....", "....", "...."})};
    s.masksBuilt = true;
    EXPECT_TRUE(s.CollisionPoint(0, 20, 20, 23, 20, 1, 1, 0));
    EXPECT_FALSE(s.CollisionPoint(0, 20, 20, 20, 23, 1, 1, 0));
    // Turned a quarter counter-clockwise (y down), frame pixel (3, 0) lies at room (20, 16).
    EXPECT_TRUE(s.CollisionPoint(0, 20, 20, 20, 16, 1, 1, 90));
    EXPECT_FALSE(s.CollisionPoint(0, 20, 20, 23, 20, 1, 1, 90));
    EXPECT_FALSE(s.CollisionPoint(0, 20, 20, 23, 20, 0, 1, 0));  // zero scale
}

TEST_F(CollisionMaskEdges, MaskShapesAndTolerance) {
    CSprite s;
    s.width = 32, s.height = 16, s.frameCount = 2;
    for (int i = 0; i < 2; ++i) s.bitmaps.push_back(std::make_unique<CBitmap32>(32, 16, 0xFFFFFF));
    // Shape 2 in mode 1: the ellipse inscribed in (0, 0, 31, 15).
    s.CreateCollisionMask(true, 1, 0, 0, 0, 0, MASK_SHAPE_ELLIPSE, 0);
    ASSERT_EQ(s.masks.size(), 2u);
    const uint8_t* m = s.GetFrameMask(1);
    EXPECT_EQ(s.MaskPixel(0, 7, m), 1);    // the left end of the middle row
    EXPECT_EQ(s.MaskPixel(31, 8, m), 1);   // the right end
    EXPECT_EQ(s.MaskPixel(15, 0, m), 1);   // the top
    EXPECT_EQ(s.MaskPixel(0, 0, m), 0);    // the corners lie outside
    EXPECT_EQ(s.MaskPixel(31, 15, m), 0);
    EXPECT_EQ((std::vector<float>{s.bboxLeft, s.bboxTop, s.bboxRight, s.bboxBottom}),
              (std::vector<float>{0, 0, 31, 15}));
    // Tolerance 255 in mode 0 takes in no pixel: the box is (0, 0, 0, 0);
    // shape 1 builds no mask and the sprite collides by its box.
    s.CreateCollisionMask(false, 0, 0, 0, 0, 0, MASK_SHAPE_RECTANGLE, 255);
    EXPECT_EQ((std::vector<float>{s.bboxLeft, s.bboxTop, s.bboxRight, s.bboxBottom}),
              (std::vector<float>{0, 0, 0, 0}));
    EXPECT_FALSE(s.masksBuilt);
    EXPECT_EQ(s.GetFrameMask(0), nullptr);
}

TEST_F(CollisionMaskEdges, AutomaticBoxesCropOwnedPageEntriesAgainAndAgain) {
    // Frame 0 opaque in columns 2..5 and rows 1..2 of 8 x 4; frame 1 transparent.
    CSprite s;
    s.width = 8, s.height = 4, s.frameCount = 2;
    for (int i = 0; i < 2; ++i) s.bitmaps.push_back(std::make_unique<CBitmap32>(8, 4, 0xFFFFFF));
    for (int i = 0; i < 2; ++i) {
        uint32_t* p = s.bitmaps[size_t(i)]->GetPixelArray()->pixels;
        for (int k = 0; k < 32; ++k) p[k] &= 0xFFFFFFu;
    }
    for (int y = 1; y <= 2; ++y)
        for (int x = 2; x <= 5; ++x) s.bitmaps[0]->GetPixelArray()->pixels[y * 8 + x] |= 0x80000000u;
    TexturePageEntry entries[2] = {{10, 20, 8, 4, 0, 0, 8, 4, 8, 4, 0}, {30, 20, 8, 4, 0, 0, 8, 4, 8, 4, 0}};
    s.pageEntries = {&entries[0], &entries[1]};
    s.ownsPageEntries = true;
    for (int round = 0; round < 2; ++round) {
        s.CreateCollisionMask(true, 0, 0, 0, 0, 0, MASK_SHAPE_PRECISE, 0);
        const TexturePageEntry& e = entries[0];
        EXPECT_EQ((std::vector<int>{e.sourceX, e.sourceY, e.sourceWidth, e.sourceHeight, e.targetX, e.targetY,
                                    e.targetWidth, e.targetHeight}),
                  (std::vector<int>{12, 21, 4, 2, 2, 1, 4, 2}))
            << round;
        EXPECT_EQ((std::vector<int>{entries[1].targetX, entries[1].targetY, entries[1].targetWidth,
                                    entries[1].targetHeight, entries[1].sourceX}),
                  (std::vector<int>{0, 0, 1, 1, 30}));
    }
    EXPECT_EQ((std::vector<float>{s.bboxLeft, s.bboxTop, s.bboxRight, s.bboxBottom}),
              (std::vector<float>{2, 1, 5, 2}));
    EXPECT_EQ(s.MaskPixel(2, 1, s.GetFrameMask(0)), 1);
    EXPECT_EQ(s.MaskPixel(1, 1, s.GetFrameMask(0)), 0);
    EXPECT_EQ(s.MaskPixel(2, 1, s.GetFrameMask(1)), 0);
    // Entries from the game file keep the sprite's masks as they are.
    s.ownsPageEntries = false;
    s.CreateCollisionMask(true, 1, 0, 0, 0, 0, MASK_SHAPE_ELLIPSE, 0);
    EXPECT_FALSE(s.masksBuilt);
    EXPECT_EQ(s.bboxMode, 0);
    // Made at run time: one mask per frame from alpha, only for precise transparent sprites.
    s.ownsPageEntries = true;
    s.BuildRuntimeMasks();
    ASSERT_TRUE(s.masksBuilt);
    EXPECT_EQ(s.MaskPixel(5, 2, s.GetFrameMask(-2)), 1);
    s.collisionKind = 0;
    s.BuildRuntimeMasks();
    EXPECT_FALSE(s.masksBuilt);
    s.ownsPageEntries = false;  // the entries live on the stack, not with the sprite
}

TEST_F(CollisionMaskEdges, TheNineSliceBoxRemapsTheEdges) {
    // 32 wide, borders 8 and 8, origin 0, box 4..28 scaled by 2: left 4 and
    // right 61 (plain scaling would give 8 and 58).
    CSprite s;
    s.width = 32, s.height = 32, s.frameCount = 1;
    s.bboxLeft = 4, s.bboxRight = 28, s.bboxTop = 0, s.bboxBottom = 31;
    float box[4];
    s.GetScaledBBox(2, 1, box);
    EXPECT_EQ((std::vector<float>{box[0], box[2]}), (std::vector<float>{8, 58}));
    auto* nine = new NineSlice();
    nine->left = nine->right = 8;
    s.SetNineSlice(nine);
    s.GetScaledBBox(2, 1, box);
    EXPECT_EQ((std::vector<float>{box[0], box[2]}), (std::vector<float>{8, 58})) << "a disabled nine-slice";
    nine->enabled = true;
    s.GetScaledBBox(2, 1, box);
    EXPECT_EQ((std::vector<float>{box[0], box[2]}), (std::vector<float>{4, 61}));
    // Mirrored: the same box about the origin.
    s.GetScaledBBox(-2, 1, box);
    EXPECT_EQ((std::vector<float>{box[0], box[2]}), (std::vector<float>{-61, -4}));
}

}  // namespace
