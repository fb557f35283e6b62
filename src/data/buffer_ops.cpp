// IBuffer: files, digests, base64, compression, resize, copy and fill.
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>

#include "core/console.h"
#include "core/hashes.h"
#include "core/memory_manager.h"
#include "data/buffer.h"
#include "data/file_access.h"

namespace {
// These are the bulk operations of IBuffer: files, digests, base64, compression, resizing,
// copying, filling and surfaces. Saving, base64 text and compression take their range from the
// bytes written so far, while the digests walk the full size and can run round a wrap buffer.
// Load, Base64Decode and Copy all go through IBuffer_CopyMemory, which settles the source range,
// then extends or fits the destination, then copies piece by piece. Reallocate is where the memory
// block is replaced; Resize and Extend call it, then set the new size and call AfterSizeChange, in
// that order.
std::atomic<uint64_t> s_resizeCopiedBytes{0};
// Both counters are plain totals that order no other memory, so relaxed atomic access is enough
// even when buffers grow on several threads.
std::atomic<uint64_t> s_reallocations{0};

// The used-range rule: a range of the bytes written so far.
void UsedRange(const IBuffer& b, int32_t& offset, int32_t& length) {
    // With nothing written, the clamp below would have an upper bound of -1, so this case is
    // answered first with an empty range.
    if (b.m_UsedSize <= 0) {
        offset = 0;
        length = 0;
        return;
    }
    // An offset past the end moves to the last used byte, so the range still holds one byte. With
    // 10 used bytes, offset 50 and length -1 become offset 9 and length 1.
    offset = std::min(std::max(offset, 0), b.m_UsedSize - 1);
    if (length < 0) length = b.m_UsedSize;
    length = std::min(length, b.m_UsedSize - offset);
}
}  // namespace

// The size-range rule: a negative length means the size; a wrap buffer takes
// the offset modulo the size and may run round the end any number of times.
template <typename Fn>
void IBuffer::ForEachRange(int32_t offset, int32_t length, Fn&& fn) {
    // For an empty buffer the callback is not run at all, so a digest then covers no input.
    if (m_Size <= 0 || !m_pData) return;
    int64_t left = length < 0 ? m_Size : length;
    if (m_Kind == BUFFER_WRAP) {
        // Pieces come in reading order, which the digests rely on. For size 10, offset 8 and
        // length 15 they are 2 bytes from 8, then 10 from 0, then 3 from 0.
        int32_t at = Buffer_Mod(offset, m_Size);
        while (left > 0) {
            int32_t piece = int32_t(std::min<int64_t>(left, m_Size - at));
            fn(m_pData + at, piece);
            left -= piece;
            at = 0;
        }
        return;
    }
    // Other kinds give at most one piece: the offset is brought inside the buffer and the length
    // is cut at the end.
    offset = std::clamp(offset, 0, m_Size - 1);
    left = std::min<int64_t>(left, m_Size - offset);
    if (left > 0) fn(m_pData + offset, int32_t(left));
}

// ---------------------------------------------------------------------------
// Files

int32_t IBuffer::Save(const char* fileName, int32_t offset, int32_t length) {
    UsedRange(*this, offset, length);
    // An empty range still calls the writer, with a null pointer and size 0, so saving an empty
    // buffer is not skipped.
    return LoadSave_WriteFile(fileName, length > 0 ? m_pData + offset : nullptr, std::max(length, 0));
}

