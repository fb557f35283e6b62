/*
 * Turns the game described by a GameBuilder into the bytes of a chunked FORM file, and writes that
 * file and its companion files to disk. Build fills one Body per chunk using positions relative to
 * that body, and leaves a zero word plus a Fixup wherever a file offset belongs. The string chunk
 * is filled after the other chunks because their writers keep adding texts through AddString. Then
 * the chunks are ordered and placed, the fixups become absolute offsets, and the uses of each
 * variable and function are linked through the bytecode. Building changes the builder itself:
 * names, strings and default rooms are added to it, and its layout records where things landed.
 */
#include "support/game_builder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>

namespace {

// A chunk body being written, with the places that name file offsets.
struct Body {
    // One u32 in the body that can be filled in only once the chunks have their places. `at` is
    // where the word lies in this body. A pageEntry of 0 or more overrides the other two fields,
    // since the patch loop in Build tests it last.
    struct Fixup {
        uint32_t at;
        bool text;       // a STRG text (value: string index), else an offset in this body
        uint32_t value;
        int32_t pageEntry = -1;  // else: the file offset of this TPAG entry (0 when there is none)
    };
    std::vector<uint8_t> bytes;
    std::vector<Fixup> fixups;

    uint32_t Pos() const { return static_cast<uint32_t>(bytes.size()); }
    // Appends the raw memory of a value, so the multi-byte writers below emit numbers in the byte
    // order of the machine that runs the tests.
    void Bytes(const void* p, size_t n) {
        const auto* b = static_cast<const uint8_t*>(p);
        bytes.insert(bytes.end(), b, b + n);
    }
    void U8(uint8_t v) { bytes.push_back(v); }
    void U16(uint16_t v) { Bytes(&v, 2); }
    void U32(uint32_t v) { Bytes(&v, 4); }
    void I32(int32_t v) { Bytes(&v, 4); }
    void U64(uint64_t v) { Bytes(&v, 8); }
    void F32(float v) { Bytes(&v, 4); }
    void Zeros(size_t n) { bytes.insert(bytes.end(), n, 0); }
    // Only ever grows the body: when the position is already at or past `at`, nothing is added and
    // nothing is cut off.
    void PadTo(uint32_t at) {
        if (Pos() < at) Zeros(at - Pos());
    }
    // Rounds the position up to a multiple of 4: 5 becomes 8, and 8 stays 8. The position counts
    // from the body's start, but Build places every body at a multiple of 4 in the file, so the
    // result is aligned in the file too.
    void Pad4() { PadTo((Pos() + 3) & ~3u); }
    void SetU32(uint32_t at, uint32_t v) { memcpy(&bytes[at], &v, 4); }
    // A text offset: 0 for index -1.
    void Text(int32_t stringIndex) {
        // The fixup has to be recorded before the placeholder is written, while Pos() still names
        // the word to patch. An index of -1 records none, so the word stays 0 in the finished
        // file.
        if (stringIndex >= 0) fixups.push_back({Pos(), true, static_cast<uint32_t>(stringIndex)});
        U32(0);
    }
    // A u32 count and a table of the file offsets of the entries that
    // follow; gives the table's position for EntryHere.
    uint32_t OffsetTable(size_t count) {
        U32(static_cast<uint32_t>(count));
        const uint32_t table = Pos();
        // A slot that never gets an EntryHere call has no fixup and keeps this zero. That is how
        // the writers mark an asset that is not present while the assets after it keep their
        // indices.
        Zeros(count * 4);
        return table;
    }
    // The file offset of TPAG entry n (0 for a negative n).
    void PageEntry(int32_t n) {
        // The entry number is stored instead of a position because TPAG may be built later than
        // this body and may lie anywhere in the file. A number past the last TPAG entry ends up as
        // 0 as well.
        if (n >= 0) fixups.push_back({Pos(), false, 0, n});
        U32(0);
    }
    // Entry i of that table starts here.
    void EntryHere(uint32_t table, size_t i) { fixups.push_back({table + static_cast<uint32_t>(i) * 4, false, Pos()}); }
};

// The chunk order when the builder gives none of its own. The GEN8 place is taken by whatever tag
// the header carries. A chunk that Build fills is written only if its tag is found in the order,
// so a new kind of chunk needs a place in this table.
const char* const kUsualOrder[] = {"GEN8", "OPTN", "LANG", "EXTN", "SOND", "AGRP", "SPRT", "BGND", "PATH",
                                   "SCPT", "GLOB", "SHDR", "FONT", "TMLN", "OBJT", "FEDS", "ACRV", "SEQN",
                                   "PSEM", "PSYS", "TAGS", "ROOM", "DAFL", "EMBI", "TPAG", "TGIN", "CODE", "VARI", "FUNC",
                                   "STRG", "TXTR", "AUDO", "FEAT", "WFEN"};

// ---- objects and timelines ----

// An action list of one action record whose code index is the named code's.
void WriteActionList(Body& b, const GameBuilder& game, const std::string& code) {
    // The list holds a single record. The fixup points its only offset at the byte just after the
    // offset word, hence Pos() + 4, and the record then has 32 zero bytes before the code index.
    // An empty or unknown code name gives the index -1.
    b.U32(1);
    b.fixups.push_back({b.Pos(), false, b.Pos() + 4});
    b.U32(0);
    b.Zeros(32);
    b.I32(code.empty() ? -1 : game.CodeIndex(code));
}

void WriteObjects(Body& b, GameBuilder& game) {
    const int version = game.header.version;
    const uint32_t list = b.OffsetTable(game.objects.size());
    for (size_t i = 0; i < game.objects.size(); ++i) {
        const GameBuilder::Object& o = game.objects[i];
        // An absent object writes nothing, and its table slot stays 0. Parent and other references
        // by number therefore still hit the right object.
        if (!o.present) continue;
        b.EntryHere(list, i);
        b.Text(o.name.empty() ? -1 : game.AddString(o.name));
        b.I32(o.sprite);
        b.U32(o.visible);
        b.U32(o.managed);
        b.U32(o.solid);
        b.I32(o.depth);
        b.U32(o.persistent);
        b.I32(o.parent);
        b.I32(o.mask);
        // The physics fields depend on the header version: below 6 there are none, from 6 on the
        // basic set, and from 9 on three more words. The point count comes before those three
        // words and the points themselves after them, so the order of these writes matters.
        if (version >= 6) {
            b.U32(o.physics);
            b.U32(o.sensor);
            b.I32(o.shape);
            b.F32(o.density);
            b.F32(o.restitution);
            b.I32(o.group);
            b.F32(o.linearDamping);
            b.F32(o.angularDamping);
            b.U32(static_cast<uint32_t>(o.points.size()));
            if (version >= 9) {
                b.F32(o.friction);
                b.U32(o.awake);
                b.U32(o.kinematic);
            }
            for (const auto& [x, y] : o.points) {
                b.F32(x);
                b.F32(y);
            }
        }
        // The outer table is indexed by event type, so it reaches up to the highest type in use.
        // Events of types 0 and 3 give four slots, where 1 and 2 point at tables with a count of
        // 0. Without events the count is 0, and an event with a negative type is not written.
        int32_t types = 0;
        for (const GameBuilder::ObjectEvent& e : o.events) types = std::max(types, e.type + 1);
        const uint32_t typeTable = b.OffsetTable(static_cast<size_t>(types));
        for (int32_t t = 0; t < types; ++t) {
            b.EntryHere(typeTable, static_cast<size_t>(t));
            // Events of one type keep the order in which the test added them, because the list is
            // gathered in one pass over o.events. They are not sorted by subtype, and two equal
            // subtypes give two entries.
            std::vector<const GameBuilder::ObjectEvent*> ofType;
            for (const GameBuilder::ObjectEvent& e : o.events)
                if (e.type == t) ofType.push_back(&e);
            const uint32_t eventTable = b.OffsetTable(ofType.size());
            for (size_t k = 0; k < ofType.size(); ++k) {
                b.EntryHere(eventTable, k);
                b.I32(ofType[k]->subtype);
                WriteActionList(b, game, ofType[k]->code);
            }
        }
    }
}

// ---- sprites and backgrounds ----

void WriteSprites(Body& b, GameBuilder& game) {
    const uint32_t list = b.OffsetTable(game.sprites.size());
    for (size_t i = 0; i < game.sprites.size(); ++i) {
        const GameBuilder::Sprite& s = game.sprites[i];
        if (!s.present) continue;
        b.EntryHere(list, i);
        b.Text(game.AddString(s.name));
        for (int32_t v : {s.width, s.height, s.bboxLeft, s.bboxRight, s.bboxBottom, s.bboxTop}) b.I32(v);
        for (uint32_t v : {s.transparent, s.smooth, s.preload}) b.U32(v);
        for (int32_t v : {s.bboxMode, s.collisionKind, s.originX, s.originY}) b.I32(v);
        // Positions of the two optional offset words, with 0 meaning the word was not written.
        // Zero cannot be a real position here, since the body starts with the count of the sprite
        // table.
        uint32_t sequenceField = 0, nineSliceField = 0;
        if (s.oldLayout) {
            // The fields so far take 56 bytes: the name, six box and size words, three flags and
            // four more words. The extra zero moves the frame count from byte 56 of the entry to
            // byte 60.
            if (s.oldCountAt60) b.U32(0);
        } else {
            b.I32(-1);
            b.I32(s.version);
            b.I32(s.kind);
            b.F32(s.speed);
            b.I32(s.speedType);
            // The words only exist from these versions on. They stay 0 unless a sequence or a
            // nine-slice record is written after the frame data below, which patches them through
            // the positions kept here.
            if (s.version >= 2) sequenceField = b.Pos(), b.U32(0);
            if (s.version >= 3) nineSliceField = b.Pos(), b.U32(0);
        }
        // The shape after the fixed fields depends on the kind. Skeleton sprites with JSON get
        // their frame list and then a payload built from the sprite. Old-layout sprites and kind 0
        // get frames and masks. The rest, including kind 2 without JSON, take s.payload byte for
        // byte.
        if (!s.oldLayout && s.kind == 2 && !s.skeletonJson.empty()) {
            b.U32(static_cast<uint32_t>(s.frames.size()));
            for (int32_t f : s.frames) b.PageEntry(f);
            const std::vector<uint8_t> payload = GameBuilder_SkeletonPayload(s);
            b.Bytes(payload.data(), payload.size());
            b.Pad4();
        } else if (s.oldLayout || s.kind == 0) {
            b.U32(static_cast<uint32_t>(s.frames.size()));
            for (int32_t f : s.frames) b.PageEntry(f);
            b.U32(static_cast<uint32_t>(s.masks));
            // A mask has one bit per pixel, with each row rounded up to whole bytes. A width of 9
            // and a height of 4 give (9 + 7) / 8 = 2 bytes a row and 8 bytes a mask. Negative
            // sizes count as 0, so a test may write odd dimensions without asking for a huge
            // block.
            const size_t maskBytes = size_t(std::max(s.height, 0)) * ((size_t(std::max(s.width, 0)) + 7) / 8);
            b.bytes.insert(b.bytes.end(), size_t(s.masks) * maskBytes, s.maskByte);
            b.Pad4();
        } else {
            b.Bytes(s.payload.data(), s.payload.size());
            b.Pad4();
        }
        // Both the field and the wish for a sequence are needed. A sprite version below 2 has no
        // word that could point at the record, so the record is left out then.
        if (sequenceField && s.sequence) {
            b.fixups.push_back({sequenceField, false, b.Pos()});
            b.U32(1);
            GameBuilderBody record;
            GameBuilder_WriteSequenceRecord(game, s.ownSequence, &record);
            // The record was built on its own with positions from 0, so every place and every
            // offset target in it is moved by base. It must be read after the leading word has
            // been written. With base 200, a text at 12 is patched at 212.
            const uint32_t base = b.Pos();
            b.Bytes(record.bytes.data(), record.bytes.size());
            for (auto [at, text] : record.texts) b.fixups.push_back({base + at, true, static_cast<uint32_t>(text)});
            for (auto [at, v] : record.offsets) b.fixups.push_back({base + at, false, base + v});
        }
        if (nineSliceField && !s.nineSlice.empty()) {
            b.fixups.push_back({nineSliceField, false, b.Pos()});
            // The record is always ten words long: missing values become 0 and values past the
            // tenth are dropped.
            for (size_t k = 0; k < 10; ++k) b.I32(k < s.nineSlice.size() ? s.nineSlice[k] : 0);
        }
    }
}

// TGIN: version, count, entry offsets; each entry its three texts, load
// type and the offsets of its four lists (a count and the indices).
void WriteTextureGroups(Body& b, GameBuilder& game) {
    b.U32(game.tginVersion);
    const uint32_t table = b.OffsetTable(game.textureGroups.size());
    // Where each group's four list offsets begin. The lists follow all the group entries, so their
    // positions are not known when the entries are written and are filled in by the second loop.
    std::vector<uint32_t> listFields;
    for (size_t i = 0; i < game.textureGroups.size(); ++i) {
        const GameBuilder::TextureGroupEntry& g = game.textureGroups[i];
        b.EntryHere(table, i);
        b.Text(game.AddString(g.name));
        b.Text(g.directory.empty() ? -1 : game.AddString(g.directory));
        b.Text(g.extension.empty() ? -1 : game.AddString(g.extension));
        b.I32(g.loadType);
        listFields.push_back(b.Pos());
        b.Zeros(16);
    }
    for (size_t i = 0; i < game.textureGroups.size(); ++i) {
        const GameBuilder::TextureGroupEntry& g = game.textureGroups[i];
        // This order fixes which of the four offset words belongs to which list: textures at 0,
        // sprites at 4, fonts at 8 and tilesets at 12. An empty list is still written with a count
        // of 0, so none of these offsets is 0.
        const std::vector<int32_t>* lists[] = {&g.textures, &g.sprites, &g.fonts, &g.tilesets};
        for (size_t k = 0; k < 4; ++k) {
            b.fixups.push_back({listFields[i] + static_cast<uint32_t>(k) * 4, false, b.Pos()});
            b.U32(static_cast<uint32_t>(lists[k]->size()));
            for (int32_t v : *lists[k]) b.I32(v);
        }
    }
}

// EMBI: version, count, then per image its name and its TPAG entry.
void WriteEmbeddedImages(Body& b, GameBuilder& game) {
    b.U32(game.embiVersion);
    b.U32(static_cast<uint32_t>(game.embeddedImages.size()));
    for (const GameBuilder::EmbeddedImageEntry& e : game.embeddedImages) {
        b.Text(e.name.empty() ? -1 : game.AddString(e.name));
        b.PageEntry(e.pageEntry);
    }
}

void WriteBackgrounds(Body& b, GameBuilder& game) {
    const uint32_t list = b.OffsetTable(game.backgrounds.size());
    for (size_t i = 0; i < game.backgrounds.size(); ++i) {
        const GameBuilder::Background& g = game.backgrounds[i];
        if (!g.present) continue;
        b.EntryHere(list, i);
        b.Text(game.AddString(g.name));
        for (uint32_t v : {g.transparent, g.smooth, g.preload}) b.U32(v);
        b.PageEntry(g.pageEntry);
        b.U32(g.version);
        // Entries of version 1 or below end here. The tile fields and the frame table belong to
        // the later versions only.
        if (g.version <= 1) continue;
        for (int32_t v : {g.tileWidth, g.tileHeight, g.borderX, g.borderY}) b.I32(v);
        b.U32(g.columns);
        b.I32(g.framesPerTile);
        b.I32(g.tileCount);
        b.U32(g.reserved);
        b.U64(static_cast<uint64_t>(g.frameTime));
        // No length is written for this table. Its size has to agree with the columns, tile and
        // frame counts given above, and nothing here checks that, so a test can make them differ.
        for (int32_t f : g.frameTable) b.I32(f);
    }
}

void WriteTimelines(Body& b, GameBuilder& game) {
    const uint32_t list = b.OffsetTable(game.timelines.size());
    for (size_t i = 0; i < game.timelines.size(); ++i) {
        const GameBuilder::Timeline& t = game.timelines[i];
        if (!t.present) continue;
        b.EntryHere(list, i);
        b.Text(t.name.empty() ? -1 : game.AddString(t.name));
        b.U32(static_cast<uint32_t>(t.moments.size()));
        // The moments form a packed array of time and offset pairs, and the action lists come
        // after the whole array. The offset words are remembered here and pointed at their lists
        // in the second loop. Moments are kept in the given order, not sorted by time.
        std::vector<uint32_t> actionFields;
        for (const GameBuilder::Moment& m : t.moments) {
            b.I32(m.time);
            actionFields.push_back(b.Pos());
            b.U32(0);
        }
        for (size_t k = 0; k < t.moments.size(); ++k) {
            b.fixups.push_back({actionFields[k], false, b.Pos()});
            WriteActionList(b, game, t.moments[k].code);
        }
    }
}

void WritePaths(Body& b, GameBuilder& game) {
    const uint32_t list = b.OffsetTable(game.paths.size());
    for (size_t i = 0; i < game.paths.size(); ++i) {
        const GameBuilder::Path& p = game.paths[i];
        if (!p.present) continue;
        b.EntryHere(list, i);
        b.Text(p.name.empty() ? -1 : game.AddString(p.name));
        b.I32(p.kind);
        b.U32(p.closed);
        b.I32(p.precision);
        // A test can state a count that differs from the number of points. The points that follow
        // are still exactly those in the list.
        b.I32(p.countGiven ? p.count : static_cast<int32_t>(p.points.size()));
        for (const GameBuilder::PathPoint& pt : p.points) {
            b.F32(pt.x);
            b.F32(pt.y);
            b.F32(pt.speed);
        }
    }
}

// ---- rooms ----

// A list of record offsets at `at` (the u32 word of the entry that names it),
// one record per item written by `write`.
template <typename T, typename F>
void WriteRecordList(Body& b, uint32_t at, const std::vector<T>& items, F write) {
    // Patches the word in the entry that names this list, then writes the table and the records
    // behind it. Callers skip the call for an empty list, which leaves the word 0; called with no
    // items it gives a real offset to a count of 0.
    b.fixups.push_back({at, false, b.Pos()});
    const uint32_t table = b.OffsetTable(items.size());
    for (size_t i = 0; i < items.size(); ++i) {
        b.EntryHere(table, i);
        write(items[i]);
    }
}

void WriteRooms(Body& b, GameBuilder& game) {
    const uint32_t list = b.OffsetTable(game.rooms.size());
    for (size_t i = 0; i < game.rooms.size(); ++i) {
        const GameBuilder::Room& r = game.rooms[i];
        if (!r.present) continue;
        b.EntryHere(list, i);
        const uint32_t entry = b.Pos();
        // The layout bits are ORed into the view flags. A layout set by the test wins, even 0.
        // Otherwise sequences give 0x30000, layers alone 0x20000 and neither gives 0.
        const uint32_t layout = r.layout >= 0          ? static_cast<uint32_t>(r.layout)
                                : !r.sequences.empty() ? 0x30000
                                : r.layers.empty()     ? 0
                                                       : 0x20000;
        b.Text(r.name.empty() ? -1 : game.AddString(r.name));
        b.Text(r.caption.empty() ? -1 : game.AddString(r.caption));
        b.I32(r.width);
        b.I32(r.height);
        b.I32(r.speed);
        b.U32(r.persistent);
        b.U32(r.colour);
        b.U32(r.showColour);
        b.I32(r.code.empty() ? -1 : game.CodeIndex(r.code));
        b.U32(r.viewFlags | layout);
        b.Zeros(16);  // the four list offsets, filled below
        b.U32(r.physics);
        b.Zeros(16);
        b.F32(r.gravityX);
        b.F32(r.gravityY);
        b.F32(r.pixelsToMetres);
        b.Zeros(8);  // layer and sequence lists
        // The list words sit at fixed distances from the entry's start: backgrounds at 40, views
        // at 44, instances at 48, tiles at 52, layers at 88 and sequences at 92. Ten words come
        // before the first of them. Any field added or resized above shifts these numbers, and the
        // fixups would then overwrite other fields.
        if (!r.backgrounds.empty())
            WriteRecordList(b, entry + 40, r.backgrounds, [&](const GameBuilder::RoomBackground& g) {
                for (uint32_t w : {g.visible, g.foreground, uint32_t(g.index), uint32_t(g.x), uint32_t(g.y), g.htiled,
                                   g.vtiled, uint32_t(g.hspeed), uint32_t(g.vspeed), g.stretch})
                    b.U32(w);
            });
        if (!r.views.empty())
            WriteRecordList(b, entry + 44, r.views, [&](const GameBuilder::RoomView& v) {
                for (int32_t w : {int32_t(v.visible), v.x, v.y, v.width, v.height, v.portX, v.portY, v.portWidth,
                                  v.portHeight, v.hborder, v.vborder, v.hspeed, v.vspeed, v.object})
                    b.I32(w);
            });
        // An offset of 0 and an offset to an empty list are different inputs for a loader. The
        // flag lets a test ask for the second one.
        if (!r.instances.empty() || r.emptyInstanceList)
            WriteRecordList(b, entry + 48, r.instances, [&](const GameBuilder::RoomInstance& n) {
                b.I32(n.x);
                b.I32(n.y);
                b.I32(n.object);
                b.I32(n.id);
                b.I32(n.code.empty() ? -1 : game.CodeIndex(n.code));
                b.F32(n.xscale);
                b.F32(n.yscale);
                b.F32(n.imageSpeed);
                b.I32(n.imageIndex);
                b.U32(n.colour);
                b.F32(n.angle);
                b.I32(n.preCode.empty() ? -1 : game.CodeIndex(n.preCode));
            });
        if (!r.tiles.empty())
            WriteRecordList(b, entry + 52, r.tiles, [&](const GameBuilder::RoomTile& t) {
                for (int32_t w : {t.x, t.y, t.background, t.left, t.top, t.width, t.height, t.depth, t.id}) b.I32(w);
                b.F32(t.xscale);
                b.F32(t.yscale);
                b.U32(t.colour);
            });
        if (!r.sequences.empty()) {
            // Unlike the other room lists, this one is a count followed by plain indices, with no
            // table of record offsets.
            b.fixups.push_back({entry + 92, false, b.Pos()});
            b.I32(static_cast<int32_t>(r.sequences.size()));
            for (int32_t index : r.sequences) b.I32(index);
        }
        if (!r.layers.empty()) {
            b.fixups.push_back({entry + 88, false, b.Pos()});
            const uint32_t table = b.OffsetTable(r.layers.size());
            for (size_t k = 0; k < r.layers.size(); ++k) {
                const GameBuilder::RoomLayer& l = r.layers[k];
                b.EntryHere(table, k);
                b.Text(game.AddString(l.name));
                b.I32(l.id);
                b.I32(l.kind);
                b.I32(l.depth);
                for (float f : {l.x, l.y, l.hspeed, l.vspeed}) b.F32(f);
                b.U32(l.visible);
                b.U32(l.fxEnabled);
                b.Text(l.effect.empty() ? -1 : game.AddString(l.effect));
                b.I32(static_cast<int32_t>(l.parameters.size()));
                for (const GameBuilder::RoomLayerEffectParameter& p : l.parameters) {
                    b.I32(p.kind);
                    b.Text(game.AddString(p.name));
                    b.Text(game.AddString(p.value));
                }
                // The part that depends on the kind follows the effect parameters directly,
                // without an offset of its own. The number and size of everything before it
                // therefore decide where it starts. A kind other than 1 to 4 gets only the common
                // part.
                if (l.kind == 1) {
                    for (uint32_t w : {l.backgroundVisible, 0u, static_cast<uint32_t>(l.background), l.htiled, l.vtiled,
                                       l.stretch, l.colour})
                        b.U32(w);
                    b.F32(l.imageIndex);
                    b.F32(l.imageSpeed);
                    b.I32(l.speedType);
                } else if (l.kind == 2) {
                    b.I32(static_cast<int32_t>(l.instances.size()));
                    // These are instance ids, to be matched against the id field of the room's
                    // instance records and not against their positions in that list.
                    for (int32_t id : l.instances) b.I32(id);
                } else if (l.kind == 3) {
                    // Four offset words, for tiles, sprites, sequences and particles in that
                    // order. Each stays 0 when its list is empty.
                    const uint32_t lists = b.Pos();
                    b.Zeros(16);
                    auto list = [&](uint32_t slot, const std::vector<GameBuilder::RoomLayerAsset>& items,
                                    bool tiles) {
                        if (items.empty()) return;
                        b.fixups.push_back({slot, false, b.Pos()});
                        const uint32_t table = b.OffsetTable(items.size());
                        for (size_t i = 0; i < items.size(); ++i) {
                            const GameBuilder::RoomLayerAsset& a = items[i];
                            b.EntryHere(table, i);
                            if (tiles) {
                                // The same twelve-word shape as the room's own tile records, with
                                // zeros where those carry the depth and the id.
                                for (int32_t w : {a.x, a.y, a.sprite, a.left, a.top, a.width, a.height, 0, 0}) b.I32(w);
                                b.F32(a.xscale);
                                b.F32(a.yscale);
                                b.U32(a.colour);
                            } else {
                                // Sprites and sequences share this eleven-word record. It has no
                                // name, so its first word is 0, and one word between the speed and
                                // the frame is written as 0.
                                b.Text(-1);
                                for (int32_t w : {a.sprite, a.x, a.y}) b.I32(w);
                                b.F32(a.xscale);
                                b.F32(a.yscale);
                                b.U32(a.colour);
                                b.F32(a.speed);
                                b.I32(0);
                                b.F32(a.frame);
                                b.F32(a.angle);
                            }
                        }
                    };
                    list(lists, l.tiles, true);
                    list(lists + 4, l.sprites, false);
                    list(lists + 8, l.sequences, false);
                    // Particle records are written apart from the others because they are shorter:
                    // eight words, without the speed, the zero word and the frame.
                    if (!l.particles.empty()) {
                        b.fixups.push_back({lists + 12, false, b.Pos()});
                        const uint32_t table = b.OffsetTable(l.particles.size());
                        for (size_t i = 0; i < l.particles.size(); ++i) {
                            const GameBuilder::RoomLayerAsset& a = l.particles[i];
                            b.EntryHere(table, i);
                            b.Text(-1);
                            for (int32_t w : {a.sprite, a.x, a.y}) b.I32(w);
                            b.F32(a.xscale);
                            b.F32(a.yscale);
                            b.U32(a.colour);
                            b.F32(a.angle);
                        }
                    }
                } else if (l.kind == 4) {
                    b.I32(l.tileset);
                    b.I32(l.mapWidth);
                    b.I32(l.mapHeight);
                    // The cells go in exactly as given, without a length. The reader has to derive
                    // the size from the map width and height, and the two can be made to disagree.
                    b.Bytes(l.cells.data(), l.cells.size());
                    b.Pad4();
                }
            }
        }
    }
}

// Shader entries: name, type, the GLSL ES sources, six unused sources and
// the attribute names; the texts are STRG texts.
void WriteShaders(Body& b, GameBuilder& game) {
    const uint32_t list = b.OffsetTable(game.shaders.size());
    for (size_t i = 0; i < game.shaders.size(); ++i) {
        const GameBuilder::Shader& s = game.shaders[i];
        if (!s.present) continue;
        b.EntryHere(list, i);
        b.Text(game.AddString(s.name));
        b.U32(1);
        b.Text(s.vertex.empty() ? -1 : game.AddString(s.vertex));
        b.Text(s.fragment.empty() ? -1 : game.AddString(s.fragment));
        b.Zeros(24);
        b.U32(static_cast<uint32_t>(s.attributes.size()));
        for (const std::string& a : s.attributes) b.Text(game.AddString(a));
    }
}

// The TAGS chunk: version, the list of every tag name (first use first),
// then one entry per asset {key, count, name offsets}; names are STRG texts.
void WriteTags(Body& b, GameBuilder& game) {
    // Gathered before anything is written because the count comes first. A tag used by several
    // assets is listed once, while each asset's own list below keeps its tags as given, repeats
    // included.
    std::vector<std::string> names;
    for (const GameBuilder::AssetTags& a : game.assetTags)
        for (const std::string& t : a.tags)
            if (std::find(names.begin(), names.end(), t) == names.end()) names.push_back(t);
    b.U32(game.tagsVersion);
    b.U32(static_cast<uint32_t>(names.size()));
    for (const std::string& n : names) b.Text(game.AddString(n));
    const uint32_t list = b.OffsetTable(game.assetTags.size());
    for (size_t i = 0; i < game.assetTags.size(); ++i) {
        const GameBuilder::AssetTags& a = game.assetTags[i];
        b.EntryHere(list, i);
        // The key packs the asset type into the top byte and the index into the low 24 bits: type
        // 3 with index 5 gives 0x03000005. The mask keeps a negative index from spilling into the
        // type, so -1 fills only the low 24 bits.
        b.U32((static_cast<uint32_t>(a.type) << 24) | (static_cast<uint32_t>(a.index) & 0xFFFFFFu));
        b.U32(static_cast<uint32_t>(a.tags.size()));
        for (const std::string& t : a.tags) b.Text(game.AddString(t));
    }
}

// The ACRV chunk: a version word, the curve count and the curve records
// {name, a word the loader does not read, channel count, channels {name,
// type, iterations, point count, points of six floats}}.
void WriteCurves(Body& b, GameBuilder& game) {
    b.U32(1);
    const uint32_t list = b.OffsetTable(game.curves.size());
    for (size_t i = 0; i < game.curves.size(); ++i) {
        const GameBuilder::Curve& c = game.curves[i];
        if (!c.present) continue;
        b.EntryHere(list, i);
        b.Text(c.name.empty() ? -1 : game.AddString(c.name));
        b.U32(0);
        b.U32(static_cast<uint32_t>(c.channels.size()));
        // Channels have no offset table. They follow each other directly, so a reader finds the
        // next one only by stepping over all points of the one before, at six floats or 24 bytes
        // each.
        for (const GameBuilder::CurveChannel& ch : c.channels) {
            b.Text(ch.name.empty() ? -1 : game.AddString(ch.name));
            b.U32(ch.type);
            b.U32(ch.iterations);
            b.U32(static_cast<uint32_t>(ch.points.size()));
            for (const GameBuilder::CurvePoint& p : ch.points)
                for (float v : {p.x, p.value, p.inX, p.inY, p.outX, p.outY}) b.F32(v);
        }
    }
}

// Font entries (current layout above header version 16, else the older one)
// with their glyph records and kerning pairs after them.
void WriteFonts(Body& b, GameBuilder& game) {
    const bool current = game.header.version > 16;
    const uint32_t list = b.OffsetTable(game.fonts.size());
    for (size_t i = 0; i < game.fonts.size(); ++i) {
        const GameBuilder::Font& f = game.fonts[i];
        if (!f.present) continue;
        b.EntryHere(list, i);
        b.Text(game.AddString(f.name));
        b.Text(f.face.empty() ? -1 : game.AddString(f.face));
        // The size is a float in the current layout and a whole number in the older one, where a
        // fraction is cut off: 12.5 is written as 12. The word is 4 bytes either way, so the
        // fields after it do not move.
        if (current) b.F32(f.size); else b.I32(static_cast<int32_t>(f.size));
        b.U32(f.bold);
        b.U32(f.italic);
        b.U32(f.range);
        b.I32(f.last);
        b.PageEntry(f.tpag);
        b.F32(f.scaleX);
        b.F32(f.scaleY);
        if (current) {
            b.I32(f.ascenderOffset);
            b.I32(f.ascender);
            b.I32(f.spread);
            b.U32(f.lineHeight);
        }
        b.U32(static_cast<uint32_t>(f.glyphs.size()));
        const uint32_t table = b.Pos();
        b.Zeros(f.glyphs.size() * 4);
        for (size_t g = 0; g < f.glyphs.size(); ++g) {
            const GameBuilder::FontGlyph& r = f.glyphs[g];
            // Puts the record at an odd or even position as the test asks, with one filler byte
            // when the parity is wrong. At position 101 an even record moves to 102. The glyph
            // table holds the position after the filler, so readers are not affected by the gap.
            if (((b.Pos() & 1) != 0) != r.oddOffset) b.U8(0);
            b.EntryHere(table, g);
            for (int32_t v : {r.code, r.x, r.y, r.w, r.h, r.shift, r.offset, static_cast<int32_t>(r.kerning.size())})
                b.U16(static_cast<uint16_t>(v));
            for (const auto& [preceding, amount] : r.kerning) {
                b.U16(static_cast<uint16_t>(preceding));
                b.U16(static_cast<uint16_t>(amount));
            }
        }
        // A record is 16 bytes plus 4 per kerning pair, so an odd start gives an odd end. This
        // brings the next font entry back to an even position.
        if (b.Pos() & 1) b.U8(0);
    }
}

}  // namespace

