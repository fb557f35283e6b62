// Fuzzes the INI reader and the loading of untrusted bytes into buffers:
// typed reads, peeks and seeks over every buffer kind, decompression, the
// buffer-backed stream readers, and a canonical INI text that must read back
// to the same text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/console.h"
#include "core/memory_manager.h"
#include "data/buffer.h"
#include "data/file_stream.h"
#include "data/ini_file.h"

namespace {
void FuzzIni(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    IniFile ini;
    ini.OpenFromString(text.c_str());
    char* first = ini.Serialise();
    IniFile again;
    again.OpenFromString(first);
    char* second = again.Serialise();
    // Without double quotes in the input (values are written between them),
    // the canonical text reads back to itself.
    if (!memchr(data, '"', size) && strcmp(first, second) != 0) abort();
    MEM_FREE(first);
    MEM_FREE(second);
}

void FuzzBuffer(const uint8_t* data, size_t size) {
    if (size < 3) return;
    int32_t kind = data[0] % 5, alignment = data[1];
    uint8_t ops = data[2];
    data += 3;
    size -= 3;
    IBuffer b(int32_t(size), kind, alignment);
    if (size) memcpy(b.m_pData, data, size);
    b.m_UsedSize = int32_t(size);
    int32_t length = 0;
    MEM_FREE(b.Decompress(&length));
    BufferScalar s;
    for (size_t i = 0; i < size && i < 64; ++i) {
        int32_t type = data[i] % 15;
        switch ((ops + i) % 4) {
            case 0: b.ReadScalar(type, &s); break;
            case 1: b.PeekScalar(int32_t(data[i]) - 8, type, &s); break;
            case 2: b.Seek(data[i] % 4, int32_t(int8_t(data[i])) * 97); break;
            default: b.WriteBytes(type, Buffer_BytesFromNumber(type, double(int8_t(data[i])))); break;
        }
    }
    // Each write at the end of a grow buffer sought to its end doubles it:
    // the hashes of a buffer grown past 16 MB would only slow the search.
    if (b.m_Size <= (1 << 24)) {
        char md5[33], sha1[41];
        b.MD5Text(int32_t(ops) - 100, int32_t(size) - ops, md5);
        b.SHA1Text(ops, -1, sha1);
        b.CRC32Value(-int32_t(ops), int32_t(size) * 3);
    }

    BufferFile* f = LoadSave_FOpenMemory(data, int32_t(size), true);
    double value;
    while (!LoadSave_FEof(f)) {
        if (!LoadSave_FReadReal(f, &value)) LoadSave_FGetC(f);
        LoadSave_FEoln(f);
    }
    LoadSave_FClose(f);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    g_DebugConsole = g_NullConsole;
    if (size == 0) return 0;
    if (data[0] & 1) FuzzIni(data + 1, size - 1);
    else FuzzBuffer(data + 1, size - 1);
    return 0;
}
