// Feeds arbitrary bytes to the stream readers, the hexadecimal decoder and
// zlib inflation: none of them may read or write outside the stream.
#include <cstdint>
#include <cstring>
#include <string>

#include "core/console.h"
#include "core/memory_manager.h"
#include "core/memory_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    g_DebugConsole = g_NullConsole;
    if (size == 0) return 0;
    const uint8_t mode = data[0];
    ++data, --size;

    MemoryStream stream(0);
    stream.Write(data, static_cast<int64_t>(size));
    stream.Seek(mode >> 2, 0);
    switch (mode & 3) {
        case 0: {  // field readers
            while (stream.m_position < stream.m_size) {
                stream.ReadInt32();
                stream.ReadDouble();
                MemoryManager::Free(stream.ReadString());
                stream.ReadInt64();
            }
            break;
        }
        case 1: {  // hexadecimal text round trip
            std::string text(reinterpret_cast<const char*>(data), size);
            stream.FromHex(text.c_str());
            stream.Seek(0, 2);
            MemoryManager::Free(stream.ToHex());
            break;
        }
        default: {  // inflation, with a small cap
            delete MemoryStream::Decompress(&stream, 1 << 22);
            break;
        }
    }
    return 0;
}
