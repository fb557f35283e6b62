// The buffer, file and INI built-ins as scripts call them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "builtin_call.h"
#include "data/async_request.h"
#include "data/buffer_async.h"
#include "data/buffer_table.h"
#include "data/ds_map.h"
#include "data/ds_tables.h"
#include "data/file_builtins.h"
#include "support/test_env.h"
#include "support/wait_until.h"

namespace {

// Writes two lowercase digits a byte. No bytes give "-", the mark that Unhex turns back into an
// empty string.
std::string BuiltinsHex(const uint8_t* p, int32_t n) {
    std::string s;
    char two[3];
    for (int32_t i = 0; i < n; ++i) {
        snprintf(two, sizeof two, "%02x", p[i]);
        s += two;
    }
    return s.empty() ? "-" : s;
}

// Reverses BuiltinsHex, taking two digits at a time. An odd last digit is dropped, so "abc" gives
// the one byte 0xab, and std::stoi throws on a pair that does not start with a hex digit.
std::string Unhex(const std::string& hex) {
    std::string out;
    if (hex == "-") return out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out += char(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// Gives -1 for anything but a reference. Built-ins that fail return the number -1, so a failed
// create or load is seen here as -1 too.
int32_t IndexOf(const RValue& ref) { return RValue_Kind(&ref) == RVK_REF ? Ref_PayloadIndex(ref.i64) : -1; }

// Adds ready-filled buffers to the built-in fixture. The base TearDown frees the whole buffer
// table, so tests need not delete what they create.
class BufferBuiltins : public BuiltinTest {
protected:
    // A grow buffer holding the bytes.
    RValue Holding(const std::string& bytes) {
        RValue ref = Call("buffer_create", {Num(0), Num(BUFFER_GROW), Num(1)});
        // The bytes go in through the buffer object and not through buffer_write, so a test of the
        // built-ins starts from contents that do not depend on them.
        Buffer_Get(IndexOf(ref))->WriteArray(BUFFER_U8, reinterpret_cast<const uint8_t*>(bytes.data()),
                                             int32_t(bytes.size()));
        return ref;
    }
};

// Works through a text file in which a "sample" line sets the current bytes and the lines after it
// give one operation and its expected result. The state in name, bytes and ref carries over from
// line to line, so a sample line must come before its operations.
TEST_F(BufferBuiltins, WholeBufferOperationsMatchPython) {
    std::ifstream in(Test_DataPath("buffer_whole_ops.txt"));
    ASSERT_TRUE(in.good());
    std::string line, name, bytes;
    RValue ref{};
    int samples = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream ls(line);
        std::string op, expected;
        ls >> op >> expected;
        SCOPED_TRACE(name + " " + op);
        if (op == "sample") {
            // On a sample line the second word is the name and the third the bytes in hex, which
            // is why expected is read a second time.
            name = expected;
            ls >> expected;
            bytes = Unhex(expected);
            ref = Holding(bytes);
            ++samples;
        } else if (op == "md5") {
            // An empty range gives undefined and not the digest of nothing. Both sides of the
            // comparison become "-" then, and the kind is checked instead.
            RValue& r = Call("buffer_md5", {ref, Num(0), Num(-1)});
            EXPECT_EQ(bytes.empty() ? std::string("-") : Text(r), bytes.empty() ? "-" : expected);
            if (bytes.empty()) {
                EXPECT_EQ(RValue_Kind(&r), uint32_t(RVK_UNDEFINED));
            }
        } else if (op == "sha1") {
            EXPECT_EQ(Text(Call("buffer_sha1", {ref, Num(0), Num(-1)})), expected);
        } else if (op == "crc") {
            // A double holds every 32-bit value exactly, so comparing for equality loses nothing.
            EXPECT_EQ(Call("buffer_crc32", {ref, Num(0), Num(-1)}).real, std::stod(expected));
        } else if (op == "base64") {
            // The file writes an empty result as "-", while the built-in returns an empty string.
            EXPECT_EQ(Text(Call("buffer_base64_encode", {ref, Num(0), Num(-1)})), expected == "-" ? "" : expected);
            if (bytes.empty()) continue;
            RValue decoded = Call("buffer_base64_decode", {Str(expected.c_str())});
            IBuffer* b = Buffer_Get(IndexOf(decoded));
            ASSERT_NE(b, nullptr);
            EXPECT_EQ(std::string(reinterpret_cast<char*>(b->m_pData), size_t(b->m_UsedSize)), bytes);
        } else if (op == "zlib") {
            // Compressing no bytes gives the number -1 and creates no buffer, so the rest of the
            // branch is skipped for the empty sample.
            RValue packed = Call("buffer_compress", {ref, Num(0), Num(-1)});
            if (bytes.empty()) {
                EXPECT_EQ(packed.real, -1);
                continue;
            }
            IBuffer* p = Buffer_Get(IndexOf(packed));
            ASSERT_NE(p, nullptr);
            // The packed bytes themselves must match, so a change of compression level or strategy
            // can fail here even if the stream still inflates correctly.
            EXPECT_EQ(BuiltinsHex(p->m_pData, p->m_UsedSize), expected);
            // A grow source gives a packed buffer that is ready to read from its start. A fast
            // source ends at its last byte instead, as CopiesFillAndCompressKinds checks.
            EXPECT_EQ(p->m_Position, 0);
            // Python's stream inflates back to the sample.
            RValue python = Holding(Unhex(expected));
            IBuffer* back = Buffer_Get(IndexOf(Call("buffer_decompress", {python})));
            ASSERT_NE(back, nullptr);
            EXPECT_EQ(std::string(reinterpret_cast<char*>(back->m_pData), size_t(back->m_UsedSize)), bytes);
        }
    }
    // Without this count a data file that was cut short would pass, since the loop simply checks
    // fewer lines.
    EXPECT_EQ(samples, 6);
    EXPECT_TRUE(Errors().empty());
}

// Covers digest ranges that run over the end of a wrap buffer, and streams that cannot be
// inflated.
TEST_F(BufferBuiltins, RangesOfDigestsAndDecompressionFailures) {
    RValue wrap = Call("buffer_create", {Num(8), Num(BUFFER_WRAP), Num(1)});
    IBuffer* w = Buffer_Get(IndexOf(wrap));
    memcpy(w->m_pData, "abcdefgh", 8);
    RValue plain = Holding("ghab");
    // Offset 6 and length 4 in 8 bytes take the bytes 6, 7, 0 and 1, which are "ghab".
    EXPECT_EQ(Call("buffer_crc32", {wrap, Num(6), Num(4)}).real, Call("buffer_crc32", {plain, Num(0), Num(-1)}).real);
    // A negative offset wraps as well: -2 + 8 = 6, the same four bytes as above.
    EXPECT_EQ(Text(Call("buffer_md5", {wrap, Num(-2), Num(4)})), Text(Call("buffer_md5", {plain, Num(0), Num(-1)})));
    // The usual CRC-32 of "abc" is 891568578. The built-in returns its bitwise complement,
    // 4294967295 - 891568578 = 3403398717, so scripts that compare with other tools must invert
    // it.
    EXPECT_EQ(Call("buffer_crc32", {Holding("abc"), Num(0), Num(-1)}).real, 3403398717.0);

    // Drops earlier console lines, so that the count below covers the failing call alone.
    Console();
    EXPECT_EQ(Call("buffer_decompress", {Holding("not zlib at all")}).real, -1);
    auto lines = Console();
    ASSERT_EQ(lines.size(), 1u);
    // -3 is zlib's data error. Comparing with position 0 of rfind tests the start of the line and
    // leaves the rest of the message open.
    EXPECT_EQ(lines[0].rfind("inflate failed with error:-3 ", 0), 0u) << lines[0];
    // A truncated stream fails too.
    RValue packed = Call("buffer_compress", {Holding(std::string(1000, 'x')), Num(0), Num(-1)});
    IBuffer* p = Buffer_Get(IndexOf(packed));
    // A zlib stream ends with a four-byte checksum. With three bytes fewer it never reaches its
    // end, and the call must fail although the data before it is complete. Lowering the used size
    // is enough, so decompression has to respect it over the allocated size.
    p->m_UsedSize -= 3;
    EXPECT_EQ(Call("buffer_decompress", {packed}).real, -1);
}

// Goes through creation, refused arguments, slot reuse and typed reads and writes. Errors() clears
// what it returns, so each check sees the messages raised since the one before.
TEST_F(BufferBuiltins, TableAndChecks) {
    RValue a = Call("buffer_create", {Num(16), Num(BUFFER_FIXED), Num(1024)});
    // The alignment of 1024 asked for above is not kept, and the buffer reports 1.
    EXPECT_EQ(Call("buffer_get_alignment", {a}).real, 1);
    // Kind 5 is refused with -1 and one message.
    EXPECT_EQ(Call("buffer_create", {Num(4), Num(5), Num(1)}).real, -1);
    EXPECT_EQ(Errors(), std::vector<std::string>{"Unknown buffer type, should be one of buffer_fixed, buffer_grow, "
                                                 "buffer_wrap, buffer_fast, buffer_vbuffer"});
    // Plain numbers are accepted as buffer indices. The slot after the first is still empty, so
    // the refused create did not take it.
    EXPECT_FALSE(Call("buffer_exists", {Num(IndexOf(a) + 1)}).real);
    Call("buffer_create", {Num(-1), Num(0), Num(1)});
    Call("buffer_create", {Num(1), Num(0), Num(0)});
    EXPECT_EQ(Errors(), (std::vector<std::string>{"buffer_create: Illegal size -1",
                                                  "buffer_create: Illegal alignment size 0"}));

    // With the first buffer this makes 33 live ones, and the table length is 64.
    for (int i = 0; i < 32; ++i) Call("buffer_create", {Num(1), Num(BUFFER_GROW), Num(1)});
    EXPECT_EQ(Buffer_TableLength(), 64);
    Call("buffer_delete", {Num(3)});
    // Slot 3 was just freed, so it is handed out again before a new one at the end.
    EXPECT_EQ(IndexOf(Call("buffer_create", {Num(1), Num(BUFFER_GROW), Num(1)})), 3);

    // Quiet checks: no message for odd kinds.
    EXPECT_FALSE(Call("buffer_exists", {g_undefinedRV}).real);
    EXPECT_EQ(Call("buffer_get_type", {g_undefinedRV}).real, -1);
    EXPECT_TRUE(Errors().empty());

    // Reads past the end: an error and 0 for a fixed buffer, silence for a fast one.
    RValue fixed = Call("buffer_create", {Num(2), Num(BUFFER_FIXED), Num(1)});
    // A u32 needs four bytes and the buffer has two.
    RValue& r = Call("buffer_read", {fixed, Num(BUFFER_U32)});
    EXPECT_EQ(r.real, 0);
    EXPECT_EQ(Errors(), std::vector<std::string>{"Attempting to read from outside the buffer, returning 0"});
    RValue fast = Call("buffer_create", {Num(1), Num(BUFFER_FAST), Num(1)});
    // A fast buffer takes unsigned bytes. Another type is answered with the code -4 and raises no
    // runtime error.
    EXPECT_EQ(Call("buffer_write", {fast, Num(BUFFER_S8), Num(1)}).real, -4);
    // Values are cut to eight bits: 300 - 256 = 44, which is what the read below returns.
    EXPECT_EQ(Call("buffer_write", {fast, Num(BUFFER_U8), Num(300)}).real, 0);
    // The single byte is already written, so this write has no room and returns -2.
    EXPECT_EQ(Call("buffer_write", {fast, Num(BUFFER_U8), Num(1)}).real, -2);
    Call("buffer_seek", {fast, Num(0), Num(0)});
    RValue& byte = Call("buffer_read", {fast, Num(BUFFER_U8)});
    // A byte comes back as a plain number, while the u32 read further down comes back as a 64-bit
    // integer.
    EXPECT_EQ(byte.kind, uint32_t(RVK_NUMBER));
    EXPECT_EQ(byte.real, 44);
    EXPECT_EQ(Call("buffer_read", {fast, Num(BUFFER_U8)}).real, 0);
    EXPECT_TRUE(Errors().empty());

    // Typed values through the argument readers, read back in their kinds.
    RValue grow = Call("buffer_create", {Num(0), Num(BUFFER_GROW), Num(4)});
    // "hi" and its terminator take bytes 0 to 2. With alignment 4 the u32 then starts at 4 and the
    // text at 8, the offset the peek below uses.
    EXPECT_EQ(Call("buffer_write", {grow, Num(BUFFER_STRING), Str("hi")}).real, 0);
    // A string holding a number is converted for a numeric type, so "12" is stored as 12.
    EXPECT_EQ(Call("buffer_write", {grow, Num(BUFFER_U32), Str("12")}).real, 0);
    EXPECT_EQ(Call("buffer_write", {grow, Num(BUFFER_TEXT), Num(2.5)}).real, 0);
    Call("buffer_seek", {grow, Num(0), Num(0)});
    EXPECT_EQ(Text(Call("buffer_read", {grow, Num(BUFFER_STRING)})), "hi");
    RValue& u32 = Call("buffer_read", {grow, Num(BUFFER_U32)});
    EXPECT_EQ(u32.kind, uint32_t(RVK_INT64));
    EXPECT_EQ(u32.i64, 12);
    // A number written as text is formatted with two decimals here: 2.5 becomes "2.50". The peek
    // names its offset and does not depend on the current position.
    EXPECT_EQ(Text(Call("buffer_peek", {grow, Num(8), Num(BUFFER_TEXT)})), "2.50");
    // "x12" does not convert to a number, which raises one error.
    Call("buffer_write", {grow, Num(BUFFER_U8), Str("x12")});
    ASSERT_EQ(Errors().size(), 1u);

    // The used size is held to the buffer's own size, so 1000 becomes 2.
    Call("buffer_set_used_size", {fixed, Num(1000)});
    EXPECT_EQ(Buffer_Get(IndexOf(fixed))->m_UsedSize, 2);
    // A string has no fixed length, so its size is given as 0.
    EXPECT_EQ(Call("buffer_sizeof", {Num(BUFFER_STRING)}).real, 0);
    EXPECT_EQ(Call("buffer_sizeof", {Num(BUFFER_F16)}).real, 2);
}

// Freed slots come back lowest first, whatever order they were freed in; a
// slot freed twice is handed out once; after every buffer is freed the table
// starts again from slot 0 (a new buffer scanned every buffer made before it
// for a free slot).
TEST_F(BufferBuiltins, FreedSlotsComeBackLowestFirst) {
    // Starts from an empty table, so the indices must run from 0 in the loop below.
    Buffer_FreeAll();
    for (int32_t i = 0; i < 40; ++i) ASSERT_EQ(Buffer_Create(1, BUFFER_FIXED, 1), i);
    // The list is out of order on purpose and names 7 twice, to show that order and repetition do
    // not matter.
    for (int32_t index : {33, 7, 2, 7, 20}) Buffer_Free(index);
    // The four freed slots come back sorted, then 40 and 41 continue after the 40 buffers made
    // first.
    for (int32_t expected : {2, 7, 20, 33, 40, 41}) EXPECT_EQ(Buffer_Create(1, BUFFER_GROW, 1), expected);
    Buffer_FreeAll();
    EXPECT_EQ(Buffer_Get(5), nullptr);
    EXPECT_EQ(Buffer_Create(1, BUFFER_FIXED, 1), 0);
    // One buffer is left and the length is still 64: freeing the buffers does not bring it down.
    EXPECT_EQ(Buffer_TableLength(), 64);
}

// Checks how copy, fill and compress treat offsets, alignment and the kind of the source.
TEST_F(BufferBuiltins, CopiesFillAndCompressKinds) {
    RValue src = Holding("0123456789");
    RValue dst = Call("buffer_create", {Num(4), Num(BUFFER_FIXED), Num(1)});
    // Offset -1 counts back from the 10 bytes of the source to offset 9, which holds "9".
    Call("buffer_copy_stride", {src, Num(-1), Num(2), Num(1), Num(4), dst, Num(0), Num(2)});
    // From the last byte; the copy ends at the first byte past the source.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(Buffer_Get(IndexOf(dst))->m_pData), 4), std::string("9\0\0\0", 4));
    // Running out of source bytes ends the copy quietly.
    EXPECT_TRUE(Errors().empty());
    Call("buffer_copy", {src, Num(0), Num(2), src, Num(0)});
    EXPECT_EQ(Errors(), std::vector<std::string>{"Source and Destination buffers can't be the same"});

    RValue fill = Call("buffer_create", {Num(8), Num(BUFFER_FIXED), Num(4)});
    // The 0xAA pattern shows which bytes the fill touches. Zeroes at the start would hide whether
    // the gaps are cleared.
    memset(Buffer_Get(IndexOf(fill))->m_pData, 0xAA, 8);
    Call("buffer_fill", {fill, Num(0), Num(BUFFER_U8), Num(7), Num(-1)});
    // With alignment 4 the value lands at offsets 0 and 4, and the three bytes after each are set
    // to 0. The size of -1 covers the whole buffer.
    EXPECT_EQ(BuiltinsHex(Buffer_Get(IndexOf(fill))->m_pData, 8), "0700000007000000");

    RValue fast = Call("buffer_create", {Num(64), Num(BUFFER_FAST), Num(1)});
    // Nothing has been written, so the used size is set by hand to give buffer_compress 64 bytes
    // to work on.
    Buffer_Get(IndexOf(fast))->m_UsedSize = 64;
    IBuffer* packed = Buffer_Get(IndexOf(Call("buffer_compress", {fast, Num(0), Num(-1)})));
    ASSERT_NE(packed, nullptr);
    // The packed buffer takes over the kind of its source. For a fast one the position and the
    // used size both stand at the end.
    EXPECT_EQ(packed->m_Kind, BUFFER_FAST);
    EXPECT_EQ(packed->m_Position, packed->m_Size);
    EXPECT_EQ(packed->m_UsedSize, packed->m_Size);
}

// Saves a buffer, loads it back, and checks the result and the message for a missing file.
TEST_F(BufferBuiltins, LoadAndSaveFiles) {
    RValue b = Holding("payload");
    Call("buffer_save", {b, Str("out/data.bin")});
    EXPECT_EQ(SaveFile("out/data.bin"), "payload");
    RValue loaded = Call("buffer_load", {Str("out/data.bin")});
    EXPECT_EQ(Buffer_Get(IndexOf(loaded))->m_UsedSize, 7);
    EXPECT_EQ(Call("buffer_load", {Str("nothing.bin")}).real, -1);
    auto lines = Console();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "ERROR!!! :: Failed to open file: nothing.bin for buffer_load()");
}

// Every built-in that takes a file name refuses names that lead out of the
// save area and the bundle, as it fails for a missing file.
TEST_F(BufferBuiltins, EscapingPathsAreRefusedEverywhere) {
    // Links named "out" stand in both roots, so "out/x" looks like an inner path but leads
    // outside. A check of the text alone would let it through.
    std::filesystem::create_symlink(m_outside, m_save + "/out");
    std::filesystem::create_symlink(m_outside, m_bundle + "/out");
    std::ofstream(m_outside + "/x") << "secret";
    std::ofstream(m_outside + "/x.ini") << "[s]\nk=secret\n";
    // Three ways out: a parent folder, an absolute path and a symbolic link.
    const char* escapes[] = {"../x", "/etc/passwd", "out/x"};
    for (const char* path : escapes) {
        SCOPED_TRACE(path);
        RValue name = Str(path);
        // The known contents show below that refused loads leave the buffer as it was.
        RValue buf = Holding("data");
        EXPECT_EQ(Call("buffer_load", {name}).real, -1);
        Call("buffer_save", {buf, name});
        Call("buffer_save_ext", {buf, name, Num(0), Num(-1)});
        Call("buffer_load_ext", {buf, name, Num(0)});
        Call("buffer_load_partial", {buf, name, Num(0), Num(-1), Num(0)});
        EXPECT_EQ(std::string(reinterpret_cast<char*>(Buffer_Get(IndexOf(buf))->m_pData), 4), "data");
        EXPECT_EQ(Call("file_bin_open", {name, Num(0)}).real, -1);
        EXPECT_EQ(Call("file_bin_open", {name, Num(1)}).real, -1);
        EXPECT_EQ(Call("file_bin_open", {name, Num(2)}).real, -1);
        EXPECT_EQ(Call("file_text_open_read", {name}).real, -1);
        EXPECT_EQ(Call("file_text_open_write", {name}).real, -1);
        EXPECT_EQ(Call("file_text_open_append", {name}).real, -1);
        EXPECT_EQ(Call("file_exists", {name}).real, 0);
        EXPECT_EQ(Call("file_delete", {name}).real, 0);
        // Renames and copies are tried with the bad name as source and as destination, because
        // either side can lead out. A refused rename gives 0 and a refused copy -1.
        EXPECT_EQ(Call("file_rename", {name, Str("renamed")}).real, 0);
        PutSave("mine.txt", "mine");
        EXPECT_EQ(Call("file_rename", {Str("mine.txt"), name}).real, 0);
        EXPECT_EQ(Call("file_copy", {name, Str("copy.txt")}).real, -1);
        EXPECT_EQ(Call("file_copy", {Str("mine.txt"), name}).real, -1);
        // These calls take folders or patterns, so the path is swapped for a matching one:
        // absolute for the absolute case, parent-relative for the other two.
        EXPECT_EQ(Call("directory_exists", {Str(path[0] == '/' ? "/etc" : "..")}).real, 0);
        EXPECT_EQ(Call("directory_create", {Str(path[0] == '/' ? "/tmp/wf_escape" : "../made")}).real, 0);
        EXPECT_EQ(Text(Call("file_find_first", {Str(path[0] == '/' ? "/etc/*" : "../*"), Num(0)})), "");
        Call("ini_open", {name});
        // A refused INI file reads as an empty one, and the caller's default comes back.
        EXPECT_EQ(Text(Call("ini_read_string", {Str("s"), Str("k"), Str("none")})), "none");
        // The write and the close must not reach the outside folder either, which the file count
        // at the end confirms.
        Call("ini_write_string", {Str("s"), Str("k"), Str("v")});
        Call("ini_close");
        // The request is accepted and gets an id. Its refusal comes later, as a failed request.
        EXPECT_EQ(Call("buffer_save_async", {buf, name, Num(0), Num(-1)}).real >= 0, true);
        EXPECT_TRUE(Errors().empty());
        // Each refusal says why on the console.
        bool said = false;
        // Console() empties the list, so every path is checked against lines collected since the
        // last look.
        for (auto& line : Console()) said |= line.rfind("File access refused: ", 0) == 0;
        EXPECT_TRUE(said);
    }
    // Walks the requests until none is left, so the async saves are finished before the outside
    // folder is examined.
    EXPECT_TRUE(WaitUntil([] {
        LoadSave_ProcessRequests(nullptr);
        return !g_HttpRequestList;
    }));
    EXPECT_EQ(std::filesystem::directory_iterator(m_outside)->path().filename(), "x");
    int outsideFiles = 0;
    for (auto& e : std::filesystem::directory_iterator(m_outside)) outsideFiles += e.is_regular_file() ? 1 : 0;
    // x and x.ini were put there at the start. A higher count would mean that a call wrote
    // outside, a lower one that it deleted or moved a file.
    EXPECT_EQ(outsideFiles, 2);
    EXPECT_FALSE(std::filesystem::exists(m_bundle + "/../made"));
    EXPECT_FALSE(std::filesystem::exists("/tmp/wf_escape"));
}

// A fake ds_map service that keeps each map's entries as text.
std::map<int32_t, std::map<std::string, std::string>> g_maps;
// Never set back, so a map index is not used again in a later test and a stale index cannot match
// a new map.
int32_t g_nextMap = 0;
// Event numbers with a copy of their map's entries, in the order of delivery.
std::vector<std::pair<int32_t, std::map<std::string, std::string>>> g_delivered;

// Puts a fake map service under the async requests and records the events they deliver, so that
// tests can compare whole maps as text.
class AsyncBuffers : public BufferBuiltins {
protected:
    void SetUp() override {
        BufferBuiltins::SetUp();
        g_maps.clear();
        g_delivered.clear();
        AsyncMapService service;
        service.create = [] {
            // Indexing creates the empty map, so it exists even if no entry is ever added.
            g_maps[g_nextMap];
            return g_nextMap++;
        };
        service.destroy = [](int32_t index) { g_maps.erase(index); };
        // emplace leaves an existing key alone, so the first value is kept, as it is in real event
        // maps.
        service.addText = [](int32_t index, const char* key, const char* value) { g_maps[index].emplace(key, value); };
        service.addNumber = [](int32_t index, const char* key, double value) {
            // Numbers are cut to whole ones, so a status of 1.0 is compared as "1".
            g_maps[index].emplace(key, std::to_string(int64_t(value)));
        };
        AsyncRequest_SetMapService(service);
    }
    void TearDown() override {
        // Requests are cleared while the fake service and the buffers still exist, since they can
        // refer to both.
        LoadSave_ClearRequests();
        AsyncRequest_ResetMapService();
        BufferBuiltins::TearDown();
    }
    // Walks the request list frame by frame until that many events arrived.
    void RunUntilDelivered(size_t count) {
        // count is the total since the test began, because g_delivered is not emptied here. A
        // second call with 2 waits for one more event.
        WaitUntil([&] {
            LoadSave_ProcessRequests([](int32_t event, int32_t map) {
                // While an event's handler runs, g_AsyncLoad holds the index of its map.
                EXPECT_EQ(g_AsyncLoad, map);
                // The entries are copied now because the map is destroyed after delivery.
                g_delivered.emplace_back(event, g_maps[map]);
            });
            return g_delivered.size() >= count;
        });
        // The wait can end without the events, or a walk can deliver more than asked, and both
        // fail here.
        ASSERT_EQ(g_delivered.size(), count);
    }
};

TEST_F(AsyncBuffers, GroupedSaveDeliversOneSaveLoadEvent) {
    RValue a = Holding("aaa"), b = Holding("bbbb"), c = Holding("c");
    // The group name becomes the folder of its files: "a.sav" ends up as "slot1/a.sav".
    Call("buffer_async_group_begin", {Str("slot1")});
    // Inside a group a request returns -1. The one id for all of them comes from
    // buffer_async_group_end.
    EXPECT_EQ(Call("buffer_save_async", {a, Str("a.sav"), Num(0), Num(-1)}).real, -1);
    // Offset -5 and size 1000 are brought within the four bytes of the buffer, so the file holds
    // "bbbb".
    EXPECT_EQ(Call("buffer_save_async", {b, Str("b.sav"), Num(-5), Num(1000)}).real, -1);
    EXPECT_EQ(Call("buffer_save_async", {c, Str("sub/c.sav"), Num(0), Num(-1)}).real, -1);
    // The first request made this a group of saves, so the load is refused and the three saves
    // stay in it.
    EXPECT_EQ(Call("buffer_load_async", {a, Str("a.sav"), Num(0), Num(-1)}).real, -1);
    EXPECT_EQ(Errors(), std::vector<std::string>{"mixing async save and loads in the same group"});
    int32_t id = int32_t(Call("buffer_async_group_end").real);
    EXPECT_GE(id, 0);
    // The buffers may change at once: the saves copied their bytes.
    Call("buffer_delete", {a});
    RunUntilDelivered(1);
    // Three files were saved and a single event 72 arrives, with the id of the group.
    EXPECT_EQ(g_delivered[0].first, 72);
    EXPECT_EQ(g_delivered[0].second,
              (std::map<std::string, std::string>{{"id", std::to_string(id)}, {"status", "1"}, {"error", "0"}}));
    EXPECT_EQ(SaveFile("slot1/a.sav"), "aaa");
    EXPECT_EQ(SaveFile("slot1/b.sav"), "bbbb");
    EXPECT_EQ(SaveFile("slot1/sub/c.sav"), "c");
    // The map is gone after delivery and g_AsyncLoad is back at -1, so a script must read it
    // during the event.
    EXPECT_TRUE(g_maps.empty());
    EXPECT_EQ(g_AsyncLoad, -1);
}

// A name may move about inside its group folder but not leave it. Refused names still complete,
// with status 0.
TEST_F(AsyncBuffers, NamesThatLeaveTheirGroupFolderAreRefused) {
    RValue a = Holding("aaa");
    std::map<std::string, std::string> want;  // request id -> status
    // "sub/../../up2.sav" goes down one folder and up two, and so leaves. "sub/../in.sav" goes
    // down and up once and stays.
    const std::pair<const char*, const char*> cases[] = {
        {"../up.sav", "0"}, {"/abs.sav", "0"}, {"sub/../../up2.sav", "0"}, {"sub/../in.sav", "1"}, {"./here.sav", "1"}};
    for (auto [name, status] : cases)
        want[std::to_string(int32_t(Call("buffer_save_async", {a, Str(name), Num(0), Num(-1)}).real))] = status;
    RunUntilDelivered(5);
    std::map<std::string, std::string> statuses;
    // Results are matched by request id, so the test does not depend on the order in which the
    // requests finish.
    for (auto& d : g_delivered) statuses[d.second.at("id")] = d.second.at("status");
    EXPECT_EQ(statuses, want);
    // Without an open group the folder is "default".
    EXPECT_EQ(SaveFile("default/in.sav"), "aaa");
    EXPECT_EQ(SaveFile("default/here.sav"), "aaa");
    for (const char* stray : {"up.sav", "up2.sav", "default/abs.sav", "abs.sav"})
        EXPECT_FALSE(std::filesystem::exists(m_save + "/" + stray)) << stray;
}

// A pending load counts as a user of its buffer, and on completion it checks that the slot still
// holds that same buffer.
TEST_F(AsyncBuffers, LoadsHoldTheirBufferAndCheckItIsTheSame) {
    PutSave("default/data.bin", "12345678");
    // The buffer has 4 bytes and the file 8, so just "1234" arrives.
    RValue fixed = Call("buffer_create", {Num(4), Num(BUFFER_FIXED), Num(1)});
    int32_t id = int32_t(Call("buffer_load_async", {fixed, Str("data.bin"), Num(0), Num(-1)}).real);
    EXPECT_GE(id, 0);
    // The script call is refused while the load is pending, so the buffer is still there for the
    // data.
    Call("buffer_delete", {fixed});
    EXPECT_EQ(Errors(), std::vector<std::string>{"Cannot delete buffer, it's in use by 1 others"});
    RunUntilDelivered(1);
    EXPECT_EQ(g_delivered[0].second["status"], "1");
    IBuffer* b = Buffer_Get(IndexOf(fixed));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b->m_pData), 4), "1234");
    // Completion gives the use back, and the buffer can be deleted again.
    EXPECT_EQ(b->m_Users, 0);

    // A buffer freed meanwhile and its slot reused: the new buffer gets nothing.
    RValue victim = Call("buffer_create", {Num(4), Num(BUFFER_FIXED), Num(1)});
    Call("buffer_load_async", {victim, Str("data.bin"), Num(0), Num(-1)});
    // Calls the table directly, which frees the buffer in spite of the pending load that would
    // stop buffer_delete.
    Buffer_Free(IndexOf(victim));
    RValue reused = Call("buffer_create", {Num(4), Num(BUFFER_FIXED), Num(1)});
    // The rest proves something only if the new buffer sits in the very slot the load was made
    // for.
    ASSERT_EQ(IndexOf(reused), IndexOf(victim));
    RunUntilDelivered(2);
    IBuffer* r = Buffer_Get(IndexOf(reused));
    EXPECT_EQ(BuiltinsHex(r->m_pData, 4), "00000000");
    // The old load must not take its use off the new buffer, which would leave the count at -1.
    EXPECT_EQ(r->m_Users, 0);

    // A missing file completes with status 0.
    Call("buffer_load_async", {reused, Str("missing.bin"), Num(0), Num(-1)});
    RunUntilDelivered(3);
    EXPECT_EQ(g_delivered[2].second["status"], "0");
}