int32_t IBuffer::Load(const char* fileName, int32_t srcOffset, int32_t length, int32_t destOffset) {
    if (!fileName) return 0;
    // Web addresses are refused before any file lookup, so this synchronous load deals with local
    // files only.
    if (!strncmp(fileName, "http://", 7) || !strncmp(fileName, "https://", 8)) return 0;
    int32_t size = 0;
    uint8_t* bytes = nullptr;
    // The save area is asked first, so a saved file hides a bundled file of the same name.
    if (LoadSave_SaveFileExists(fileName)) {
        bytes = LoadSave_ReadSaveFile(fileName, &size);
    } else if (LoadSave_BundleFileExists(fileName)) {
        bytes = LoadSave_ReadBundleFile(fileName, &size);
    }
    if (!bytes) return 0;
    // A buffer of size 0 may grow whatever its kind, so a load can give an empty buffer its first
    // size. The file block was allocated by the reader and is freed here once copied.
    IBuffer_CopyMemory(this, bytes, size, srcOffset, length, destOffset, m_Kind == BUFFER_GROW || m_Size == 0,
                       m_Kind == BUFFER_WRAP, false);
    MEM_FREE(bytes);
    // The 1 says that the file was read. How many bytes were placed depends on the range and on
    // the room in the buffer.
    return 1;
}

// ---------------------------------------------------------------------------
// Digests and base64

char* IBuffer::Base64Text(int32_t offset, int32_t length) {
    UsedRange(*this, offset, length);
    // Base64 turns each 3 bytes, or part of 3, into 4 characters, and a terminator follows. For 10
    // bytes the room is 13 + 4 = 17, exactly 16 characters and the terminator. The caller owns the
    // returned block.
    int64_t room = 4 * int64_t(length) / 3 + 4;
    auto* text = static_cast<char*>(MEM_ALLOC(uint64_t(room)));
    if (!text) return nullptr;
    if (length > 0) base64_encode(m_pData + offset, length, text, int32_t(room));
    return text;
}

int32_t IBuffer::Base64Decode(const char* text, int32_t destOffset, int32_t length) {
    if (!text) return 0;
    // The length is worked out before decoding to size the temporary block. Text that decodes to
    // nothing fails here and leaves the buffer untouched.
    int32_t decoded = base64_decoded_length(text);
    if (decoded <= 0) return 0;
    auto* bytes = static_cast<uint8_t*>(MEM_ALLOC(uint64_t(decoded) + 1));
    if (!bytes) return 0;
    base64_decode(text, decoded, bytes, false);
    IBuffer_CopyMemory(this, bytes, decoded, 0, length, destOffset, m_Kind == BUFFER_GROW || m_Size == 0,
                       m_Kind == BUFFER_WRAP, false);
    MEM_FREE(bytes);
    return 1;
}

bool IBuffer::MD5Text(int32_t offset, int32_t length, char out[33]) {
    // An empty buffer has no MD5 text and `out` is left unwritten, so the caller must test the
    // answer before using it.
    if (m_Size == 0) return false;
    MD5Context ctx;
    MD5_Init(&ctx);
    ForEachRange(offset, length, [&](const uint8_t* p, int32_t n) { MD5_Update(&ctx, p, uint32_t(n)); });
    MD5_Final(&ctx);
    // Each step writes two digits and a terminator that the next step overwrites. The last
    // terminator lands at index 32, which is why `out` has 33 characters.
    for (int i = 0; i < 16; ++i) snprintf(out + 2 * i, 3, "%02x", ctx.digest[i]);
    return true;
}

// Unlike MD5Text, an empty buffer is not refused: it gives the digest of empty input. Five words
// of 8 digits and the terminator fill the 41 characters.
void IBuffer::SHA1Text(int32_t offset, int32_t length, char out[41]) {
    SHA1Context ctx;
    SHA1_Reset(&ctx);
    ForEachRange(offset, length, [&](const uint8_t* p, int32_t n) { SHA1_Input(&ctx, p, uint64_t(n)); });
    SHA1_Result(&ctx);
    for (int i = 0; i < 5; ++i) snprintf(out + 8 * i, 9, "%08x", ctx.digest[i]);
}

