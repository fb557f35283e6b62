// Builds complete game data files ("FORM" files) from a readable description,
// for the loader's tests, the fuzz corpus, the benchmark and tools/make_game.
//
// The builder writes the real layouts: every text lives in STRG and is named
// by its file offset, code entries point at their bytecode, and the VARI and
// FUNC chunks carry the occurrence chains through the bytecode that the
// linker walks and patches. Bytecode is given as words; a word may instead
// stand for a variable reference, a function operand or a string index, which
// the builder turns into chain links or table indices.
//
// The same description can be written as text (GameBuilder_ParseText); the
// format is documented in tools/README.md.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

struct GameBuilder {
    // One bytecode word.
    struct Word {
        enum Kind { kRaw, kVariable, kFunction, kString };
        Kind kind = kRaw;
        uint32_t value = 0;  // raw word; for a variable its high bits (above the
                             // distance field); for a string its index
        std::string name;    // variable or function name
    };
    static Word Raw(uint32_t w) { return {Word::kRaw, w, {}}; }
    // The operand word of a variable instruction: the chain names the
    // instruction before it.
    static Word Var(const std::string& name, uint32_t highBits = 0) { return {Word::kVariable, highBits, name}; }
    // The operand word of a call (or of the -11 push of an asset reference).
    static Word Call(const std::string& name) { return {Word::kFunction, 0, name}; }
    static Word Str(int32_t index) { return {Word::kString, static_cast<uint32_t>(index), {}}; }

    struct Header {
        std::string tag = "GEN8";
        int version = 17;
        bool debuggerDisabled = true;
        std::string name = "Game";
        std::string project = "game";
        std::string display;  // none when empty
        uint32_t gameId = 1;
        uint32_t lastInstanceId = 100000;  // written as at least the highest room instance id
        uint32_t lastTileId = 10000000;
        int32_t width = 640;
        int32_t height = 480;
        uint32_t flags = 0;
        uint64_t optionMask = 0;
        uint32_t debuggerPort = 6502;
        std::vector<uint32_t> roomOrder;
        float speed = 60;
    };
    struct Options {
        bool oldLayout = false;
        int32_t version = 2;
        uint64_t flags = 0;
        uint32_t windowColour = 0xFFFFFF;
        std::vector<uint32_t> oldWords = std::vector<uint32_t>(35, 0);  // words 0 to 34 of the old layout
        std::vector<std::pair<std::string, std::string>> constants;
    };
    struct Language {
        std::string name, region;
        std::vector<std::string> texts;
    };
    struct Variable {
        std::string name;
        int32_t kind = -1;
        int32_t id = 0;
    };
    struct Code {
        std::string name;
        std::vector<Word> words;
        uint16_t locals = 0;
        uint16_t arguments = 0;
        uint32_t entryOffset = 0;
        std::string sharesWith;  // another code's bytecode, with its own entry offset
    };
    struct Script {
        std::string name;
        std::string code;
        bool constructor = false;
    };
    struct TexturePage {
        uint32_t flags = 0, mips = 0, width = 256, height = 256, group = 0;
        std::vector<uint8_t> data;  // embedded page bytes; none when empty
    };
    struct Chunk {
        std::string tag;
        std::vector<uint8_t> body;
    };

    // ---- objects, their events and timelines (OBJT, TMLN) ----
    struct ObjectEvent {
        int32_t type = 0;
        int32_t subtype = 0;
        std::string code;  // the code it runs; none (code index -1) when empty
    };
    struct Object {
        bool present = true;  // false: an empty slot (offset 0)
        std::string name;
        int32_t sprite = -1, mask = -1, depth = 0, parent = -1;
        bool visible = true, managed = false, solid = false, persistent = false;
        bool physics = false;
        std::vector<std::pair<float, float>> points;  // physics shape points
        // The rest of the physics block (format version 6 and above; friction,
        // awake and kinematic from version 9).
        int32_t shape = 1;  // 0 circle, 1 box, 2 polygon
        float density = 0.5f, restitution = 0.1f;
        int32_t group = 0;
        float linearDamping = 0.1f, angularDamping = 0.1f, friction = 0.3f;
        bool sensor = false, awake = true, kinematic = false;
        std::vector<ObjectEvent> events;
    };
    struct Moment {
        int32_t time = 0;
        std::string code;  // none (code index -1) when empty
    };
    struct Timeline {
        bool present = true;
        std::string name;
        std::vector<Moment> moments;
    };
    std::vector<Object> objects;
    std::vector<Timeline> timelines;