// Checks the order of the group calls and the option names. Messages are compared as a list, so
// their order counts too.
TEST_F(AsyncBuffers, GroupRules) {
    Call("buffer_async_group_begin", {Str("bad name")});
    EXPECT_EQ(Errors(), std::vector<std::string>{"Group name should not contain whitespace or slash characters."});
    Call("buffer_async_group_begin", {Str("g")});
    // Ending an empty group is an error and leaves the group open, which is why the next begin is
    // refused as a second group.
    Call("buffer_async_group_end");
    Call("buffer_async_group_begin", {Str("g")});
    EXPECT_EQ(Errors(), (std::vector<std::string>{"no content in group to save", "only one buffer group at a time"}));
    EXPECT_EQ(Call("buffer_async_group_option", {Str("subtitle"), Str("x")}).real, 1);
    EXPECT_EQ(Call("buffer_async_group_option", {Str("savepadindex"), Num(2)}).real, 0);
    // Drops lines of the calls before, so that the next look holds the message for the unknown
    // option alone.
    Console();
    EXPECT_EQ(Call("buffer_async_group_option", {Str("whatever"), Num(2)}).real, 0);
    EXPECT_EQ(Console(), std::vector<std::string>{"unknown option whatever passed to F_BUFFER_Async_Group_Option"});
}