uint32_t IBuffer::CRC32Value(int32_t offset, int32_t length) {
    // A range that runs round a wrap buffer is gathered first, since the
    // checksum is computed over one run.
    uint8_t* gathered = nullptr;
    int64_t total = 0, filled = 0;
    const uint8_t* single = nullptr;
    int32_t pieces = 0;
    // This first walk only counts pieces and remembers where the first one starts, so the usual
    // single run needs no allocation or copy.
    ForEachRange(offset, length, [&](const uint8_t* p, int32_t n) {
        if (pieces++ == 0) single = p;
        total += n;
    });
    if (pieces == 0 || total == 0) return CRC32_Compute(nullptr, 0);
    if (pieces == 1) return CRC32_Compute(single, int32_t(total));
    gathered = static_cast<uint8_t*>(MEM_ALLOC_RAW(uint64_t(total)));
    // Running out of memory answers the same value as an empty range, since there is no separate
    // error result.
    if (!gathered) return CRC32_Compute(nullptr, 0);
    // The same offset and length produce the same pieces as in the first walk, so together they
    // fill the block exactly. The total fits 32 bits because it comes from a 32-bit length or
    // size.
    ForEachRange(offset, length, [&](const uint8_t* p, int32_t n) {
        memcpy(gathered + filled, p, size_t(n));
        filled += n;
    });
    uint32_t crc = CRC32_Compute(gathered, int32_t(total));
    MEM_FREE(gathered);
    return crc;
}

// ---------------------------------------------------------------------------
// Resize, copy, fill

uint64_t Buffer_ResizeCopiedBytes() { return s_resizeCopiedBytes.load(std::memory_order_relaxed); }
uint64_t Buffer_Reallocations() { return s_reallocations.load(std::memory_order_relaxed); }

// Moves the contents to a new block with space for `room` bytes and clears from the kept bytes up
// to `zeroTo`. On false nothing has changed. On true m_Size is only the number of bytes kept, so
// the caller must set the final size.
bool IBuffer::Reallocate(int32_t room, int32_t zeroTo) {
    if (room < 0) return false;
    // The extra alignment bytes leave space to move the data start up to an aligned address: room
    // 100 with alignment 16 allocates 116 bytes.
    int64_t capacity = int64_t(room) + m_Alignment;
    if (capacity > INT32_MAX) return false;
    auto* raw = static_cast<uint8_t*>(MEM_ALLOC_RAW(uint64_t(capacity)));
    if (!raw) return false;
    uint8_t* data = Buffer_AlignUp(raw, m_Alignment);
    int32_t keep = m_pData ? std::min(m_Size, room) : 0;
    if (keep > 0) {
        memcpy(data, m_pData, size_t(keep));
        s_resizeCopiedBytes.fetch_add(uint64_t(keep), std::memory_order_relaxed);
    }
    s_reallocations.fetch_add(1, std::memory_order_relaxed);
    // Bytes between `zeroTo` and `room` stay uninitialised. Extend clears them later, when the
    // size grows over them.
    if (zeroTo > keep) memset(data + keep, 0, size_t(zeroTo - keep));
    // The old block can go only now that its bytes are copied, and only if the buffer owned it.
    // From here on the buffer owns its memory, even if it used a borrowed block before.
    if (m_OwnsMemory && m_pRawMemory) MEM_FREE(m_pRawMemory);
    m_pRawMemory = raw;
    m_pData = data;
    m_Capacity = int32_t(capacity);
    m_Size = keep;
    m_OwnsMemory = true;
    return true;
}

// A position at or past the end goes back to the start.
void IBuffer::AfterSizeChange() {
    // m_Size must already hold the new size. Shrinking from 100 to 40 with position 60 and 80
    // bytes used gives position 0 and 40 used.
    if (m_Position >= m_Size) {
        m_Position = 0;
        m_WrapOffset = 0;
    }
    // The used size covers at least everything before the position and at most the whole buffer.
    m_UsedSize = std::min(std::max(m_UsedSize, m_Position), m_Size);
}

void IBuffer::Resize(int32_t newSize) {
    // The block is replaced even when shrinking, so it matches the requested size. A negative size
    // or a failed allocation leaves the buffer as it was.
    if (newSize < 0 || !Reallocate(newSize, newSize)) return;
    m_Size = newSize;
    AfterSizeChange();
}