    // ---- paths (PATH) ----
    struct PathPoint {
        float x = 0, y = 0, speed = 100;
    };
    struct Path {
        bool present = true;  // false: an entry offset of 0
        std::string name;
        int32_t kind = 0, precision = 4;
        uint32_t closed = 0;
        bool countGiven = false;  // write `count` in place of the number of points
        int32_t count = 0;
        std::vector<PathPoint> points;
    };
    std::vector<Path> paths;

    // ---- shaders (SHDR): the two GLSL ES sources and attribute names ----
    struct Shader {
        bool present = true;  // false: an entry offset of 0
        std::string name, vertex, fragment;
        std::vector<std::string> attributes;
    };
    std::vector<Shader> shaders;
    // ---- asset tags (TAGS): one entry per asset, the tag list is every name used ----
    struct AssetTags {
        int32_t type = 0, index = 0;
        std::vector<std::string> tags;
    };
    std::vector<AssetTags> assetTags;  // written when not empty
    uint32_t tagsVersion = 1;
    struct FontGlyph {
        int32_t code = 0, x = 0, y = 0, w = 0, h = 0, shift = 0, offset = 0;
        std::vector<std::pair<int32_t, int32_t>> kerning;  // preceding character, amount (written as given)
        bool oddOffset = false;  // the record starts at an odd file offset (a byte of padding before it)
    };
    struct Font {
        bool present = true;
        std::string name, face;  // face: none when empty
        float size = 12;
        uint32_t bold = 0, italic = 0;
        uint32_t range = 32;  // first character | charset << 16 | (antialias + 1) << 24
        int32_t last = 127;
        int32_t tpag = -1;  // TPAG entry index; -1 none
        float scaleX = 1, scaleY = 1;
        int32_t ascenderOffset = 0, ascender = 0, spread = 0;
        uint32_t lineHeight = 0;
        std::vector<FontGlyph> glyphs;
    };
    std::vector<Font> fonts;  // FONT entries; the layout follows the header version (above 16: current)

    // ---- animation curves (ACRV) ----
    struct CurvePoint {
        float x = 0, value = 0, inX = 0, inY = 0, outX = 0, outY = 0;  // handles are offsets from the point
    };
    struct CurveChannel {
        std::string name;  // none (offset 0) when empty
        uint32_t type = 0, iterations = 16;
        std::vector<CurvePoint> points;
    };
    struct Curve {
        bool present = true;  // false: an entry offset of 0
        std::string name;     // none (offset 0) when empty
        std::vector<CurveChannel> channels;
    };
    std::vector<Curve> curves;  // the ACRV chunk, written when not empty

    // ---- sequences (SEQN; game_builder_sequence.cpp) ----
    // One field of a keyframe's channel entry: 'i' i32, 'u' u32, 'f' f32,
    // 's' a string offset (0 for an empty text), 'c' the embedded record of
    // curves[i] (a word, the channel count and the channels, as in ACRV).
    struct SeqField {
        char kind = 'i';
        int64_t i = 0;
        float f = 0;
        std::string text;
    };
    struct SeqKeyframe {
        float time = 0, length = 1;
        uint32_t stretch = 0, disabled = 0;
        std::vector<std::vector<SeqField>> channels;  // each entry whole: channel number first
    };
    struct SeqTrack {
        std::string type;  // stored as given, e.g. "WFRealTrack"
        std::string name;
        int32_t subType = 0, traits = 0;
        uint32_t hold = 0;
        std::vector<std::pair<uint32_t, int32_t>> traitEntries;  // kind, linked id (kind 0 only)
        std::vector<std::pair<std::string, int32_t>> resources;  // name, curves[i] embedded after "WFAnimCurve" (-1 none)
        std::vector<SeqTrack> children;
        std::vector<SeqKeyframe> keyframes;
    };
    struct Sequence {
        bool present = true;  // false: an entry offset of 0
        std::string name;
        int32_t loop = 0, speedType = 0, xOrigin = 0, yOrigin = 0;
        float speed = 30, length = 60, volume = 1;
        std::vector<SeqKeyframe> messages, moments;
        std::vector<SeqTrack> tracks;
        std::vector<std::pair<int32_t, std::string>> events;  // event index, function name
    };
    std::vector<Sequence> sequences;  // the SEQN chunk, written when not empty

