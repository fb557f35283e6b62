// Buffer-backed file streams.
#include "data/file_stream.h"

#include <algorithm>
#include <cctype>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/memory_manager.h"
#include "data/buffer_table.h"
#include "data/file_access.h"

namespace {
// A stream lives wholly in memory: opening copies the file's bytes into a growing buffer, reads
// and writes move that buffer's single position, and LoadSave_FClose saves the used bytes if the
// stream is marked for it. Both open functions build on OverBytes, but only LoadSave_FOpen sets
// the name and save mark that make closing write. Only LoadSave_FClose accepts a null stream; the
// rest need one from a successful open.
IBuffer* NewStreamBuffer(int32_t size) { return Buffer_NewStandard(size, BUFFER_GROW, 1); }

BufferFile* OverBytes(uint8_t* bytes, int32_t size, bool text) {
    auto* file = new BufferFile;
    file->buffer = NewStreamBuffer(size);
    if (size > 0) memcpy(file->buffer->m_pData, bytes, size_t(size));
    // memcpy bypasses the buffer's own write path, so the used size is set by hand;
    // LoadSave_FClose saves exactly that many bytes.
    file->buffer->m_UsedSize = size;
    file->text = text;
    // Only the position skips the mark: the three bytes stay in the buffer and are saved back with
    // the rest. The size test keeps memcmp inside shorter inputs.
    if (text && size > 2 && memcmp(bytes, "\xEF\xBB\xBF", 3) == 0) file->buffer->Seek(0, 3);
    return file;
}
}  // namespace

BufferFile* LoadSave_FOpen(const char* path, const char* mode) {
    if (!path || !mode) return nullptr;
    // "r+" loads the old bytes and starts at the front, while "w" skips the read, so closing
    // replaces the old contents.
    bool read = strchr(mode, 'r') || strchr(mode, 'a');
    bool writable = strchr(mode, 'w') || strchr(mode, 'a') || strchr(mode, '+');
    bool append = strchr(mode, 'a') != nullptr;
    bool text = strchr(mode, 't') != nullptr;

    // A stream that writes must be able to reach its file: refused here,
    // rather than losing what the script wrote when it is closed.
    if (writable && !LoadSave_CanWriteFile(path)) return nullptr;
    BufferFile* file = nullptr;
    if (read) {
        int32_t size = 0;
        uint8_t* bytes = LoadSave_BundleFileExists(path) ? LoadSave_ReadBundleFile(path, &size) : nullptr;
        if (!bytes && LoadSave_SaveFileExists(path)) bytes = LoadSave_ReadSaveFile(path, &size);
        if (bytes) {
            file = OverBytes(bytes, size, text);
            MEM_FREE(bytes);
            // Returning here leaves name null and saveOnClose false, so closing a read-only stream
            // writes nothing.
            if (!writable) return file;
            if (append) file->buffer->Seek(2, 0);
        }
    }
    if (!file) {
        if (!writable) return nullptr;
        file = new BufferFile;
        file->buffer = NewStreamBuffer(0);
    }
    IBuffer* b = file->buffer;
    // The used size is raised to cover the position, then capped at the allocation: used 10,
    // position 12 and size 11 give 11.
    b->m_UsedSize = std::min(std::max(b->m_UsedSize, b->m_Position), b->m_Size);
    file->name = MemoryManager::StrDup(path);
    file->saveOnClose = true;
    file->text = text;
    return file;
}

// The bytes are only read, so the const_cast is harmless; the caller keeps ownership, and null is
// fine when length is 0.
BufferFile* LoadSave_FOpenMemory(const void* bytes, int32_t length, bool text) {
    return OverBytes(static_cast<uint8_t*>(const_cast<void*>(bytes)), length, text);
}

bool LoadSave_FClose(BufferFile* file) {
    if (!file) return true;
    bool saved = true;
    // The buffer is released even when Save returns 0, so a failed write cannot be retried through
    // this stream.
    if (file->saveOnClose && file->name) saved = file->buffer->Save(file->name, 0, file->buffer->m_UsedSize) != 0;
    MEM_FREE(file->name);
    delete file->buffer;
    delete file;
    return saved;
}

int32_t LoadSave_FTell(BufferFile* file) { return file->buffer->m_Position; }

int32_t LoadSave_FSeek(BufferFile* file, int32_t offset, int whence) {
    if (whence < 0 || whence > 2) return file->buffer->m_Position;
    return file->buffer->Seek(whence, offset);
}

// True as soon as the position reaches the buffer's size; unlike C's feof, no read has to fail
// first.
bool LoadSave_FEof(BufferFile* file) { return file->buffer->m_Position >= file->buffer->m_Size; }

bool LoadSave_FEoln(BufferFile* file) {
    IBuffer* b = file->buffer;
    if (b->m_Position >= b->m_Size) return true;
    uint8_t c = b->m_pData[b->m_Position];
    return c == '\r' || c == '\n';
}

int32_t LoadSave_FGetC(BufferFile* file) {
    IBuffer* b = file->buffer;
    int32_t at = b->m_Position;
    // The position advances even past the end, stopping at INT32_MAX to avoid overflow.
    if (at < INT32_MAX) b->m_Position = at + 1;
    if (at < 0 || at >= b->m_Size) return -1;
    return int8_t(b->m_pData[at]);
}

// Returns the characters used by the number, without leading whitespace. From position 0, "
// 12.5abc" yields 12.5, returns 4 and leaves the position at 6. Without a number it returns 0,
// with the whitespace still skipped.
int32_t LoadSave_FReadReal(BufferFile* file, double* out) {
    IBuffer* b = file->buffer;
    *out = 0.0;
    int32_t at = std::max(b->m_Position, 0);
    while (at < b->m_Size && isspace(b->m_pData[at])) ++at;
    b->m_Position = std::max(b->m_Position, at);
    if (at >= b->m_Size) return 0;
    // The grown buffer need not hold a zero after its bytes: parse a bounded copy.
    int32_t n = 0;
    while (at + n < b->m_Size && n < 512) {
        uint8_t c = b->m_pData[at + n];
        // Letters are let through for forms such as 1e5; strtod then decides where the number
        // really ends.
        if (!(isalnum(c) || c == '.' || c == '+' || c == '-')) break;
        ++n;
    }
    std::string digits(reinterpret_cast<const char*>(b->m_pData + at), size_t(n));
    char* end = nullptr;
    double value = strtod(digits.c_str(), &end);
    int32_t used = int32_t(end - digits.c_str());
    if (used == 0) return 0;
    *out = value;
    b->m_Position = at + used;
    return used;
}

int32_t LoadSave_FRead(void* destination, int32_t elementSize, int32_t count, BufferFile* file) {
    return file->buffer->ReadData(destination, elementSize, count);
}

int32_t LoadSave_FWrite(const void* bytes, int32_t elementSize, int32_t count, BufferFile* file) {
    return file->buffer->WriteData(bytes, elementSize, count);
}

int32_t LoadSave_FPuts(BufferFile* file, const char* text) {
    if (!text || !*text) return 0;
    std::string out;
    for (const char* p = text; *p; ++p) {
        // "a\nb" goes out as four bytes, and 4 is returned. The p == text test prevents a read
        // before the string, so a CR written by an earlier call is not seen.
        if (*p == '\n' && (p == text || p[-1] != '\r')) out += '\r';
        out += *p;
    }
    file->buffer->WriteData(out.data(), 1, int32_t(out.size()));
    return int32_t(out.size());
}
