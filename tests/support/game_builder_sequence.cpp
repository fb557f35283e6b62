// The builder's sequences: the SEQN chunk body (and a sprite's own sequence
// record) from GameBuilder::sequences, and the text directives that fill them.
//
//   sequence NAME [loop=] [speed=] [speed_type=] [length=] [xorigin=] [yorigin=] [volume=] [sprite=SPRITE]
//       with sprite=, the sequence is that sprite's own (written with the
//       sprite), and the track and keyframe lines that follow fill it
//   sequence_gap                      an entry offset of 0
//   sequence_event INDEX FUNCTION     an event function entry of the last sequence
//   track TYPE NAME [depth=] [subtype=] [traits=] [hold=] [link=ID] [trait=KIND]
//         [resource=NAME] [curve=K]
//       TYPE is stored as given ("WFRealTrack"); depth N (0 default) puts the
//       track under the last track of depth N - 1; curve=K adds a "WFAnimCurve"
//       resource embedding curves[K].
//   keyframe TIME [length=] [stretch=] [disabled=] [to=track|message|moment] ENTRY...
//       onto the last track (or the last sequence's message events or
//       moments); an ENTRY is CHANNEL:FIELD,FIELD,... with fields i<int>,
//       u<u32>, f<float>, s<text> ("s" alone: offset 0) and c<K> (curves[K]
//       embedded).
#include <cstdlib>
#include <cstring>

#include "support/game_builder.h"

namespace {

// Writes the nested sequence data straight through, without a slot table inside a record: lists
// are a count followed by their elements, and curves are embedded where they are used. Texts are
// the exception, written as 0 and entered in out.texts.
struct Writer {
    GameBuilder& game;
    GameBuilderBody& out;