    // ---- particle-system assets (PSEM, PSYS; game_builder_particles.cpp) ----
    // An emitter asset record: its name and the 58 words that follow it
    // (word k at record offset 4k), given defaults by the constructor.
    struct ParticleEmitterAsset {
        ParticleEmitterAsset();
        bool present = true;  // false: an entry offset of 0
        std::string name;     // none (offset 0) when empty
        uint32_t words[59] = {};
    };
    struct ParticleSystemAsset {
        bool present = true;
        std::string name;  // none (offset 0) when empty
        int32_t originX = 0, originY = 0, drawOrder = 0;
        uint32_t globalSpace = 0;
        std::vector<int32_t> emitters;  // PSEM indices, in editor order
    };
    std::vector<ParticleEmitterAsset> particleEmitters;  // the PSEM chunk, written when not empty
    std::vector<ParticleSystemAsset> particleSystems;    // the PSYS chunk, written when not empty
    // The text parser's target for track and keyframe lines: the last
    // sequence (-1), or the own sequence of this sprite.
    int32_t textSequenceSprite = -1;
    int32_t ObjectIndex(const std::string& name) const;  // -1 when absent

    // ---- sprites (SPRT) and backgrounds (BGND) ----
    struct Sprite {
        bool present = true;  // false: an entry offset of 0
        std::string name;
        int32_t width = 1, height = 1, originX = 0, originY = 0;
        int32_t bboxLeft = 0, bboxTop = 0, bboxRight = 0, bboxBottom = 0;
        int32_t bboxMode = 0, collisionKind = 1;
        uint32_t transparent = 1, smooth = 0, preload = 1;
        // The old layout (frame count in word 56, or 0 there and the count at
        // 60 with oldCountAt60), else the versioned one with this version.
        bool oldLayout = false, oldCountAt60 = false;
        int32_t version = 1;
        int32_t kind = 0;
        float speed = 15;
        int32_t speedType = 0;
        std::vector<int32_t> frames;  // TPAG entry indices; -1 writes offset 0
        int32_t masks = 0;            // masks of height x (width + 7) / 8 bytes of maskByte
        uint8_t maskByte = 0xFF;
        bool sequence = false;        // a sequence record (version 2 and above): a word, then ownSequence
        Sequence ownSequence;
        std::vector<int32_t> nineSlice;  // left, top, right, bottom, enabled, 5 tile modes (version 3 and above)
        std::vector<uint8_t> payload;    // kinds 1 and 2: the payload as given
        // Kind 2 built from texts (when skeletonJson is set): the frames are
        // its atlas page entries, then a payload of skeletonVersion with the
        // texts scrambled (GameBuilder_SkeletonPayload).
        std::string skeletonJson, skeletonAtlas;
        int32_t skeletonVersion = 3;
        std::string skeletonImage;  // versions 0 and 1: the encoded page image after the texts
    };
    std::vector<Sprite> sprites;
    struct Background {
        bool present = true;
        std::string name;
        uint32_t transparent = 0, smooth = 0, preload = 0;
        int32_t pageEntry = -1;  // TPAG entry index; -1 writes offset 0
        uint32_t version = 2;    // tile-set fields only above 1
        int32_t tileWidth = 0, tileHeight = 0, borderX = 0, borderY = 0;
        uint32_t columns = 0;
        int32_t framesPerTile = 0, tileCount = 0;
        uint32_t reserved = 0;
        int64_t frameTime = 0;
        std::vector<int32_t> frameTable;
    };
    std::vector<Background> backgrounds;
    // ---- sounds (SOND), audio groups (AGRP) and audio images (AUDO) ----
    struct Sound {
        bool present = true;  // false: an entry offset of 0
        std::string file;     // the file name with its extension; "" writes a name offset of 0
        uint32_t kind = 101;
        float volume = 1;
        int32_t group = 0, image = 0;
    };
    std::vector<Sound> sounds;
    std::vector<std::string> audioGroups;  // AGRP names; entry n is group n
    struct AudioImage {
        int32_t group = 0;
        bool present = true;  // false: an image offset of 0
        std::vector<uint8_t> bytes;
    };
    // Group 0's images go into the data file's AUDO chunk, the others into
    // "audiogroup<N>.dat" beside it (WriteFiles), each in the order given.
    std::vector<AudioImage> audioImages;
    // The bytes of "audiogroup<group>.dat".
    std::vector<uint8_t> BuildAudioGroupFile(int32_t group) const;