// Needs nothing beyond the base fixture, which closes the INI, text and binary files that a test
// leaves open.
class FileBuiltins : public BuiltinTest {};

// One INI file is current at a time. Reads and writes work on it in memory, and closing it or
// opening another saves the changes.
TEST_F(FileBuiltins, IniRoundTrip) {
    // The spaces around "=" and the note after ";" are not part of the value, which reads as "1".
    Call("ini_open_from_string", {Str("[a]\nk = 1 ; note\n")});
    EXPECT_EQ(Text(Call("ini_read_string", {Str("a"), Str("k"), Num(0)})), "1");
    // The default may be a number, and it comes back as text.
    EXPECT_EQ(Text(Call("ini_read_string", {Str("a"), Str("none"), Num(3)})), "3");
    EXPECT_EQ(Call("ini_read_real", {Str("a"), Str("k"), Num(9)}).real, 1);
    Call("ini_write_real", {Str("b"), Str("x"), Num(1.5)});
    // Closing returns the whole file as text, with quoted values, CRLF line ends and six decimals
    // for reals. The note is not kept.
    EXPECT_EQ(Text(Call("ini_close")), "[a]\r\nk=\"1\"\r\n[b]\r\nx=\"1.500000\"\r\n");
    // With no file open the close returns an empty string and raises no error, unlike the read and
    // the delete that follow.
    EXPECT_EQ(Text(Call("ini_close")), "");
    Call("ini_read_string", {Str("a"), Str("k"), Num(0)});
    Call("ini_key_delete", {Str("a"), Str("k")});
    EXPECT_EQ(Errors(), (std::vector<std::string>{"Trying to read from undefined INI file",
                                                  "Trying to change undefined INI file"}));
    Call("ini_open", {Str("one.ini")});
    Call("ini_write_string", {Str("s"), Str("k"), Str("v")});
    // Opening the second file closes the first, and its change is then on disk.
    Call("ini_open", {Str("two.ini")});
    EXPECT_EQ(SaveFile("one.ini"), "[s]\r\nk=\"v\"\r\n");
    Call("ini_close");
    // Nothing was written to this one, so closing it creates no file.
    EXPECT_EQ(SaveFile("two.ini"), "<missing>");
}