// The pointer leads into the rooms vector and goes stale once a room is added or removed. Absent
// rooms are passed over, the first match wins, and no match gives null.
GameBuilder::Room* GameBuilder::FindRoom(const std::string& name) {
    for (Room& r : rooms)
        if (r.present && r.name == name) return &r;
    return nullptr;
}

// The index counts absent objects as well, so it matches the slot in the object table that
// WriteObjects emits.
int32_t GameBuilder::ObjectIndex(const std::string& name) const {
    for (size_t i = 0; i < objects.size(); ++i)
        if (objects[i].present && objects[i].name == name) return static_cast<int32_t>(i);
    return -1;
}

// Reads past the end give 0 instead of touching memory outside the vector, so a result of 0 can
// also mean that `at` was out of range.
uint32_t GameBytes_U32(const std::vector<uint8_t>& bytes, size_t at) {
    uint32_t v = 0;
    if (at + 4 <= bytes.size()) memcpy(&v, &bytes[at], 4);
    return v;
}

// A word that would not fit completely is silently dropped. The vector never grows here, so
// callers resize it first.
void GameBytes_SetU32(std::vector<uint8_t>* bytes, size_t at, uint32_t value) {
    if (at + 4 <= bytes->size()) memcpy(&(*bytes)[at], &value, 4);
}

