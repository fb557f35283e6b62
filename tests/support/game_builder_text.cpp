// The text form of a game description (see tools/README.md).
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "support/game_builder.h"

namespace {

// Splits a line into tokens: blank-separated, double quotes group blanks
// (and are removed; \" and \\ inside them stand for themselves); a token
// starting with # ends the line.
bool Tokenise(const std::string& line, std::vector<std::string>* tokens, std::string* error) {
    // Cleared here so that the caller can pass the same vector for each line.
    tokens->clear();
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
        // The # test is made only where a token begins, so a#b keeps its # and a token opened by a
        // quote may start with one.
        if (i >= line.size() || line[i] == '#') break;
        std::string token;
        bool quoted = false;
        for (; i < line.size(); ++i) {
            const char c = line[i];
            // A quote switches the state without ending the token, so name="My Game" is the single
            // token name=My Game. A bare "" leaves the token empty, but it is still pushed, which
            // gives a way to write an empty value.
            if (c == '"') {
                quoted = !quoted;
            } else if (quoted && c == '\\' && i + 1 < line.size()) {
                const char n = line[++i];
                // Besides the quote and the backslash, \n becomes a newline and \t a tab; another
                // escaped character stands for itself. A backslash that ends the line has nothing
                // to escape and is taken literally.
                token += n == 'n' ? '\n' : n == 't' ? '\t' : n;
            } else if (!quoted && (c == ' ' || c == '\t' || c == '\r')) {
                break;
            } else {
                token += c;
            }
        }
        // The quote state starts afresh with each token and the input is one line, so a quoted
        // text cannot run on to the next line.
        if (quoted) {
            *error = "unterminated quote";
            return false;
        }
        tokens->push_back(token);
    }
    return true;
}

// Reads a whole text as one number in base 0: 16, 0x10 and 020 all give sixteen. Text without a
// minus sign goes through the unsigned conversion, so 0xFFFFFFFFFFFFFFFF is accepted and ends up
// as -1. The empty text is refused first, because the end pointer would stand on the terminator
// and it would pass as 0. Trailing characters make the result false, though out has been written
// by then.
bool Number(const std::string& text, int64_t* out) {
    if (text.empty()) return false;
    char* end = nullptr;
    *out = text[0] == '-' ? strtoll(text.c_str(), &end, 0) : static_cast<int64_t>(strtoull(text.c_str(), &end, 0));
    return end && *end == '\0';
}

// Applies one tokenised line at a time to a GameBuilder. Line picks the handler by the first
// token; most handlers fill a local record through Pairs and push it once every key was accepted.
// The context between lines lives in the builder itself: words, channel and point extend the last
// code, curve or channel, while event, glyph, moment and the room parts look their owner up by
// name. Owners therefore have to come first in the text.
class Parser {
public:
    // The builder is borrowed, must not be null and has to outlive the parser, which writes into
    // it directly.
    explicit Parser(GameBuilder* b) : m_b(*b) {}

    // Needs at least one token, as t[0] is read at once. The tokens are reached through m_t by the
    // helpers, so it is set before any of them runs.
    bool Line(const std::vector<std::string>& t) {
        m_t = &t;
        const std::string& d = t[0];
        if (d == "header") return Pairs(1, [this](const std::string& k, const std::string& v) { return Header(k, v); });
        // The comma expressions carry out the change and then yield true, which keeps a directive
        // that cannot fail on one line.
        if (d == "no_header") return (m_b.hasHeader = false, true);
        if (d == "no_default_rooms") return (m_b.defaultRooms = false, true);
        if (d == "no_options") return (m_b.hasOptions = false, true);
        if (d == "options") return Pairs(1, [this](const std::string& k, const std::string& v) { return Options(k, v); });
        // Args counts the directive as well, so Args(3) asks for two values. The && keeps t[1] and
        // t[2] from being read when the line is too short.
        if (d == "constant") return Args(3) && (m_b.options.constants.push_back({t[1], t[2]}), true);
        if (d == "string") return Args(2) && (m_b.AddString(t[1]), true);
        if (d == "variables") return Pairs(1, [this](const std::string& k, const std::string& v) { return Counts(k, v); });
        if (d == "variable") return Variable();
        if (d == "function") return Args(2) && (m_b.functions.push_back(t[1]), true);
        if (d == "code") return Code();
        if (d == "words") return Words();
        // A second locals line for the same name replaces the first list, because assign drops
        // what was there. With no names after t[1] the entry is created empty.
        if (d == "locals") return Args(2) && (m_b.localNames[t[1]].assign(t.begin() + 2, t.end()), true);
        if (d == "script") return Script();
        if (d == "global_init") return Args(2) && (m_b.globalInit.push_back(t[1]), true);
        if (d == "game_end") return Args(2) && (m_b.gameEnd.push_back(t[1]), true);
        if (d == "feature") return Args(2) && (m_b.features.push_back(t[1]), true);
        if (d == "language_entries") return (m_b.languageEntries.assign(t.begin() + 1, t.end()), true);
        // The first two values are fixed and all the tokens after them become the entries,
        // possibly none.
        if (d == "language") return Args(3) && (m_b.languages.push_back({t[1], t[2], {t.begin() + 3, t.end()}}), true);
        if (d == "texture") return Texture();
        if (d == "tpag") return TexturePageEntry();
        if (d == "texture_group") return TextureGroup();
        if (d == "tgin_version") return Args(2) && Set((*m_t)[1], &m_b.tginVersion);
        if (d == "embedded") return EmbeddedImage();
        if (d == "embi_version") return Args(2) && Set((*m_t)[1], &m_b.embiVersion);
        if (d == "page_file") return PageFile();
        if (d == "chunk") return Chunk();
        if (d == "order") return (m_b.order.assign(t.begin() + 1, t.end()), true);
        if (d == "ini") return Args(4) && (m_b.ini.push_back({t[1], t[2], t[3]}), true);
        if (d == "object") return Object();
        // A gap is an element marked as not present. It takes up an index, so with objects A, gap,
        // B the last one has index 2. The other _gap directives handled in this method work the
        // same way.
        if (d == "object_gap") return (m_b.objects.push_back({}), m_b.objects.back().present = false, true);
        if (d == "event") return Event();
        if (d == "timeline") return Args(2) && (m_b.timelines.push_back({true, t[1], {}}), true);
        if (d == "timeline_gap") return (m_b.timelines.push_back({false, {}, {}}), true);
        if (d == "moment") return Moment();
        if (d == "path") return Path();
        if (d == "path_gap") return (m_b.paths.push_back({}), m_b.paths.back().present = false, true);
        if (d == "room") return Room();
        if (d == "room_gap") return (m_b.rooms.push_back({}), m_b.rooms.back().present = false, true);
        // The list and the key handler are passed as member pointers, so background, view and tile
        // share the code that finds the room and stores the record.
        if (d == "background") return RoomPart(&GameBuilder::Room::backgrounds, &Parser::BackgroundKey);
        if (d == "view") return RoomPart(&GameBuilder::Room::views, &Parser::ViewKey);
        if (d == "tile") return RoomPart(&GameBuilder::Room::tiles, &Parser::TileKey);
        if (d == "instance") return Instance();
        if (d == "layer") return Layer();
        if (d == "shader")
            return Args(4) && (m_b.shaders.push_back({true, t[1], t[2], t[3], {t.begin() + 4, t.end()}}), true);
        if (d == "sprite") return Sprite();
        if (d == "sprite_gap") return (m_b.sprites.push_back({}), m_b.sprites.back().present = false, true);
        if (d == "bgnd") return Background();
        if (d == "bgnd_gap") return (m_b.backgrounds.push_back({}), m_b.backgrounds.back().present = false, true);
        if (d == "sound") return Sound();
        if (d == "sound_gap") return (m_b.sounds.push_back({}), m_b.sounds.back().present = false, true);
        if (d == "audio_group") return Args(2) && (m_b.audioGroups.push_back((*m_t)[1]), true);
        if (d == "audio") return AudioImage();
        if (d == "shader_gap") return (m_b.shaders.push_back({false, {}, {}, {}, {}}), true);
        if (d == "font") return Font();
        if (d == "font_gap") return (m_b.fonts.push_back({}), m_b.fonts.back().present = false, true);
        if (d == "glyph") return Glyph();
        if (d == "tags") return AssetTags();
        if (d == "tags_version") return Args(2) && Set((*m_t)[1], &m_b.tagsVersion);
        if (d == "curve") return Args(2) && (m_b.curves.push_back({true, (*m_t)[1], {}}), true);
        if (d == "curve_gap") return (m_b.curves.push_back({false, {}, {}}), true);
        if (d == "channel") return CurveChannel();
        if (d == "point") return CurvePoint();
        if (d == "psem" || d == "psem_gap" || d == "psys" || d == "psys_gap")
            return GameBuilder_ParseParticleLine(*m_t, &m_b, &error);
        if (d == "sequence" || d == "sequence_gap" || d == "sequence_event" || d == "track" || d == "keyframe")
            return GameBuilder_ParseSequenceLine(*m_t, &m_b, &error);
        if (d == "feds") return GameBuilder_ParseEffectLine(*m_t, &m_b, &error);
        // This is a prefix test: any directive that starts with extension and was not matched
        // above goes to the extension parser, which tells them apart by the tokens.
        if (d.rfind("extension", 0) == 0) return GameBuilder_ParseExtensionLine(*m_t, &m_b, &error);
        return Fail("unknown directive \"" + d + "\"");
    }

