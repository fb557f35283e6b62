// The EXTN chunk read into package records: layouts the builder writes, the
// defaults of absent records, and damaged chunks refused whole.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/console.h"
#include "extension/extension_records.h"
#include "support/game_builder.h"

namespace {

// Builds a game file from a text description, finds the body of its EXTN chunk, hands that body to
// the loader and checks the records left in g_ExtensionPackages. Damage is made by overwriting
// 32-bit words of the built bytes before loading, at places counted from the body or reached by
// following the offsets stored in the file. The last test uses no chunk and works on the records
// directly. Loaded packages are global, so the fixture frees them after each test.
struct BuiltChunk {
    std::vector<uint8_t> file;
    uint32_t body = 0, size = 0;  // the body's file offset and size
};

// The chunk header is 8 bytes with the body size in its second word, hence the +8 and +4. A parse
// failure uses EXPECT, since ASSERT cannot return from a function that has a result.
BuiltChunk Build(const std::string& description) {
    GameBuilder game;
    std::string error;
    EXPECT_TRUE(GameBuilder_ParseText(description, &game, &error)) << error;
    BuiltChunk c;
    c.file = game.Build();
    const uint32_t header = game.layout.chunkOffsets.at("EXTN");
    c.body = header + 8;
    memcpy(&c.size, c.file.data() + header + 4, 4);
    return c;
}

// The whole file goes in beside the body because the offsets stored in the chunk count from the
// start of the file.
bool Load(BuiltChunk& c) {
    return Extension_LoadChunk(c.file.data() + c.body, c.size, c.file.data(), c.file.size());
}

void PutU32(BuiltChunk& c, uint32_t bodyAt, uint32_t value) { memcpy(c.file.data() + c.body + bodyAt, &value, 4); }

class ExtensionChunk : public ::testing::Test {
protected:
    void SetUp() override { g_DebugConsole = g_NullConsole; }
    void TearDown() override { Extension_FreePackages(); }
};

// After a function's external name comes the result kind, then one kind per argument: 1 is text, 2
// is a real. So "many" has 20 arguments, with text at index 0 and from index 15 on. A dash leaves
// a text absent.
const char* const kTwoPackages =
    "header name=Ext\n"
    "extension ext_folder Tools 1.2.3 ExtTest\n"
    "extension_file tools.ext start_fn stop_fn 3\n"
    "extension_function add 3 add:to: 2 2 2\n"
    "extension_function greet 7 greet: 1 1\n"
    "extension_function many 4 sum: 2 1 2 2 2 2 2 2 2 2 2 2 2 2 2 2 1 1 1 1 1\n"
    "extension_function none 5 nothing 2\n"
    "extension_file scripts.wfl - -\n"
    "extension_function add 9 - 2\n"
    "extension_option Answer 1 0.1\n"
    "extension_option Flag 0 True\n"
    "extension_gap\n"
    "extension - Second - -\n"
    "extension_file_gap\n";

TEST_F(ExtensionChunk, ReadsPackagesFilesFunctionsAndOptions) {
    BuiltChunk c = Build(kTwoPackages);
    ASSERT_TRUE(Load(c));
    ASSERT_EQ(g_ExtensionPackages.size(), 3u);
    const ExtensionPackage* p = g_ExtensionPackages[0].get();
    ASSERT_TRUE(p);
    EXPECT_EQ(p->folderName, "ext_folder");
    EXPECT_EQ(p->name, "Tools");
    EXPECT_EQ(p->version, "1.2.3");
    EXPECT_EQ(p->className, "ExtTest");
    ASSERT_EQ(p->files.size(), 2u);
    // The file record stores the finalisation name before the initialisation name.
    EXPECT_EQ(p->File(0)->initName, "start_fn");
    EXPECT_EQ(p->File(0)->finalName, "stop_fn");
    EXPECT_EQ(p->File(0)->kind, 3);
    EXPECT_FALSE(p->File(0)->IsScriptFile());
    EXPECT_TRUE(p->File(1)->IsScriptFile());

    const ExtensionFunction* greet = p->File(0)->Function(1);
    EXPECT_EQ(greet->name, "greet");
    EXPECT_EQ(greet->id, 7);
    EXPECT_EQ(greet->externalName, "greet:");
    EXPECT_EQ(greet->resultKind, 1);
    EXPECT_EQ(greet->argCount, 1);
    EXPECT_EQ(greet->ArgKind(0), 1);
    EXPECT_EQ(greet->ArgKind(1), 2);  // past the count: the default
    // Twenty kinds: the count stays 20, the first sixteen are kept.
    const ExtensionFunction* many = p->File(0)->Function(2);
    EXPECT_EQ(many->argCount, 20);
    EXPECT_EQ(many->ArgKind(0), 1);
    EXPECT_EQ(many->ArgKind(14), 2);
    EXPECT_EQ(many->ArgKind(15), 1);
    EXPECT_EQ(many->ArgKind(16), 2);  // the 17th to 20th kinds (text) are dropped
    // No arguments: all sixteen kinds stay real.
    const ExtensionFunction* none = p->File(0)->Function(3);
    EXPECT_EQ(none->argCount, 0);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(none->ArgKind(i), 2);

    // The same name twice: the earlier file's.
    EXPECT_EQ(p->FindFunction("add")->id, 3);
    EXPECT_EQ(p->FindFunction("absent"), nullptr);
    ASSERT_TRUE(p->FindOption("Answer"));
    EXPECT_EQ(p->FindOption("Answer")->kind, 1);
    EXPECT_EQ(p->FindOption("Answer")->value, "MC4x");  // kept in base64
    // Option names match by exact case, and so do package names below.
    EXPECT_EQ(p->FindOption("answer"), nullptr);

    EXPECT_EQ(g_ExtensionPackages[1], nullptr);  // the gap
    const ExtensionPackage* second = g_ExtensionPackages[2].get();
    EXPECT_EQ(second->folderName, "");  // absent in the chunk: not the "temp" name
    EXPECT_EQ(second->name, "Second");
    ASSERT_EQ(second->files.size(), 1u);
    EXPECT_EQ(second->File(0)->fileName, "");  // a file offset of 0: a default record
    EXPECT_TRUE(second->File(0)->functions.empty());
    EXPECT_EQ(Extension_FindPackageByName("Second"), second);
    EXPECT_EQ(Extension_FindPackageByName("second"), nullptr);
}

TEST_F(ExtensionChunk, APackageCountOfZeroGivesNoPackages) {
    BuiltChunk c = Build(kTwoPackages);
    // Word 0 of the body is the package count. The offsets after it stay in place, so the empty
    // list shows that the count alone decides how many are read.
    PutU32(c, 0, 0);
    ASSERT_TRUE(Load(c));
    EXPECT_TRUE(g_ExtensionPackages.empty());
}

TEST_F(ExtensionChunk, DamagedChunksAreRefusedWhole) {
    const BuiltChunk good = Build(kTwoPackages);
    // Each step reads the file offset of the next record: the word after the package count, the
    // package's word at 16, the word after the file count, then the file's word at 20, just after
    // its function count at 16.
    uint32_t firstPackage = 0, fileList = 0, firstFile = 0, firstFunction = 0;
    memcpy(&firstPackage, good.file.data() + good.body + 4, 4);
    memcpy(&fileList, good.file.data() + firstPackage + 16, 4);
    memcpy(&firstFile, good.file.data() + fileList + 4, 4);
    memcpy(&firstFunction, good.file.data() + firstFile + 20, 4);
    const struct {
        const char* what;
        uint32_t at;  // file offset of the word
        uint32_t value;
    } cases[] = {
        {"a package count past the chunk", good.body, 0x40000000},
        {"a package offset past the file", good.body + 4, 0xFFFFFF00},
        {"a package offset before the chunk", good.body + 4, 8},
        {"a file count past the chunk", fileList, 0x7FFFFFFF},
        {"a function count past the chunk", firstFile + 16, 100000},
        {"an argument count past the chunk", firstFunction + 20, 0x10000000},
        // The call tables are indexed by function id.
        {"a function id one above the largest", firstFunction + 4, uint32_t(kExtensionMaxFunctionId) + 1},
        {"the largest int as a function id", firstFunction + 4, 0x7FFFFFFF},
        {"a name offset past the file", firstPackage + 4, 0xFFFFFFF0},
        {"a name that runs to the end of the file", firstPackage + 4,
         static_cast<uint32_t>(good.file.size() - 1)},
    };
    // Each case starts from a fresh copy, so exactly one word is wrong at a time, and a refusal
    // must leave no packages behind.
    for (const auto& k : cases) {
        BuiltChunk c = good;
        memcpy(c.file.data() + k.at, &k.value, 4);
        // The name offset points at the last byte of the file. Making that byte a letter leaves
        // the name no terminator; a zero there would read as a valid empty name. The case is
        // picked by its description, so rewording that text would switch this step off.
        if (std::string(k.what).find("end of the file") != std::string::npos) c.file.back() = 'x';
        EXPECT_FALSE(Load(c)) << k.what;
        EXPECT_TRUE(g_ExtensionPackages.empty()) << k.what;
    }
    // The largest id is read.
    BuiltChunk largest = good;
    // Together with the refused value one higher, this fixes the limit as inclusive.
    const uint32_t largestId = kExtensionMaxFunctionId;
    memcpy(largest.file.data() + firstFunction + 4, &largestId, 4);
    ASSERT_TRUE(Load(largest));
    EXPECT_EQ(g_ExtensionPackages[0]->File(0)->Function(0)->id, kExtensionMaxFunctionId);
    // A negative count counts as 0.
    BuiltChunk c = good;
    const uint32_t negative = 0xFFFFFFFF;
    memcpy(c.file.data() + firstFile + 16, &negative, 4);
    // The packages of the previous load are not freed first, so this also needs a load to replace
    // the old list: package 0 must be the new one, without functions.
    ASSERT_TRUE(Load(c));
    EXPECT_TRUE(g_ExtensionPackages[0]->File(0)->functions.empty());
}

TEST_F(ExtensionChunk, ResizingKeepsRecordsAndDefaultsTheNewOnes) {
    ExtensionPackage p;
    // rfind with position 0 can match only at the start, so this tests for the prefix "temp".
    EXPECT_EQ(p.folderName.rfind("temp", 0), 0u);
    p.SetFileCount(2);
    p.File(1)->fileName = "kept.ext";
    // A negative count empties the list, so "kept.ext" is gone and growing to 3 gives default
    // records.
    p.SetFileCount(-3);
    EXPECT_TRUE(p.files.empty());
    p.SetFileCount(3);
    EXPECT_EQ(p.File(1)->fileName, "");
    EXPECT_EQ(p.File(3), nullptr);
    EXPECT_EQ(p.File(-1), nullptr);
    ExtensionFunction f;
    // Kinds are held for indexes 0 to 15. Storing at 20 changes nothing: reading it back gives the
    // default 2, and argCount stays at -1.
    f.SetArgKind(20, 1);
    EXPECT_EQ(f.ArgKind(20), 2);
    EXPECT_EQ(f.argCount, -1);
}

}  // namespace