    // ---- rooms (ROOM) ----
    struct RoomBackground {
        uint32_t visible = 0, foreground = 0;
        int32_t index = -1, x = 0, y = 0;
        uint32_t htiled = 1, vtiled = 1;
        int32_t hspeed = 0, vspeed = 0;
        uint32_t stretch = 0;
    };
    struct RoomView {
        uint32_t visible = 0;
        int32_t x = 0, y = 0, width = 640, height = 480;
        int32_t portX = 0, portY = 0, portWidth = 640, portHeight = 480;
        int32_t hborder = 32, vborder = 32, hspeed = -1, vspeed = -1, object = -1;
    };
    struct RoomInstance {
        int32_t x = 0, y = 0, object = -1, id = 0;
        std::string code, preCode;  // none (code id -1) when empty
        float xscale = 1, yscale = 1, imageSpeed = 1;
        int32_t imageIndex = 0;
        uint32_t colour = 0xFFFFFFFF;
        float angle = 0;
    };
    struct RoomTile {
        int32_t x = 0, y = 0, background = -1, left = 0, top = 0, width = 16, height = 16, depth = 0, id = 0;
        float xscale = 1, yscale = 1;
        uint32_t colour = 0xFFFFFFFF;
    };
    // A sprite record of an asset layer; a legacy tile record uses sprite,
    // x, y, the source rectangle, scale and colour.
    struct RoomLayerAsset {
        int32_t sprite = -1, x = 0, y = 0;
        int32_t left = 0, top = 0, width = 0, height = 0;
        float xscale = 1, yscale = 1;
        uint32_t colour = 0xFFFFFFFF;
        float angle = 0, frame = 0, speed = 1;
    };
    struct RoomLayerEffectParameter {
        int32_t kind = 0;  // 0 number, 1 colour, 2 texture
        std::string name, value;
    };
    struct RoomLayer {
        std::string name;
        int32_t id = 0, kind = 2, depth = 0;
        float x = 0, y = 0, hspeed = 0, vspeed = 0;
        uint32_t visible = 1;
        uint32_t fxEnabled = 0;  // the header's effect-enabled word
        std::string effect;  // effect type name; none when empty
        std::vector<RoomLayerEffectParameter> parameters;
        std::vector<int32_t> instances;  // instance ids of an instance layer
        // A background layer.
        int32_t background = -1;
        uint32_t backgroundVisible = 1, htiled = 0, vtiled = 0, stretch = 0, colour = 0xFFFFFFFF;
        float imageIndex = 0, imageSpeed = 1;
        int32_t speedType = 0;
        // An asset layer.
        std::vector<RoomLayerAsset> sprites, tiles;
        std::vector<RoomLayerAsset> particles;  // particle-system records: sprite is the asset
        std::vector<RoomLayerAsset> sequences;  // sequence records: sprite is the sequence, speed the speed scale, frame the head
        // A tile-map layer: the tile set, the size in cells and the coded cells.
        int32_t tileset = -1, mapWidth = 0, mapHeight = 0;
        std::vector<uint8_t> cells;
    };
    struct Room {
        bool present = true;  // false: an empty slot (offset 0)
        std::string name, caption;
        int32_t width = 640, height = 480, speed = 30;
        uint32_t persistent = 0, colour = 0xC0C0C0, showColour = 1;
        std::string code;  // creation code; none (id -1) when empty
        uint32_t viewFlags = 0;                 // bits 0-2 of the flags word
        int64_t layout = -1;                    // bits 16-31; -1: 0x20000 with layers, else 0
        uint32_t physics = 0;
        float gravityX = 0, gravityY = 10, pixelsToMetres = 0.1f;
        std::vector<RoomBackground> backgrounds;
        std::vector<RoomView> views;
        std::vector<RoomInstance> instances;
        bool emptyInstanceList = false;  // an instance list of count 0 rather than none
        std::vector<RoomTile> tiles;
        std::vector<RoomLayer> layers;
        // The room's own sequence list (offset 92); written with layout 0x30000 when not empty.
        std::vector<int32_t> sequences;
    };
    std::vector<Room> rooms;
    Room* FindRoom(const std::string& name);
    // Without a room order, the rooms in index order (an empty room when
    // there is none); false leaves both as given.
    bool defaultRooms = true;