    uint32_t Pos() const { return static_cast<uint32_t>(out.bytes.size()); }
    void U32(uint32_t v) {
        // Takes the word's bytes in the host's order, which gives a little-endian body on a
        // little-endian host.
        const auto* p = reinterpret_cast<const uint8_t*>(&v);
        out.bytes.insert(out.bytes.end(), p, p + 4);
    }
    // The cast keeps the two's complement bits: -1 is written as FF FF FF FF.
    void I32(int32_t v) { U32(static_cast<uint32_t>(v)); }
    void F32(float v) {
        uint32_t bits;
        // Reinterprets the float through memcpy, as a pointer cast would break the aliasing rules.
        memcpy(&bits, &v, 4);
        U32(bits);
    }
    void Text(const std::string& text) {
        // An empty text needs no string; its word stays 0 and gets no fixup.
        if (!text.empty()) out.texts.push_back({Pos(), game.AddString(text)});
        U32(0);
    }
    // Embeds a whole copy of the curve at the current position, so a curve used twice is written
    // twice. The index is checked here and not by the parser: at() throws std::out_of_range when
    // the game has no such curve at the time of writing.
    void Curve(size_t index) {
        const GameBuilder::Curve& c = game.curves.at(index);
        U32(0);
        U32(static_cast<uint32_t>(c.channels.size()));
        // A channel takes 16 bytes and a point 24, so a curve of one channel with two points has 8
        // + 16 + 48 = 72 bytes.
        for (const GameBuilder::CurveChannel& ch : c.channels) {
            Text(ch.name);
            U32(ch.type);
            U32(ch.iterations);
            U32(static_cast<uint32_t>(ch.points.size()));
            for (const GameBuilder::CurvePoint& p : ch.points)
                for (float v : {p.x, p.value, p.inX, p.inY, p.outX, p.outY}) F32(v);
        }
    }
    // Used for a track's keyframes and also for the messages and moments of a sequence, which
    // share this layout. An empty list is just the count 0.
    void Keyframes(const std::vector<GameBuilder::SeqKeyframe>& keyframes) {
        U32(static_cast<uint32_t>(keyframes.size()));
        for (const GameBuilder::SeqKeyframe& k : keyframes) {
            F32(k.time);
            F32(k.length);
            U32(k.stretch);
            U32(k.disabled);
            // Counts the channel entries, not their fields. The number of fields in an entry is
            // not written, so the directive must supply the fields that the track's type calls
            // for.
            U32(static_cast<uint32_t>(k.channels.size()));
            for (const std::vector<GameBuilder::SeqField>& entry : k.channels) {
                // The first field of a parsed entry is the channel number; the values follow it.
                for (const GameBuilder::SeqField& f : entry) {
                    switch (f.kind) {
                        case 'f': F32(f.f); break;
                        case 's': Text(f.text); break;
                        case 'c': Curve(static_cast<size_t>(f.i)); break;
                        // Integer fields, signed or unsigned, end as the low 32 bits of the parsed
                        // value.
                        default: U32(static_cast<uint32_t>(f.i)); break;
                    }
                }
            }
        }
    }
    // Writes a track and, by recursion, the tree below it. The order is fixed: three counts
    // together, then trait entries, resources and children, and the track's own keyframes last,
    // after those of its children.
    void Track(const GameBuilder::SeqTrack& t) {
        Text(t.type);
        Text(t.name);
        I32(t.subType);
        I32(t.traits);
        U32(t.hold);
        U32(static_cast<uint32_t>(t.traitEntries.size()));
        U32(static_cast<uint32_t>(t.resources.size()));
        U32(static_cast<uint32_t>(t.children.size()));
        for (auto [kind, linked] : t.traitEntries) {
            U32(kind);
            // Kind 0 carries one extra word, the linked id. Other kinds are a bare word, so
            // writing the id for them too would shift all that follows.
            if (kind == 0) I32(linked);
        }
        for (const auto& [name, curve] : t.resources) {
            Text(name);
            // A negative curve index marks a resource that consists of its name alone.
            if (curve >= 0) Curve(static_cast<size_t>(curve));
        }
        for (const GameBuilder::SeqTrack& child : t.children) Track(child);
        // Keyframes start on a multiple of 4: every field here is a word already.
        if (!KeyframeLess(t.type)) Keyframes(t.keyframes);
    }
    // For these types not even a keyframe count is written. Keyframe lines given to such a track
    // are parsed and stored but don't reach the body.
    static bool KeyframeLess(const std::string& type) {
        return type == "WFGroupTrack" || type == "WFClipMaskTrack" || type == "WFClipMask_Mask" ||
               type == "WFClipMask_Subject";
    }
    // The order is part of the format: message events come before the tracks, the event functions
    // after them and the moments last.
    void Record(const GameBuilder::Sequence& s) {
        Text(s.name);
        I32(s.loop);
        F32(s.speed);
        I32(s.speedType);
        F32(s.length);
        I32(s.xOrigin);
        I32(s.yOrigin);
        F32(s.volume);
        Keyframes(s.messages);
        U32(static_cast<uint32_t>(s.tracks.size()));
        for (const GameBuilder::SeqTrack& t : s.tracks) Track(t);
        U32(static_cast<uint32_t>(s.events.size()));
        for (const auto& [index, name] : s.events) {
            I32(index);
            Text(name);
        }
        Keyframes(s.moments);
    }
};

// ---- the text directives ----

struct SequenceParser {
    // Holds the state that lasts from one line to the next: the sequences and sprites, and
    // textSequenceSprite, which says where the following lines go.
    GameBuilder& b;
    const std::vector<std::string>& t;
    std::string& error;

