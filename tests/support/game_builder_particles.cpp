// The builder's particle-system assets: the PSEM and PSYS chunk bodies from
// GameBuilder::particleEmitters and particleSystems, and the text
// directives that fill them.
//
//   psem NAME [key=value ...]   an emitter asset with its particle type ("-": no name);
//       keys name the record's fields (see kEmitterFields): enabled, mode,
//       number, relative, delay_min, delay_max, delay_unit, interval_min,
//       interval_max, interval_unit, distribution, region, x, y, width,
//       height, sprite, shape, frame, animate, stretch, random, colour1..3
//       (0xAABBGGRR), additive, life_min, life_max, xscale, yscale, size_xmin,
//       size_xmax, size_ymin, size_ymax, size_xincr, size_yincr,
//       size_xwiggle, size_ywiggle, speed_min, speed_max, speed_incr,
//       speed_wiggle, grav_amount, grav_dir, dir_min, dir_max, dir_incr,
//       dir_wiggle, ang_min, ang_max, ang_incr, ang_wiggle, ang_relative,
//       death_type, death_number, step_type, step_number; word=K:V sets
//       record word K (offset 4K) to the u32 V
//   psem_gap                    an entry offset of 0
//   psys NAME [origin_x=] [origin_y=] [draw_order=] [global_space=] [emitters=I,J,...]
//   psys_gap
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "support/game_builder.h"

namespace {

// A field of the emitter record: its byte offset and whether it is a float.
struct EmitterField {
    // The name used in the psem directive and by the asset's constructor.
    const char* key;
    // Counted from the start of the record, whose word 0 is the name; offset / 4 is the index into
    // the asset's words.
    uint32_t offset;
    // Decides whether a value is parsed as a float and stored by its bits, or stored as an integer
    // word.
    bool isFloat;
};
// Offset 68 has no key, so word=17:V is the way to set it from text. The last field lies at 232,
// which is word 58.
constexpr EmitterField kEmitterFields[] = {
    {"enabled", 4, false},       {"mode", 8, false},           {"number", 12, true},
    {"relative", 16, false},     {"delay_min", 20, true},      {"delay_max", 24, true},
    {"delay_unit", 28, false},   {"interval_min", 32, true},   {"interval_max", 36, true},
    {"interval_unit", 40, false}, {"distribution", 44, false}, {"region", 48, false},
    {"x", 52, true},             {"y", 56, true},              {"width", 60, true},
    {"height", 64, true},        {"sprite", 72, false},        {"shape", 76, false},
    {"frame", 80, true},         {"animate", 84, false},       {"stretch", 88, false},
    {"random", 92, false},       {"colour1", 96, false},       {"colour2", 100, false},
    {"colour3", 104, false},     {"additive", 108, false},     {"life_min", 112, true},
    {"life_max", 116, true},     {"xscale", 120, true},        {"yscale", 124, true},
    {"size_xmin", 128, true},    {"size_xmax", 132, true},     {"size_ymin", 136, true},
    {"size_ymax", 140, true},    {"size_xincr", 144, true},    {"size_yincr", 148, true},
    {"size_xwiggle", 152, true}, {"size_ywiggle", 156, true},  {"speed_min", 160, true},
    {"speed_max", 164, true},    {"speed_incr", 168, true},    {"speed_wiggle", 172, true},
    {"grav_amount", 176, true},  {"grav_dir", 180, true},      {"dir_min", 184, true},
    {"dir_max", 188, true},      {"dir_incr", 192, true},      {"dir_wiggle", 196, true},
    {"ang_min", 200, true},      {"ang_max", 204, true},       {"ang_incr", 208, true},
    {"ang_wiggle", 212, true},   {"ang_relative", 216, false}, {"death_type", 220, false},
    {"death_number", 224, false}, {"step_type", 228, false},   {"step_number", 232, false},
};

// Copies the representation, not the value: 1.0f becomes 0x3F800000, where a cast would give 1.
uint32_t FloatBits(float f) {
    uint32_t bits;
    memcpy(&bits, &f, 4);
    return bits;
}

// Collects the body together with two fixup lists: offsets pairs a slot with the position it must
// refer to, texts pairs a slot with an added string. Both kinds of slot are written as 0.
struct Writer {
    GameBuilder& game;
    GameBuilderBody& out;

