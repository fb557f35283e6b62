/*
 * Turns the packed bytes of a vector sprite into shapes, bitmaps, gradients, frames and collision
 * masks, uploads the textures they need and fills in the sprite. A bounded reader walks the data
 * once in stored order, items before timeline, because later parts name earlier ones by index. A
 * failure stays set in that reader, so the nested read functions stop and the parser returns null.
 * Bitmap bytes are noted while reading and decoded once the timeline has been accepted. Textures
 * are made after parsing and the sprite is written last, so refused data leaves it as it was.
 */
#include "draw/vector_sprite.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <strings.h>

#include "core/memory_manager.h"
#include "data/file_access.h"
#include "draw/sprite_table.h"
#include "graphics/image_codecs.h"
#include "graphics/texture_object.h"
#include "graphics/texture_table.h"

namespace {

// Bounded little-endian reads: a read past the end clears `ok` and gives 0.
struct VectorReader {
    const uint8_t* data;
    // `at` stays at or below `length`; Has and Fits subtract the two and would wrap if it did not.
    size_t length, at = 0;
    bool ok = true;
    std::string* error;

    // Keeps the first reason, since later failures are mostly its consequences, and returns false
    // so that callers can return the call itself.
    bool Fail(const char* why) {
        if (ok && error) *error = why;
        ok = false;
        return false;
    }
    // Compares with what is left instead of adding to `at`, so a huge length cannot wrap past the
    // check.
    bool Has(uint64_t bytes) const { return ok && bytes <= length - at; }
    uint32_t U32() {
        if (!Has(4)) return Fail("vector data ends early"), 0;
        uint32_t v;
        // Copied, not cast, because the caller's buffer need not be aligned for 32-bit reads.
        std::memcpy(&v, data + at, 4);
        at += 4;
        return v;
    }
    int32_t I32() { return int32_t(U32()); }
    float F32() {
        const uint32_t bits = U32();
        float v;
        std::memcpy(&v, &bits, 4);
        return v;
    }
    // `bytes` bytes padded to a multiple of 4; null when they do not fit.
    const uint8_t* Block(uint64_t bytes) {
        // Five bytes take up eight. The 64-bit sum keeps a length near the 32-bit limit from
        // wrapping to a small one.
        const uint64_t padded = (bytes + 3) & ~uint64_t(3);
        if (!Has(padded)) return Fail("a vector data block runs past the end"), nullptr;
        const uint8_t* p = data + at;
        at += size_t(padded);
        return p;
    }
    // A count of elements of `wordsEach` words that must fit in what is left.
    bool Fits(uint64_t count, uint64_t wordsEach) {
        // Consumes nothing; callers run it before a resize, so a bad count fails here and not in a
        // giant allocation.
        if (count * wordsEach * 4 > length - at || !ok) return Fail("a vector data count exceeds the data");
        return true;
    }
};

// Places six words as x' = w0*x + w1*y + w2 and y' = w3*x + w4*y + w5, with the translation in
// elements 12 and 13; z passes through unchanged.
void IdentityWith2D(float m[16], const float w[6]) {
    std::fill(m, m + 16, 0.0f);
    m[0] = w[0], m[4] = w[1], m[12] = w[2];
    m[1] = w[3], m[5] = w[4], m[13] = w[5];
    m[10] = m[15] = 1.0f;
}

void ReadMatrix(VectorReader& r, float m[16]) {
    float w[6];
    for (float& v : w) v = r.F32();
    IdentityWith2D(m, w);
}

// Keeps the low 16 bits of each word, so 65537 is stored as 1; range checks made afterwards see
// the stored value.
void ReadIndices(VectorReader& r, uint64_t count, std::vector<uint16_t>* out) {
    if (!r.Fits(count, 1)) return;
    out->resize(size_t(count));
    for (uint16_t& v : *out) v = uint16_t(r.U32());
}

void ReadFloats(VectorReader& r, uint64_t count, std::vector<float>* out) {
    if (!r.Fits(count, 1)) return;
    out->resize(size_t(count));
    for (float& v : *out) v = r.F32();
}

// An empty list passes even when the limit is 0, which lets a subshape have no triangles.
bool IndicesBelow(const std::vector<uint16_t>& list, size_t limit) {
    return std::all_of(list.begin(), list.end(), [&](uint16_t i) { return i < limit; });
}

// Reads the whole header before the arrays, since the counts stand together in front. The arrays
// must then be read in exactly this order; they carry no markers of their own.
bool ReadSubshape(VectorReader& r, int32_t version, VectorSubshape* s) {
    s->first = r.U32();
    s->fillStyle = r.I32();
    s->lineStyle = r.I32();
    s->fillVertexWord = r.U32();
    const uint32_t b = r.U32(), fillTris = r.U32(), lineVerts = r.U32(), lineTris = r.U32();
    // Older versions leave these at 0, so the fringe reads below yield empty lists and consume
    // nothing.
    uint32_t f = 0, g = 0, h = 0, i = 0;
    if (version >= 5) f = r.U32(), g = r.U32();
    if (version >= 6) h = r.U32(), i = r.U32();
    // Bit 31 is not part of the count: 0x80000004 means 4 vertices, hence 8 floats. The raw word
    // is kept because with that bit set it exceeds kVectorMaxVertices, yet its arrays must still
    // be read to reach the next subshape.
    const uint64_t fillVerts = s->fillVertexWord & 0x7FFFFFFFu;
    ReadFloats(r, fillVerts * 2, &s->fillVertices);
    ReadIndices(r, uint64_t(b) * 2, &s->fillEdges);
    ReadIndices(r, uint64_t(fillTris) * 3, &s->fillTriangles);
    ReadFloats(r, uint64_t(lineVerts) * 2, &s->lineVertices);
    ReadIndices(r, uint64_t(lineTris) * 3, &s->lineTriangles);
    ReadIndices(r, uint64_t(f) * 2, &s->fillFringeEdges);
    ReadFloats(r, uint64_t(g) * 2, &s->fillFringeOffsets);
    ReadIndices(r, uint64_t(h) * 2, &s->lineFringeEdges);
    ReadFloats(r, uint64_t(i) * 2, &s->lineFringeOffsets);
    if (!r.ok) return false;
    // Triangles and fringe edges index their own vertices; fringe edges also
    // index the offsets that push their outer side out.
    const size_t fv = size_t(fillVerts), lv = lineVerts;
    if (!IndicesBelow(s->fillTriangles, fv) || !IndicesBelow(s->lineTriangles, lv))
        return r.Fail("a vector triangle names a vertex the subshape lacks");
    // One index serves both arrays, so the shorter one sets the limit: with 10 vertices and 6
    // offsets, index 6 is refused.
    if (!IndicesBelow(s->fillFringeEdges, std::min<size_t>(fv, g)) ||
        !IndicesBelow(s->lineFringeEdges, std::min<size_t>(lv, i)))
        return r.Fail("a vector fringe edge names a vertex or offset the subshape lacks");
    return true;
}

// Reads one style into *out. A true result with *out still null means a style of unknown type,
// which keeps its place so that later style numbers do not shift.
bool ReadFillStyle(VectorReader& r, int32_t version, int32_t pageEntryCount,
                   const std::vector<std::unique_ptr<VectorItem>>& items, size_t itemsRead,
                   std::unique_ptr<VectorFillStyle>* out) {
    const int32_t type = r.I32();
    // Such a style is the type word alone; nothing more is consumed for it.
    if (type < kVectorFillSolid || type > kVectorFillBitmap) return r.ok;  // an empty style
    auto style = std::make_unique<VectorFillStyle>();
    style->type = type;
    if (type == kVectorFillSolid) {
        style->colour = r.U32();
    } else if (type == kVectorFillGradient) {
        style->gradientKind = r.I32();
        if (version >= 8) {
            style->pageEntry = r.I32();
            // -1 is accepted and stands for no page entry.
            if (style->pageEntry < -1 || style->pageEntry >= pageEntryCount)
                return r.Fail("a vector gradient names a page entry the sprite lacks");
        }
        ReadMatrix(r, style->matrix);
        // Three words follow the matrix and are dropped; without these reads the stop count would
        // come from the wrong place.
        r.U32(), r.U32(), r.U32();
        const uint32_t stops = r.U32();
        if (!r.Fits(stops, 2)) return false;
        style->ramp.resize(stops);
        for (VectorGradientStop& s : style->ramp) s.ratio = r.I32(), s.colour = r.U32();
    } else {
        style->mode = r.I32();
        style->bitmapId = r.I32();
        ReadMatrix(r, style->matrix);
        r.U32(), r.U32(), r.U32();
        // Searches the items stored before the current shape and takes the first with this id.
        // bitmapItem stays -1 if none matches, and the load goes on.
        for (size_t k = 0; k < itemsRead; ++k)
            if (items[k] && items[k]->type == kVectorItemBitmap && items[k]->id == style->bitmapId) {
                style->bitmapItem = int32_t(k);
                break;
            }
    }
    *out = std::move(style);
    return r.ok;
}

bool ReadShape(VectorReader& r, int32_t version, int32_t pageEntryCount,
               const std::vector<std::unique_ptr<VectorItem>>& items, size_t itemsRead, VectorItem* item) {
    for (int32_t& w : item->words) w = r.I32();
    const uint32_t groups = r.U32();
    // Three words is the least a group can take, its own three counts; the exact sizes are checked
    // as they are read.
    if (!r.Fits(groups, 3)) return false;
    item->groups.resize(groups);
    for (VectorStyleGroup& g : item->groups) {
        const uint32_t fills = r.U32(), lines = r.U32(), subshapes = r.U32();
        // Widened before adding, so three large counts cannot wrap. One word is the least an entry
        // takes: an unknown fill style is just its type.
        if (!r.Fits(uint64_t(fills) + lines + subshapes, 1)) return false;
        g.fills.resize(fills);
        for (auto& style : g.fills)
            if (!ReadFillStyle(r, version, pageEntryCount, items, itemsRead, &style)) return false;
        g.lineColours.resize(lines);
        for (uint32_t& c : g.lineColours) c = r.U32();
        g.subshapes.resize(subshapes);
        for (VectorSubshape& s : g.subshapes)
            if (!ReadSubshape(r, version, &s)) return false;
    }
    return r.ok;
}

// A bitmap found while reading and decoded later. The byte pointers lead into the caller's buffer
// and `item` into the sprite data, so both must outlive it.
struct PendingBitmap {
    VectorItem* item;
    const uint8_t *data, *alpha, *colours;
    uint32_t dataLength, alphaLength, colourLength;
};

bool ReadItems(VectorReader& r, VectorSpriteData* out, int32_t pageEntryCount, std::vector<PendingBitmap>* bitmaps) {
    const uint32_t count = r.U32();
    if (!r.Fits(count, 2)) return false;
    out->items.resize(count);
    for (uint32_t k = 0; k < count; ++k) {
        const int32_t type = r.I32(), id = r.I32();
        // The slot stays null instead of being removed, because frame objects name items by
        // position.
        if (type != kVectorItemShape && type != kVectorItemBitmap) continue;
        auto item = std::make_unique<VectorItem>();
        item->type = type, item->id = id;
        if (type == kVectorItemShape) {
            if (!ReadShape(r, out->version, pageEntryCount, out->items, k, item.get())) return false;
        } else {
            item->format = r.I32(), item->width = r.I32(), item->height = r.I32();
            // From version 8 a bitmap names a page entry and carries no bytes here, so it is not
            // queued for decoding.
            if (out->version >= 8) {
                item->pageEntry = r.I32();
                if (item->pageEntry < -1 || item->pageEntry >= pageEntryCount)
                    return r.Fail("a vector bitmap names a page entry the sprite lacks");
            } else {
                const uint32_t n = r.U32(), a = r.U32(), c = r.U32();
                // The three parts are padded together, not singly: lengths 5, 2 and 4 make 11
                // bytes, read as 12, with alpha at 5 and colours at 7. The colours may thus be
                // unaligned.
                const uint8_t* block = r.Block(uint64_t(n) + a + c);
                if (!block) return false;
                bitmaps->push_back({item.get(), block, block + n, block + n + a, n, a, c});
            }
        }
        // Moving the pointer leaves the item at its address, so the one queued above stays valid.
        out->items[k] = std::move(item);
    }
    return r.ok;
}

void ReadBounds(VectorReader& r, float out[4]) {
    // Converts twips to pixels: 200 becomes 10. The stored order is left, right, top, bottom.
    for (int k = 0; k < 4; ++k) out[k] = r.F32() * 0.05f;
}

bool ReadTimeline(VectorReader& r, VectorSpriteData* out) {
    VectorTimeline& t = out->timeline;
    t.first = r.U32();
    const uint32_t frames = r.U32();
    float b[4];
    ReadBounds(r, b);
    t.left = b[0], t.right = b[1], t.top = b[2], t.bottom = b[3];
    // The mask count stands in the header, but the masks themselves follow the frames.
    const uint32_t masks = r.U32();
    t.width = r.I32();
    t.height = r.I32();
    // A frame takes at least five words: its object count and four bounds.
    if (!r.Fits(frames, 5)) return false;
    t.frames.resize(frames);
    for (VectorFrame& f : t.frames) {
        const uint32_t objects = r.U32();
        ReadBounds(r, f.bounds);
        // An object is exactly 25 words: 4 for its fields, 4 and 4 for colours, 4 for bounds, 6
        // for the matrix and 3 dropped.
        if (!r.Fits(objects, 25)) return false;
        f.objects.resize(objects);
        for (VectorObject& o : f.objects) {
            o.hasShape = r.I32(), o.item = r.I32(), o.depth = r.I32(), o.clipDepth = r.I32();
            for (int32_t& v : o.colourMultiply) v = r.I32();
            for (int32_t& v : o.colourAdd) v = r.I32();
            ReadBounds(r, o.bounds);
            ReadMatrix(r, o.matrix);
            r.U32(), r.U32(), r.U32();
            // Needs the items to be read already. An object without a shape may hold any number
            // here, and an accepted index may still name a null item.
            if (o.hasShape && (o.item < 0 || uint32_t(o.item) >= out->items.size()))
                return r.Fail("a vector frame names an item the sprite lacks");
        }
    }
    if (!r.Fits(masks, 1)) return false;
    out->masks.resize(masks);
    for (std::vector<uint8_t>& m : out->masks) {
        const uint32_t n = r.U32();
        const uint8_t* bytes = r.Block(n);
        if (!bytes) return false;
        // Copied because the input buffer may be freed once loading ends.
        m.assign(bytes, bytes + n);
    }
    // The decoded masks (one bit per pixel each) stay within one largest image.
    if (masks > 0 && (t.width < 1 || t.height < 1 ||
                      int64_t(masks) * ((int64_t(t.width) + 7) / 8) * t.height > kImageMaxPixelBytes))
        return r.Fail("vector collision masks have no usable size");
    return r.ok;
}

// Pixels of a bitmap item (RGBA words, width x height), empty when it does
// not decode; the decoders are the hardened image readers.
std::vector<uint32_t> DecodeBitmap(const PendingBitmap& b, const uint8_t* tables, uint32_t tablesLength) {
    std::vector<uint32_t> pixels;
    const VectorItem& item = *b.item;
    const int32_t format = item.format;
    int32_t w = 0, h = 0;
    // Takes a decoder's pixels (w x h, read after the decoder ran).
    auto fromDecoder = [&](uint8_t* decoded, void (*release)(uint8_t*)) {
        if (!decoded) return;
        if (w > 0 && h > 0) {
            pixels.resize(size_t(w) * size_t(h));
            std::memcpy(pixels.data(), decoded, pixels.size() * 4);
            // The decoder's size replaces the stored one, so width times height matches the pixel
            // count at upload.
            b.item->width = w, b.item->height = h;
        }
        if (release) release(decoded);
    };
    if (format <= 2) {
        std::vector<uint8_t> jpeg;
        // Format 0 keeps its JPEG tables once for the whole sprite, so they go in front of the
        // image bytes.
        if (format == 0) jpeg.assign(tables, tables + tablesLength);
        jpeg.insert(jpeg.end(), b.data, b.data + b.dataLength);
        fromDecoder(ReadJPEG(jpeg.data(), int32_t(jpeg.size()), &w, &h), FreeJPEGData);
        if (format == 2 && !pixels.empty()) {
            std::vector<uint8_t> alpha(pixels.size());
            // Passes in the room available and comes back as the bytes written. A short alpha
            // plane leaves the remaining pixels as decoded; one that is too long or damaged makes
            // uncompress fail, and the alpha stays untouched.
            uLongf size = uLongf(alpha.size());
            if (uncompress(alpha.data(), &size, b.alpha, uLong(b.alphaLength)) == Z_OK)
                for (size_t i = 0; i < size_t(size); ++i) pixels[i] = (pixels[i] & 0x00FFFFFFu) | uint32_t(alpha[i]) << 24;
        }
    } else if (format == 3) {
        fromDecoder(ReadPNGFile(b.data, int32_t(b.dataLength), &w, &h, false), nullptr);
        // The PNG reader is released by this call instead of a release function, and only after
        // the pixels have been copied.
        FreePNGFile();
    } else if (format == 4) {
        fromDecoder(ReadGIF(b.data, int32_t(b.dataLength), &w, &h, 0, false), FreeGIFData);
    } else if (format <= 9 && item.width > 0 && item.height > 0 &&
               Image_SizeAllowed(item.width, item.height)) {
        const size_t count = size_t(item.width) * size_t(item.height);
        if (format == 5 || format == 8) {
            // One byte per pixel, rows padded to 4; indices past the colour table are clear.
            const size_t stride = (size_t(item.width) + 3) & ~size_t(3);
            if (stride * size_t(item.height) > b.dataLength) return pixels;
            const size_t colours = b.colourLength / 4;
            pixels.resize(count);
            for (int32_t y = 0; y < item.height; ++y)
                for (int32_t x = 0; x < item.width; ++x) {
                    const uint8_t index = b.data[size_t(y) * stride + size_t(x)];
                    uint32_t c = 0;
                    if (index < colours) std::memcpy(&c, b.colours + size_t(index) * 4, 4);
                    pixels[size_t(y) * size_t(item.width) + size_t(x)] = c;
                }
        } else {
            // Four bytes per pixel without row padding; surplus bytes are ignored and too few give
            // no pixels.
            if (count * 4 > b.dataLength) return pixels;
            pixels.resize(count);
            std::memcpy(pixels.data(), b.data, count * 4);
        }
    }
    return pixels;
}

}  // namespace

