/*
 * Lets libvorbisfile decode an Ogg Vorbis image held in memory, and wraps a few of its calls with
 * fixed settings and millisecond times. The four callbacks share one OggMemorySource, passed as an
 * untyped pointer: reads and seeks move its position, and tell reports it. The wrappers take an
 * OggVorbis_File and pass library error codes back as negative numbers, which Ogg_ErrorText turns
 * into text.
 */
#include "audio/ogg_decoder.h"

#include <algorithm>
#include <cstring>

const char* Ogg_ErrorText(int32_t code) {
    switch (code) {
        case -1: return "The call returned a 'false' status.";
        case -3:
            return "There was an interruption in the data (one of: garbage between pages, loss of sync followed by "
                   "recapture, or a corrupt page)";
        case -128: return "A read from media returned an error.";
        case -129: return "Internal logic fault; indicates a bug or heap/stack corruption.";
        case -130: return "The bitstream makes use of a feature not implemented in this library version.";
        case -131: return "Invalid argument value.";
        case -132: return "Bitstream/page/packet is not Vorbis data.";
        case -133: return "Invalid Vorbis bitstream header.";
        case -134: return "Vorbis version mismatch.";
        case -135: return "Packet data submitted to vorbis_synthesis is not audio data.";
        case -136: return "Invalid packet submitted to vorbis_synthesis.";
        case -137: return "Invalid stream section supplied to libvorbis/libvorbisfile, or the requested link is corrupt.";
        case -138: return "Bitstream is not seekable.";
        default: return "Unknown return/error code.";
    }
}

// Follows fread: returns whole items, though the position moves by bytes. With 10 bytes left, a
// request for 3 items of 4 bytes copies all 10 and returns 2. At the end of the image it returns
// 0.
size_t Ogg_MemRead(void* destination, size_t size, size_t count, void* source) {
    auto* m = static_cast<OggMemorySource*>(source);
    if (!m || !m->image || size == 0) return 0;
    // Clamped at zero because a negative remainder would become a huge count in the unsigned min
    // below.
    const int64_t left = std::max<int64_t>(0, m->size - m->position);
    const uint64_t wanted = static_cast<uint64_t>(size) * count;
    const auto n = static_cast<size_t>(std::min<uint64_t>(wanted, static_cast<uint64_t>(left)));
    if (n) memcpy(destination, m->image + m->position, n);
    m->position += static_cast<int64_t>(n);
    return n / size;
}

int Ogg_MemSeek(void* source, ogg_int64_t offset, int whence) {
    auto* m = static_cast<OggMemorySource*>(source);
    if (!m) return -1;
    int64_t target;
    switch (whence) {
        case SEEK_SET: target = offset; break;
        case SEEK_CUR:
            if (__builtin_add_overflow(m->position, offset, &target)) return -1;
            break;
        case SEEK_END: target = m->size; break;
        default: return -1;
    }
    // A position before the image is refused and the position stays.
    if (target < 0) return -1;
    // Unlike a negative target, one past the end moves the position to the end and still reports
    // failure.
    if (target > m->size) {
        m->position = m->size;
        return -1;
    }
    m->position = target;
    return 0;
}

// Frees nothing, so the image must be released by its owner.
int Ogg_MemClose(void*) { return 0; }

long Ogg_MemTell(void* source) {
    auto* m = static_cast<OggMemorySource*>(source);
    return m ? static_cast<long>(m->position) : -1;
}

ov_callbacks Ogg_MemCallbacks() {
    ov_callbacks callbacks;
    callbacks.read_func = Ogg_MemRead;
    callbacks.seek_func = Ogg_MemSeek;
    callbacks.close_func = Ogg_MemClose;
    callbacks.tell_func = Ogg_MemTell;
    return callbacks;
}

long Ogg_Read(OggVorbis_File* vf, char* buffer, int bytes, int* link) {
    // The constants ask for little-endian, 16-bit, signed samples. The result is a byte count, 0
    // at the end of the stream, or a negative error.
    return ov_read(vf, buffer, bytes, 0, 2, 1, link);
}

int64_t Ogg_TimeTotalMs(OggVorbis_File* vf) {
    const double seconds = ov_time_total(vf, -1);
    // An error code must stay unscaled: -131 is returned as -131, not -131000.
    if (seconds < 0) return static_cast<int64_t>(seconds);
    return static_cast<int64_t>(seconds * 1000.0);
}

int Ogg_TimeSeekMs(OggVorbis_File* vf, int64_t ms) { return ov_time_seek(vf, static_cast<double>(ms) / 1000.0); }

int Ogg_SeekToEnd(OggVorbis_File* vf) {
    const ogg_int64_t total = ov_pcm_total(vf, -1);
    // A negative total is an error code, not a sample position, so that case seeks by raw byte
    // offset instead.
    return total < 0 ? ov_raw_seek(vf, ov_raw_total(vf, -1)) : ov_pcm_seek(vf, total);
}