bool IBuffer::Extend(int64_t size) {
    // Extending does not shrink, so a copy that ends inside the buffer keeps the current size.
    if (size <= m_Size) return true;
    if (size > INT32_MAX - 512) return false;
    if (size > Room()) {
        // At least doubling keeps a run of small writes from reallocating each time. Going from 80
        // to 100 bytes reserves 160, and a tiny buffer gets 64.
        const int64_t room = std::min<int64_t>(std::max<int64_t>({size, 2 * int64_t(m_Size), 64}), INT32_MAX - 512);
        if (!Reallocate(int32_t(room), int32_t(size))) return false;
    } else {
        // The reserved space was not cleared when it was allocated, so bytes that now become part
        // of the buffer are zeroed first.
        memset(m_pData + m_Size, 0, size_t(size - m_Size));
    }
    m_Size = int32_t(size);
    AfterSizeChange();
    return true;
}

namespace {
// The piece-by-piece copy shared by buffer and plain-memory destinations.
// `onPiece` sees the end of each piece before the destination goes round.
template <typename OnPiece>
int32_t CopyPieces(uint8_t* dest, int32_t destSize, const uint8_t* src, int32_t srcSize, int32_t srcOffset,
                   int64_t length, int32_t d, bool destWraps, bool srcWraps, OnPiece&& onPiece) {
    int64_t s = srcOffset;
    while (length > 0) {
        int64_t piece = length;
        // A piece stops at whichever end comes first, the destination's or the source's. With a
        // wrapping destination of 10 bytes, start 7 and length 5, the pieces are 3 and 2 bytes and
        // the returned position is 2.
        if (destWraps) piece = std::min<int64_t>(piece, destSize - d);
        if (srcWraps) piece = std::min<int64_t>(piece, srcSize - s);
        // The source and destination may overlap, which memcpy does not allow.
        memmove(dest + d, src + s, size_t(piece));
        length -= piece;
        d += int32_t(piece);
        s += piece;
        // The callback must see the position before it returns to 0, otherwise a piece that
        // reaches the end would count as ending at 0.
        onPiece(d);
        if (destWraps && d >= destSize) d = 0;
        if (srcWraps && s >= srcSize) s = 0;
    }
    return d;
}

// Steps 1-3 of the copy rules: the source range and the first destination byte.
bool PrepareCopy(const void* src, int32_t srcSize, int32_t& srcOffset, int64_t& length, bool srcWraps) {
    if (!src || srcSize <= 0) return false;
    // A negative length means the full source size. A source that wraps keeps that length from any
    // offset, while other sources have it cut at their end below.
    if (length < 0) length = srcSize;
    if (srcWraps) {
        srcOffset = Buffer_Mod(srcOffset, srcSize);
    } else {
        // An offset past the end moves to the last byte: for 10 bytes, offset 50 becomes 9 and at
        // most one byte is copied.
        srcOffset = std::clamp(srcOffset, 0, srcSize - 1);
        length = std::min<int64_t>(length, srcSize - srcOffset);
    }
    return true;
}

// Step 4 for a destination that does not grow: where the copy starts and how much fits.
bool FitDestination(int32_t destSize, int32_t& d, int64_t& length, bool destWraps) {
    if (destSize <= 0) return false;
    if (destWraps) {
        // The remainder is in range because the callers have already raised a negative offset to
        // 0. The length is not cut, as the copy may go round several times.
        d %= destSize;
        return true;
    }
    if (d >= destSize) return false;
    length = std::min<int64_t>(length, destSize - d);
    return true;
}
}  // namespace