    // The message of the last failure, without a line number; GameBuilder_ParseText puts that in
    // front. It is not cleared by a later success, so it has meaning only after Line returned
    // false.
    std::string error;

private:
    // The result is false by design, so that callers can write "return Fail(...)" or "test ||
    // Fail(...)". When a helper has already failed, an outer Fail replaces its message with one
    // that fits the key better.
    bool Fail(const std::string& message) {
        error = message;
        return false;
    }
    // n includes the directive in token 0. Extra tokens are not refused here; handlers with
    // optional values look at the size themselves.
    bool Args(size_t n) { return m_t->size() >= n || Fail("\"" + (*m_t)[0] + "\" needs more values"); }

    // key=value tokens from `first` on.
    template <typename F>
    bool Pairs(size_t first, F apply) {
        // Pairs are applied from left to right, so for a plain field the last of two equal keys
        // wins. The first failure stops the loop, but the pairs before it have taken effect; that
        // matters for header, options and variables, which write straight to the builder and not
        // to a local record.
        for (size_t i = first; i < m_t->size(); ++i) {
            const std::string& token = (*m_t)[i];
            // The split is at the first equals sign, so a value may hold more of them: code=a=b
            // gives the key code and the value a=b.
            const size_t eq = token.find('=');
            if (eq == std::string::npos) return Fail("expected key=value, got \"" + token + "\"");
            if (!apply(token.substr(0, eq), token.substr(eq + 1))) return false;
        }
        return true;
    }

    // Number with a message: use this where the general wording will do, and Number itself where
    // the caller has a better one.
    bool Int(const std::string& v, int64_t* out) { return Number(v, out) || Fail("not a number: \"" + v + "\""); }

    template <typename T>
    bool Set(const std::string& v, T* out) {
        // The number is read at full width and then cast to the field's type, so 0xFFFFFFFF put
        // into an int32_t gives -1. The field keeps its old value when the text is not a number.
        int64_t n;
        if (!Int(v, &n)) return false;
        *out = static_cast<T>(n);
        return true;
    }

    bool Header(const std::string& k, const std::string& v) {
        GameBuilder::Header& h = m_b.header;
        if (k == "tag") return (h.tag = v, true);
        if (k == "version") return Set(v, &h.version);
        if (k == "debugger_disabled") return Set(v, &h.debuggerDisabled);
        if (k == "name") return (h.name = v, true);
        if (k == "project") return (h.project = v, true);
        if (k == "display") return (h.display = v, true);
        if (k == "id") return Set(v, &h.gameId);
        if (k == "last_instance") return Set(v, &h.lastInstanceId);
        if (k == "last_tile") return Set(v, &h.lastTileId);
        if (k == "width") return Set(v, &h.width);
        if (k == "height") return Set(v, &h.height);
        if (k == "flags") return Set(v, &h.flags);
        if (k == "option_mask") return Set(v, &h.optionMask);
        if (k == "port") return Set(v, &h.debuggerPort);
        if (k == "speed") return (h.speed = strtof(v.c_str(), nullptr), true);
        if (k == "rooms") {
            std::stringstream list(v);
            std::string room;
            // The items are appended to roomOrder in the order given: rooms=3,1 adds 3 and then 1.
            // An empty value adds nothing and succeeds, while an empty item, as in 3,,1, fails as
            // a number.
            while (std::getline(list, room, ',')) {
                int64_t n;
                if (!Int(room, &n)) return false;
                h.roomOrder.push_back(static_cast<uint32_t>(n));
            }
            return true;
        }
        return Fail("unknown header key \"" + k + "\"");
    }

    bool Options(const std::string& k, const std::string& v) {
        GameBuilder::Options& o = m_b.options;
        // The comparison is done before the assignment, so oldLayout gets true or false; the part
        // after the comma then checks that the value was one of the two words.
        if (k == "layout") return (o.oldLayout = v == "old", v == "old" || v == "new" || Fail("layout is old or new"));
        if (k == "version") return Set(v, &o.version);
        if (k == "flags") return Set(v, &o.flags);
        if (k == "colour") return Set(v, &o.windowColour);
        if (k.rfind("word", 0) == 0) {
            int64_t index;
            // word12 sets index 12. The range test comes before the array is indexed, and its
            // message replaces the one from Int. Indexes are read in base 0 like other numbers, so
            // word8 is valid but word08 is not, since a leading 0 means octal.
            if (!Int(k.substr(4), &index) || index < 0 || index >= 35) return Fail("old option words are word0 to word34");
            return Set(v, &o.oldWords[static_cast<size_t>(index)]);
        }
        return Fail("unknown options key \"" + k + "\"");
    }

    bool Counts(const std::string& k, const std::string& v) {
        if (k == "globals") return Set(v, &m_b.globalCount);
        if (k == "instances") return Set(v, &m_b.instanceCount);
        if (k == "max_locals") return Set(v, &m_b.maxLocals);
        return Fail("unknown variables key \"" + k + "\"");
    }

    bool Variable() {
        if (!Args(2)) return false;
        // The values given here stand when kind= and id= are left out. The record is pushed after
        // all pairs were accepted, so a bad line adds no variable.
        GameBuilder::Variable v{(*m_t)[1], -1, 0};
        if (!Pairs(2, [&](const std::string& k, const std::string& value) {
                if (k == "kind") return Set(value, &v.kind);
                if (k == "id") return Set(value, &v.id);
                return Fail("unknown variable key \"" + k + "\"");
            }))
            return false;
        m_b.variables.push_back(v);
        return true;
    }

    bool Code() {
        if (!Args(2)) return false;
        // Keys that are left out keep the defaults of GameBuilder::Code. Once pushed, this code is
        // the one that later words and asm lines add to, until the next code line.
        GameBuilder::Code c;
        c.name = (*m_t)[1];
        if (!Pairs(2, [&](const std::string& k, const std::string& v) {
                if (k == "locals") return Set(v, &c.locals);
                if (k == "args") return Set(v, &c.arguments);
                if (k == "entry") return Set(v, &c.entryOffset);
                if (k == "shares") return (c.sharesWith = v, true);
                return Fail("unknown code key \"" + k + "\"");
            }))
            return false;
        m_b.codes.push_back(c);
        return true;
    }