    // Gives false back, so a check can be written as "condition || Fail(...)".
    bool Fail(const std::string& message) {
        error = message;
        return false;
    }
    // Accepts what strtoll takes in base 0, such as 10, -3 or 0x1F, and requires that nothing is
    // left over. The 64-bit result holds the full ranges of both i and u fields.
    bool Int(const std::string& v, int64_t* out) {
        char* end = nullptr;
        *out = strtoll(v.c_str(), &end, 0);
        return (!v.empty() && *end == '\0') || Fail("not a number: \"" + v + "\"");
    }
    // Narrows the parsed number to the type of the target field, which keeps its previous value
    // when parsing fails.
    template <typename T>
    bool Set(const std::string& v, T* out) {
        int64_t n;
        if (!Int(v, &n)) return false;
        *out = static_cast<T>(n);
        return true;
    }
    bool Float(const std::string& v, float* out) {
        char* end = nullptr;
        *out = strtof(v.c_str(), &end);
        return (!v.empty() && *end == '\0') || Fail("not a number: \"" + v + "\"");
    }
    // Goes through the key=value tokens from index first; a token without '=' is an error, and the
    // first failure ends the line.
    template <typename F>
    bool Pairs(size_t first, F apply) {
        for (size_t i = first; i < t.size(); ++i) {
            const size_t eq = t[i].find('=');
            if (eq == std::string::npos) return Fail("expected key=value, got \"" + t[i] + "\"");
            if (!apply(t[i].substr(0, eq), t[i].substr(eq + 1))) return false;
        }
        return true;
    }
    // n includes the directive itself, so Args(3) asks for two values after it.
    bool Args(size_t n) { return t.size() >= n || Fail("\"" + t[0] + "\" needs more values"); }
    // The sequence that track, keyframe and event lines fill, or null when none exists. The sprite
    // is remembered by index, which stays right when the sprite list grows. The result is a
    // pointer into a vector, so it is fetched anew for each use.
    GameBuilder::Sequence* Last() {
        if (b.textSequenceSprite >= 0) return &b.sprites[static_cast<size_t>(b.textSequenceSprite)].ownSequence;
        return b.sequences.empty() ? nullptr : &b.sequences.back();
    }

    // The list a track of depth `depth` joins: the last sequence's tracks, or
    // the children of the last track one level up.
    std::vector<GameBuilder::SeqTrack>* TrackList(int32_t depth) {
        std::vector<GameBuilder::SeqTrack>* list = &Last()->tracks;
        // Depth 2 goes to the last top-level track, then to its last child, and returns that
        // child's list. An empty list on the way means that the parent level is missing. Depth 0
        // returns the top list directly.
        for (int32_t d = 0; d < depth; ++d) {
            if (list->empty()) return nullptr;
            list = &list->back().children;
        }
        return list;
    }
    // Follows the last child down to a track without children. That is the track declared last,
    // since a new track is appended along the same path. A parent's keyframes must therefore be
    // given before its first child.
    GameBuilder::SeqTrack* LastTrack() {
        std::vector<GameBuilder::SeqTrack>* list = &Last()->tracks;
        GameBuilder::SeqTrack* track = nullptr;
        while (!list->empty()) {
            track = &list->back();
            list = &track->children;
        }
        return track;
    }

    // Handles one directive line. Any name not tested for is parsed as a keyframe, so the caller
    // must pass only the directives of this group.
    bool Line() {
        const std::string& d = t[0];
        if (d == "sequence") {
            if (!Args(2)) return false;
            GameBuilder::Sequence s;
            s.name = t[1];
            int32_t sprite = -1;
            if (!Pairs(2, [&](const std::string& k, const std::string& v) {
                    if (k == "sprite") {
                        // The loop runs to the end, so the last of several sprites with the same
                        // name is chosen.
                        for (size_t i = 0; i < b.sprites.size(); ++i)
                            if (b.sprites[i].name == v) sprite = static_cast<int32_t>(i);
                        return sprite >= 0 || Fail("no sprite \"" + v + "\" declared before");
                    }
                    if (k == "loop") return Set(v, &s.loop);
                    if (k == "speed") return Float(v, &s.speed);
                    if (k == "speed_type") return Set(v, &s.speedType);
                    if (k == "length") return Float(v, &s.length);
                    if (k == "xorigin") return Set(v, &s.xOrigin);
                    if (k == "yorigin") return Set(v, &s.yOrigin);
                    if (k == "volume") return Float(v, &s.volume);
                    return Fail("unknown sequence key \"" + k + "\"");
                }))
                return false;
            // Set after the whole line has parsed, so a bad line leaves the earlier target in
            // place. For a plain sequence sprite is -1, which ends the diversion to a sprite.
            b.textSequenceSprite = sprite;
            if (sprite >= 0) {
                GameBuilder::Sprite& owner = b.sprites[static_cast<size_t>(sprite)];
                // The sprite's own sequence replaces any earlier one and is not added to
                // b.sequences, so it takes no index there.
                owner.sequence = true;
                owner.ownSequence = s;
                // Raises the sprite's version to at least 2 and leaves a higher one as it is.
                if (owner.version < 2) owner.version = 2;
                return true;
            }
            b.sequences.push_back(s);
            return true;
        }
        if (d == "sequence_gap") {
            // Without this reset, lines after the gap would still go to the sprite chosen earlier.
            b.textSequenceSprite = -1;
            return (b.sequences.push_back({}), b.sequences.back().present = false, true);
        }
        // Last() is used without a null check in the branches below and in the functions they
        // call, so this test has to come first.
        if (!Last()) return Fail("\"" + d + "\" needs a sequence declared before");
        if (d == "sequence_event") {
            int32_t index;
            if (!Args(3) || !Set(t[1], &index)) return false;
            Last()->events.push_back({index, t[2]});
            return true;
        }
        if (d == "track") return Track();
        return Keyframe();
    }