int32_t IBuffer_CopyMemory(IBuffer* dest, const void* src, int32_t srcSize, int32_t srcOffset, int32_t length,
                           int32_t destOffset, bool mayGrow, bool destWraps, bool srcWraps) {
    int64_t n = length;
    if (!dest || !PrepareCopy(src, srcSize, srcOffset, n, srcWraps)) return -1;
    int32_t d = std::max(destOffset, 0);
    // Permission to grow is not enough; the buffer must also be growable or empty. Otherwise the
    // copy is fitted into the present size.
    if (mayGrow && (dest->m_Kind == BUFFER_GROW || dest->m_Size == 0)) {
        // After extending, everything fits in one straight run, so wrapping is switched off. The
        // sum is formed in 64 bits, and Extend refuses one that is too large.
        if (!dest->Extend(d + n)) return -1;
        destWraps = false;
    } else if (!FitDestination(dest->m_Size, d, n, destWraps)) {
        return -1;
    }
    int32_t usedBefore = dest->m_UsedSize;
    // The data pointer is read only now because Extend may have moved the block.
    int32_t end = CopyPieces(dest->m_pData, dest->m_Size, static_cast<const uint8_t*>(src), srcSize, srcOffset, n, d,
                             destWraps, srcWraps, [&](int32_t pieceEnd) {
                                 // The used size keeps the highest end reached. In the 10-byte
                                 // wrap case of start 7 and length 5 it becomes 10, although the
                                 // copy ends at 2.
                                 usedBefore = std::min(std::max(usedBefore, pieceEnd), dest->m_Size);
                             });
    dest->m_UsedSize = usedBefore;
    return end;
}

// The same rules apply as for a buffer destination, but there is no growth and no used size to
// keep. The answer is the position after the last byte, or -1 when nothing could be copied.
int32_t Buffer_CopyMemoryToMemory(void* dest, int32_t destSize, const void* src, int32_t srcSize, int32_t srcOffset,
                                  int32_t length, int32_t destOffset, bool destWraps, bool srcWraps) {
    int64_t n = length;
    if (!dest || !PrepareCopy(src, srcSize, srcOffset, n, srcWraps)) return -1;
    int32_t d = std::max(destOffset, 0);
    if (!FitDestination(destSize, d, n, destWraps)) return -1;
    return CopyPieces(static_cast<uint8_t*>(dest), destSize, static_cast<const uint8_t*>(src), srcSize, srcOffset, n,
                      d, destWraps, srcWraps, [](int32_t) {});
}

void IBuffer::Copy(int32_t srcOffset, int32_t length, IBuffer* dest, int32_t destOffset) {
    if (!dest) return;
    // A copy starting at or after the end of the written bytes does nothing: with 10 used, offset
    // 12 leaves 10 - 10 = 0. A negative length is not 0, so it goes on and means the full source
    // size.
    int32_t left = m_UsedSize - std::min(m_UsedSize, srcOffset);
    if (std::min(left, length) == 0) return;
    IBuffer_CopyMemory(dest, m_pData, m_Size, srcOffset, length, destOffset,
                       dest->m_Kind == BUFFER_GROW || dest->m_Size == 0, dest->m_Kind == BUFFER_WRAP,
                       m_Kind == BUFFER_WRAP);
}