// The struct is complete here, so the delete runs its destructor and the textures are freed.
void VectorSpriteDataRelease::operator()(VectorSpriteData* data) const { delete data; }

// Frees the texture slots this data owns. The page entries are plain pointers and are left alone.
VectorSpriteData::~VectorSpriteData() {
    for (auto& item : items) {
        if (!item) continue;
        if (item->textureSlot >= 0) GR_Texture_Free(item->textureSlot);
        for (VectorStyleGroup& g : item->groups)
            for (auto& style : g.fills)
                if (style && style->textureSlot >= 0) GR_Texture_Free(style->textureSlot);
    }
}

// Finds the first stop at or above p and blends it with the one before, so the ramp is expected in
// rising order. Positions outside the ramp take the nearest end colour; an empty ramp gives 0.
uint32_t VectorGradient_Sample(const VectorFillStyle& style, int32_t p) {
    p = std::clamp(p, 0, 255);
    const std::vector<VectorGradientStop>& ramp = style.ramp;
    if (ramp.empty()) return 0;
    if (p < ramp[0].ratio) return ramp[0].colour;
    for (size_t k = 0; k < ramp.size(); ++k) {
        if (ramp[k].ratio < p) continue;
        if (k == 0) return ramp[0].colour;
        const int32_t span = ramp[k].ratio - ramp[k - 1].ratio;
        // The weight runs to 256, so a position right on a stop gets that stop's exact colour.
        // Between stops at 100 and 200, p = 150 gives t = 128, and channel values 0 and 200 blend
        // to 100.
        const int32_t t = span == 0 ? 0 : ((p - ramp[k - 1].ratio) * 256) / span;
        uint32_t out = 0;
        for (int shift = 0; shift < 32; shift += 8) {
            const int32_t a = int32_t((ramp[k - 1].colour >> shift) & 0xFF), b = int32_t((ramp[k].colour >> shift) & 0xFF);
            // The two products round down separately, so 255 blended with 255 at t = 100 gives 155
            // + 99 = 254.
            out |= uint32_t((a * (256 - t)) / 256 + (b * t) / 256) << shift;
        }
        return out;
    }
    return ramp.back().colour;
}

