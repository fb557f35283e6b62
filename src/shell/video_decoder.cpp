/*
 * Decodes one video file ahead of playback on a worker thread. Opening checks the file, picks the
 * streams, opens their decoders and starts the worker last. The worker loops over seek requests
 * and packets, turning frames into RGBA pictures and 16-bit sound that it puts into two bounded
 * queues, which the owner empties. One mutex guards the queues and the stop, seek and end flags,
 * and one condition variable wakes the worker for room, a seek or a stop. A seek is only requested
 * by the owner; the worker carries it out, so the demuxer and decoders stay with one thread.
 */
#include "shell/video_decoder.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "shell/video_libraries.h"

namespace {
constexpr int kReadBlock = 64 * 1024;
// Bounds of the decoded-ahead queues: pictures by bytes (two to eight),
// sound by seconds.
constexpr size_t kPictureBytes = 64u << 20;
constexpr size_t kMaxPictures = 8;
constexpr double kSoundSeconds = 2.0;

// Returning 0 is not a valid end mark for libavformat, so an empty read, whether at the end or
// after an error, becomes AVERROR_EOF.
int ReadFile(void* opaque, uint8_t* buffer, int size) {
    const size_t got = fread(buffer, 1, size_t(size), static_cast<FILE*>(opaque));
    return got > 0 ? int(got) : AVERROR_EOF;
}

int64_t SeekFile(void* opaque, int64_t offset, int whence) {
    FILE* file = static_cast<FILE*>(opaque);
    // With AVSEEK_SIZE the library asks for the file's size and the position must not move.
    if (whence & AVSEEK_SIZE) {
        struct stat st {};
        return fstat(fileno(file), &st) == 0 ? int64_t(st.st_size) : -1;
    }
    // The force flag is only a hint; once removed, whence is a plain SEEK_SET, SEEK_CUR or
    // SEEK_END that fseeko understands.
    whence &= ~AVSEEK_FORCE;
    if (fseeko(file, off_t(offset), whence) != 0) return -1;
    return int64_t(ftello(file));
}

// A container that names other files (a playlist, an external reference)
// never gets to open them.
int RefuseNestedOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) { return AVERROR(EPERM); }

std::string AvError(const VideoLibraries& av, int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av.av_strerror(code, text, sizeof text);
    return text;
}

// The packed form of a sample format (itself when already packed). Kept
// here so that converting samples needs none of the libraries loaded.
AVSampleFormat PackedSampleFormat(AVSampleFormat f) {
    switch (f) {
    case AV_SAMPLE_FMT_U8P: return AV_SAMPLE_FMT_U8;
    case AV_SAMPLE_FMT_S16P: return AV_SAMPLE_FMT_S16;
    case AV_SAMPLE_FMT_S32P: return AV_SAMPLE_FMT_S32;
    case AV_SAMPLE_FMT_S64P: return AV_SAMPLE_FMT_S64;
    case AV_SAMPLE_FMT_FLTP: return AV_SAMPLE_FMT_FLT;
    case AV_SAMPLE_FMT_DBLP: return AV_SAMPLE_FMT_DBL;
    default: return f;
    }
}

// Turns a timestamp in stream units into seconds: 45000 with a base of 1/90000 gives 0.5. A
// missing timestamp counts as 0.
double Seconds(int64_t value, AVRational base) { return value == AV_NOPTS_VALUE ? 0.0 : double(value) * av_q2d(base); }
}  // namespace

// Owns everything from the libraries plus the file. Pointers start null and are filled step by
// step, so the destructor also cleans up an opening that stopped halfway.
struct VideoDecoder::Codec {
    explicit Codec(const VideoLibraries& libraries) : av(libraries) {}
    const VideoLibraries& av;
    FILE* file = nullptr;
    AVIOContext* io = nullptr;
    AVFormatContext* format = nullptr;
    AVCodecContext* video = nullptr;
    AVCodecContext* audio = nullptr;
    int videoStream = -1, audioStream = -1;
    SwsContext* scaler = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    double origin = 0;        // seconds of the container's start
    double frameSeconds = 0;  // a picture's duration when the stream gives none
    double skipBefore = -1;   // after a seek: output before this time is dropped
    bool draining = false;