    // Bytecode words of the last code: numbers, var:NAME[:HIGHBITS], call:NAME, str:TEXT.
    bool Words() {
        // The test protects the back() call below, which needs a non-empty list.
        if (m_b.codes.empty()) return Fail("\"words\" before any \"code\"");
        std::vector<GameBuilder::Word>& words = m_b.codes.back().words;
        for (size_t i = 1; i < m_t->size(); ++i) {
            const std::string& w = (*m_t)[i];
            if (w.rfind("var:", 0) == 0) {
                // The search starts behind the prefix. For var:hp:0x80 the second colon is at 6,
                // so the name is the two characters from 4 on, hp, and the high bits are 0x80.
                // Without a second colon the rest of the token is the name and the high bits are
                // 0.
                const size_t colon = w.find(':', 4);
                int64_t high = 0;
                if (colon != std::string::npos && !Int(w.substr(colon + 1), &high)) return false;
                words.push_back(GameBuilder::Var(w.substr(4, colon == std::string::npos ? std::string::npos : colon - 4),
                                                 static_cast<uint32_t>(high)));
            } else if (w.rfind("call:", 0) == 0) {
                words.push_back(GameBuilder::Call(w.substr(5)));
            } else if (w.rfind("str:", 0) == 0) {
                // The text is first added to the builder's strings, and the word is made from what
                // AddString returns. Only the prefix is cut off, so the text itself may contain
                // colons.
                words.push_back(GameBuilder::Str(m_b.AddString(w.substr(4))));
            } else {
                int64_t n;
                if (!Int(w, &n)) return false;
                // The cast keeps the low 32 bits, so -1 can be written for 0xFFFFFFFF.
                words.push_back(GameBuilder::Raw(static_cast<uint32_t>(n)));
            }
        }
        return true;
    }

    bool Script() {
        if (!Args(3)) return false;
        // The third value counts only when it is exactly the word constructor; the size test comes
        // first because it is optional.
        m_b.scripts.push_back({(*m_t)[1], (*m_t)[2], m_t->size() > 3 && (*m_t)[3] == "constructor"});
        return true;
    }

    // Turns pairs of digits into bytes and appends them: 0aFF adds 10 and 255. It does not clear
    // out, so a repeated key extends the data. An odd length is refused before anything is added,
    // but a bad pair is noticed after its byte was pushed, so on false the content of out should
    // be dropped. The empty text succeeds with no bytes.
    static bool Hex(const std::string& text, std::vector<uint8_t>* out) {
        if (text.size() % 2) return false;
        for (size_t i = 0; i < text.size(); i += 2) {
            char* end = nullptr;
            const std::string pair = text.substr(i, 2);
            out->push_back(static_cast<uint8_t>(strtoul(pair.c_str(), &end, 16)));
            if (*end) return false;
        }
        return true;
    }

    bool Texture() {
        GameBuilder::TexturePage p;
        // data= appends to the bytes while file= clears them first, so the order counts if both
        // are on the line: file= then data= joins the two, the other way round leaves just the
        // file.
        if (!Pairs(1, [&](const std::string& k, const std::string& v) {
                if (k == "width") return Set(v, &p.width);
                if (k == "height") return Set(v, &p.height);
                if (k == "group") return Set(v, &p.group);
                if (k == "mips") return Set(v, &p.mips);
                if (k == "flags") return Set(v, &p.flags);
                if (k == "data") return Hex(v, &p.data) || Fail("data is hexadecimal bytes");
                if (k == "file") return ReadFile(v, &p.data) || Fail("cannot read \"" + v + "\"");
                return Fail("unknown texture key \"" + k + "\"");
            }))
            return false;
        m_b.texturePages.push_back(p);
        return true;
    }