// Returns the index of an equal text or appends a new one. Strings are only ever appended, never
// moved, which keeps the indices already stored in fixups valid. The search is linear, which is
// enough for games of test size.
int32_t GameBuilder::AddString(const std::string& text) {
    for (size_t i = 0; i < strings.size(); ++i)
        if (strings[i] == text) return static_cast<int32_t>(i);
    strings.push_back(text);
    return static_cast<int32_t>(strings.size() - 1);
}

// An unknown name gives -1, which the chunk writers pass on as the code index of an asset without
// code.
int32_t GameBuilder::CodeIndex(const std::string& name) const {
    for (size_t i = 0; i < codes.size(); ++i)
        if (codes[i].name == name) return static_cast<int32_t>(i);
    return -1;
}

std::string GameBuilder::IniText() const {
    // A heading is written only when the section differs from that of the line before. Lines of
    // one section should therefore be adjacent: the order a, b, a gives the heading [a] twice.
    // Leading lines with an empty section get no heading at all.
    std::string text, section;
    for (const auto& line : ini) {
        if (line[0] != section) {
            section = line[0];
            text += "[" + section + "]\n";
        }
        text += line[1] + "=" + line[2] + "\n";
    }
    return text;
}

namespace {
// An AUDO body of the images of one group; offsets count from `fileStart`,
// where the body's first byte lies in its file.
std::vector<uint8_t> AudioImages(const std::vector<GameBuilder::AudioImage>& images, int32_t group,
                                 uint32_t fileStart) {
    // An image's index in the table is its position among the images of its own group, not in the
    // full list. Absent images count too and leave their offset 0.
    std::vector<const GameBuilder::AudioImage*> mine;
    for (const GameBuilder::AudioImage& a : images)
        if (a.group == group) mine.push_back(&a);
    std::vector<uint8_t> body(4 + 4 * mine.size(), 0);
    GameBytes_SetU32(&body, 0, static_cast<uint32_t>(mine.size()));
    for (size_t i = 0; i < mine.size(); ++i) {
        if (!mine[i]->present) continue;
        // The offset is taken before the image is appended, so it points at the size word. With
        // fileStart 16 and a single image, the body begins with 8 bytes of count and table, and
        // the image lies at 24.
        GameBytes_SetU32(&body, 4 + 4 * i, fileStart + static_cast<uint32_t>(body.size()));
        const size_t at = body.size();
        // The room for the size word is made first because GameBytes_SetU32 ignores a write past
        // the end.
        body.resize(at + 4);
        GameBytes_SetU32(&body, at, static_cast<uint32_t>(mine[i]->bytes.size()));
        body.insert(body.end(), mine[i]->bytes.begin(), mine[i]->bytes.end());
        // Keeps the next size word aligned. The filler is not counted in the size: 5 bytes are
        // stored with a size of 5 and take up 8.
        body.resize((body.size() + 3) & ~size_t(3), 0);
    }
    return body;
}
}  // namespace