    ~Codec() {
        av.sws_freeContext(scaler);
        av.av_frame_free(&frame);
        av.av_packet_free(&packet);
        av.avcodec_free_context(&video);
        av.avcodec_free_context(&audio);
        // The format context goes before the reader it uses. With custom I/O, closing it leaves
        // the reader alone, so that is freed here. Its buffer is taken from io->buffer because the
        // library may have replaced the block first given to it. The file closes last, as the
        // reader works on it.
        av.avformat_close_input(&format);
        if (io) av.av_freep(&io->buffer);
        av.avio_context_free(&io);
        if (file) fclose(file);
    }
};

// Each early return destroys the half-built decoder, and with it whatever Codec holds so far. The
// error pointer must not be null, since failures write through it.
std::unique_ptr<VideoDecoder> VideoDecoder::Open(const std::string& path, std::string* error) {
    const VideoLibraries* libraries = VideoLibraries_Get(error);
    if (!libraries) return nullptr;
    const VideoLibraries& av = *libraries;
    std::unique_ptr<VideoDecoder> d(new VideoDecoder());
    d->m_codec = std::make_unique<Codec>(av);
    Codec& c = *d->m_codec;
    c.file = fopen(path.c_str(), "rb");
    struct stat st {};
    // The type is checked on the opened handle, so the answer is about the very file that will be
    // read.
    if (!c.file || fstat(fileno(c.file), &st) != 0 || !S_ISREG(st.st_mode)) {
        *error = "not a readable regular file";
        return nullptr;
    }
    uint8_t* block = static_cast<uint8_t*>(av.av_malloc(kReadBlock));
    c.io = block ? av.avio_alloc_context(block, kReadBlock, 0, c.file, ReadFile, nullptr, SeekFile) : nullptr;
    if (!c.io) {
        // Without a reader nobody else owns the block yet; once the reader exists, the Codec
        // destructor frees it.
        av.av_free(block);
        *error = "out of memory";
        return nullptr;
    }
    c.format = av.avformat_alloc_context();
    if (!c.format) {
        *error = "out of memory";
        return nullptr;
    }
    // The reader, flag and open hook must be in place before avformat_open_input, which already
    // reads through them. If that call fails it frees the context and nulls the pointer, so the
    // destructor does not free it twice.
    c.format->pb = c.io;
    c.format->flags |= AVFMT_FLAG_CUSTOM_IO;
    c.format->io_open = RefuseNestedOpen;
    AVDictionary* options = nullptr;
    av.av_dict_set(&options, "protocol_whitelist", "file", 0);
    int code = av.avformat_open_input(&c.format, "", nullptr, &options);
    av.av_dict_free(&options);
    if (code < 0) {
        *error = "cannot read the container: " + AvError(av, code);
        return nullptr;
    }
    if ((code = av.avformat_find_stream_info(c.format, nullptr)) < 0) {
        *error = "cannot read the streams: " + AvError(av, code);
        return nullptr;
    }
    // Takes the first real video stream and the first audio stream. Cover art is marked as an
    // attached picture and is passed over. The other streams are discarded so the demuxer need not
    // return their packets.
    for (unsigned i = 0; i < c.format->nb_streams; ++i) {
        AVStream* s = c.format->streams[i];
        const AVMediaType type = s->codecpar->codec_type;
        if (type == AVMEDIA_TYPE_VIDEO && c.videoStream < 0 && !(s->disposition & AV_DISPOSITION_ATTACHED_PIC))
            c.videoStream = int(i);
        else if (type == AVMEDIA_TYPE_AUDIO && c.audioStream < 0)
            c.audioStream = int(i);
        else
            s->discard = AVDISCARD_ALL;
    }
    if (c.videoStream < 0) {
        *error = "no video stream";
        return nullptr;
    }
    AVStream* vs = c.format->streams[c.videoStream];
    const int32_t w = vs->codecpar->width, h = vs->codecpar->height;
    // At the limit a picture takes 8192 x 8192 x 4 = 268435456 bytes, which still fits a signed
    // 32-bit integer. The lower bound keeps WaitForRoom from dividing by zero.
    if (w < 1 || h < 1 || w > kVideoMaxSide || h > kVideoMaxSide) {
        *error = "picture size " + std::to_string(w) + " x " + std::to_string(h) + " refused";
        return nullptr;
    }
    // The context is stored in *out before it is opened, so after a failure it still has an owner
    // that frees it.
    auto openDecoder = [&av](AVStream* s, AVCodecContext** out) {
        const AVCodec* codec = av.avcodec_find_decoder(s->codecpar->codec_id);
        if (!codec) return false;
        AVCodecContext* ctx = av.avcodec_alloc_context3(codec);
        if (!ctx) return false;
        *out = ctx;
        // Decoding stays on the player's one worker thread.
        ctx->thread_count = 1;
        return av.avcodec_parameters_to_context(ctx, s->codecpar) >= 0 && av.avcodec_open2(ctx, codec, nullptr) >= 0;
    };
    if (!openDecoder(vs, &c.video)) {
        *error = "no decoder for the video stream";
        return nullptr;
    }
    if (c.audioStream >= 0) {
        AVStream* as = c.format->streams[c.audioStream];
        // Sound is optional: if its decoder fails to open or reports no rate or channels, the
        // stream is dropped and the video plays silent, with m_channels left at 0.
        if (openDecoder(as, &c.audio) && c.audio->sample_rate > 0 && c.audio->ch_layout.nb_channels > 0) {
            d->m_channels = std::min(c.audio->ch_layout.nb_channels, 2);
            d->m_rate = c.audio->sample_rate;
        } else {
            av.avcodec_free_context(&c.audio);
            as->discard = AVDISCARD_ALL;
            c.audioStream = -1;
        }
    }
    c.frame = av.av_frame_alloc();
    c.packet = av.av_packet_alloc();
    if (!c.frame || !c.packet) {
        *error = "out of memory";
        return nullptr;
    }
    // Containers may start at a time other than 0. A start_time of 1400000 microseconds gives 1.4,
    // which is subtracted from each frame time so that playback counts from 0.
    c.origin = c.format->start_time == AV_NOPTS_VALUE ? 0.0 : double(c.format->start_time) / AV_TIME_BASE;
    // The picture length is the inverse of the frame rate: 25/1 gives 0.04 seconds. With no usable
    // rate, 1/30 is taken.
    const AVRational rate = vs->avg_frame_rate.num > 0 ? vs->avg_frame_rate : vs->r_frame_rate;
    c.frameSeconds = rate.num > 0 && rate.den > 0 ? av_q2d(av_inv_q(rate)) : 1.0 / 30.0;
    d->m_width = w;
    d->m_height = h;
    if (c.format->duration != AV_NOPTS_VALUE && c.format->duration > 0)
        d->m_duration = double(c.format->duration) / AV_TIME_BASE;
    else if (vs->duration != AV_NOPTS_VALUE)
        d->m_duration = Seconds(vs->duration, vs->time_base);
    // Started last: the worker reads the sizes, rate and channel count without the lock, so they
    // must be final by now.
    d->m_worker = std::thread([raw = d.get()] { raw->Run(); });
    return d;
}