// Follows text files, binary files and searches through their handles, including the limit on open
// binary files.
TEST_F(FileBuiltins, TextAndBinaryFiles) {
    PutBundle("notes.txt", "abc\r\nline two\r\n");
    // The bundle holds "notes.txt". The name is found although its first letter differs in case.
    RValue h = Call("file_text_open_read", {Str("Notes.txt")});
    ASSERT_GT(h.real, 0);
    // Reading a string stops before the line end and leaves it unread, so the readln below returns
    // just "\r\n".
    EXPECT_EQ(Text(Call("file_text_read_string", {h})), "abc");
    EXPECT_EQ(Call("file_text_eoln", {h}).real, 1);
    EXPECT_EQ(Text(Call("file_text_readln", {h})), "\r\n");
    EXPECT_EQ(Text(Call("file_text_readln", {h})), "line two\r\n");
    EXPECT_EQ(Call("file_text_eof", {h}).real, 1);
    Call("file_text_close", {h});
    Call("file_text_close", {h});
    Call("file_text_close", {Num(0)});
    // Of the three closes, two raise nothing and one raises this error.
    EXPECT_EQ(Errors(), std::vector<std::string>{"Trying to close text file that has not been opened."});

    RValue w = Call("file_text_open_write", {Str("out/log.txt")});
    Call("file_text_write_string", {w, Str("x")});
    // A number is written with a space after it, which gives "x2.5 " before the line end.
    Call("file_text_write_real", {w, Num(2.5)});
    Call("file_text_writeln", {w});
    Call("file_text_close", {w});
    EXPECT_EQ(SaveFile("out/log.txt"), "x2.5 \r\n");

    RValue bin = Call("file_bin_open", {Str("b.bin"), Num(1)});
    // One byte is written: 258 - 256 = 2.
    Call("file_bin_write_byte", {bin, Num(258)});
    Call("file_bin_read_byte", {bin});
    EXPECT_EQ(Errors(), std::vector<std::string>{"Error reading byte."});
    Call("file_bin_close", {bin});
    EXPECT_EQ(SaveFile("b.bin"), "\x02");

    std::vector<RValue> handles;
    // The earlier handle was closed, so 31 can be opened and the 32nd is refused. TearDown closes
    // them.
    for (int i = 0; i < 31; ++i) handles.push_back(Call("file_bin_open", {Str("b.bin"), Num(0)}));
    EXPECT_EQ(Call("file_bin_open", {Str("b.bin"), Num(0)}).real, -1);
    EXPECT_EQ(Errors(), std::vector<std::string>{"Cannot open another file (maximum exceeded)."});

    PutBundle("both.txt", "b");
    PutSave("both.txt", "s");
    // A name found in both the bundle and the save area is listed once. out/log.txt is missing
    // because the search does not go into folders.
    EXPECT_EQ(Text(Call("file_find_first", {Str("*.txt"), Num(0)})), "both.txt");
    EXPECT_EQ(Text(Call("file_find_next")), "notes.txt");
    EXPECT_EQ(Text(Call("file_find_next")), "");
    // The file exists in the bundle alone, and deleting does not reach it there.
    EXPECT_EQ(Call("file_delete", {Str("notes.txt")}).real, 0);
}