std::vector<uint8_t> GameBuilder::BuildAudioGroupFile(int32_t group) const {
    // Two ignored words, then the AUDO chunk.
    std::vector<uint8_t> file(16, 0);
    memcpy(&file[8], "AUDO", 4);
    // The body starts after the 16 bytes prepared above, two zero words, the tag and the size, so
    // 16 is the base of its offsets. A longer prefix would need the same change here.
    const std::vector<uint8_t> body = AudioImages(audioImages, group, 16);
    GameBytes_SetU32(&file, 12, static_cast<uint32_t>(body.size()));
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

// Writes the main file, then one file per audio group, the page files, and options.ini if there
// are ini lines. It returns false at the first stream found to have failed, and files written
// before that stay on disk. Build runs first and may change the builder.
bool GameBuilder::WriteFiles(const std::string& path) {
    const std::vector<uint8_t> bytes = Build();
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) return false;
    const size_t slash = path.find_last_of('/');
    // The folder keeps its trailing slash so that file names can be joined on directly. A path
    // without a slash gives an empty folder, which puts the companion files in the working
    // directory.
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    // Group 0 lives in the main file's AUDO chunk, so only groups above 0 get a file. The set
    // makes each group's file be written once, however many images it has.
    std::set<int32_t> groups;
    for (const AudioImage& a : audioImages)
        if (a.group > 0) groups.insert(a.group);
    for (int32_t g : groups) {
        const std::vector<uint8_t> file = BuildAudioGroupFile(g);
        std::ofstream group(folder + "audiogroup" + std::to_string(g) + ".dat", std::ios::binary);
        group.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
        if (!group) return false;
    }
    if (!GameBuilder_WritePageFiles(*this, folder)) return false;
    if (ini.empty()) return true;
    std::ofstream options(folder + "options.ini");
    options << IniText();
    return static_cast<bool>(options);
}