    bool Track() {
        if (!Args(3)) return false;
        GameBuilder::SeqTrack track;
        track.type = t[1];
        // "-" stands for no name, which is written as offset 0.
        track.name = t[2] == "-" ? "" : t[2];
        int32_t depth = 0;
        if (!Pairs(3, [&](const std::string& k, const std::string& v) {
                if (k == "depth") return Set(v, &depth);
                if (k == "subtype") return Set(v, &track.subType);
                if (k == "traits") return Set(v, &track.traits);
                if (k == "hold") return Set(v, &track.hold);
                if (k == "link") {
                    int32_t id;
                    // A link is a trait entry of kind 0 with its id. The comma expression returns
                    // true after the push, and the push is skipped when the number is bad.
                    return Set(v, &id) && (track.traitEntries.push_back({0, id}), true);
                }
                if (k == "trait") {
                    uint32_t kind;
                    // The linked id is 0 and is written for kind 0 alone. Traits and links share
                    // one list and keep the order of the line.
                    return Set(v, &kind) && (track.traitEntries.push_back({kind, 0}), true);
                }
                // The index -1 tells the writer that no curve follows the name.
                if (k == "resource") return (track.resources.push_back({v, -1}), true);
                if (k == "curve") {
                    int32_t curve;
                    return Set(v, &curve) && (track.resources.push_back({"WFAnimCurve", curve}), true);
                }
                return Fail("unknown track key \"" + k + "\"");
            }))
            return false;
        // Looked up after all pairs are read, because depth= may stand anywhere among them.
        std::vector<GameBuilder::SeqTrack>* list = TrackList(depth);
        if (!list) return Fail("no track of depth " + std::to_string(depth - 1) + " to nest under");
        list->push_back(track);
        return true;
    }

    // The first letter is the kind and the rest its value: "i-3" gives kind i with -3, "f0.5"
    // gives kind f with 0.5, and "s" alone gives an empty text.
    bool Field(const std::string& text, GameBuilder::SeqField* f) {
        if (text.empty()) return Fail("an empty keyframe field");
        f->kind = text[0];
        const std::string rest = text.substr(1);
        switch (f->kind) {
            // For c the number is an index into the curves, resolved by the writer.
            case 'i': case 'u': case 'c': return Int(rest, &f->i);
            case 'f': return Float(rest, &f->f);
            case 's': return (f->text = rest, true);
            default: return Fail("unknown keyframe field \"" + text + "\"");
        }
    }