    // Reads the file in blocks of 4096 bytes until fread returns 0. A file that opens but is empty
    // counts as read, unlike in ReadWhole. Out is cleared only after the file was opened.
    static bool ReadFile(const std::string& path, std::vector<uint8_t>* out) {
        FILE* f = fopen(path.c_str(), "rb");
        if (!f) return false;
        out->clear();
        uint8_t buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof(buffer), f)) > 0) out->insert(out->end(), buffer, buffer + n);
        fclose(f);
        return true;
    }

    // sound FILE [kind=] [volume=] [group=] [image=]; the image index
    // defaults to the count of the group's earlier sounds.
    bool Sound() {
        if (!Args(2)) return false;
        GameBuilder::Sound s;
        s.file = (*m_t)[1];
        // A separate flag is needed because every number, 0 included, may be given on purpose with
        // image=.
        bool imageGiven = false;
        if (!Pairs(2, [&](const std::string& k, const std::string& v) {
                if (k == "kind") return Set(v, &s.kind);
                if (k == "volume") return Float(v, &s.volume);
                if (k == "group") return Set(v, &s.group);
                if (k == "image") return (imageGiven = true, Set(v, &s.image));
                return Fail("unknown sound key \"" + k + "\"");
            }))
            return false;
        if (!imageGiven) {
            s.image = 0;
            // Each comparison adds 0 or 1. With earlier sounds in groups 0, 1 and 0, a new one in
            // group 0 gets image 2. Gaps are left out, and the new sound does not count itself
            // because it is pushed afterwards.
            for (const GameBuilder::Sound& o : m_b.sounds) s.image += o.present && o.group == s.group;
        }
        m_b.sounds.push_back(s);
        return true;
    }

    // audio [group=N] (file=PATH | hex=BYTES | gap): the next audio image of a group.
    bool AudioImage() {
        GameBuilder::AudioImage a;
        // The loop is written out here because Pairs would refuse the bare word gap, which has no
        // equals sign.
        for (size_t i = 1; i < m_t->size(); ++i) {
            const std::string& token = (*m_t)[i];
            if (token == "gap") {
                a.present = false;
                continue;
            }
            const size_t eq = token.find('=');
            // Without an equals sign the whole token is the key and the value is empty. The test
            // is needed since npos + 1 wraps round to 0, which would make the value the whole
            // token.
            const std::string k = token.substr(0, eq), v = eq == std::string::npos ? "" : token.substr(eq + 1);
            if (k == "group") {
                if (!Set(v, &a.group)) return false;
            } else if (k == "file") {
                if (!ReadFile(v, &a.bytes)) return Fail("cannot read \"" + v + "\"");
            } else if (k == "hex") {
                if (!Hex(v, &a.bytes)) return Fail("hex= takes hexadecimal bytes");
            } else {
                return Fail("unknown audio key \"" + k + "\"");
            }
        }
        // Moved, so that the bytes of a large audio file are not copied.
        m_b.audioImages.push_back(std::move(a));
        return true;
    }

    // tpag PAGE [x= y= w= h= tx= ty= tw= th= bw= bh=]
    bool TexturePageEntry() {
        int64_t page;
        // The size is tested here and not with Args so that a line that is too short and a bad
        // number give the same message.
        if (m_t->size() < 2 || !Int((*m_t)[1], &page)) return Fail("tpag takes a page number");
        GameBuilder::TexturePageRect r;
        if (!Pairs(2, [&](const std::string& k, const std::string& v) {
                // The names and the field pointers are parallel: kKeys[i] belongs to fields[i]. A
                // new key has to go to the same place in both, and the count in the loop has to
                // follow. The pointers are built on each call because they lead into the local r.
                static const char* const kKeys[] = {"x", "y", "w", "h", "tx", "ty", "tw", "th", "bw", "bh"};
                int32_t* fields[] = {&r.sourceX, &r.sourceY, &r.sourceWidth, &r.sourceHeight, &r.targetX,
                                     &r.targetY, &r.targetWidth, &r.targetHeight, &r.boundWidth, &r.boundHeight};
                for (int i = 0; i < 10; ++i)
                    if (k == kKeys[i]) return Set(v, fields[i]);
                return Fail("unknown tpag key \"" + k + "\"");
            }))
            return false;
        // Rectangles and entries share their index. The resize fills up with default rectangles
        // for entries that have none: with three entries and no rectangles, three defaults are
        // added and this one lands at index 3, as does its page below.
        m_b.texturePageRects.resize(m_b.texturePageEntries.size());
        m_b.texturePageRects.push_back(r);
        m_b.texturePageEntries.push_back(static_cast<int32_t>(page));
        return true;
    }

    // texture_group NAME [dir=] [ext=] [type=] [textures=] [sprites=] [fonts=] [tilesets=]
    bool TextureGroup() {
        if (!Args(2)) return false;
        GameBuilder::TextureGroupEntry g;
        g.name = (*m_t)[1];
        // The four list keys go through List, so giving one of them twice keeps the later list and
        // does not join them.
        if (!Pairs(2, [&](const std::string& k, const std::string& v) {
                if (k == "dir") return (g.directory = v, true);
                if (k == "ext") return (g.extension = v, true);
                if (k == "type") return Set(v, &g.loadType);
                if (k == "textures") return List(v, &g.textures);
                if (k == "sprites") return List(v, &g.sprites);
                if (k == "fonts") return List(v, &g.fonts);
                if (k == "tilesets") return List(v, &g.tilesets);
                return Fail("unknown texture_group key \"" + k + "\"");
            }))
            return false;
        m_b.textureGroups.push_back(g);
        return true;
    }

    // embedded NAME [tpag=N]
    bool EmbeddedImage() {
        // The name is all that is required; without tpag= the default page entry of the record
        // stays.
        if (!Args(2)) return false;
        GameBuilder::EmbeddedImageEntry e;
        e.name = (*m_t)[1];
        if (!Pairs(2, [&](const std::string& k, const std::string& v) {
                if (k == "tpag") return Set(v, &e.pageEntry);
                return Fail("unknown embedded key \"" + k + "\"");
            }))
            return false;
        m_b.embeddedImages.push_back(e);
        return true;
    }

    // page_file PATH (file=SOURCE | hex=BYTES): a file beside the game.
    bool PageFile() {
        if (!Args(2)) return false;
        // Neither key is demanded: with the path alone the page file is added with no bytes.
        GameBuilder::PageFile page;
        page.path = (*m_t)[1];
        if (!Pairs(2, [&](const std::string& k, const std::string& v) {
                if (k == "file") return ReadFile(v, &page.bytes) || Fail("cannot read \"" + v + "\"");
                if (k == "hex") return Hex(v, &page.bytes) || Fail("hex= takes hexadecimal bytes");
                return Fail("unknown page_file key \"" + k + "\"");
            }))
            return false;
        m_b.pageFiles.push_back(std::move(page));
        return true;
    }

    // A comma-separated list of numbers.
    bool List(const std::string& v, std::vector<int32_t>* out) {
        std::stringstream list(v);
        std::string item;
        // Clearing first lets a list replace the defaults of a record. IntList does the same
        // parsing but appends.
        out->clear();
        // An empty text gives an empty list, and a comma at the very end adds no item: 4,5, gives
        // 4 and 5. An empty item in the middle is refused by Int.
        while (std::getline(list, item, ',')) {
            int64_t n;
            if (!Int(item, &n)) return false;
            out->push_back(static_cast<int32_t>(n));
        }
        return true;
    }

    // skeleton=JSON,ATLAS: the two files' texts, and kind 2.
    bool SkeletonTexts(const std::string& v, GameBuilder::Sprite* s) {
        // The first comma separates the paths, so the JSON path cannot contain one, though the
        // atlas path can.
        const size_t comma = v.find(',');
        if (comma == std::string::npos) return Fail("skeleton is JSON,ATLAS");
        if (!ReadWhole(v.substr(0, comma), &s->skeletonJson) || !ReadWhole(v.substr(comma + 1), &s->skeletonAtlas))
            return Fail("skeleton files cannot be read: " + v);
        // Set as the key is met, so a kind= further to the right on the same line still overrides
        // it, and one further to the left is overridden.
        s->kind = 2;
        return true;
    }
    // An empty file is reported as a failure, in the same way as one that cannot be opened.
    // Streaming an empty file sets an error state on the text stream, which does no harm as only
    // its string is used.
    static bool ReadWhole(const std::string& path, std::string* out) {
        std::ifstream in(path, std::ios::binary);
        if (!in) return false;
        std::ostringstream text;
        text << in.rdbuf();
        *out = text.str();
        return !out->empty();
    }

    // sprite NAME [key=value ...] (tools/README.md)
    bool Sprite() {
        if (!Args(2)) return false;
        GameBuilder::Sprite s;
        s.name = (*m_t)[1];
        // The keys work on the local sprite in the order written. That order matters where keys
        // share a field, as layout= and skeleton= do with others, and payload= adds its bytes to
        // those already there.
        if (!Pairs(2, [&](const std::string& k, const std::string& v) {
                if (k == "width") return Set(v, &s.width);
                if (k == "height") return Set(v, &s.height);
                if (k == "x_origin") return Set(v, &s.originX);
                if (k == "y_origin") return Set(v, &s.originY);
                if (k == "bbox") {
                    std::vector<int32_t> box;
                    // The size test has to come before the four reads of box. The message given
                    // here replaces the one from List, so a bad number and a wrong count are
                    // reported alike.
                    if (!List(v, &box) || box.size() != 4) return Fail("bbox is LEFT,TOP,RIGHT,BOTTOM");
                    s.bboxLeft = box[0], s.bboxTop = box[1], s.bboxRight = box[2], s.bboxBottom = box[3];
                    return true;
                }
                if (k == "bbox_mode") return Set(v, &s.bboxMode);
                if (k == "collision") return Set(v, &s.collisionKind);
                if (k == "transparent") return Set(v, &s.transparent);
                if (k == "smooth") return Set(v, &s.smooth);
                if (k == "preload") return Set(v, &s.preload);
                if (k == "layout") {
                    // The words old and old0 both choose the old layout, and old0 also sets
                    // oldCountAt60. Any other value is read as the version number: layout=2 clears
                    // both flags and sets version to 2.
                    s.oldLayout = v == "old" || v == "old0";
                    s.oldCountAt60 = v == "old0";
                    return s.oldLayout || Set(v, &s.version);
                }
                if (k == "kind") return Set(v, &s.kind);
                if (k == "speed") return (s.speed = strtof(v.c_str(), nullptr), true);
                if (k == "speed_type") return Set(v, &s.speedType);
                if (k == "frames") return List(v, &s.frames);
                if (k == "masks") return Set(v, &s.masks);
                if (k == "mask_byte") return Set(v, &s.maskByte);
                if (k == "sequence") return Set(v, &s.sequence);
                if (k == "nineslice") return List(v, &s.nineSlice);
                if (k == "payload") return Hex(v, &s.payload) || Fail("payload is hexadecimal bytes");
                if (k == "skeleton") return SkeletonTexts(v, &s);
                if (k == "skeleton_version") return Set(v, &s.skeletonVersion);
                // Read with ReadWhole into a string, so an empty image file is an error here,
                // while file= on a texture accepts one.
                if (k == "skeleton_image")
                    return ReadWhole(v, &s.skeletonImage) || Fail("skeleton image cannot be read: " + v);
                return Fail("unknown sprite key \"" + k + "\"");
            }))
            return false;
        m_b.sprites.push_back(s);
        return true;
    }

    // bgnd NAME [key=value ...] (tools/README.md)
    bool Background() {
        if (!Args(2)) return false;
        GameBuilder::Background g;
        // Apart from the name, each field keeps its default unless its key is present. Most keys
        // take one number; frame_table= takes a comma-separated list that replaces the whole
        // table.
        g.name = (*m_t)[1];
        if (!Pairs(2, [&](const std::string& k, const std::string& v) {
                if (k == "transparent") return Set(v, &g.transparent);
                if (k == "smooth") return Set(v, &g.smooth);
                if (k == "preload") return Set(v, &g.preload);
                if (k == "tpag") return Set(v, &g.pageEntry);
                if (k == "version") return Set(v, &g.version);
                if (k == "tile_width") return Set(v, &g.tileWidth);
                if (k == "tile_height") return Set(v, &g.tileHeight);
                if (k == "border_x") return Set(v, &g.borderX);
                if (k == "border_y") return Set(v, &g.borderY);
                if (k == "columns") return Set(v, &g.columns);
                if (k == "frames_per_tile") return Set(v, &g.framesPerTile);
                if (k == "tiles") return Set(v, &g.tileCount);
                if (k == "reserved") return Set(v, &g.reserved);
                if (k == "frame_time") return Set(v, &g.frameTime);
                if (k == "frame_table") return List(v, &g.frameTable);
                return Fail("unknown bgnd key \"" + k + "\"");
            }))
            return false;
        m_b.backgrounds.push_back(g);
        return true;
    }

    // font NAME [key=value ...]: a FONT entry.
    bool Font() {
        if (!Args(2)) return false;
        GameBuilder::Font f;
        f.name = (*m_t)[1];
        // These three end up in one packed field, so they are collected first and combined after
        // the loop, which lets the keys come in any order.
        uint32_t first = 32, charset = 0, antialias = 0;
        bool antialiasGiven = false;
        if (!Pairs(2, [&](const std::string& k, const std::string& v) {
                if (k == "face") return (f.face = v, true);
                if (k == "size") return Float(v, &f.size);
                if (k == "bold") return Set(v, &f.bold);
                if (k == "italic") return Set(v, &f.italic);
                if (k == "first") return Set(v, &first);
                if (k == "charset") return Set(v, &charset);
                if (k == "aa") return (antialiasGiven = true, Set(v, &antialias));
                if (k == "last") return Set(v, &f.last);
                if (k == "tpag") return Set(v, &f.tpag);
                if (k == "scale_x") return Float(v, &f.scaleX);
                if (k == "scale_y") return Float(v, &f.scaleY);
                if (k == "ascender_offset") return Set(v, &f.ascenderOffset);
                if (k == "ascender") return Set(v, &f.ascender);
                if (k == "spread") return Set(v, &f.spread);
                if (k == "line_height") return Set(v, &f.lineHeight);
                return Fail("unknown font key \"" + k + "\"");
            }))
            return false;
        // The first character is in the low 16 bits, the charset in the next 8 and the antialias
        // value plus one in the top 8. The plus one tells aa=0, stored as 1, from no aa= at all,
        // stored as 0. With first=32, charset=1 and aa=3 the result is 0x04010020.
        f.range = (first & 0xFFFF) | (charset & 0xFF) << 16 | (antialiasGiven ? (antialias + 1) << 24 : 0);
        m_b.fonts.push_back(f);
        return true;
    }

    // channel NAME [type=] [iterations=]: the next channel of the last curve.
    bool CurveChannel() {
        if (!Args(2)) return false;
        // Channels have no curve name of their own and join the last curve, so the list must not
        // be empty when back() is called below.
        if (m_b.curves.empty()) return Fail("\"channel\" needs a curve declared before");
        GameBuilder::CurveChannel c;
        c.name = (*m_t)[1];
        if (!Pairs(2, [&](const std::string& k, const std::string& v) {
                if (k == "type") return Set(v, &c.type);
                if (k == "iterations") return Set(v, &c.iterations);
                return Fail("unknown channel key \"" + k + "\"");
            }))
            return false;
        m_b.curves.back().channels.push_back(c);
        return true;
    }

    // point X VALUE [in_x=] [in_y=] [out_x=] [out_y=]: the next point of the last channel.
    bool CurvePoint() {
        if (!Args(3)) return false;
        // The order of the two tests matters: back() on the curves may be used only once they are
        // known not to be empty.
        if (m_b.curves.empty() || m_b.curves.back().channels.empty())
            return Fail("\"point\" needs a channel declared before");
        GameBuilder::CurvePoint p;
        // X and the value are given by position, so they are checked here and the key=value part
        // starts at token 3.
        if (!Float((*m_t)[1], &p.x) || !Float((*m_t)[2], &p.value)) return false;
        if (!Pairs(3, [&](const std::string& k, const std::string& v) {
                if (k == "in_x") return Float(v, &p.inX);
                if (k == "in_y") return Float(v, &p.inY);
                if (k == "out_x") return Float(v, &p.outX);
                if (k == "out_y") return Float(v, &p.outY);
                return Fail("unknown point key \"" + k + "\"");
            }))
            return false;
        m_b.curves.back().channels.back().points.push_back(p);
        return true;
    }

    // glyph FONT CODE X Y W H SHIFT OFFSET [kern=PRECEDING:AMOUNT,...]
    // tags TYPE INDEX TAG ...: one asset's tags.
    bool AssetTags() {
        if (!Args(3)) return false;
        GameBuilder::AssetTags a;
        // Both values are numbers; the asset is not looked up, so tags can be declared for an
        // index that has no asset yet.
        if (!Set((*m_t)[1], &a.type) || !Set((*m_t)[2], &a.index)) return false;
        // With just the type and the index on the line, the range is empty and the asset gets an
        // empty tag list.
        a.tags.assign(m_t->begin() + 3, m_t->end());
        m_b.assetTags.push_back(std::move(a));
        return true;
    }

    // Token 1 names the font and tokens 2 to 8 are seven numbers, hence the nine tokens asked for.
    // What follows may be kern= lists and the word odd, in any order and number.
    bool Glyph() {
        if (!Args(9)) return false;
        // Gaps are skipped, and the first of several fonts with the same name is taken. The
        // iterator stays valid until the push at the end because no font is added in between.
        auto font = std::find_if(m_b.fonts.begin(), m_b.fonts.end(),
                                 [&](const GameBuilder::Font& f) { return f.present && f.name == (*m_t)[1]; });
        if (font == m_b.fonts.end()) return Fail("no font \"" + (*m_t)[1] + "\" declared before");
        GameBuilder::FontGlyph g;
        // The order has to follow the order of the values on the line: fields[0] is read from
        // token 2 and fields[6] from token 8.
        int32_t* fields[] = {&g.code, &g.x, &g.y, &g.w, &g.h, &g.shift, &g.offset};
        for (size_t i = 0; i < 7; ++i)
            if (!Set((*m_t)[2 + i], fields[i])) return false;
        for (size_t i = 9; i < m_t->size(); ++i) {
            const std::string& token = (*m_t)[i];
            if (token == "odd") {
                g.oddOffset = true;
                continue;
            }
            if (token.rfind("kern=", 0) != 0) return Fail("glyph takes kern=PRECEDING:AMOUNT,... and odd");
            std::string rest = token.substr(5);
            // Each round cuts the first pair off rest, so the loop ends when nothing is left.
            // kern=65:-1,66:2 gives (65, -1) and then (66, 2). With no comma, substr up to npos
            // takes the whole rest. A second kern= token adds to the same list.
            while (!rest.empty()) {
                const size_t comma = rest.find(',');
                const std::string pair = rest.substr(0, comma);
                rest = comma == std::string::npos ? "" : rest.substr(comma + 1);
                const size_t colon = pair.find(':');
                if (colon == std::string::npos) return Fail("kern pairs are PRECEDING:AMOUNT");
                std::pair<int32_t, int32_t> k;
                if (!Set(pair.substr(0, colon), &k.first) || !Set(pair.substr(colon + 1), &k.second)) return false;
                g.kerning.push_back(k);
            }
        }
        font->glyphs.push_back(g);
        return true;
    }

    // chunk TAG [list | empty | hex=BYTES]: a u32 count of 0 (an empty list),
    // no body, or the bytes given.
    bool Chunk() {
        if (!Args(2)) return false;
        GameBuilder::Chunk c{(*m_t)[1], {}};
        if (c.tag.size() != 4) return Fail("chunk tags have four characters");
        // A chunk line with only a tag means the same as one with list.
        const std::string form = m_t->size() > 2 ? (*m_t)[2] : "list";
        if (form == "list") {
            // Four zero bytes are a count of 0 in either byte order.
            c.body.assign(4, 0);
        } else if (form.rfind("hex=", 0) == 0) {
            if (!Hex(form.substr(4), &c.body)) return Fail("hex= takes hexadecimal bytes");
        } else if (form != "empty") {
            return Fail("chunk bodies are list, empty or hex=...");
        }
        m_b.extraChunks.push_back(c);
        return true;
    }

    // ---- objects, events and timelines ----

    // An object named earlier, or a number (any index, for bad links).
    bool ObjectRef(const std::string& v, int32_t* out) {
        // Names are tried before numbers, so an object whose name looks like a number wins over
        // that index. Number is used below instead of Int so that a mistyped name is reported as
        // an unknown object and not as a bad number.
        const int32_t found = m_b.ObjectIndex(v);
        if (found >= 0) return (*out = found, true);
        int64_t n;
        if (!Number(v, &n)) return Fail("no object \"" + v + "\" declared before");
        *out = static_cast<int32_t>(n);
        return true;
    }

    bool Object() {
        if (!Args(2)) return false;
        GameBuilder::Object o;
        o.name = (*m_t)[1];
        // The object is pushed after its keys were read, so parent= cannot find it by its own
        // name; an object declared later can be given only by its index.
        if (!Pairs(2, [&](const std::string& k, const std::string& v) {
                if (k == "sprite") return Set(v, &o.sprite);
                if (k == "mask") return Set(v, &o.mask);
                if (k == "depth") return Set(v, &o.depth);
                if (k == "parent") return ObjectRef(v, &o.parent);
                if (k == "visible") return Set(v, &o.visible);
                if (k == "managed") return Set(v, &o.managed);
                if (k == "solid") return Set(v, &o.solid);
                if (k == "persistent") return Set(v, &o.persistent);
                if (k == "physics") return Set(v, &o.physics);
                if (k == "shape") return Set(v, &o.shape);
                if (k == "density") return Float(v, &o.density);
                if (k == "restitution") return Float(v, &o.restitution);
                if (k == "group") return Set(v, &o.group);
                if (k == "friction") return Float(v, &o.friction);
                if (k == "sensor") return Set(v, &o.sensor);
                if (k == "awake") return Set(v, &o.awake);
                if (k == "kinematic") return Set(v, &o.kinematic);
                if (k == "damping") {
                    // LINEAR or LINEAR,ANGULAR
                    const size_t comma = v.find(',');
                    // One value serves for both kinds of damping: damping=0.1 sets linear and
                    // angular to 0.1, and damping=0.1,0.2 sets them apart.
                    if (comma == std::string::npos) return Float(v, &o.linearDamping) && Float(v, &o.angularDamping);
                    return Float(v.substr(0, comma), &o.linearDamping) && Float(v.substr(comma + 1), &o.angularDamping);
                }
                if (k == "points") {
                    std::stringstream list(v);
                    std::string x, y;
                    // Two numbers are taken per round and both reads must succeed, so 0,0,32,0
                    // gives the points (0, 0) and (32, 0). Repeating the key adds more points.
                    while (std::getline(list, x, ',') && std::getline(list, y, ','))
                        o.points.push_back({strtof(x.c_str(), nullptr), strtof(y.c_str(), nullptr)});
                    return true;
                }
                return Fail("unknown object key \"" + k + "\"");
            }))
            return false;
        m_b.objects.push_back(o);
        return true;
    }

    // path NAME [kind=] [closed=] [precision=] [count=] [points=X,Y,SPEED,...]
    bool Path() {
        if (!Args(2)) return false;
        GameBuilder::Path p;
        p.name = (*m_t)[1];
        if (!Pairs(2, [&](const std::string& k, const std::string& v) {
                if (k == "kind") return Set(v, &p.kind);
                if (k == "closed") return Set(v, &p.closed);
                if (k == "precision") return Set(v, &p.precision);
                // countGiven records that the key was there whatever its value, so a count that
                // differs from the number of points can be told from one that was left out.
                if (k == "count") return (p.countGiven = true, Set(v, &p.count));
                if (k == "points") {
                    std::stringstream list(v);
                    // Points come in threes: 0,0,100,64,32,50 gives (0, 0, 100) and (64, 32, 50).
                    // The last number of each is the speed.
                    std::string x, y, s;
                    while (std::getline(list, x, ',') && std::getline(list, y, ',') && std::getline(list, s, ','))
                        p.points.push_back({strtof(x.c_str(), nullptr), strtof(y.c_str(), nullptr),
                                            strtof(s.c_str(), nullptr)});
                    return true;
                }
                return Fail("unknown path key \"" + k + "\"");
            }))
            return false;
        m_b.paths.push_back(p);
        return true;
    }

    // event OBJECT TYPE SUBTYPE [CODE]: TYPE a number or a name; SUBTYPE a
    // number or, for collisions, an object.
    bool Event() {
        if (!Args(4)) return false;
        // Only a name will do here, not an index as with ObjectRef, because the event is stored in
        // the object found.
        const int32_t object = m_b.ObjectIndex((*m_t)[1]);
        if (object < 0) return Fail("no object \"" + (*m_t)[1] + "\"");
        // The position in the table is the event type: create is 0, step is 3 and precreate is 14.
        // The order must therefore stay as it is, and the loop's limit has to match the number of
        // names.
        static const char* const kTypes[] = {"create", "destroy", "alarm",      "step",    "collision",
                                             "keyboard", "mouse",  "other",      "draw",    "keypress",
                                             "keyrelease", "trigger", "cleanup", "gesture", "precreate"};
        GameBuilder::ObjectEvent e;
        int64_t n;
        // The value -1 marks that no name matched, in which case the token is read as a number.
        e.type = -1;
        for (int32_t i = 0; i < 15; ++i)
            if ((*m_t)[2] == kTypes[i]) e.type = i;
        if (e.type < 0) {
            if (!Int((*m_t)[2], &n)) return false;
            e.type = static_cast<int32_t>(n);
        }
        // ObjectRef is used for every type, not just collisions; for the others a plain number
        // passes through unless an object bears that name.
        if (!ObjectRef((*m_t)[3], &e.subtype)) return false;
        if (m_t->size() > 4) e.code = (*m_t)[4];
        m_b.objects[static_cast<size_t>(object)].events.push_back(e);
        return true;
    }

    // ---- rooms ----

    bool Float(const std::string& v, float* out) {
        // The whole text must be used up, so 1.5x is refused. The empty text needs its own test,
        // because end would then point at the terminator and look like success. Out has been
        // written even when the result is false.
        char* end = nullptr;
        *out = strtof(v.c_str(), &end);
        return (!v.empty() && *end == '\0') || Fail("not a number: \"" + v + "\"");
    }

    bool Room() {
        if (!Args(2)) return false;
        GameBuilder::Room r;
        r.name = (*m_t)[1];
        if (!Pairs(2, [&](const std::string& k, const std::string& v) {
                if (k == "caption") return (r.caption = v, true);
                if (k == "width") return Set(v, &r.width);
                if (k == "height") return Set(v, &r.height);
                if (k == "speed") return Set(v, &r.speed);
                if (k == "persistent") return Set(v, &r.persistent);
                if (k == "colour") return Set(v, &r.colour);
                if (k == "show_colour") return Set(v, &r.showColour);
                if (k == "code") return (r.code = v, true);
                if (k == "view_flags") return Set(v, &r.viewFlags);
                if (k == "layout") return Set(v, &r.layout);
                if (k == "physics") return Set(v, &r.physics);
                if (k == "gravity_x") return Float(v, &r.gravityX);
                if (k == "gravity_y") return Float(v, &r.gravityY);
                if (k == "pix_to_metres") return Float(v, &r.pixelsToMetres);
                // Only the value empty is accepted; any other falls through and is reported as an
                // unknown key. The instances themselves come from instance lines.
                if (k == "instances" && v == "empty") return (r.emptyInstanceList = true, true);
                if (k == "sequences") return IntList(v, &r.sequences);
                return Fail("unknown room key \"" + k + "\"");
            }))
            return false;
        m_b.rooms.push_back(r);
        return true;
    }

    // Sets the error itself when there is no such room, so callers just return false on null. The
    // pointer is used within the one directive and not kept.
    GameBuilder::Room* RoomNamed(const std::string& name) {
        GameBuilder::Room* room = m_b.FindRoom(name);
        if (!room) Fail("no room \"" + name + "\"");
        return room;
    }

    // DIRECTIVE ROOM key=value ...: one more record of a room's list.
    template <typename T>
    bool RoomPart(std::vector<T> GameBuilder::Room::*list, bool (Parser::*key)(T*, const std::string&, const std::string&)) {
        // T is deduced from both arguments, so the list and the key handler have to be for the
        // same record type. The handler is called on this parser with the address of the local
        // record.
        if (!Args(2)) return false;
        GameBuilder::Room* room = RoomNamed((*m_t)[1]);
        if (!room) return false;
        // Starts from the defaults of T and is added to the room only after every key was
        // accepted.
        T record;
        if (!Pairs(2, [&](const std::string& k, const std::string& v) { return (this->*key)(&record, k, v); }))
            return false;
        (room->*list).push_back(record);
        return true;
    }

    // Has the signature that RoomPart expects of a key handler, as do ViewKey and TileKey: it sets
    // one field of the record, or fails on an unknown key.
    bool BackgroundKey(GameBuilder::RoomBackground* g, const std::string& k, const std::string& v) {
        if (k == "visible") return Set(v, &g->visible);
        if (k == "foreground") return Set(v, &g->foreground);
        if (k == "index") return Set(v, &g->index);
        if (k == "x") return Set(v, &g->x);
        if (k == "y") return Set(v, &g->y);
        if (k == "htiled") return Set(v, &g->htiled);
        if (k == "vtiled") return Set(v, &g->vtiled);
        if (k == "hspeed") return Set(v, &g->hspeed);
        if (k == "vspeed") return Set(v, &g->vspeed);
        if (k == "stretch") return Set(v, &g->stretch);
        return Fail("unknown background key \"" + k + "\"");
    }

    bool ViewKey(GameBuilder::RoomView* w, const std::string& k, const std::string& v) {
        // The table pairs key names with int32_t fields of this record, so another such key needs
        // just one more row. It is built on each call because the pointers belong to the record
        // passed in.
        const std::pair<const char*, int32_t*> keys[] = {
            {"x", &w->x},           {"y", &w->y},           {"width", &w->width},       {"height", &w->height},
            {"port_x", &w->portX},  {"port_y", &w->portY},  {"port_width", &w->portWidth},
            {"port_height", &w->portHeight}, {"hborder", &w->hborder}, {"vborder", &w->vborder},
            {"hspeed", &w->hspeed}, {"vspeed", &w->vspeed}};
        if (k == "visible") return Set(v, &w->visible);
        // Kept out of the table because it takes an object name as well as a number.
        if (k == "object") return ObjectRef(v, &w->object);
        for (const auto& [name, field] : keys)
            if (k == name) return Set(v, field);
        return Fail("unknown view key \"" + k + "\"");
    }

    bool TileKey(GameBuilder::RoomTile* t, const std::string& k, const std::string& v) {
        const std::pair<const char*, int32_t*> keys[] = {
            {"x", &t->x},         {"y", &t->y},           {"background", &t->background}, {"left", &t->left},
            {"top", &t->top},     {"width", &t->width},   {"height", &t->height},         {"depth", &t->depth},
            {"id", &t->id}};
        // The scales need Float and are tested before the table, which holds whole-number fields
        // only.
        if (k == "xscale") return Float(v, &t->xscale);
        if (k == "yscale") return Float(v, &t->yscale);
        if (k == "colour") return Set(v, &t->colour);
        for (const auto& [name, field] : keys)
            if (k == name) return Set(v, field);
        return Fail("unknown tile key \"" + k + "\"");
    }

    // instance ROOM OBJECT X Y ID [key=value ...]
    bool Instance() {
        if (!Args(6)) return false;
        GameBuilder::Room* room = RoomNamed((*m_t)[1]);
        if (!room) return false;
        GameBuilder::RoomInstance n;
        // The four values are checked from left to right, and the first bad one ends the line. The
        // object has to be declared earlier to be given by name.
        if (!ObjectRef((*m_t)[2], &n.object) || !Set((*m_t)[3], &n.x) || !Set((*m_t)[4], &n.y) ||
            !Set((*m_t)[5], &n.id))
            return false;
        if (!Pairs(6, [&](const std::string& k, const std::string& v) {
                if (k == "code") return (n.code = v, true);
                if (k == "pre_code") return (n.preCode = v, true);
                if (k == "xscale") return Float(v, &n.xscale);
                if (k == "yscale") return Float(v, &n.yscale);
                if (k == "image_speed") return Float(v, &n.imageSpeed);
                if (k == "image_index") return Set(v, &n.imageIndex);
                if (k == "colour") return Set(v, &n.colour);
                if (k == "angle") return Float(v, &n.angle);
                return Fail("unknown instance key \"" + k + "\"");
            }))
            return false;
        room->instances.push_back(n);
        return true;
    }

    // Splits "a:b:c,d:e" into records of fields.
    static std::vector<std::vector<std::string>> Records(const std::string& v, char between, char within) {
        // With the separators , and : the text 1:2:3,4:5 gives the records {1,2,3} and {4,5}. A
        // separator at the very end adds no empty field, so a:b: has two. An empty item between
        // two separators gives a record without fields, which the callers refuse by its size.
        std::vector<std::vector<std::string>> out;
        std::stringstream list(v);
        std::string item;
        while (std::getline(list, item, between)) {
            std::vector<std::string> fields;
            std::stringstream parts(item);
            std::string field;
            while (std::getline(parts, field, within)) fields.push_back(field);
            out.push_back(fields);
        }
        return out;
    }

    // SPRITE:X:Y[:XSCALE:YSCALE[:COLOUR[:ANGLE[:FRAME]]]] or, for tiles,
    // SPRITE:X:Y:LEFT:TOP:WIDTH:HEIGHT[:XSCALE:YSCALE[:COLOUR]].
    bool LayerAssets(const std::string& v, bool tiles, std::vector<GameBuilder::RoomLayerAsset>* out) {
        for (const std::vector<std::string>& f : Records(v, ',', ':')) {
            GameBuilder::RoomLayerAsset a;
            // The number of required fields, and also the index of the first optional one. Sprites
            // have their scales at 3 and 4 and the colour at 5; tiles have them at 7, 8 and 9.
            const size_t base = tiles ? 7 : 3;
            if (f.size() < base) return Fail("too few fields in an asset record");
            if (!Set(f[0], &a.sprite) || !Set(f[1], &a.x) || !Set(f[2], &a.y)) return false;
            if (tiles && (!Set(f[3], &a.left) || !Set(f[4], &a.top) || !Set(f[5], &a.width) ||
                          !Set(f[6], &a.height)))
                return false;
            // The scales are read as a pair, so the size must exceed base + 1: a sprite record
            // 5:10:20:2:3 has five fields and gets the scales 2 and 3. Each later field is tested
            // on its own by the same rule.
            if (f.size() > base + 1 && (!Float(f[base], &a.xscale) || !Float(f[base + 1], &a.yscale))) return false;
            if (f.size() > base + 2 && !Set(f[base + 2], &a.colour)) return false;
            if (!tiles && f.size() > base + 3 && !Float(f[base + 3], &a.angle)) return false;
            if (!tiles && f.size() > base + 4 && !Float(f[base + 4], &a.frame)) return false;
            // Records before a bad one are already in out by the time the call fails; the layer
            // they belong to is then not stored.
            out->push_back(a);
        }
        return true;
    }

    // A comma-separated list of integers.
    bool IntList(const std::string& v, std::vector<int32_t>* out) {
        // Unlike List, this appends, so a repeated instances= or sequences= key extends the list.
        std::stringstream list(v);
        std::string item;
        int64_t n;
        while (std::getline(list, item, ','))
            if (Int(item, &n)) out->push_back(static_cast<int32_t>(n));
            else return false;
        return true;
    }

    // layer ROOM NAME ID DEPTH [kind=] [key=value ...]: see tools/README.md.
    bool Layer() {
        if (!Args(5)) return false;
        GameBuilder::Room* room = RoomNamed((*m_t)[1]);
        if (!room) return false;
        GameBuilder::RoomLayer l;
        l.name = (*m_t)[2];
        // Room, name, id and depth are given by position in tokens 1 to 4, so the pairs start at
        // token 5.
        if (!Set((*m_t)[3], &l.id) || !Set((*m_t)[4], &l.depth)) return false;
        if (!Pairs(5, [&](const std::string& k, const std::string& v) {
                if (k == "kind") {
                    // A kind may be given by name or by number. A value that is not in the table
                    // goes to Set, so kinds without a name here, such as 5, can still be written.
                    const std::pair<const char*, int32_t> kinds[] = {
                        {"background", 1}, {"instances", 2}, {"assets", 3}, {"tilemap", 4}, {"effect", 6}};
                    for (const auto& [name, kind] : kinds)
                        if (v == name) return (l.kind = kind, true);
                    return Set(v, &l.kind);
                }
                if (k == "instances") return IntList(v, &l.instances);
                if (k == "x") return Float(v, &l.x);
                if (k == "y") return Float(v, &l.y);
                if (k == "hspeed") return Float(v, &l.hspeed);
                if (k == "vspeed") return Float(v, &l.vspeed);
                if (k == "visible") return Set(v, &l.visible);
                if (k == "fx_enabled") return Set(v, &l.fxEnabled);
                if (k == "effect") return (l.effect = v, true);
                if (k == "params") {
                    // Parameters are separated by semicolons, so a value may contain commas but no
                    // colon or semicolon. The three fields must all have text: in 0:speed: the
                    // last one is dropped by the split, and the size test refuses the record.
                    for (const std::vector<std::string>& f : Records(v, ';', ':')) {
                        GameBuilder::RoomLayerEffectParameter p;
                        if (f.size() != 3 || !Set(f[0], &p.kind)) return Fail("params are KIND:NAME:VALUE;...");
                        p.name = f[1];
                        p.value = f[2];
                        l.parameters.push_back(p);
                    }
                    return true;
                }
                // Not to be confused with sprites=: this one is a single number for the layer's
                // background field, the other a list of asset records.
                if (k == "sprite") return Set(v, &l.background);
                if (k == "bg_visible") return Set(v, &l.backgroundVisible);
                if (k == "htiled") return Set(v, &l.htiled);
                if (k == "vtiled") return Set(v, &l.vtiled);
                if (k == "stretch") return Set(v, &l.stretch);
                if (k == "colour") return Set(v, &l.colour);
                if (k == "image_index") return Float(v, &l.imageIndex);
                if (k == "image_speed") return Float(v, &l.imageSpeed);
                if (k == "speed_type") return Set(v, &l.speedType);
                if (k == "sprites") return LayerAssets(v, false, &l.sprites);
                if (k == "tiles") return LayerAssets(v, true, &l.tiles);
                // Particles and sequences use the record form of sprites, without the tile
                // rectangle, and their index is kept in the record's sprite field as well.
                if (k == "particles") return LayerAssets(v, false, &l.particles);
                if (k == "sequences") return LayerAssets(v, false, &l.sequences);
                if (k == "tileset") return Set(v, &l.tileset);
                if (k == "map_width") return Set(v, &l.mapWidth);
                if (k == "map_height") return Set(v, &l.mapHeight);
                if (k == "cells") return Hex(v, &l.cells) || Fail("cells are hexadecimal bytes");
                return Fail("unknown layer key \"" + k + "\"");
            }))
            return false;
        room->layers.push_back(l);
        return true;
    }

    // moment TIMELINE TIME [CODE]
    bool Moment() {
        if (!Args(3)) return false;
        // Taken by reference so that the moment is added to the builder's own timeline. Gaps are
        // skipped, and the first timeline with the name gets it.
        for (GameBuilder::Timeline& t : m_b.timelines) {
            if (!t.present || t.name != (*m_t)[1]) continue;
            GameBuilder::Moment m;
            // Returns at once on a bad time, before the moment is added. The code name after it is
            // optional.
            if (!Set((*m_t)[2], &m.time)) return false;
            if (m_t->size() > 3) m.code = (*m_t)[3];
            t.moments.push_back(m);
            return true;
        }
        return Fail("no timeline \"" + (*m_t)[1] + "\"");
    }

    GameBuilder& m_b;
    // Points to the caller's tokens and is set by Line, so the helpers can be used only while Line
    // is running.
    const std::vector<std::string>* m_t = nullptr;
};

}  // namespace