// In a run byte the top bit is the pixel value and the low seven bits are the length less one.
// Runs carry on across row ends. With width 10, 0x89 sets ten pixels and the first row becomes FF
// C0. Pixels beyond the last run stay clear.
std::vector<uint8_t> VectorMask_Decode(const uint8_t* runs, size_t length, int32_t width, int32_t height) {
    const size_t stride = (size_t(width) + 7) / 8;
    std::vector<uint8_t> mask(stride * size_t(height), 0);
    size_t next = 0;
    int32_t left = 0;  // pixels left in the current run
    bool set = false;
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            if (left == 0) {
                if (next >= length) return mask;
                set = (runs[next] & 0x80) != 0;
                left = (runs[next] & 0x7F) + 1;
                ++next;
            }
            if (set) mask[size_t(y) * stride + size_t(x) / 8] |= uint8_t(0x80 >> (x % 8));
            --left;
        }
    return mask;
}

std::unique_ptr<VectorSpriteData> VectorData_Parse(const uint8_t* data, size_t length, int32_t pageEntryCount,
                                                   std::string* error) {
    auto out = std::make_unique<VectorSpriteData>();
    if (!data || length == 0) {
        if (error) *error = "no vector data";
        return nullptr;
    }
    VectorReader r{data, length, 0, true, error};
    uint32_t tables = r.U32();
    // For example 0x80000010 followed by 8 means 16 bytes of tables and version 8.
    if (tables & 0x80000000u) {
        tables &= 0x7FFFFFFFu;
        out->version = r.I32();
    }
    const uint8_t* jpegTables = r.Block(tables);
    std::vector<PendingBitmap> bitmaps;
    if (!r.ok || !ReadItems(r, out.get(), pageEntryCount, &bitmaps) || !ReadTimeline(r, out.get())) return nullptr;
    // Bitmap pixels are decoded here and become textures in VectorData_CreateTextures.
    for (const PendingBitmap& b : bitmaps) b.item->pixels = DecodeBitmap(b, jpegTables, tables);
    return out;
}