// The worker uses the codec, mutex and queues, so it must be joined before the members are
// destroyed. After a failed opening there is no thread to join.
VideoDecoder::~VideoDecoder() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_worker.joinable()) m_worker.join();
}

// Blocks the worker until the queue in question is below its limit. One thread serves both queues,
// so a full sound queue also holds up pictures until TakeSound empties it.
bool VideoDecoder::WaitForRoom(bool picture) {
    std::unique_lock<std::mutex> lock(m_mutex);
    const size_t frameBytes = size_t(m_width) * size_t(m_height) * 4;
    // 1920 x 1080 takes 8294400 bytes, so 64 MiB allow 8 pictures; 3840 x 2160 allows 2. Larger
    // pictures would give 1 or 0 and are raised to 2.
    const size_t pictures = std::clamp<size_t>(kPictureBytes / frameBytes, 2, kMaxPictures);
    // Counts single values, not sample frames: 48000 Hz stereo allows 2 x 48000 x 2 = 192000. Room
    // is tested before a block is added, so the queue may pass the limit by part of a block.
    const size_t samples = size_t(kSoundSeconds * m_rate * std::max(m_channels, 1));
    m_wake.wait(lock, [&] {
        if (m_stop || m_seekPending) return true;
        return picture ? m_pictures.size() < pictures : m_soundSamples < samples;
    });
    return !m_stop && !m_seekPending;
}

