// Extension package records and the EXTN chunk reader.
#include "extension/extension_records.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/console.h"
#include "core/random.h"

// Holds the game's extension packages and fills them from the EXTN chunk. The loader walks from
// packages to files to functions, and from packages to options, following file offsets through a
// reader that checks bounds and remembers its first failure. The packages are built in a local
// list and moved here only when the whole chunk was read without failure. The list owns its
// records, and a slot is null where the chunk gives offset 0 for a package.
std::vector<std::unique_ptr<ExtensionPackage>> g_ExtensionPackages;

namespace {
// Resizes a list of owned records: records past the new count go, new slots
// get default records; a count below 1 empties it.
template <typename T>
void Resize(std::vector<std::unique_ptr<T>>* list, int32_t count) {
    const size_t n = count < 1 ? 0 : static_cast<size_t>(count);
    const size_t old = list->size();
    list->resize(n);
    // resize leaves the new slots null; filling them lets the loops over files, functions and
    // options use each record without a null test.
    for (size_t i = old; i < n; ++i) (*list)[i] = std::make_unique<T>();
}

// An index out of range, negative ones included, gives null.
template <typename T>
T* At(const std::vector<std::unique_ptr<T>>& list, int32_t i) {
    return i >= 0 && static_cast<size_t>(i) < list.size() ? list[static_cast<size_t>(i)].get() : nullptr;
}
}  // namespace

// Only the text after the last dot counts, and case matters: "a.b.wfl" is a script file,
// "a.wfl.dll" and "a.WFL" are not.
bool ExtensionFile::IsScriptFile() const {
    const size_t dot = fileName.rfind('.');
    return dot != std::string::npos && fileName.compare(dot + 1, 3, "wfl") == 0;
}
void ExtensionFile::SetFunctionCount(int32_t count) { Resize(&functions, count); }
ExtensionFunction* ExtensionFile::Function(int32_t i) const { return At(functions, i); }

ExtensionPackage::ExtensionPackage() {
    char text[256];
    // A placeholder that ReadPackage replaces with the name from the chunk; each package made
    // draws one random number for it.
    snprintf(text, sizeof text, "temp%u", Random_Int(999));
    folderName = text;
}
void ExtensionPackage::SetFileCount(int32_t count) { Resize(&files, count); }
void ExtensionPackage::SetOptionCount(int32_t count) { Resize(&options, count); }
ExtensionFile* ExtensionPackage::File(int32_t i) const { return At(files, i); }
ExtensionOption* ExtensionPackage::Option(int32_t i) const { return At(options, i); }

// Searches the files in order, so the first of several functions with the same name wins.
ExtensionFunction* ExtensionPackage::FindFunction(const std::string& wanted) const {
    for (const auto& file : files)
        for (const auto& f : file->functions)
            if (f->name == wanted) return f.get();
    return nullptr;
}

ExtensionOption* ExtensionPackage::FindOption(const std::string& wanted) const {
    for (const auto& o : options)
        if (o->name == wanted) return o.get();
    return nullptr;
}

ExtensionPackage* Extension_FindPackageByName(const char* name) {
    if (!name) return nullptr;
    // Slots can be null here, unlike those of the file, function and option lists.
    for (const auto& p : g_ExtensionPackages)
        if (p && p->name == name) return p.get();
    return nullptr;
}

// Destroys the records, so package, file, function and option pointers handed out earlier must not
// be used afterwards.
void Extension_FreePackages() { g_ExtensionPackages.clear(); }

// ---- the chunk -------------------------------------------------------------------------------

namespace {
// Reads records of the chunk by file offset, each bounded by the chunk, and
// texts bounded by the file. The first failure is kept; later reads give 0.
class ChunkReader {
public:
    // body must point into the file image that starts at base; their distance turns the file
    // offsets stored in the chunk into chunk positions.
    ChunkReader(const uint8_t* body, uint32_t size, const uint8_t* base, uint64_t fileSize)
        : m_body(body), m_size(size), m_base(base), m_fileSize(fileSize),
          m_bodyOffset(static_cast<uint64_t>(body - base)) {}