// Lays out the whole file and returns its bytes. The steps depend on each other: complete the
// names, fill the bodies, fill the strings, place the chunks, patch the offsets, then link the
// bytecode. The builder keeps its additions, so a room order filled in by one call is used
// unchanged by the next.
std::vector<uint8_t> GameBuilder::Build() {
    layout = Layout{};
    // A game plays in a room: without a room order of its own it gets its
    // rooms in index order, and without rooms an empty first room.
    if (defaultRooms && rooms.empty()) {
        rooms.emplace_back();
        rooms.back().name = "rm_default";
    }
    if (defaultRooms && header.roomOrder.empty()) {
        for (size_t i = 0; i < rooms.size(); ++i)
            if (rooms[i].present) header.roomOrder.push_back(static_cast<uint32_t>(i));
    }
    // Decides the shape of CODE, VARI and FUNC and of the occurrence chains. It looks at the
    // version alone, so it also applies when no header chunk is written.
    const bool newLayout = header.version > 14;
    auto text = [this](const std::string& s) { return AddString(s); };
    auto textOrNone = [this](const std::string& s) { return s.empty() ? -1 : AddString(s); };

    // Every name the code uses has a VARI or FUNC entry.
    for (const Code& c : codes) {
        // Names the test already listed keep their entries and their order; only missing ones are
        // appended. Without an entry, a use in the bytecode would have no chain leading to it.
        for (const Word& w : c.words) {
            if (w.kind == Word::kVariable &&
                std::none_of(variables.begin(), variables.end(), [&](const Variable& v) { return v.name == w.name; }))
                variables.push_back({w.name, -1, 0});
            if (w.kind == Word::kFunction && std::find(functions.begin(), functions.end(), w.name) == functions.end())
                functions.push_back(w.name);
        }
    }

    // A map keeps its elements in place as others are added. The code below relies on that: it
    // holds references to bodies and uses their addresses as keys for the chunk positions.
    std::map<std::string, Body> bodies;

    if (hasHeader) {
        Body& b = bodies[header.tag];
        const int v = header.version;
        b.U8(header.debuggerDisabled ? 1 : 0);
        b.U8(static_cast<uint8_t>(v));
        b.U16(0);
        b.U32(0);
        b.Text(textOrNone(header.name));
        // Instances made at run time take the ids after this one: it stays at
        // or past every room instance's id, so that no id is handed out twice.
        uint32_t lastInstanceId = header.lastInstanceId;
        // Ids of 0 or below are left out of the maximum. Cast to unsigned, a negative id would
        // turn into a very large number and win.
        for (const Room& r : rooms)
            for (const RoomInstance& i : r.instances)
                if (i.id > 0) lastInstanceId = std::max(lastInstanceId, static_cast<uint32_t>(i.id));
        b.U32(lastInstanceId);
        b.U32(header.lastTileId);
        b.U32(header.gameId);
        b.Zeros(16);
        b.Text(textOrNone(header.project));
        // The room list has a variable length, and its place depends on the version, so the
        // writing is kept in one lambda that exactly one of the branches below calls.
        auto roomOrder = [&]() {
            b.U32(static_cast<uint32_t>(header.roomOrder.size()));
            for (uint32_t r : header.roomOrder) b.U32(r);
        };
        if (v < 8) {
            roomOrder();
        } else {
            // The fields above take 44 bytes, so this adds 16. Counted from the body's start, the
            // list then begins at 100 for versions 8 and 9, at 104 for 10, 112 for 11, 120 for 12,
            // 124 for 13 and 128 from 14 on.
            b.PadTo(60);
            b.I32(header.width);
            b.I32(header.height);
            b.U32(header.flags);
            b.U32(0);
            b.Zeros(16);
            b.U64(0);
            if (v < 10) roomOrder();
            if (v >= 10) b.Text(textOrNone(header.display));
            if (v == 10) roomOrder();
            if (v >= 11) b.U64(0);
            if (v == 11) roomOrder();
            if (v >= 12) b.U64(header.optionMask);
            if (v == 12) roomOrder();
            if (v >= 13) b.U32(0);
            if (v == 13) roomOrder();
            if (v >= 14) {
                b.U32(header.debuggerPort);
                roomOrder();
                b.Zeros(40);
                b.F32(header.speed);
            }
        }
    }

    if (hasOptions) {
        Body& b = bodies["OPTN"];
        const uint32_t count = static_cast<uint32_t>(options.constants.size());
        if (!options.oldLayout) {
            b.I32(-1);
            b.I32(options.version);
            b.U64(options.flags);
            b.U32(100);
            b.U32(options.windowColour);
            b.PadTo(60);
        } else {
            // The old layout is 35 words before the constant count, 140 bytes. Missing words are
            // written as 0 and surplus ones are ignored, so the count stays at the same place.
            for (size_t i = 0; i < 35; ++i) b.U32(i < options.oldWords.size() ? options.oldWords[i] : 0);
        }
        b.U32(count);
        for (const auto& [name, value] : options.constants) {
            b.Text(text(name));
            b.Text(text(value));
        }
    }

    if (!languageEntries.empty() || !languages.empty()) {
        Body& b = bodies["LANG"];
        b.U32(0);
        b.U32(static_cast<uint32_t>(languages.size()));
        b.U32(static_cast<uint32_t>(languageEntries.size()));
        for (const std::string& e : languageEntries) b.Text(text(e));
        for (const Language& l : languages) {
            b.Text(textOrNone(l.name));
            b.Text(textOrNone(l.region));
            // Every language gets one text per entry, so all language records have the same
            // length. A language with too few texts gets offset 0 for the rest, while an empty
            // text that is present is stored as a real string.
            for (size_t i = 0; i < languageEntries.size(); ++i) b.Text(i < l.texts.size() ? text(l.texts[i]) : -1);
        }
    }

    // CODE: the list, the bytecode of every code that has its own, then the
    // entries (old layout: each entry followed by its bytecode).
    std::map<std::string, uint32_t> codeWordAt;  // code name -> body offset of its bytecode
    // Every bytecode word with its place, in rising order, used at the end to link the uses of
    // names. The pointers lead into `codes`, which must not change until Build is done.
    std::vector<std::pair<uint32_t, const Word*>> codeWords;  // body offset, word
    if (!codes.empty()) {
        Body& b = bodies["CODE"];
        const uint32_t list = b.OffsetTable(codes.size());
        auto words = [&](const Code& c) {
            codeWordAt[c.name] = b.Pos();
            for (const Word& w : c.words) {
                codeWords.push_back({b.Pos(), &w});
                // Words that name a variable or a function are only placeholders here. Their final
                // value depends on where the next use of the same name lies, so it is written
                // after the layout.
                b.U32(w.kind == Word::kRaw || w.kind == Word::kString ? w.value : 0);
            }
        };
        // The new layout keeps all bytecode ahead of the entries. A code that shares another's
        // bytecode adds none of its own and only points at the owner's.
        if (newLayout) {
            for (const Code& c : codes)
                if (c.sharesWith.empty()) words(c);
        }
        for (size_t i = 0; i < codes.size(); ++i) {
            const Code& c = codes[i];
            b.EntryHere(list, i);
            b.Text(textOrNone(c.name));
            uint32_t length = 0;
            // The stated length is that of the code that owns the bytecode, found by following
            // sharesWith. A name that is not found, or a code that names itself, ends the search
            // with a length of 0.
            for (const Code* owner = &c; owner;) {
                if (owner->sharesWith.empty()) {
                    length = static_cast<uint32_t>(owner->words.size() * 4);
                    break;
                }
                const int32_t shared = CodeIndex(owner->sharesWith);
                owner = shared >= 0 && &codes[shared] != owner ? &codes[shared] : nullptr;
            }
            b.U32(length);
            if (newLayout) {
                const std::string& owner = c.sharesWith.empty() ? c.name : c.sharesWith;
                b.U16(c.locals);
                b.U16(c.arguments);
                // The offset counts from the very word that holds it, so Pos() must be read right
                // before that word is written. One code of three words has its bytecode at 8 and
                // its entry at 20; the word lies at 32 and holds 8 - 32 = -24.
                const int64_t relative = int64_t{codeWordAt.count(owner) ? codeWordAt[owner] : 0} - (b.Pos());
                b.I32(static_cast<int32_t>(relative));
                b.U32(c.entryOffset);
            } else {
                words(c);
            }
        }
    }

    if (!variables.empty() || globalCount || instanceCount || maxLocals) {
        Body& b = bodies["VARI"];
        // The three leading words and the two extra words per entry exist only in the new layout.
        // The chain step at the end of Build repeats these sizes as 12, 20 and 12, so both places
        // have to change together.
        if (newLayout) {
            b.U32(globalCount);
            b.U32(instanceCount);
            b.U32(maxLocals);
        }
        for (const Variable& v : variables) {
            b.Text(textOrNone(v.name));
            if (newLayout) {
                b.I32(v.kind);
                b.I32(v.id);
            }
            b.U32(0);  // occurrence count and first occurrence: after layout
            b.U32(0);
        }
        // A new-layout body shorter than 32 bytes is not read; keep short test bodies as given.
    }

    if (!functions.empty() || !localNames.empty()) {
        Body& b = bodies["FUNC"];
        if (newLayout) b.U32(static_cast<uint32_t>(functions.size()));
        for (const std::string& f : functions) {
            b.Text(text(f));
            b.U32(0);
            b.U32(0);
        }
        // The local names are a packed list without offsets, and only the new layout has them.
        // They follow the function entries, so they do not disturb the fixed 12-byte steps that
        // the chain code takes through those entries.
        if (newLayout && !localNames.empty()) {
            b.I32(static_cast<int32_t>(localNames.size()));
            for (const auto& [code, names] : localNames) {
                b.I32(static_cast<int32_t>(names.size()));
                b.Text(text(code));
                for (size_t i = 0; i < names.size(); ++i) {
                    b.U32(static_cast<uint32_t>(i));
                    b.Text(text(names[i]));
                }
            }
        }
    }

    if (!scripts.empty()) {
        Body& b = bodies["SCPT"];
        const uint32_t list = b.OffsetTable(scripts.size());
        for (size_t i = 0; i < scripts.size(); ++i) {
            b.EntryHere(list, i);
            b.Text(text(scripts[i].name));
            // The top bit marks a constructor, so code index 5 becomes 0x80000005. An unknown code
            // gives 0xFFFFFFFF, with the top bit set whether or not the script is a constructor.
            b.U32(static_cast<uint32_t>(CodeIndex(scripts[i].code)) | (scripts[i].constructor ? 0x80000000u : 0));
        }
    }

    auto indexList = [&](const char* tag, const std::vector<std::string>& names) {
        if (names.empty()) return;
        Body& b = bodies[tag];
        b.U32(static_cast<uint32_t>(names.size()));
        // A name without a code is written as 0xFFFFFFFF and keeps its place in the list.
        for (const std::string& n : names) b.U32(static_cast<uint32_t>(CodeIndex(n)));
    };
    indexList("GLOB", globalInit);
    indexList("WFEN", gameEnd);

    if (!features.empty()) {
        Body& b = bodies["FEAT"];
        b.U32(static_cast<uint32_t>(features.size()));
        for (const std::string& f : features) b.Text(text(f));
    }

    if (!texturePages.empty()) {
        Body& b = bodies["TXTR"];
        const uint32_t list = b.OffsetTable(texturePages.size());
        // The page data follows all the entries, so each entry's data word is remembered and
        // patched in the loop below.
        std::vector<uint32_t> dataFields;
        for (size_t i = 0; i < texturePages.size(); ++i) {
            const TexturePage& p = texturePages[i];
            b.EntryHere(list, i);
            b.U32(p.flags);
            b.U32(p.mips);
            b.U32(static_cast<uint32_t>(p.data.size()));
            b.U32(p.width);
            b.U32(p.height);
            b.U32(p.group);
            dataFields.push_back(b.Pos());
            b.U32(0);
        }
        for (size_t i = 0; i < texturePages.size(); ++i) {
            // A page without data here keeps a data offset of 0 and a size of 0.
            if (texturePages[i].data.empty()) continue;
            b.fixups.push_back({dataFields[i], false, b.Pos()});
            b.Bytes(texturePages[i].data.data(), texturePages[i].data.size());
            b.Pad4();
        }
    }

    // Fixups made by PageEntry look up their target in this list by entry number, after the chunks
    // have been placed.
    std::vector<uint32_t> pageEntryAt;  // body offset of each TPAG entry
    if (!texturePageEntries.empty()) {
        Body& b = bodies["TPAG"];
        const uint32_t list = b.OffsetTable(texturePageEntries.size());
        for (size_t i = 0; i < texturePageEntries.size(); ++i) {
            b.EntryHere(list, i);
            pageEntryAt.push_back(b.Pos());
            // Entries beyond the rectangles given get zeros of the same 20 bytes. With the page
            // number and the padding, every entry is 24 bytes long.
            if (i < texturePageRects.size()) {
                const TexturePageRect& r = texturePageRects[i];
                for (int32_t v : {r.sourceX, r.sourceY, r.sourceWidth, r.sourceHeight, r.targetX, r.targetY,
                                  r.targetWidth, r.targetHeight, r.boundWidth, r.boundHeight})
                    b.U16(static_cast<uint16_t>(v));
            } else {
                b.Zeros(20);
            }
            b.U16(static_cast<uint16_t>(texturePageEntries[i]));
            b.Pad4();
        }
    }

    if (!textureGroups.empty()) WriteTextureGroups(bodies["TGIN"], *this);
    if (!embeddedImages.empty()) WriteEmbeddedImages(bodies["EMBI"], *this);
    if (!sprites.empty()) WriteSprites(bodies["SPRT"], *this);
    if (!backgrounds.empty()) WriteBackgrounds(bodies["BGND"], *this);
    if (!sounds.empty()) {
        Body& b = bodies["SOND"];
        const uint32_t list = b.OffsetTable(sounds.size());
        for (size_t i = 0; i < sounds.size(); ++i) {
            const Sound& s = sounds[i];
            if (!s.present) continue;
            b.EntryHere(list, i);
            b.Text(textOrNone(s.file));  // the name field, which the loader does not read
            b.U32(s.kind);
            b.Text(textOrNone(s.file));  // the extension field, not read either
            b.Text(textOrNone(s.file));
            b.U32(0);
            b.F32(s.volume);
            b.F32(1.0f);
            b.I32(s.group);
            b.I32(s.image);
        }
    }
    if (!audioGroups.empty()) {
        Body& b = bodies["AGRP"];
        const uint32_t list = b.OffsetTable(audioGroups.size());
        for (size_t i = 0; i < audioGroups.size(); ++i) {
            b.EntryHere(list, i);
            b.Text(text(audioGroups[i]));
        }
    }

    // The main file holds group 0 only; BuildAudioGroupFile covers the others. The body has the
    // same form as in AudioImages, but uses fixups because its place in the file is still unknown.
    std::vector<const AudioImage*> images;
    for (const AudioImage& a : audioImages)
        if (a.group == 0) images.push_back(&a);
    if (!images.empty()) {
        Body& b = bodies["AUDO"];
        const uint32_t list = b.OffsetTable(images.size());
        for (size_t i = 0; i < images.size(); ++i) {
            if (!images[i]->present) continue;
            b.EntryHere(list, i);
            b.U32(static_cast<uint32_t>(images[i]->bytes.size()));
            b.Bytes(images[i]->bytes.data(), images[i]->bytes.size());
            b.Pad4();
        }
    }

    if (!objects.empty()) WriteObjects(bodies["OBJT"], *this);
    if (!timelines.empty()) WriteTimelines(bodies["TMLN"], *this);
    if (!paths.empty()) WritePaths(bodies["PATH"], *this);
    if (!rooms.empty()) WriteRooms(bodies["ROOM"], *this);
    if (!shaders.empty()) WriteShaders(bodies["SHDR"], *this);
    if (!fonts.empty()) WriteFonts(bodies["FONT"], *this);
    if (!assetTags.empty()) WriteTags(bodies["TAGS"], *this);
    if (!curves.empty()) WriteCurves(bodies["ACRV"], *this);
    // Runs a writer that fills a plain GameBuilderBody and takes its result over as a chunk.
    // Positions and offset targets in it count from the start of the body, as in Body, so they
    // become fixups without being moved.
    auto outside = [&](const char* tag, void (*write)(GameBuilder&, GameBuilderBody*)) {
        GameBuilderBody body;
        write(*this, &body);
        Body& b = bodies[tag];
        b.bytes = body.bytes;
        for (auto [at, s] : body.texts) b.fixups.push_back({at, true, static_cast<uint32_t>(s)});
        for (auto [at, v] : body.offsets) b.fixups.push_back({at, false, v});
    };
    if (!sequences.empty()) outside("SEQN", GameBuilder_WriteSequences);
    if (!particleEmitters.empty()) outside("PSEM", GameBuilder_WriteParticleEmitters);
    if (!particleSystems.empty()) outside("PSYS", GameBuilder_WriteParticleSystems);
    if (!effectKinds.empty()) outside("FEDS", GameBuilder_WriteEffectKinds);
    if (!extensions.empty()) outside("EXTN", GameBuilder_WriteExtensions);

    // STRG last: every name is known now. Texts start 4 bytes into their entry.
    std::vector<uint32_t> stringEntry(strings.size());
    if (!strings.empty()) {
        Body& b = bodies["STRG"];
        const uint32_t list = b.OffsetTable(strings.size());
        for (size_t i = 0; i < strings.size(); ++i) {
            stringEntry[i] = b.Pos();
            b.EntryHere(list, i);
            // The length leaves out the closing zero byte. The text "abcd" takes 4 + 4 + 1 = 9
            // bytes and is padded to 12.
            b.U32(static_cast<uint32_t>(strings[i].size()));
            b.Bytes(strings[i].data(), strings[i].size());
            b.U8(0);
            b.Pad4();
        }
    }

    // The chunk order, with the extra chunks at their tag's place or at the end.
    std::vector<std::string> tags;
    // A given order is also a filter: a chunk that was filled but is not named in it is left out
    // of the file. Extra chunks are written in any case.
    if (!order.empty()) {
        tags = order;
    } else {
        for (const char* t : kUsualOrder) tags.push_back(t == std::string("GEN8") ? header.tag : t);
    }
    // One chunk in file order. `bytes` points into the bodies or the extra chunks, so neither may
    // change from here on. `body` is null for an extra chunk, whose bytes go in without any
    // patching.
    struct Placed {
        std::string tag;
        const std::vector<uint8_t>* bytes;
        Body* body;
    };
    std::vector<Placed> placed;
    std::vector<bool> extraUsed(extraChunks.size());
    for (const std::string& t : tags) {
        if (auto it = bodies.find(t); it != bodies.end()) placed.push_back({t, &it->second.bytes, &it->second});
        // Extra chunks follow the filled chunk of the same tag. The used marks keep each from
        // being written again when a tag appears twice in the order or in the final pass.
        for (size_t i = 0; i < extraChunks.size(); ++i) {
            if (!extraUsed[i] && extraChunks[i].tag == t) {
                placed.push_back({t, &extraChunks[i].body, nullptr});
                extraUsed[i] = true;
            }
        }
    }
    for (size_t i = 0; i < extraChunks.size(); ++i)
        if (!extraUsed[i]) placed.push_back({extraChunks[i].tag, &extraChunks[i].body, nullptr});

    // Positions, then the file.
    std::map<const Body*, uint32_t> bodyStart;
    // The first chunk follows the FORM tag and the size word. This pass must finish before any
    // patching, since a chunk may refer to strings or page entries that lie later in the file.
    uint32_t at = 8;
    for (const Placed& p : placed) {
        // For a tag that occurs more than once, the layout keeps the first place. The offset is
        // that of the chunk's tag; the body starts 8 bytes further on.
        if (!layout.chunkOffsets.count(p.tag)) layout.chunkOffsets[p.tag] = at;
        if (p.body) bodyStart[p.body] = at + 8;
        // Must add up exactly what the writing loop emits. A first chunk with a 10-byte body
        // starts at 8 and counts as 8 + 12, so the next one starts at 28.
        at += 8 + ((static_cast<uint32_t>(p.bytes->size()) + 3) & ~3u);
    }
    std::vector<uint8_t> file;
    file.reserve(at);
    auto u32 = [&file](uint32_t v) { file.insert(file.end(), reinterpret_cast<uint8_t*>(&v), reinterpret_cast<uint8_t*>(&v) + 4); };
    file.insert(file.end(), {'F', 'O', 'R', 'M'});
    // The outer size leaves out its own tag and size word.
    u32(at - 8);
    // Zero means there is no string chunk in the file, as a real body starts at 16 or later. The
    // checks come first because indexing the maps would create the missing entries.
    const uint32_t strgStart = bodies.count("STRG") && bodyStart.count(&bodies["STRG"]) ? bodyStart[&bodies["STRG"]] : 0;
    for (const Placed& p : placed) {
        // Shorter tags are filled with spaces and longer ones cut, so the header is always 8
        // bytes, as the position pass assumed.
        const std::string tag = (p.tag + "    ").substr(0, 4);
        file.insert(file.end(), tag.begin(), tag.end());
        const uint32_t padded = (static_cast<uint32_t>(p.bytes->size()) + 3) & ~3u;
        // The stored size includes the filler, so a reader that adds it to the body's start lands
        // exactly on the next chunk.
        u32(padded);
        const size_t start = file.size();
        file.insert(file.end(), p.bytes->begin(), p.bytes->end());
        file.resize(start + padded, 0);
        if (!p.body) continue;
        const uint32_t tpagStart = bodies.count("TPAG") && bodyStart.count(&bodies["TPAG"]) ? bodyStart[&bodies["TPAG"]] : 0;
        for (const Body::Fixup& f : p.body->fixups) {
            // A text offset skips the length word of the entry: with the string body at 100 and
            // the entry at 8 it is 112. Without a string chunk it becomes 0. Other offsets are
            // just moved by the start of this body.
            uint32_t value = f.text ? (strgStart ? strgStart + stringEntry[f.value] + 4 : 0)
                                    : static_cast<uint32_t>(start) + f.value;
            if (f.pageEntry >= 0)
                value = tpagStart && size_t(f.pageEntry) < pageEntryAt.size() ? tpagStart + pageEntryAt[size_t(f.pageEntry)] : 0;
            memcpy(&file[start + f.at], &value, 4);
        }
    }

    // Occurrence chains through the bytecode, in the order the words appear.
    if (bodies.count("CODE") && bodyStart.count(&bodies["CODE"])) {
        const uint32_t codeStart = bodyStart[&bodies["CODE"]];
        for (const auto& [name, offset] : codeWordAt) layout.codeOffsets[name] = codeStart + offset;
        // The sites are absolute file positions of the placeholder words. They come out in rising
        // order because codeWords was filled front to back, and the unsigned distances below
        // depend on that.
        for (const auto& [offset, w] : codeWords) {
            if (w->kind == Word::kVariable) layout.variableSites[w->name].push_back(codeStart + offset);
            if (w->kind == Word::kFunction) layout.functionSites[w->name].push_back(codeStart + offset);
        }
    }
    // The bits of a variable word that carry its own value; the distance to the next use gets the
    // rest, 28 bits in the new layout and 29 in the old.
    const uint32_t highMask = newLayout ? 0xF0000000u : 0xE0000000u;
    std::map<uint32_t, uint32_t> highBits;  // site -> the variable word's high bits
    for (const auto& [offset, w] : codeWords)
        if (w->kind == Word::kVariable) highBits[bodyStart[&bodies["CODE"]] + offset] = w->value & highMask;
    // Writes the chain of `sites`: each place o holds the distance to the next
    // one; the entry gets the count and the first o.
    auto chain = [&](const std::vector<uint32_t>& sites, int32_t siteToO, bool variable, size_t entryField) {
        // Uses at 100, 120 and 148 get the distances 20, 28 and 0, where 0 marks the last one. A
        // variable word also keeps its high bits, so 0xA0000000 with a distance of 20 becomes
        // 0xA0000014. A function word holds the distance alone.
        for (size_t k = 0; k < sites.size(); ++k) {
            const uint32_t distance = k + 1 < sites.size() ? sites[k + 1] - sites[k] : 0;
            const uint32_t word = variable ? highBits[sites[k]] | (distance & ~highMask) : distance;
            memcpy(&file[sites[k]], &word, 4);
        }
        GameBytes_SetU32(&file, entryField, static_cast<uint32_t>(sites.size()));
        // The first position is moved by siteToO. For variables, and for functions in the old
        // layout, that is -4, the word before the site; new-layout functions name the site itself.
        // A name without uses gets a count and a position of 0.
        GameBytes_SetU32(&file, entryField + 4, sites.empty() ? 0 : sites[0] + siteToO);
    };
    if (bodies.count("VARI") && bodyStart.count(&bodies["VARI"])) {
        // Skips the three leading words of the new layout. The count comes after name, kind and id
        // at byte 12 of a 20-byte entry, or right after the name at byte 4 of a 12-byte entry in
        // the old layout.
        const uint32_t start = bodyStart[&bodies["VARI"]] + (newLayout ? 12 : 0);
        const uint32_t stride = newLayout ? 20 : 12;
        const uint32_t countField = newLayout ? 12 : 4;
        for (size_t i = 0; i < variables.size(); ++i)
            chain(layout.variableSites[variables[i].name], -4, true, start + i * stride + countField);
    }
    if (bodies.count("FUNC") && bodyStart.count(&bodies["FUNC"])) {
        // Function entries are 12 bytes in both layouts, with the count at byte 4. Only the
        // leading word with the number of functions is new, so only the start differs.
        const uint32_t start = bodyStart[&bodies["FUNC"]] + (newLayout ? 4 : 0);
        for (size_t i = 0; i < functions.size(); ++i)
            chain(layout.functionSites[functions[i]], newLayout ? 0 : -4, false, start + i * 12 + 4);
    }
    return file;
}