// These functions work on the text of a name, and the files need not exist.
TEST_F(FileBuiltins, NamesParametersAndEnvironment) {
    EXPECT_EQ(Text(Call("filename_change_ext", {Str("file.txt"), Str(".dat")})), "file.dat");
    // Without a dot in the name, one is added before the new extension.
    EXPECT_EQ(Text(Call("filename_change_ext", {Str("file"), Str("dat")})), "file.dat");
    // With a dot in the name, everything from it on is replaced by the text as given. An extension
    // passed without its dot therefore gives "filedat".
    EXPECT_EQ(Text(Call("filename_change_ext", {Str("file.txt"), Str("dat")})), "filedat");
    // The search for the dot does not stop at a slash, so a dot in a folder name counts.
    EXPECT_EQ(Text(Call("filename_ext", {Str("a.b/file")})), ".b/file");
    // filename_path keeps the last slash and filename_dir drops it.
    EXPECT_EQ(Text(Call("filename_path", {Str("dir/sub/file.txt")})), "dir/sub/");
    EXPECT_EQ(Text(Call("filename_dir", {Str("dir/sub/file.txt")})), "dir/sub");
    EXPECT_EQ(Text(Call("filename_name", {Str("dir/sub/file.txt")})), "file.txt");
    File_SetParameters({"-game", "x.ios"});
    EXPECT_EQ(Call("parameter_count").real, 2);
    // Parameters are numbered from 0, so 1 is the second. An index outside the list gives an empty
    // string.
    EXPECT_EQ(Text(Call("parameter_string", {Num(1)})), "x.ios");
    EXPECT_EQ(Text(Call("parameter_string", {Num(2)})), "");
    EXPECT_EQ(Text(Call("parameter_string", {Num(-1)})), "");
    setenv("WF_TEST_VARIABLE", "value", 1);
    EXPECT_EQ(Text(Call("environment_get_variable", {Str("WF_TEST_VARIABLE")})), "value");
    EXPECT_EQ(Text(Call("environment_get_variable", {Str("WF_NOT_SET_ANYWHERE")})), "");
}

}  // namespace

