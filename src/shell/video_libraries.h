// The video libraries (libavformat, libavcodec, libswscale, libavutil),
// loaded on the first video opened.
//
// Nothing of them is linked into the engine: their many dependencies would
// be loaded into every binary, game or test, that never plays a video. The
// first open loads them by their sonames (the major versions of the headers
// built against, so the layouts the decoder reads match) and resolves the
// functions the decoder calls into one table. The load is tried once; a
// failure is kept and given to every later open as the reason. The libraries
// stay loaded until the process ends: a decoder's thread or a library's own
// state may still refer to them.
//
// Threads: VideoLibraries_Get may be called from any thread.
#pragma once

#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libswscale/swscale.h>
}

// Every function the decoder uses, with the library that holds it.
#define WF_VIDEO_FUNCTIONS(X)                \
    X(kAvUtil, av_log_set_level)             \
    X(kAvUtil, av_strerror)                  \
    X(kAvUtil, av_malloc)                    \
    X(kAvUtil, av_free)                      \
    X(kAvUtil, av_freep)                     \
    X(kAvUtil, av_dict_set)                  \
    X(kAvUtil, av_dict_free)                 \
    X(kAvUtil, av_frame_alloc)               \
    X(kAvUtil, av_frame_free)                \
    X(kAvUtil, av_frame_unref)               \
    X(kAvCodec, av_packet_alloc)             \
    X(kAvCodec, av_packet_free)              \
    X(kAvCodec, av_packet_unref)             \
    X(kAvCodec, avcodec_find_decoder)        \
    X(kAvCodec, avcodec_alloc_context3)      \
    X(kAvCodec, avcodec_parameters_to_context) \
    X(kAvCodec, avcodec_open2)               \
    X(kAvCodec, avcodec_free_context)        \
    X(kAvCodec, avcodec_send_packet)         \
    X(kAvCodec, avcodec_receive_frame)       \
    X(kAvCodec, avcodec_flush_buffers)       \
    X(kAvFormat, avio_alloc_context)         \
    X(kAvFormat, avio_context_free)          \
    X(kAvFormat, avformat_alloc_context)     \
    X(kAvFormat, avformat_open_input)        \
    X(kAvFormat, avformat_find_stream_info)  \
    X(kAvFormat, avformat_close_input)       \
    X(kAvFormat, av_read_frame)              \
    X(kAvFormat, avformat_seek_file)         \
    X(kSwScale, sws_getCachedContext)        \
    X(kSwScale, sws_scale)                   \
    X(kSwScale, sws_freeContext)

// The libraries in load order (each after the ones it needs).
enum VideoLibrary { kAvUtil, kSwScale, kAvCodec, kAvFormat, kVideoLibraryCount };

struct VideoLibraries {
#define WF_VIDEO_MEMBER(library, name) decltype(&::name) name = nullptr;
    WF_VIDEO_FUNCTIONS(WF_VIDEO_MEMBER)
#undef WF_VIDEO_MEMBER
};

// The table, loading the libraries on the first call; null with the reason
// when a library or one of its functions could not be found.
const VideoLibraries* VideoLibraries_Get(std::string* error);

// Loads the libraries named (in VideoLibrary order) and fills `out`; false
// with the reason naming the library or function that failed. The libraries
// of a failed load are closed again.
bool VideoLibraries_Load(const char* const (&names)[kVideoLibraryCount], VideoLibraries* out, std::string* error);