void VideoDecoder::PushPicture(VideoPicture&& p) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Tested again under the lock, since a seek may arrive between WaitForRoom and this call.
    // Without it, a picture from the old position would land in the queue that Seek has just
    // cleared.
    if (!m_stop && !m_seekPending) m_pictures.push_back(std::move(p));
}

void VideoDecoder::PushSound(VideoSound&& s) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_stop || m_seekPending) return;
    m_soundSamples += s.samples.size();
    m_sound.push_back(std::move(s));
}

// Handles one packet, or at the end of the file everything the decoders still hold. A false result
// may also mean that a stop or seek cut the final draining short, so Run looks at the flags again.
bool VideoDecoder::DecodeOne(Codec& c) {
    const VideoLibraries& av = c.av;
    AVCodecContext* ctx = nullptr;
    bool isVideo = false;
    if (!c.draining) {
        const int code = av.av_read_frame(c.format, c.packet);
        if (code < 0) {
            // The end of the file (or a read that failed): the decoders give
            // what they hold, then the file is over.
            c.draining = true;
            // A null packet tells a decoder that no more input comes, so it releases the frames it
            // kept back for reordering.
            av.avcodec_send_packet(c.video, nullptr);
            if (c.audio) av.avcodec_send_packet(c.audio, nullptr);
        } else {
            isVideo = c.packet->stream_index == c.videoStream;
            ctx = isVideo ? c.video : c.packet->stream_index == c.audioStream ? c.audio : nullptr;
            // A packet the decoder refuses (damaged data) is skipped.
            if (ctx) av.avcodec_send_packet(ctx, c.packet);
            av.av_packet_unref(c.packet);
            if (!ctx) return true;
        }
    }
    // Receives frames until the decoder has none left, because one packet may yield none or
    // several. It stops early when WaitForRoom reports a stop or seek; the frame in hand is then
    // dropped.
    auto drain = [&](AVCodecContext* decoder, bool video) {
        bool any = false;
        while (av.avcodec_receive_frame(decoder, c.frame) == 0) {
            any = true;
            AVStream* s = c.format->streams[video ? c.videoStream : c.audioStream];
            const double time = Seconds(c.frame->best_effort_timestamp, s->time_base) - c.origin;
            if (video) {
                VideoPicture p;
                p.time = time;
                p.duration = c.frame->pkt_duration > 0 ? Seconds(c.frame->pkt_duration, s->time_base) : c.frameSeconds;
                // Seeking lands at or before the target, so earlier pictures are decoded but not
                // shown. For a target of 10.0, a picture at 9.90 lasting 0.04 is dropped, while
                // one at 9.98 ends at 10.02 and is kept, being the one on screen at 10.0.
                if (c.skipBefore >= 0 && p.time + p.duration <= c.skipBefore) {
                    av.av_frame_unref(c.frame);
                    continue;
                }
                // The scaler is reused while size and format stay the same. Its output is always
                // the size found at opening, so a change within the stream does not alter the size
                // of queued pictures.
                c.scaler = av.sws_getCachedContext(c.scaler, c.frame->width, c.frame->height,
                                                AVPixelFormat(c.frame->format), m_width, m_height, AV_PIX_FMT_RGBA,
                                                SWS_BICUBIC, nullptr, nullptr, nullptr);
                if (c.scaler && c.frame->width > 0 && c.frame->height > 0) {
                    p.rgba.resize(size_t(m_width) * size_t(m_height) * 4);
                    uint8_t* planes[4] = {p.rgba.data(), nullptr, nullptr, nullptr};
                    const int strides[4] = {m_width * 4, 0, 0, 0};
                    av.sws_scale(c.scaler, c.frame->data, c.frame->linesize, 0, c.frame->height, planes, strides);
                    // The frame is released before waiting, so its memory is not held while the
                    // queue is full.
                    av.av_frame_unref(c.frame);
                    if (!WaitForRoom(true)) return any;
                    PushPicture(std::move(p));
                    continue;
                }
            } else if (m_channels > 0 && c.frame->nb_samples > 0) {
                const int channels = c.frame->ch_layout.nb_channels;
                // A block that reaches past the seek target is kept whole, so its time may lie a
                // little before the target.
                if (channels > 0 && (c.skipBefore < 0 || time + double(c.frame->nb_samples) / m_rate > c.skipBefore)) {
                    VideoSound block;
                    block.time = time;
                    block.samples.resize(size_t(c.frame->nb_samples) * size_t(m_channels));
                    Video_ConvertSamples(c.frame->format, c.frame->extended_data, channels, c.frame->nb_samples,
                                         m_channels, block.samples.data());
                    av.av_frame_unref(c.frame);
                    if (!WaitForRoom(false)) return any;
                    PushSound(std::move(block));
                    continue;
                }
            }
            av.av_frame_unref(c.frame);
        }
        return any;
    };
    if (!c.draining) return ctx ? (drain(ctx, isVideo), true) : true;
    const bool video = drain(c.video, true);
    const bool audio = c.audio ? drain(c.audio, false) : false;
    (void)video, (void)audio;
    return false;
}