    uint32_t Pos() const { return static_cast<uint32_t>(out.bytes.size()); }
    void U32(uint32_t v) {
        // The bytes are copied in the host's order, so the body is little-endian on a
        // little-endian host.
        const auto* p = reinterpret_cast<const uint8_t*>(&v);
        out.bytes.insert(out.bytes.end(), p, p + 4);
    }
    void Text(const std::string& text) {
        // An empty name adds no string and leaves the word at 0.
        if (!text.empty()) out.texts.push_back({Pos(), game.AddString(text)});
        U32(0);
    }
    // The unread word, the count and the offset table; record(i) writes entry i.
    template <typename List, typename Record>
    void Chunk(const List& list, Record record) {
        U32(1);
        U32(static_cast<uint32_t>(list.size()));
        // Taken before the slots are written, since the loop below needs the table's start. With
        // three entries in an empty body the slots are at 8, 12 and 16, and the first record
        // starts at 20.
        const uint32_t table = Pos();
        for (size_t i = 0; i < list.size(); ++i) U32(0);
        for (size_t i = 0; i < list.size(); ++i) {
            // The slot of a gap stays 0 without a fixup, and later entries keep their index.
            if (!list[i].present) continue;
            out.offsets.push_back({table + static_cast<uint32_t>(i) * 4, Pos()});
            record(list[i]);
        }
    }
};

// Parses one directive line. The members refer to the caller's objects, so a parser lives no
// longer than the call. A false result means that error has been set.
struct Parser {
    GameBuilder& b;
    const std::vector<std::string>& t;
    std::string& error;

    // Returns false so that a failure can be reported inside a return statement or after ||.
    bool Fail(const std::string& message) {
        error = message;
        return false;
    }
    // Base 0 takes decimal, 0x hexadecimal and octal with a leading 0. The whole text must be a
    // number: "12a" stops at the a and fails. *out is written even then.
    bool Int(const std::string& v, int64_t* out) {
        char* end = nullptr;
        *out = strtoll(v.c_str(), &end, 0);
        return (!v.empty() && *end == '\0') || Fail("not a number: \"" + v + "\"");
    }
    template <typename T>
    bool Set(const std::string& v, T* out) {
        // Reading 64 bits first lets a u32 field take both 0xFFFFFFFF and -1; the cast turns both
        // into the same word.
        int64_t n;
        if (!Int(v, &n)) return false;
        *out = static_cast<T>(n);
        return true;
    }
    bool Float(const std::string& v, float* out) {
        char* end = nullptr;
        *out = strtof(v.c_str(), &end);
        // The check for an empty text is needed because strtof consumes nothing there and *end is
        // already the terminator.
        return (!v.empty() && *end == '\0') || Fail("not a number: \"" + v + "\"");
    }
    // Calls apply(key, value) for the tokens from first on and stops at the first failure; apply
    // must set the error itself. The split is at the first '=', so a value may contain more of
    // them.
    template <typename F>
    bool Pairs(size_t first, F apply) {
        for (size_t i = first; i < t.size(); ++i) {
            const size_t eq = t[i].find('=');
            if (eq == std::string::npos) return Fail("expected key=value, got \"" + t[i] + "\"");
            if (!apply(t[i].substr(0, eq), t[i].substr(eq + 1))) return false;
        }
        return true;
    }
    std::string Name() const { return t.size() < 2 || t[1] == "-" ? "" : t[1]; }

    // Fills a local asset that starts from the constructor's defaults and adds it after all pairs
    // have parsed, so a bad line leaves the game's list unchanged. Keys apply from left to right,
    // and a later one overrides an earlier one.
    bool Emitter() {
        GameBuilder::ParticleEmitterAsset e;
        e.name = Name();
        if (!Pairs(2, [&](const std::string& k, const std::string& v) {
                if (k == "word") {
                    const size_t colon = v.find(':');
                    int64_t word = 0;
                    // Word 0 is the name offset, which the writer produces itself, and 58 is the
                    // record's last word. The check also keeps the index below within the range
                    // the writer reads.
                    if (colon == std::string::npos || !Int(v.substr(0, colon), &word) || word < 1 || word > 58)
                        return Fail("word is K:V with K in 1..58");
                    return Set(v.substr(colon + 1), &e.words[word]);
                }
                for (const EmitterField& f : kEmitterFields) {
                    if (k != f.key) continue;
                    // For example sprite=3 has offset 72 and sets words[18] to 3.
                    if (!f.isFloat) return Set(v, &e.words[f.offset / 4]);
                    float value = 0;
                    // The comma expression makes the result true whatever bits are stored; without
                    // it 0.0 would store 0 and count as a failure.
                    return Float(v, &value) && (e.words[f.offset / 4] = FloatBits(value), true);
                }
                return Fail("unknown psem key \"" + k + "\"");
            }))
            return false;
        b.particleEmitters.push_back(e);
        return true;
    }