// Repeats the value over the range, either at aligned positions or, with a positive stride, at
// fixed steps. The answer is the length of the value in all cases, even when nothing is written.
int32_t IBuffer::FillBytes(int32_t offset, int32_t length, const BufferBytes& value, int32_t stride, bool zeroGaps) {
    const uint8_t* src = value.text ? reinterpret_cast<const uint8_t*>(value.text) : value.bytes;
    int32_t v = value.length;
    if (m_Size <= 0 || !m_pData || v <= 0) return v;
    bool wrap = m_Kind == BUFFER_WRAP;
    if (!wrap && (offset < 0 || offset >= m_Size)) return v;
    int64_t total = length < 0 ? m_Size : length;
    int64_t at = wrap ? Buffer_Mod(offset, m_Size) : offset;
    if (!wrap) total = std::min<int64_t>(total, m_Size - at);
    bool strided = stride > 0;
    // A stride shorter than the value cuts the value. A 4-byte value with stride 2 writes its
    // first 2 bytes with no gap; with stride 8 it writes 4 bytes and leaves a gap of 4.
    int32_t w = (!strided || stride > v) ? v : stride;

    auto put = [&](int64_t count, const uint8_t* bytes) {
        // Writes `count` bytes (or zeroes when bytes is null and zeroGaps),
        // going round the end of a wrap buffer.
        while (count > 0) {
            int64_t piece = std::min<int64_t>(count, m_Size - at);
            if (bytes) {
                memcpy(m_pData + at, bytes, size_t(piece));
                bytes += piece;
            } else if (zeroGaps) {
                memset(m_pData + at, 0, size_t(piece));
            }
            count -= piece;
            at += piece;
            // The used size also rises over gaps, zeroed or not, and is raised before a wrap
            // buffer returns to its start.
            RaiseUsed(at);
            if (at >= m_Size) at = wrap ? 0 : m_Size;
        }
    };

    int64_t covered = 0;
    while (covered < total) {
        int64_t left = total - covered;
        bool aligned = (at % m_Alignment) == 0;
        // A value is written only if it fits whole in what is left. With alignment 4, a 2-byte
        // value and length 8, values land at 0 and 4 and the bytes at 2-3 and 6-7 become gaps.
        if (w <= left && (strided || aligned)) {
            put(w, src);
            covered += w;
            if (strided) {
                int64_t gap = std::min<int64_t>(stride - w, total - covered);
                put(gap, nullptr);
                covered += gap;
            }
            continue;
        }
        int64_t gap = left;
        // A gap reaches the next aligned position. When the value no longer fits at an aligned
        // position or a stride step, the gap takes all the rest, which also ends the loop.
        if (!strided && !aligned) gap = std::min<int64_t>(left, m_Alignment - at % m_Alignment);
        put(gap, nullptr);
        covered += gap;
    }
    return v;
}

// ---------------------------------------------------------------------------
// Surfaces

namespace {
// GetSurface and SetSurface must agree on the pixel size, so both use this table. A format not
// listed counts as one byte.
int32_t BytesPerPixel(int format) {
    switch (format) {
        case 6: case 10: return 4;
        case 9: case 11: case 13: return 2;
        case 14: return 8;
        case 15: return 16;
        default: return 1;
    }
}
}  // namespace

void IBuffer::GetSurface(int32_t surface) {
    int width = 0, height = 0, format = 0;
    const auto& gr = g_BufferSurfaceAccess;
    if (!gr.describe || !gr.readPixels || !gr.describe(surface, &width, &height, &format)) return;
    uint8_t* pixels = gr.readPixels(surface);
    if (!pixels) return;
    int32_t row = width * BytesPerPixel(format);
    // Rows follow each other because WriteArray carries on from the current position. The pixel
    // block handed over by the hook is freed afterwards.
    for (int y = 0; y < height; ++y) WriteArray(BUFFER_U8, pixels + int64_t(y) * row, row);
    MEM_FREE(pixels);
}

void IBuffer::SetSurface(int32_t surface, int32_t offset) {
    int width = 0, height = 0, format = 0;
    const auto& gr = g_BufferSurfaceAccess;
    if (!gr.describe || !gr.writePixels || !gr.describe(surface, &width, &height, &format)) return;
    int64_t bytes = int64_t(width) * height * BytesPerPixel(format);
    // The upload is all or nothing: pixels that would reach past the buffer size send none. The
    // 64-bit sum keeps a large surface from overflowing the test.
    if (offset < 0 || int64_t(offset) + bytes > m_Size) return;
    gr.writePixels(surface, m_pData + offset);
}

// ---------------------------------------------------------------------------
// Compression

uint8_t* IBuffer::Compress(int32_t offset, int32_t length, int32_t* outLength) {
    UsedRange(*this, offset, length);
    if (length <= 0) return nullptr;
    // The bound covers the worst case, where compressed data is larger than its input, so compress
    // does not run out of output. It replaces `room` with the length it really wrote.
    uLongf room = std::max<uLongf>(uLongf(length) + uLongf(length) / 100 + 12, compressBound(uLong(length)));
    auto* out = static_cast<uint8_t*>(MEM_ALLOC_RAW(room));
    if (!out) return nullptr;
    if (compress(out, &room, m_pData + offset, uLong(length)) != Z_OK) {
        MEM_FREE(out);
        return nullptr;
    }
    auto* shrunk = static_cast<uint8_t*>(MEM_REALLOC(out, room));
    // If shrinking fails, the larger block is still valid and is returned as it is. The caller
    // takes ownership either way.
    if (shrunk) out = shrunk;
    if (outLength) *outLength = int32_t(room);
    return out;
}