// The worker's loop: a pending stop or seek comes before the next packet, and after the end of the
// file it sleeps until one of them arrives.
void VideoDecoder::Run() {
    Codec& c = *m_codec;
    const VideoLibraries& av = c.av;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            if (m_stop) return;
            if (m_seekPending) {
                // The request is copied and cleared under the lock, then carried out without it,
                // so the owner is not blocked by file access. A newer Seek sets the flag again and
                // is found on the next turn.
                const double to = m_seekTo;
                m_seekPending = false;
                lock.unlock();
                // Stream -1 means the time is in AV_TIME_BASE units on the container's own clock,
                // hence the origin is added back.
                av.avformat_seek_file(c.format, -1, INT64_MIN, int64_t((to + c.origin) * AV_TIME_BASE), INT64_MAX, 0);
                // Flushing drops frames and references from the old position and also lets a
                // decoder that was drained accept packets again.
                av.avcodec_flush_buffers(c.video);
                if (c.audio) av.avcodec_flush_buffers(c.audio);
                c.draining = false;
                c.skipBefore = to;
                continue;
            }
        }
        if (DecodeOne(c)) continue;
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_stop) return;
        // A seek that came during the final draining means the file is not over; marking the end
        // here would undo the reset made by Seek.
        if (m_seekPending) continue;
        m_ended = true;
        m_wake.wait(lock, [&] { return m_stop || m_seekPending; });
    }
}

bool VideoDecoder::TakeDue(double time, VideoPicture* out) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_pictures.empty() || m_pictures.front().time > time) return false;
    *out = std::move(m_pictures.front());
    m_pictures.pop_front();
    // A place in the queue is free again, which the worker may be waiting for.
    m_wake.notify_all();
    return true;
}