    // Options and channel entries may be mixed freely on the line. The keyframe is built locally
    // and stored at the end, when the target is known.
    bool Keyframe() {
        if (!Args(2)) return false;
        GameBuilder::SeqKeyframe k;
        if (!Float(t[1], &k.time)) return false;
        std::string to = "track";
        for (size_t i = 2; i < t.size(); ++i) {
            const std::string& token = t[i];
            const size_t eq = token.find('=');
            const size_t colon = token.find(':');
            // The sign that comes first decides: "to=moment" is an option, while "0:sa=b" is an
            // entry for channel 0 whose text is a=b.
            if (eq != std::string::npos && (colon == std::string::npos || eq < colon)) {
                const std::string key = token.substr(0, eq), v = token.substr(eq + 1);
                // One arm is evaluated, so an unknown key reaches Fail and the others don't touch
                // the error.
                bool ok = key == "length"     ? Float(v, &k.length)
                          : key == "stretch"  ? Set(v, &k.stretch)
                          : key == "disabled" ? Set(v, &k.disabled)
                          : key == "to"       ? (to = v, true)
                                              : Fail("unknown keyframe key \"" + key + "\"");
                if (!ok) return false;
                continue;
            }
            if (colon == std::string::npos) return Fail("expected CHANNEL:FIELDS, got \"" + token + "\"");
            // Slot 0 is made in advance for the channel number, so the writer puts it out in front
            // of the values.
            std::vector<GameBuilder::SeqField> entry(1);
            if (!Int(token.substr(0, colon), &entry[0].i)) return false;
            std::string rest = token.substr(colon + 1);
            // For "f1.5,i2" start goes 0, 5, 8 and the loop ends past size 7. A trailing comma
            // leaves start equal to the size, which yields an empty field and an error. "0:" has
            // no values and skips the loop. A text field can't contain a comma, as it is cut
            // there.
            for (size_t start = 0; start <= rest.size() && !rest.empty();) {
                size_t comma = rest.find(',', start);
                if (comma == std::string::npos) comma = rest.size();
                GameBuilder::SeqField f;
                if (!Field(rest.substr(start, comma - start), &f)) return false;
                entry.push_back(f);
                start = comma + 1;
            }
            k.channels.push_back(entry);
        }
        // Decided after the loop, so to= works at any place on the line.
        if (to == "message") return (Last()->messages.push_back(k), true);
        if (to == "moment") return (Last()->moments.push_back(k), true);
        if (to != "track") return Fail("unknown keyframe target \"" + to + "\"");
        GameBuilder::SeqTrack* track = LastTrack();
        // Reached when the sequence has no tracks yet; message and moment keyframes don't need
        // one.
        if (!track) return Fail("\"keyframe\" needs a track declared before");
        track->keyframes.push_back(k);
        return true;
    }
};

}  // namespace

// Writes the bare record, without a count or offset table, at the current end of out, which may
// already hold other data; the fixup positions count from the start of out.
void GameBuilder_WriteSequenceRecord(GameBuilder& game, const GameBuilder::Sequence& s, GameBuilderBody* out) {
    Writer{game, *out}.Record(s);
}

void GameBuilder_WriteSequences(GameBuilder& game, GameBuilderBody* out) {
    Writer w{game, *out};
    // The chunk opens with the word 1 and the number of entries, gaps included; the offset table
    // follows.
    w.U32(1);
    w.U32(static_cast<uint32_t>(game.sequences.size()));
    // The table's position must be kept before the slots are written. In an empty body with two
    // sequences the slots are at 8 and 12, and the first record starts at 16.
    const uint32_t table = w.Pos();
    for (size_t i = 0; i < game.sequences.size(); ++i) w.U32(0);
    for (size_t i = 0; i < game.sequences.size(); ++i) {
        // An absent sequence keeps offset 0, and those after it keep their index.
        if (!game.sequences[i].present) continue;
        out->offsets.push_back({table + static_cast<uint32_t>(i) * 4, w.Pos()});
        w.Record(game.sequences[i]);
    }
}

// The parser exists for this one line; what must survive to the next line is stored in game.
// tokens must not be empty.
bool GameBuilder_ParseSequenceLine(const std::vector<std::string>& tokens, GameBuilder* game, std::string* error) {
    return SequenceParser{*game, tokens, *error}.Line();
}