    // The chunk position of a record of `bytes` bytes at a file offset, or
    // -1 (and the failure) when it does not lie inside the chunk.
    int64_t Record(uint32_t offset, uint64_t bytes, const char* what) {
        if (!m_why.empty()) return -1;
        // Compares against the space left instead of adding offset and length, so a huge offset
        // cannot wrap. For a body at 1000 with 100 bytes, a 24-byte record fits at 1076 but not at
        // 1080, where 20 bytes remain.
        if (offset < m_bodyOffset || offset - m_bodyOffset > m_size || bytes > m_size - (offset - m_bodyOffset)) {
            Fail("%s at offset %u lies outside the chunk", what, offset);
            return -1;
        }
        return static_cast<int64_t>(offset - m_bodyOffset);
    }
    // A position of -1 or one past the end reads as 0 without recording a failure, so the bounds
    // must be reported by Record or Count. memcpy allows unaligned positions.
    uint32_t U32(int64_t at) {
        uint32_t v = 0;
        if (at >= 0 && static_cast<uint64_t>(at) + 4 <= m_size) memcpy(&v, m_body + at, 4);
        return v;
    }
    int32_t I32(int64_t at) { return static_cast<int32_t>(U32(at)); }
    // A count at `at` (negative counts as 0) whose table of 4-byte entries
    // starts at `table`; it must fit in the rest of the chunk.
    int32_t Count(int64_t at, int64_t table, const char* what) {
        int32_t n = I32(at);
        if (n < 0) n = 0;
        // The table follows a record that was already checked, so the subtraction cannot go below
        // 0. In a 100-byte chunk a table at 60 has room for 10 entries.
        if (m_why.empty() && (table < 0 || static_cast<uint64_t>(n) > (m_size - static_cast<uint64_t>(table)) / 4))
            Fail("%s count %d does not fit the chunk", what, n);
        return m_why.empty() ? n : 0;
    }
    // The text at a file offset (0: absent, empty).
    std::string Text(uint32_t offset) {
        if (offset == 0 || !m_why.empty()) return {};
        if (offset >= m_fileSize) {
            Fail("a name at offset %u lies outside the file", offset);
            return {};
        }
        // Proves that a terminator exists inside the file before the string constructor scans for
        // it.
        const void* end = memchr(m_base + offset, 0, m_fileSize - offset);
        if (!end) {
            Fail("a name at offset %u runs past the end of the file", offset);
            return {};
        }
        return std::string(reinterpret_cast<const char*>(m_base + offset));
    }
    bool Ok() const { return m_why.empty(); }
    const std::string& Why() const { return m_why; }