bool VideoDecoder::PeekTime(double* time) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_pictures.empty()) return false;
    *time = m_pictures.front().time;
    return true;
}

std::vector<VideoSound> VideoDecoder::TakeSound() {
    std::vector<VideoSound> out;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        out.assign(std::make_move_iterator(m_sound.begin()), std::make_move_iterator(m_sound.end()));
        m_sound.clear();
        m_soundSamples = 0;
    }
    m_wake.notify_all();
    return out;
}

bool VideoDecoder::Finished() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Sound not yet taken does not hold this back; only pictures count.
    return m_ended && m_pictures.empty() && !m_seekPending;
}

// Empties the queues at once and leaves the repositioning to the worker. Clearing m_ended here
// makes Finished false immediately, before the worker has even woken. Negative times become 0.
void VideoDecoder::Seek(double seconds) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pictures.clear();
        m_sound.clear();
        m_soundSamples = 0;
        m_seekPending = true;
        m_seekTo = std::max(0.0, seconds);
        m_ended = false;
    }
    m_wake.notify_all();
}

void Video_ConvertSamples(int32_t format, const uint8_t* const* planes, int32_t channels, int32_t frames,
                          int32_t outChannels, int16_t* out) {
    const AVSampleFormat packed = PackedSampleFormat(AVSampleFormat(format));
    const bool planar = packed != AVSampleFormat(format);
    // Both channel counts must be at least 1, otherwise the source channel below would be -1.
    const int32_t used = std::min(channels, outChannels);
    auto clampFloat = [](double v) {
        // 0.25 becomes 8192 and 1.5 is clamped to 32767 instead of wrapping round.
        const double scaled = std::nearbyint(v * 32767.0);
        return int16_t(std::clamp(scaled, -32768.0, 32767.0));
    };
    for (int32_t i = 0; i < frames; ++i) {
        for (int32_t ch = 0; ch < outChannels; ++ch) {
            // A mono stream fills both sides of a stereo output.
            const int32_t from = ch < used ? ch : used - 1;
            const uint8_t* base = planar ? planes[from] : planes[0];
            // Planar data has one array per channel, indexed by frame. Packed data interleaves
            // them: frame 10, channel 1 of 6 is at 10 x 6 + 1 = 61.
            const size_t index = planar ? size_t(i) : size_t(i) * size_t(channels) + size_t(from);
            int16_t v = 0;
            switch (packed) {
            // Unsigned 8-bit sound is silent at 128: 0 becomes -32768 and 255 becomes 32512.
            case AV_SAMPLE_FMT_U8: v = int16_t((int32_t(base[index]) - 128) << 8); break;
            // memcpy is used since the byte pointer carries no promise of alignment for wider
            // types.
            case AV_SAMPLE_FMT_S16: memcpy(&v, base + index * 2, 2); break;
            case AV_SAMPLE_FMT_S32: {
                int32_t s;
                memcpy(&s, base + index * 4, 4);
                v = int16_t(s >> 16);
                break;
            }
            case AV_SAMPLE_FMT_S64: {
                int64_t s;
                memcpy(&s, base + index * 8, 8);
                v = int16_t(s >> 48);
                break;
            }
            case AV_SAMPLE_FMT_FLT: {
                float s;
                memcpy(&s, base + index * 4, 4);
                // Infinities and NaN become silence; clamping would let a NaN through, and
                // converting it to an integer is undefined.
                v = clampFloat(std::isfinite(s) ? s : 0.0f);
                break;
            }
            case AV_SAMPLE_FMT_DBL: {
                double s;
                memcpy(&s, base + index * 8, 8);
                v = clampFloat(std::isfinite(s) ? s : 0.0);
                break;
            }
            // An unknown format leaves v at 0, so the output is silence and not uninitialised
            // memory.
            default: break;
            }
            out[size_t(i) * size_t(outChannels) + size_t(ch)] = v;
        }
    }
}