    Header header;
    bool hasHeader = true;
    Options options;
    bool hasOptions = true;
    std::vector<std::string> languageEntries;
    std::vector<Language> languages;
    std::vector<std::string> strings;  // STRG entries named by index (more are added for names)
    uint32_t globalCount = 0, instanceCount = 0, maxLocals = 0;
    std::vector<Variable> variables;  // VARI entries; variables used by code are added as needed
    std::vector<std::string> functions;  // FUNC entries; functions called by code are added as needed
    std::vector<Code> codes;
    std::map<std::string, std::vector<std::string>> localNames;  // code name -> local names
    std::vector<Script> scripts;
    std::vector<std::string> globalInit, gameEnd;  // code names
    std::vector<std::string> features;
    std::vector<TexturePage> texturePages;
    std::vector<int32_t> texturePageEntries;  // TPAG entries: their page numbers
    // Rectangles of the TPAG entries, by entry (entries beyond the list get zeros).
    struct TexturePageRect {
        int32_t sourceX = 0, sourceY = 0, sourceWidth = 0, sourceHeight = 0;
        int32_t targetX = 0, targetY = 0, targetWidth = 0, targetHeight = 0;
        int32_t boundWidth = 0, boundHeight = 0;
    };
    std::vector<TexturePageRect> texturePageRects;
    // ---- texture groups (TGIN), embedded images (EMBI) and page files ----
    struct TextureGroupEntry {
        std::string name, directory, extension;  // directory and extension: none when empty
        int32_t loadType = 0;                     // 0 default, 1 dynamic
        std::vector<int32_t> textures, sprites, fonts, tilesets;
    };
    std::vector<TextureGroupEntry> textureGroups;  // TGIN, written when not empty
    uint32_t tginVersion = 1;
    struct EmbeddedImageEntry {
        std::string name;    // none when empty
        int32_t pageEntry = -1;  // TPAG entry index; -1 writes offset 0
    };
    std::vector<EmbeddedImageEntry> embeddedImages;  // EMBI, written when not empty
    uint32_t embiVersion = 1;
    // Files written beside the game file by WriteFiles (texture pages of
    // dynamic groups and external pages); the path is relative to its folder.
    struct PageFile {
        std::string path;
        std::vector<uint8_t> bytes;
    };
    std::vector<PageFile> pageFiles;
    // ---- filter and effect kinds (FEDS; game_builder_effects.cpp): name and JSON description ----
    struct EffectKind {
        std::string name, description;
    };
    std::vector<EffectKind> effectKinds;  // the FEDS chunk, written when not empty
    // ---- extension packages (EXTN; game_builder_extension.cpp); empty texts are absent ----
    struct ExtensionFunction {
        std::string name, externalName;
        int32_t id = 0, kind = 12, resultKind = 2;
        std::vector<int32_t> argKinds;  // the argument count is their number
    };
    struct ExtensionFile {
        bool present = true;
        std::string name, initName, finalName;
        int32_t kind = 0;
        std::vector<ExtensionFunction> functions;
    };
    struct ExtensionOption {
        std::string name, value;  // value: plain text, written as base64
        int32_t kind = 2;
    };
    struct ExtensionPackage {
        bool present = true;  // false: an entry offset of 0
        std::string folder, name, version, className;
        std::vector<ExtensionFile> files;
        std::vector<ExtensionOption> options;
    };
    std::vector<ExtensionPackage> extensions;  // the EXTN chunk, written when not empty
    std::vector<Chunk> extraChunks;  // written as given, in `order` or at the end
    // Chunk order; tags without content are left out. Empty: the usual order.
    std::vector<std::string> order;
    // "options.ini" lines: section, key, value.
    std::vector<std::array<std::string, 3>> ini;

    Code& AddCode(const std::string& name, std::vector<Word> words) {
        codes.push_back(Code{name, std::move(words), 0, 0, 0, {}});
        return codes.back();
    }
    // Index of a string in STRG (added when new).
    int32_t AddString(const std::string& text);
    int32_t CodeIndex(const std::string& name) const;  // -1 when absent