    // An empty m_why means success, so the first message is kept and also makes later reads stop.
    // The format attribute counts the hidden this pointer, hence 2 and 3.
    void Fail(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        if (!m_why.empty()) return;
        char text[256];
        va_list args;
        va_start(args, format);
        vsnprintf(text, sizeof text, format, args);
        va_end(args);
        m_why = text;
    }

private:
    const uint8_t* m_body;
    uint64_t m_size;
    const uint8_t* m_base;
    uint64_t m_fileSize;
    uint64_t m_bodyOffset;
    std::string m_why;
};

void ReadFunction(ChunkReader& in, uint32_t offset, ExtensionFunction* f) {
    const int64_t at = in.Record(offset, 24, "an extension function");
    if (at < 0) return;
    f->name = in.Text(in.U32(at));
    f->id = in.I32(at + 4);
    // Ids index the call tables, so this limit also bounds their size.
    if (f->id > kExtensionMaxFunctionId)
        in.Fail("function id %d is above the largest, %d", f->id, kExtensionMaxFunctionId);
    f->kind = in.I32(at + 8);
    f->resultKind = in.I32(at + 12);
    f->externalName = in.Text(in.U32(at + 16));
    f->argCount = in.I32(at + 20);
    // argCount keeps the stored number, while the loop uses the checked one, in which a negative
    // count is 0.
    const int32_t n = in.Count(at + 20, at + 24, "argument");
    for (int32_t l = 0; l < n; ++l) f->SetArgKind(l, in.I32(at + 24 + 4 * int64_t{l}));
}

void ReadFile(ChunkReader& in, uint32_t offset, ExtensionFile* file) {
    const int64_t at = in.Record(offset, 20, "an extension file");
    if (at < 0) return;
    file->fileName = in.Text(in.U32(at));
    // The finalisation name comes before the initialisation name.
    file->finalName = in.Text(in.U32(at + 4));
    file->initName = in.Text(in.U32(at + 8));
    file->kind = in.I32(at + 12);
    const int32_t n = in.Count(at + 16, at + 20, "function");
    file->SetFunctionCount(n);
    for (int32_t k = 0; k < n && in.Ok(); ++k) {
        const uint32_t fo = in.U32(at + 20 + 4 * int64_t{k});
        // Offset 0 leaves a default record in place, so the functions after it keep their indexes.
        if (fo) ReadFunction(in, fo, file->Function(k));
    }
}

void ReadPackage(ChunkReader& in, int64_t at, ExtensionPackage* p) {
    p->folderName = in.Text(in.U32(at));
    p->name = in.Text(in.U32(at + 4));
    p->version = in.Text(in.U32(at + 8));
    p->className = in.Text(in.U32(at + 12));
    // Offset 0 means the package has no files; the option list below follows the same rule.
    if (const uint32_t list = in.U32(at + 16)) {
        const int64_t l = in.Record(list, 4, "a file list");
        const int32_t m = l < 0 ? 0 : in.Count(l, l + 4, "file");
        p->SetFileCount(m);
        for (int32_t j = 0; j < m && in.Ok(); ++j)
            if (const uint32_t fo = in.U32(l + 4 + 4 * int64_t{j})) ReadFile(in, fo, p->File(j));
    }
    if (const uint32_t list = in.U32(at + 20)) {
        const int64_t l = in.Record(list, 4, "an option list");
        const int32_t k = l < 0 ? 0 : in.Count(l, l + 4, "option");
        p->SetOptionCount(k);
        for (int32_t j = 0; j < k && in.Ok(); ++j) {
            const uint32_t oo = in.U32(l + 4 + 4 * int64_t{j});
            if (!oo) continue;
            const int64_t o = in.Record(oo, 12, "an extension option");
            // Record has already noted the failure, so the loader will drop the whole chunk.
            if (o < 0) break;
            ExtensionOption* option = p->Option(j);
            option->name = in.Text(in.U32(o));
            option->value = in.Text(in.U32(o + 4));
            option->kind = in.I32(o + 8);
        }
    }
}
}  // namespace

bool Extension_LoadChunk(const uint8_t* body, uint32_t size, const uint8_t* base, uint64_t fileSize) {
    // The old packages go before any check, so a failed load leaves the list empty.
    g_ExtensionPackages.clear();
    if (!body || !base || body < base || static_cast<uint64_t>(body - base) + size > fileSize) return false;
    ChunkReader in(body, size, base, fileSize);
    if (size < 4) in.Fail("the chunk holds no package count");
    const uint32_t n = in.U32(0);
    // Ok() is tested first because size - 4 would wrap for a chunk under 4 bytes. A 100-byte chunk
    // has room for at most 24 package offsets.
    if (in.Ok() && n > (size - 4) / 4) in.Fail("package count %u does not fit the chunk", n);
    std::vector<std::unique_ptr<ExtensionPackage>> packages(in.Ok() ? n : 0);
    for (uint32_t i = 0; i < packages.size() && in.Ok(); ++i) {
        const uint32_t offset = in.U32(4 + 4 * int64_t{i});
        // The slot stays null, and later packages keep their positions.
        if (!offset) continue;
        const int64_t at = in.Record(offset, 24, "an extension package");
        if (at < 0) break;
        packages[i] = std::make_unique<ExtensionPackage>();
        ReadPackage(in, at, packages[i].get());
    }
    if (!in.Ok()) {
        g_DebugConsole->Output("The game file's extension chunk is damaged: %s\n", in.Why().c_str());
        return false;
    }
    g_ExtensionPackages = std::move(packages);
    return true;
}