// Call after parsing, when graphics is available. Slots already filled are skipped, so a second
// call does not make them again.
void VectorData_CreateTextures(VectorSpriteData* data) {
    auto upload = [](int32_t w, int32_t h, const std::vector<uint32_t>& pixels) {
        return GR_Texture_CreateFromPixels(w, h, reinterpret_cast<const uint8_t*>(pixels.data()),
                                           int32_t(pixels.size() * 4), kFormatRGBA8, 0);
    };
    for (auto& item : data->items) {
        if (!item) continue;
        if (!item->pixels.empty() && item->textureSlot < 0) {
            item->textureSlot = upload(item->width, item->height, item->pixels);
            // Cleared whatever slot came back, so a later call does not retry this upload.
            item->pixels = {};
        }
        for (VectorStyleGroup& g : item->groups)
            for (auto& style : g.fills) {
                if (!style || style->type != kVectorFillGradient || style->textureSlot >= 0) continue;
                if (style->gradientKind == 0) {
                    // Texel i holds the colour at position i, in a strip 256 wide and 1 high.
                    std::vector<uint32_t> pixels(256);
                    for (int32_t i = 0; i < 256; ++i) pixels[size_t(i)] = VectorGradient_Sample(*style, i);
                    style->textureSlot = upload(256, 1, pixels);
                } else if (style->gradientKind == 1) {
                    std::vector<uint32_t> pixels(64 * 64);
                    for (int32_t i = 0; i < 64; ++i)
                        for (int32_t j = 0; j < 64; ++j) {
                            // Distance from texel (31, 31), scaled so that 31 texels reach 255: 15
                            // texels away gives 123. The corner at (0, 0) comes to 360 and is
                            // clamped to the last position.
                            int32_t p = int32_t(std::sqrt(float((j - 31) * (j - 31) + (i - 31) * (i - 31))) / 31.0f *
                                                255.0f);
                            pixels[size_t(i) * 64 + size_t(j)] = VectorGradient_Sample(*style, std::clamp(p, 0, 255));
                        }
                    style->textureSlot = upload(64, 64, pixels);
                }
            }
    }
}