namespace {

// Inflates `size` bytes at `in` into `out` (`room` bytes) or, with no `out`,
// through a small scratch area only to count what the stream holds. Answers
// the inflated size, or -1 after the message when the stream is damaged or
// passes `room`: inflation stops at the first byte past it.
int64_t InflateInto(const uint8_t* in, int32_t size, uint8_t* out, int64_t room) {
    z_stream zs{};
    int err = inflateInit(&zs);
    if (err != Z_OK) {
        g_DebugConsole->Output("inflateInit failed with error:%d\n", err);
        return -1;
    }
    uint8_t scratch[1 << 16];
    zs.next_in = const_cast<uint8_t*>(in);
    zs.avail_in = uInt(size);
    int64_t total = 0;
    for (;;) {
        const int64_t left = room - total;
        if (out) {
            zs.next_out = out + total;
            // zlib counts output in an unsigned int, so a larger space is offered in portions.
            zs.avail_out = uInt(std::min<int64_t>(left, UINT_MAX));
        } else {
            zs.next_out = scratch;
            zs.avail_out = uInt(std::min<int64_t>(left, sizeof scratch));
        }
        if (zs.avail_out == 0) {
            // Full: one more byte tells a stream that ends here from a larger one.
            uint8_t probe;
            zs.next_out = &probe;
            zs.avail_out = 1;
            err = inflate(&zs, Z_NO_FLUSH);
            // The stream ended without touching the probe byte, so the output fits exactly. This
            // matters on the second pass, where the room equals the full size and zlib may still
            // have the end of the stream to read.
            if (err == Z_STREAM_END && zs.avail_out == 1) break;
            if (err == Z_OK || err == Z_STREAM_END) {
                g_DebugConsole->Output("inflate failed: output larger than %d bytes\n", kBufferDecompressLimit);
                inflateEnd(&zs);
                return -1;
            }
        } else {
            const uInt before = zs.avail_out;
            err = inflate(&zs, Z_NO_FLUSH);
            total += before - zs.avail_out;
            if (err == Z_STREAM_END) break;
            // Z_OK means there may be more to come. A truncated stream stops making progress,
            // which zlib reports as another code, and that falls through to the error below.
            if (err == Z_OK) continue;
        }
        g_DebugConsole->Output("inflate failed with error:%d %s\n", err, zs.msg ? zs.msg : "");
        inflateEnd(&zs);
        return -1;
    }
    inflateEnd(&zs);
    return total;
}

}  // namespace

uint8_t* IBuffer::Decompress(int32_t* outLength) {
    if (outLength) *outLength = 0;
    if (!m_pData || m_UsedSize <= 0) return nullptr;
    // Two passes: the first only counts, so a stream that inflates past the
    // cap is refused without holding any of its output, and the second fills
    // one block of the exact size with no growth, clearing or copying.
    const int64_t total = InflateInto(m_pData, m_UsedSize, nullptr, kBufferDecompressLimit);
    if (total < 0) return nullptr;
    // A stream that inflates to nothing still gets a block of one byte, so a null answer always
    // means failure and the length tells an empty result apart.
    auto* out = static_cast<uint8_t*>(MEM_ALLOC_RAW(uint64_t(std::max<int64_t>(total, 1))));
    if (!out) return nullptr;
    // The second pass must produce the same count as the first, as the block has exactly that
    // size.
    if (InflateInto(m_pData, m_UsedSize, out, total) != total) {
        MEM_FREE(out);
        return nullptr;
    }
    if (outLength) *outLength = int32_t(total);
    return out;
}