// Adds the text's declarations to out, which is not cleared first, so texts can be applied one
// after the other. Asm lines are collected into a block, and all others go through Tokenise and
// Parser::Line. The first error ends the work and leaves in out what earlier lines added. The
// error text is written only on failure.
bool GameBuilder_ParseText(const std::string& text, GameBuilder* out, std::string* error) {
    Parser parser(out);
    std::istringstream lines(text);
    std::string line;
    std::vector<std::string> tokens;
    // Consecutive "asm" lines are assembled together, so labels work across them.
    std::string assembly;
    // The number of the first line of the block; an error anywhere in the block is reported with
    // it.
    int assemblyLine = 0;
    // Assembles the collected block into the last code and empties it, so the next asm line starts
    // a new one. With nothing collected it does nothing and succeeds, which allows it to be called
    // before each ordinary line.
    auto flush = [&]() {
        if (assembly.empty()) return true;
        std::string message;
        // The && matters: back() is reached only when there is a code. The same test below chooses
        // which of the two messages fits.
        const bool ok = !out->codes.empty() &&
                        GameBuilder_Assemble(out, assembly, &out->codes.back().words, &message);
        if (!ok) *error = "line " + std::to_string(assemblyLine) + ": " + (out->codes.empty() ? "\"asm\" before any \"code\"" : message);
        assembly.clear();
        return ok;
    };
    for (int number = 1; std::getline(lines, line); ++number) {
        const size_t first = line.find_first_not_of(" \t");
        // The blank is part of the match, so a line with the word asm alone goes to the parser as
        // a directive. Matching lines skip Tokenise, and quotes and # reach the assembler as
        // written.
        if (first != std::string::npos && line.compare(first, 4, "asm ") == 0) {
            if (assembly.empty()) assemblyLine = number;
            // Drops the indentation and the four matched characters: "  asm x" adds x and a
            // newline.
            assembly += line.substr(first + 4) + "\n";
            continue;
        }
        // Has to run before the line is parsed: if that line is a new code, codes.back() would
        // change and the block would go to the wrong one. Blank and comment lines also get here,
        // so they end a block and its labels.
        if (!flush()) return false;
        std::string message;
        if (!Tokenise(line, &tokens, &message)) {
            *error = "line " + std::to_string(number) + ": " + message;
            return false;
        }
        // Blank lines and comments give no tokens, and Parser::Line needs one.
        if (tokens.empty()) continue;
        if (!parser.Line(tokens)) {
            *error = "line " + std::to_string(number) + ": " + parser.error;
            return false;
        }
    }
    // A block at the end of the text has no line after it to set it off.
    return flush();
}

// Binary mode keeps the bytes as they are; carriage returns are then treated as blanks by
// Tokenise. An empty file is valid and adds nothing.
bool GameBuilder_ParseFile(const std::string& path, GameBuilder* out, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = "cannot read " + path;
        return false;
    }
    std::stringstream text;
    text << in.rdbuf();
    // The path is not passed on, so relative names in file= and the like are opened from the
    // current directory of the process and not from the place of this file.
    return GameBuilder_ParseText(text.str(), out, error);
}