    // Same scheme as Emitter: the asset is added when the whole line has parsed.
    bool System() {
        GameBuilder::ParticleSystemAsset s;
        s.name = Name();
        if (!Pairs(2, [&](const std::string& k, const std::string& v) {
                if (k == "origin_x") return Set(v, &s.originX);
                if (k == "origin_y") return Set(v, &s.originY);
                if (k == "draw_order") return Set(v, &s.drawOrder);
                if (k == "global_space") return Set(v, &s.globalSpace);
                if (k == "emitters") {
                    std::stringstream list(v);
                    std::string item;
                    int32_t n = 0;
                    // "0,2" appends 0 and 2, and an empty value appends nothing. "1,,2" fails,
                    // because the empty item is no number. A second emitters= key extends the
                    // list.
                    while (std::getline(list, item, ','))
                        if (Set(item, &n)) s.emitters.push_back(n);
                        else return false;
                    return true;
                }
                return Fail("unknown psys key \"" + k + "\"");
            }))
            return false;
        b.particleSystems.push_back(s);
        return true;
    }

    bool Line() {
        const std::string& d = t[0];
        // Gaps come before the name check because they consist of one token. The comma expression
        // changes the new entry and then returns true.
        if (d == "psem_gap") return (b.particleEmitters.emplace_back().present = false, true);
        if (d == "psys_gap") return (b.particleSystems.emplace_back().present = false, true);
        if (t.size() < 2) return Fail("\"" + d + "\" needs a name");
        // The caller must pass only the particle directives, since any name other than psem is
        // read as psys here.
        return d == "psem" ? Emitter() : System();
    }
};

}  // namespace

// Sets the defaults by key through kEmitterFields, so the offsets are kept in one place. A key
// that is not in the table would be ignored without an error.
GameBuilder::ParticleEmitterAsset::ParticleEmitterAsset() {
    // An enabled stream of one particle per update from a 64 x 64 rectangle
    // round the origin, of a white type living 100 updates at its natural size.
    auto set = [this](const char* key, double value) {
        // Integers pass through int64_t because converting a negative double straight to uint32_t
        // is undefined; this way sprite -1 becomes 0xFFFFFFFF.
        for (const EmitterField& f : kEmitterFields)
            if (!strcmp(f.key, key))
                words[f.offset / 4] = f.isFloat ? FloatBits(static_cast<float>(value)) : static_cast<uint32_t>(
                                                                                              static_cast<int64_t>(value));
    };
    // The values are doubles since these hold 0xFFFFFFFF exactly, while a float would round it to
    // 2^32.
    for (const auto& [key, value] : {std::pair<const char*, double>{"enabled", 1}, {"number", 1}, {"delay_unit", 1},
                                     {"interval_unit", 1}, {"width", 64}, {"height", 64}, {"sprite", -1},
                                     {"animate", 1}, {"colour1", 0xFFFFFFFF}, {"colour2", 0xFFFFFFFF},
                                     {"colour3", 0xFFFFFFFF}, {"life_min", 100}, {"life_max", 100}, {"xscale", 1},
                                     {"yscale", 1}, {"size_xmin", 1}, {"size_xmax", 1}, {"size_ymin", 1},
                                     {"size_ymax", 1}, {"grav_dir", 270}})
        set(key, value);
}

void GameBuilder_WriteParticleEmitters(GameBuilder& game, GameBuilderBody* out) {
    Writer w{game, *out};
    w.Chunk(game.particleEmitters, [&](const GameBuilder::ParticleEmitterAsset& e) {
        w.Text(e.name);
        // Words 1 to 58 follow the name word, so the record has 59 words or 236 bytes. words[0] is
        // not written.
        for (int k = 1; k < 59; ++k) w.U32(e.words[k]);
    });
}

// A record has six fixed words and then the emitter numbers: a system with emitters 0 and 2 takes
// 24 + 8 = 32 bytes.
void GameBuilder_WriteParticleSystems(GameBuilder& game, GameBuilderBody* out) {
    Writer w{game, *out};
    w.Chunk(game.particleSystems, [&](const GameBuilder::ParticleSystemAsset& s) {
        w.Text(s.name);
        for (int32_t v : {s.originX, s.originY, s.drawOrder}) w.U32(static_cast<uint32_t>(v));
        w.U32(s.globalSpace);
        w.U32(static_cast<uint32_t>(s.emitters.size()));
        // The numbers are written in the order given, duplicates included.
        for (int32_t k : s.emitters) w.U32(static_cast<uint32_t>(k));
    });
}

// tokens must hold at least the directive name. error is left alone on success.
bool GameBuilder_ParseParticleLine(const std::vector<std::string>& tokens, GameBuilder* game, std::string* error) {
    return Parser{*game, tokens, *error}.Line();
}