// Event maps are real ds_maps unless a test puts its own service in place.
TEST(AsyncEventMaps, AreDsMaps) {
    // Other tests put in a fake service, and this one needs the real maps.
    AsyncRequest_ResetMapService();
    // An entry with a text is added as text, and one with a null text as its number.
    const AsyncMapEntry entries[] = {{"id", 7, nullptr}, {"status", 1, nullptr}, {"id", 9, nullptr}, {"name", 0, "slot1"}};
    int32_t index = AsyncMap_Create(entries, 4);
    ASSERT_GE(index, 0);
    CDS_Map* map = DsMap_GetByIndex(index);
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->Size(), 3);  // a repeated key keeps its first value
    AsyncMap_Destroy(index);
    EXPECT_EQ(DsMap_GetByIndex(index), nullptr);
}

namespace {
// Posted events are delivered in the order they were posted, also when the
// list's last record was delivered or cleared before the next post.
TEST_F(AsyncBuffers, PostedEventsKeepTheirOrderAcrossDeliveries) {
    // The event number is 60 + n, so the delivered numbers show which posts arrived and in what
    // order.
    auto post = [](int32_t n) {
        int32_t map = AsyncRequest_MapService().create();
        AsyncRequest_MapService().addNumber(map, "n", n);
        LoadSave_QueueAsyncEvent(map, 60 + n);
    };
    std::vector<int32_t> order;
    static std::vector<int32_t>* s_order;
    // The handler captures nothing, so it reaches this run's vector through a static pointer,
    // which must be set anew on each run.
    s_order = &order;
    auto deliver = [](int32_t event, int32_t) { s_order->push_back(event); };
    post(1);
    post(2);
    LoadSave_ProcessRequests(deliver);
    // The walk has emptied the list, so this post must start a new one and not be linked to the
    // record that is gone.
    post(3);
    post(4);
    post(5);
    // Drops 63, 64 and 65 undelivered. The next two posts again start from an empty list.
    LoadSave_ClearRequests();
    post(6);
    post(7);
    LoadSave_ProcessRequests(deliver);
    EXPECT_EQ(order, (std::vector<int32_t>{61, 62, 66, 67}));
}
// An event posted while the walk delivers (here from another thread, which
// may post while an event's code runs) waits for the next walk: a stream of
// posts cannot keep a frame delivering.
TEST_F(AsyncBuffers, EventsPostedDuringAWalkWaitForTheNext) {
    static std::vector<int32_t> s_order;
    // The vector is static and would keep the events of an earlier run.
    s_order.clear();
    auto post = [](int32_t n) {
        int32_t map = AsyncRequest_MapService().create();
        AsyncRequest_MapService().addNumber(map, "n", n);
        LoadSave_QueueAsyncEvent(map, 60 + n);
    };
    // The lambda that runs in the thread captures nothing either, so it finds the post function
    // through a static pointer.
    static void (*s_post)(int32_t) = nullptr;
    s_post = post;
    auto deliver = [](int32_t event, int32_t) {
        s_order.push_back(event);
        // The join makes sure that the post is complete before the handler returns. It would also
        // hang if the walk held a lock that posting needs while it delivers.
        if (event == 61) std::thread([] { s_post(2); }).join();
    };
    post(1);
    LoadSave_ProcessRequests(deliver);
    // Event 62 is in the list by now but was left for the second walk.
    EXPECT_EQ(s_order, (std::vector<int32_t>{61}));
    LoadSave_ProcessRequests(deliver);
    EXPECT_EQ(s_order, (std::vector<int32_t>{61, 62}));
}
}  // namespace
