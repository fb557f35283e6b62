// Path mapping, confinement to the save area and bundle, whole-file reads and
// writes, and the buffer-backed streams.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "core/memory_manager.h"
#include "data/buffer.h"
#include "data/file_access.h"
#include "data/file_stream.h"
#include "data_test_env.h"

namespace {

// Runs against the folder roots the base fixture sets up. The two helpers turn path mapping into
// plain strings, so a refusal can be compared like any other result.
class FileAccess : public FileRootsTest {
protected:
    // A nonzero status becomes "<refused>" without reading the output array. On success the array
    // is copied into the returned string before it goes out of scope.
    std::string SavePath(const char* path) {
        char out[kLoadSavePathMax];
        int r = LoadSave_MakeSavePath(out, path);
        return r == 0 ? out : "<refused>";
    }
    // Takes no status: a refused bundle path shows as an empty string, which is what the tests
    // compare with.
    std::string BundlePath(const char* path) {
        char out[kLoadSavePathMax];
        LoadSave_MakeBundlePath(out, path);
        return out;
    }
};

// The save area keeps case and spaces, while the bundle lowercases names and turns spaces into
// underscores. An absolute path under the bundle is moved to the same place in the save area, and
// one already under the save area stays as it is. In "a/./b/../c" the dot drops out and "b/.."
// cancels, leaving "a/c". A path that is too long is refused, not cut short.
TEST_F(FileAccess, Mapping) {
    EXPECT_EQ(SavePath("My File.txt"), m_save + "/My File.txt");
    EXPECT_EQ(BundlePath("Sub/My File.TXT"), m_bundle + "/sub/my_file.txt");
    EXPECT_EQ(SavePath("a\\b.txt"), m_save + "/a/b.txt");
    EXPECT_EQ(SavePath((m_bundle + "/x.dat").c_str()), m_save + "/x.dat");
    EXPECT_EQ(SavePath((m_save + "/in/y.dat").c_str()), m_save + "/in/y.dat");
    EXPECT_EQ(SavePath("a/./b/../c"), m_save + "/a/c");
    EXPECT_EQ(BundlePath((m_outside + "/x").c_str()), "");
    EXPECT_EQ(SavePath(nullptr), "<refused>");
    EXPECT_EQ(SavePath(std::string(3000, 'a').c_str()), "<refused>");
}

TEST_F(FileAccess, EscapesAreRefused) {
    PutBundle("secret/x", "b");
    // Through this link "link/x" looks like a path inside the root, so only following the link
    // shows that it leaves. Both roots get one because each has its own mapping function.
    std::filesystem::create_symlink(m_outside, m_save + "/link");
    std::filesystem::create_symlink(m_outside, m_bundle + "/link");
    // "a/../../x" climbs one level more than it descends, and the last entry becomes absolute once
    // its backslashes are turned into slashes.
    for (const char* path : {"../x", "a/../../x", "/etc/passwd", "link/x", "\\etc\\passwd"}) {
        EXPECT_EQ(SavePath(path), "<refused>") << path;
        EXPECT_EQ(BundlePath(path), "") << path;
    }
    EXPECT_EQ(LoadSave_WriteFile("../escape.txt", "x", 1), 0);
    EXPECT_EQ(LoadSave_WriteFile("link/escape.txt", "x", 1), 0);
    EXPECT_TRUE(std::filesystem::is_empty(m_outside));
}

TEST_F(FileAccess, WholeFiles) {
    PutBundle("data/zero.bin", "");
    // Starting from -1 shows that the read really stores the 0 of an empty file.
    int32_t size = -1;
    uint8_t* block = LoadSave_ReadBundleFile("DATA/Zero.bin", &size);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(size, 0);
    // An empty file still gives a block with one readable zero byte, so null is left to mean
    // failure. The caller frees the block.
    EXPECT_EQ(block[0], 0);
    MEM_FREE(block);

    // The write creates the missing folders "one" and "two" itself.
    EXPECT_EQ(LoadSave_WriteFile("one/two/file.txt", "hello", 5), 1);
    EXPECT_EQ(SaveFile("one/two/file.txt"), "hello");
    // Shorter text replaces the whole file: leftovers of the first write would give "byelo".
    EXPECT_EQ(LoadSave_WriteFile("one/two/file.txt", "bye", 3), 1);
    EXPECT_EQ(SaveFile("one/two/file.txt"), "bye");
    EXPECT_TRUE(LoadSave_SaveFileExists("one/two/file.txt"));
    EXPECT_FALSE(LoadSave_SaveFileExists("one/two"));
    EXPECT_FALSE(LoadSave_BundleFileExists("one/two/file.txt"));
    // No temporary files are left beside it.
    int entries = 0;
    for (auto& e : std::filesystem::directory_iterator(m_save + "/one/two")) entries += e.is_regular_file();
    EXPECT_EQ(entries, 1);
    EXPECT_TRUE(LoadSave_DeleteFile("one/two/file.txt"));
    EXPECT_FALSE(LoadSave_DeleteFile("one/two/file.txt"));
    EXPECT_EQ(LoadSave_ReadSaveFile("one/two", &size), nullptr);  // a folder is no file
}

TEST_F(FileAccess, StreamModes) {
    PutBundle("bom.txt", "\xEF\xBB\xBFhi");
    BufferFile* f = LoadSave_FOpen("bom.txt", "rt");
    ASSERT_NE(f, nullptr);
    // Text mode starts after the three bytes of the UTF-8 mark, whereas binary mode below starts
    // at 0 and would return them.
    EXPECT_EQ(LoadSave_FTell(f), 3);
    LoadSave_FClose(f);
    f = LoadSave_FOpen("bom.txt", "rb");
    EXPECT_EQ(LoadSave_FTell(f), 0);
    LoadSave_FClose(f);
    EXPECT_EQ(LoadSave_FOpen("missing.txt", "r"), nullptr);

    // Appending to a missing file creates it, even if nothing is written before the close.
    f = LoadSave_FOpen("new.txt", "a");
    ASSERT_NE(f, nullptr);
    LoadSave_FClose(f);
    EXPECT_EQ(SaveFile("new.txt"), "");

    // A bundle file opened for append lands in the save area; the bundle keeps its copy.
    PutBundle("log.txt", "first\r\n");
    f = LoadSave_FOpen("log.txt", "a");
    // The count is of bytes stored, not passed in: the 21 given grow by 2, because the two bare
    // "\n" become "\r\n" while the existing "\r\n" is left alone.
    EXPECT_EQ(LoadSave_FPuts(f, "second\nthird\r\nfourth\n"), 23);
    LoadSave_FClose(f);
    EXPECT_EQ(SaveFile("log.txt"), "first\r\nsecond\r\nthird\r\nfourth\r\n");
    EXPECT_EQ(BundleFile("log.txt"), "first\r\n");

    f = LoadSave_FOpen("lines.txt", "w");
    EXPECT_EQ(LoadSave_FPuts(f, "a\nb\r\nc\n"), 9);
    LoadSave_FClose(f);
    EXPECT_EQ(SaveFile("lines.txt"), "a\r\nb\r\nc\r\n");

    EXPECT_EQ(LoadSave_FOpen("../out.txt", "w"), nullptr);
    EXPECT_EQ(LoadSave_FOpen("/etc/passwd", "r"), nullptr);
}

// A file written piece by piece, as file_text_write_string and
// file_bin_write_byte write it: the work of growing the stream's buffer (the
// bytes written plus the bytes carried into new blocks) is linear, so four
// times the pieces cost about four times as much (growing to the exact size
// at every piece copied the whole file each time: 100,000 pieces cost 10^4
// times their bytes); the file holds exactly the bytes written.
TEST_F(FileAccess, StreamsWrittenPieceByPieceGrowLinearly) {
    struct Case {
        const char* name;
        const char* mode;
        int32_t pieceBytes;
    };
    for (const Case& c : {Case{"text.txt", "w", 10}, Case{"bytes.bin", "wb", 1}}) {
        uint64_t cost[2] = {};
        int32_t round = 0;
        for (int32_t pieces : {100000, 400000}) {
            BufferFile* f = LoadSave_FOpen(c.name, c.mode);
            ASSERT_NE(f, nullptr);
            // The counter is a running total, so its value before the loop is subtracted
            // afterwards.
            const uint64_t copied = Buffer_ResizeCopiedBytes();
            for (int32_t i = 0; i < pieces; ++i) {
                if (c.pieceBytes == 10) {
                    ASSERT_EQ(LoadSave_FPuts(f, "0123456789"), 10);
                } else {
                    // The value wraps at 256, so the file repeats 0 to 255 and a lost or shifted
                    // byte shows in the comparison.
                    const uint8_t byte = uint8_t(i);
                    ASSERT_EQ(LoadSave_FWrite(&byte, 1, 1, f), 1);
                }
            }
            const uint64_t written = uint64_t(pieces) * uint64_t(c.pieceBytes);
            // The size must be the bytes written, not the larger space the buffer reserves ahead.
            EXPECT_EQ(f->buffer->m_Size, int64_t(written)) << c.name;
            cost[round] = written + (Buffer_ResizeCopiedBytes() - copied);
            // Allows up to twice the written bytes to be copied. A buffer that doubles stays below
            // that, since its copies add up to less than 2n for n bytes.
            EXPECT_LE(cost[round], 3 * written) << c.name << " " << pieces;
            LoadSave_FClose(f);
            std::string expected;
            expected.reserve(written);
            for (int32_t i = 0; i < pieces; ++i) {
                if (c.pieceBytes == 10) {
                    expected += "0123456789";
                } else {
                    expected += char(uint8_t(i));
                }
            }
            // Comparing inside EXPECT_TRUE keeps a failure from printing both strings, which reach
            // 4,000,000 bytes.
            EXPECT_TRUE(SaveFile(c.name) == expected) << c.name << " " << pieces;
            ++round;
        }
        // Linear work gives a ratio near 4 and the limit of 5 leaves room for uneven growth steps;
        // quadratic work would give about 16.
        EXPECT_LE(cost[1], 5 * cost[0]) << c.name << ": " << cost[0] << " then " << cost[1];
    }
}

TEST_F(FileAccess, StreamReading) {
    std::string body(100, 'x');
    // The 12 characters replace 12, so the body stays 100 bytes long: the digits are at 2 and 3,
    // "a" at 4, and the first "\r" at 7.
    body.replace(0, 12, "  12abc\r\n\r\n1");
    PutBundle("data.txt", body);
    BufferFile* f = LoadSave_FOpen("data.txt", "r");
    double value = -1;
    // The result counts the characters of the number without the blanks before it: 2 here, though
    // the position moves to 4.
    EXPECT_EQ(LoadSave_FReadReal(f, &value), 2);
    EXPECT_EQ(value, 12);
    EXPECT_EQ(LoadSave_FTell(f), 4);
    // With no number at the position nothing is consumed, so the next character read is still "a".
    EXPECT_EQ(LoadSave_FReadReal(f, &value), 0);
    EXPECT_EQ(LoadSave_FGetC(f), 'a');
    LoadSave_FSeek(f, 7, 0);
    EXPECT_TRUE(LoadSave_FEoln(f));
    // From the end, the offset counts backwards: 100 - 10 = 90. An offset of -10 would give 110
    // and is held at 100.
    EXPECT_EQ(LoadSave_FSeek(f, 10, 2), 90);
    EXPECT_EQ(LoadSave_FSeek(f, -10, 2), 100);
    EXPECT_TRUE(LoadSave_FEof(f));
    EXPECT_TRUE(LoadSave_FEoln(f));
    EXPECT_EQ(LoadSave_FGetC(f), -1);
    // The failed read at the end still moves the position on by one.
    EXPECT_EQ(LoadSave_FTell(f), 101);
    LoadSave_FClose(f);

    // The literal is split because "1e3" would otherwise be read as more digits of the hex escape.
    PutSave("hi.bin", "\xFF" "1e3");
    f = LoadSave_FOpen("hi.bin", "rb");
    // Byte 0xFF also comes back as -1, so that value alone doesn't mean the end of the file. The
    // position has moved on to the "1".
    EXPECT_EQ(LoadSave_FGetC(f), -1);
    EXPECT_EQ(LoadSave_FReadReal(f, &value), 3);
    EXPECT_EQ(value, 1000);
    LoadSave_FClose(f);
}

TEST_F(FileAccess, BufferSaveAndLoad) {
    IBuffer b(8, BUFFER_FIXED, 1);
    memcpy(b.m_pData, "abcdefgh", 8);
    // Filling the memory directly doesn't set the used size, and Save stops there: "gh" is not
    // written.
    b.m_UsedSize = 6;
    // A negative offset counts as 0, and the size -1 means everything up to the used end. Offset
    // 100 below is pulled back to the last used byte, index 5, which holds "f".
    EXPECT_EQ(b.Save("whole.bin", -5, -1), 1);
    EXPECT_EQ(SaveFile("whole.bin"), "abcdef");
    EXPECT_EQ(b.Save("last.bin", 100, -1), 1);
    EXPECT_EQ(SaveFile("last.bin"), "f");
    EXPECT_EQ(b.Save("../x.bin", 0, -1), 0);

    PutSave("ten.bin", "0123456789");
    IBuffer grow(4, BUFFER_GROW, 1);
    // The last argument is the place in the buffer: 2 + 10 bytes make the growing buffer 12 long.
    // The fixed one keeps its 4 bytes, takes only "01" and still reports success.
    EXPECT_EQ(grow.Load("ten.bin", 0, -1, 2), 1);
    EXPECT_EQ(grow.m_Size, 12);
    IBuffer fixed(4, BUFFER_FIXED, 1);
    EXPECT_EQ(fixed.Load("ten.bin", 0, -1, 2), 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(fixed.m_pData), 4), std::string("\0\0" "01", 4));
    IBuffer wrap(4, BUFFER_WRAP, 1);
    EXPECT_EQ(wrap.Load("ten.bin", 0, -1, 0), 1);
    // Ten bytes go round a buffer of four: "0123", then "4567" over it, then "89" over the first
    // two.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(wrap.m_pData), 4), "8967");
    EXPECT_EQ(wrap.Load("http://example/x", 0, -1, 0), 0);
    EXPECT_EQ(wrap.Load("missing.bin", 0, -1, 0), 0);
}

}  // namespace