    // Where things landed in the last Build.
    struct Layout {
        std::map<std::string, uint32_t> chunkOffsets;  // tag -> offset of the chunk header
        std::map<std::string, uint32_t> codeOffsets;   // code name -> file offset of its first bytecode word
        std::map<std::string, std::vector<uint32_t>> variableSites;  // name -> patched word offsets
        std::map<std::string, std::vector<uint32_t>> functionSites;  // name -> patched word offsets
    };
    Layout layout;

    std::vector<uint8_t> Build();
    // Writes the file and, when there are ini lines, "options.ini" beside it,
    // the group files of the audio images of groups above 0 and the page files.
    bool WriteFiles(const std::string& path);
    std::string IniText() const;
};

// Writes the builder's page files under a folder (game_builder_textures.cpp).
bool GameBuilder_WritePageFiles(const GameBuilder& game, const std::string& folder);

// A chunk body written outside game_builder.cpp: its bytes, the places of
// STRG text offsets (position, string index) and of offsets into the body
// itself (position, body offset).
// The part of a kind-2 sprite's payload after its page-entry list: version,
// a word, the text lengths, then three values (versions 0, 1) or a page
// count, the scrambled texts and (versions 2, 3) one page record per frame of
// the sprite's width and height.
std::vector<uint8_t> GameBuilder_SkeletonPayload(const GameBuilder::Sprite& sprite);

struct GameBuilderBody {
    std::vector<uint8_t> bytes;
    std::vector<std::pair<uint32_t, int32_t>> texts;
    std::vector<std::pair<uint32_t, uint32_t>> offsets;
};
// The SEQN body of the builder's sequences (game_builder_sequence.cpp); the
// sprite records use WriteSequenceRecord for a sprite's own sequence.
void GameBuilder_WriteSequences(GameBuilder& game, GameBuilderBody* out);
void GameBuilder_WriteSequenceRecord(GameBuilder& game, const GameBuilder::Sequence& s, GameBuilderBody* out);
// The sequence directives of the text description (sequence, sequence_gap,
// sequence_event, track, keyframe); false with a message on an error.
bool GameBuilder_ParseSequenceLine(const std::vector<std::string>& tokens, GameBuilder* game, std::string* error);

// The PSEM and PSYS bodies of the builder's particle-system assets
// (game_builder_particles.cpp).
void GameBuilder_WriteParticleEmitters(GameBuilder& game, GameBuilderBody* out);
void GameBuilder_WriteParticleSystems(GameBuilder& game, GameBuilderBody* out);
// The directives psem, psem_gap, psys and psys_gap; false with a message on an error.
bool GameBuilder_ParseParticleLine(const std::vector<std::string>& tokens, GameBuilder* game, std::string* error);

// The EXTN body of the builder's packages and the directives extension,
// extension_gap, extension_file, extension_function and extension_option
// (game_builder_extension.cpp).
void GameBuilder_WriteExtensions(GameBuilder& game, GameBuilderBody* out);
bool GameBuilder_ParseExtensionLine(const std::vector<std::string>& tokens, GameBuilder* game, std::string* error);

// The FEDS body of the builder's effect kinds and the `feds` directive
// (game_builder_effects.cpp).
void GameBuilder_WriteEffectKinds(GameBuilder& game, GameBuilderBody* out);
bool GameBuilder_ParseEffectLine(const std::vector<std::string>& tokens, GameBuilder* game, std::string* error);

// Reads a text description into the builder; false with a message naming the
// line on the first error.
bool GameBuilder_ParseText(const std::string& text, GameBuilder* out, std::string* error);
// The same for a description file; an unreadable file is an error too.
bool GameBuilder_ParseFile(const std::string& path, GameBuilder* out, std::string* error);

// Appends the words of assembly text (support/assembler.h) for the builder.
// Operands may be written var:NAME[:HIGHBITS], call:NAME and str:TEXT (a STRG
// entry; the assembler's own push.s strings are not the game's strings).
// False with the assembler's message on a mistake.
bool GameBuilder_Assemble(GameBuilder* game, const std::string& text, std::vector<GameBuilder::Word>* out,
                          std::string* error);

// Little-endian helpers for tests that corrupt a built file.
uint32_t GameBytes_U32(const std::vector<uint8_t>& bytes, size_t at);
void GameBytes_SetU32(std::vector<uint8_t>* bytes, size_t at, uint32_t value);
