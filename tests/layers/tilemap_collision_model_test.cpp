// Precise tile-map collision against the model of
// tools/make_tilemap_collision_fixture.py (tests/fixtures/collision/
// tilemap_cases.txt): seeded maps of mirrored, flipped and rotated tiles with
// global and map masks over precise tile-set masks, hit by points,
// rectangles, ellipses and lines (precise and not) through the world's
// collision queries.
#include <fstream>
#include <sstream>

#include "layers/layer_builtins_fixture.h"
#include "layers/tilemap_collision.h"
#include "support/test_env.h"
#include "world/collision_queries.h"

namespace {

// Reads two hex digits per byte, so "0aff" gives {10, 255}; an odd last digit is dropped.
std::vector<uint8_t> Hex(const std::string& text) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < text.size(); i += 2) out.push_back(uint8_t(std::stoul(text.substr(i, 2), nullptr, 16)));
    return out;
}

// Empty parts between separators are kept, but a trailing separator adds none: "1,,2" gives three
// parts and "1,2," gives two.
std::vector<std::string> Split(const std::string& text, char by) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string part; std::getline(in, part, by);) out.push_back(part);
    return out;
}

// One "tileset" line of the fixture. The table stays text because it is pasted into the game
// description, while the mask is hex that SetUp decodes with Hex.
struct TilesetLine {
    std::string name, table, mask;
    int32_t tw = 0, th = 0, columns = 0, rows = 0;
};

class TilemapCollisionModel : public LayerBuiltinsFixture {
protected:
    // Works in two passes around Start: the tile sets must be in the description before the game
    // starts, and the masks can only be put on sprites that exist afterwards.
    void SetUp() override {
        std::ifstream in(Test_DataPath("collision/tilemap_cases.txt"));
        ASSERT_TRUE(in) << "collision/tilemap_cases.txt";
        for (std::string text; std::getline(in, text);)
            if (!text.empty() && text[0] != '#') m_lines.push_back(text);
        std::string game = "header rooms=0\ntpag 0 x=0 y=0 w=1 h=1 bw=1 bh=1\n";
        for (const std::string& text : m_lines) {
            std::istringstream line(text);
            std::string kind;
            TilesetLine t;
            if (!(line >> kind) || kind != "tileset") continue;
            line >> t.name >> t.tw >> t.th >> t.columns >> t.rows >> t.table >> t.mask;
            game += "bgnd " + t.name + " tile_width=" + std::to_string(t.tw) + " tile_height=" + std::to_string(t.th) +
                    " columns=" + std::to_string(t.columns) + " frames_per_tile=1 tiles=" +
                    std::to_string(t.columns * t.rows) + " frame_table=" + t.table + "\n";
            // The sprite takes the tile set's name and the size of the whole sheet, so one mask
            // covers every tile. It has no frames; its mask comes from the fixture below.
            game += "sprite " + t.name + " width=" + std::to_string(t.columns * t.tw) +
                    " height=" + std::to_string(t.rows * t.th) + " frames=0 collision=1\n";
            m_tilesets.push_back(t);
        }
        game += "object obj\nroom rm\nlayer rm Ground 5 20 x=8 y=4\n";
        Start(game.c_str());
        for (const TilesetLine& t : m_tilesets) {
            CSprite* s = Sprite_Data(Sprite_Find(t.name.c_str()));
            ASSERT_NE(s, nullptr) << t.name;
            s->masks = {Hex(t.mask)};
            s->masksBuilt = true;
        }
        TilemapCollision_Install();
    }
    // The position in m_tilesets doubles as the tile-set index given to layer_tilemap_create,
    // which holds because SetUp writes the bgnd lines in the same order.
    int32_t TilesetIndex(const std::string& name) const {
        for (size_t i = 0; i < m_tilesets.size(); ++i)
            if (m_tilesets[i].name == name) return int32_t(i);
        ADD_FAILURE() << "no tile set " << name;
        return -1;
    }
    // Kept in file order, since each case is tested on the last map line before it.
    std::vector<std::string> m_lines;
    std::vector<TilesetLine> m_tilesets;
};

// Walks the fixture as a small state machine: a map line replaces the current map and both masks,
// and each later line is one query with its expected 0 or 1.
TEST_F(TilemapCollisionModel, HitsAgreeWithTheModel) {
    RValue map = Num(-1);
    int64_t ref = 0;
    std::string mapLine;
    int32_t checked = 0;
    for (const std::string& text : m_lines) {
        std::istringstream line(text);
        std::string kind;
        line >> kind;
        if (kind == "tileset") continue;
        if (kind == "map") {
            if (map.real >= 0) Call("layer_tilemap_destroy", map);
            std::string tileset, words;
            int32_t w, h;
            float x, y;
            uint32_t global, mask;
            line >> tileset >> w >> h >> x >> y >> global >> mask >> words;
            const std::string made = Call("layer_tilemap_create", Str("ground"), Num(x), Num(y),
                                          Num(TilesetIndex(tileset)), Num(w), Num(h));
            // The prefix is 15 characters long, so substr(15) leaves just the number: "ref
            // background 3" gives 3.
            ASSERT_EQ(made.rfind("ref background ", 0), 0u) << made;
            map = Num(std::stod(made.substr(15)));
            ref = Ref_MakePayload(REFID_BACKGROUND, int32_t(map.real));
            const std::vector<std::string> cells = Split(words, ',');
            ASSERT_EQ(cells.size(), size_t(w) * size_t(h)) << text;
            // Cells are hex words stored row by row: with w = 4, i = 6 is column 2, row 1.
            for (int32_t i = 0; i < w * h; ++i)
                Call("tilemap_set", map, Num(double(std::stoul(cells[size_t(i)], nullptr, 16))), Num(i % w), Num(i / w));
            Call("tilemap_set_mask", map, Num(mask));
            // This mask belongs to no single map, so it is set again for each one.
            Call("tilemap_set_global_mask", Num(global));
            mapLine = text;
            continue;
        }
        ASSERT_GE(map.real, 0) << "a case before its map: " << text;
        bool got = false;
        // Stays -1 when a line ends before its expected value, which the 0-or-1 check below then
        // rejects.
        int32_t want = -1;
        if (kind == "point") {
            float x, y;
            line >> x >> y >> want;
            got = Tilemap_PointPlace(ref, nullptr, x, y);
        } else {
            int32_t prec;
            float x1, y1, x2, y2;
            line >> prec >> x1 >> y1 >> x2 >> y2 >> want;
            if (kind == "rect") got = Tilemap_CollisionRect(ref, nullptr, prec != 0, x1, y1, x2, y2);
            else if (kind == "ellipse") got = Tilemap_CollisionEllipse(ref, nullptr, prec != 0, x1, y1, x2, y2);
            else if (kind == "line") got = Tilemap_CollisionLine(ref, nullptr, prec != 0, x1, y1, x2, y2);
            else ADD_FAILURE() << "unknown case " << text;
        }
        ASSERT_TRUE(want == 0 || want == 1) << text;
        EXPECT_EQ(got, want == 1) << text << "\n  on " << mapLine.substr(0, 60);
        ++checked;
    }
    // Keeps an empty or cut-off fixture from passing with few or no cases run.
    EXPECT_GT(checked, 2000);
}

}  // namespace
