// Feeds arbitrary bytes to the wallpaper host's client as it reads them: the
// first byte picks where the stream is cut into two reads, the rest is the
// stream of length-prefixed packets (each message parsed and handled). Bad
// lengths and texts must only end the feed, never crash or leak.
#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "core/console.h"
#include "shell/live_wallpaper.h"

namespace {
class SilentConsole : public Console {
public:
    void OutputV(const char*, va_list) override {}
};
int64_t Zero() { return 0; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static SilentConsole console;
    g_DebugConsole = &console;
    g_ReleaseConsole = &console;
    if (size < 1) return 0;
    const size_t cut = size > 1 ? data[0] % size : 0;
    const uint8_t* stream = data + 1;
    const size_t length = size - 1;
    const size_t first = cut < length ? cut : length;
    WallpaperClient client("127.0.0.1", 1, Zero);
    if (client.Feed(stream, int32_t(first))) client.Feed(stream + first, int32_t(length - first));
    return 0;
}