bool Sprite_LoadVectorData(CSprite* s, const uint8_t* bytes, size_t length, int32_t originX, int32_t originY,
                           std::vector<TexturePageEntry*> pageEntries, std::string* error) {
    std::unique_ptr<VectorSpriteData> data = VectorData_Parse(bytes, length, int32_t(pageEntries.size()), error);
    if (!data) return false;
    // Moved after the parse, which needed their count.
    data->pageEntries = std::move(pageEntries);
    VectorData_CreateTextures(data.get());
    const VectorTimeline& t = data->timeline;
    s->kind = kSpriteKindVector;
    // Masks were stored for the timeline's own width and height, so the sprite takes that size.
    // Without masks it is the right and bottom bounds, truncated: 63.9 becomes 63.
    if (!data->masks.empty()) {
        s->width = t.width, s->height = t.height;
        if (!s->fromGameData) s->collisionKind = 1;
    } else {
        s->width = int32_t(t.right), s->height = int32_t(t.bottom);
        if (!s->fromGameData) s->collisionKind = 0;
    }
    // A sprite from game data keeps the box mode, preload flag and collision kind it came with;
    // others get these defaults.
    if (!s->fromGameData) s->bboxMode = 0, s->preload = true;
    s->masks.clear();
    s->masksBuilt = false;
    // Decoding uses the sprite size set above. A game-data sprite with another collision kind gets
    // no masks from here.
    if (!data->masks.empty() && s->collisionKind == 1) {
        for (const std::vector<uint8_t>& m : data->masks)
            s->masks.push_back(VectorMask_Decode(m.data(), m.size(), s->width, s->height));
        s->masksBuilt = true;
        s->maskPerFrame = s->masks.size() > 1;
    }
    // A game-data sprite whose collision kind is not 1 keeps the box and origin it already has.
    if (!(s->fromGameData && s->collisionKind != 1)) {
        s->bboxLeft = t.left, s->bboxTop = t.top, s->bboxRight = t.right, s->bboxBottom = t.bottom;
        s->originX = originX, s->originY = originY;
    }
    s->frameCount = int32_t(t.frames.size());
    s->transparent = true;
    // The largest corner distance from the origin, truncated.
    float radius = 0;
    for (float cx : {s->bboxLeft, s->bboxRight})
        for (float cy : {s->bboxTop, s->bboxBottom}) {
            const float dx = cx - float(s->originX), dy = cy - float(s->originY);
            radius = std::max(radius, std::sqrt(dx * dx + dy * dy));
        }
    s->boundingRadius = int32_t(radius);
    // Hands ownership to the sprite, whose pointer uses a different deleter; vector data it held
    // before is destroyed with its textures.
    s->vectorData.reset(data.release());
    return true;
}

// A null or shorter name gives false; the bare name ".qbs" counts.
bool Sprite_IsVectorFileName(const char* name) {
    const size_t n = name ? std::strlen(name) : 0;
    return n >= 4 && strcasecmp(name + n - 4, ".qbs") == 0;
}

bool Sprite_LoadVectorFile(CSprite* s, const char* name, int32_t originX, int32_t originY) {
    int32_t size = 0;
    uint8_t* bytes = LoadSave_SaveFileExists(name) ? LoadSave_ReadSaveFile(name, &size) : nullptr;
    // The bundle is also tried when the save-area file exists but its read returned null.
    if (!bytes && LoadSave_BundleFileExists(name)) bytes = LoadSave_ReadBundleFile(name, &size);
    if (!bytes) return false;
    std::string error;
    // No page entries are passed, so a version 8 file that names one other than -1 is refused. The
    // reason is dropped here.
    const bool ok = size > 0 && Sprite_LoadVectorData(s, bytes, size_t(size), originX, originY, {}, &error);
    // Can be freed at once on success too: masks were copied and bitmaps decoded, so the sprite
    // keeps no pointer into these bytes.
    MemoryManager::Free(bytes);
    return ok;
}
