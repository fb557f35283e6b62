// INI documents: what the tolerant reader takes and the canonical text it writes.
#include <gtest/gtest.h>

#include <string>

#include "core/memory_manager.h"
#include "data/ini_file.h"
#include "data_test_env.h"

namespace {

// Serialise hands over a heap string that the caller must release with MEM_FREE, so it is copied
// first.
std::string Text(IniFile& ini) {
    char* text = ini.Serialise();
    std::string s(text);
    MEM_FREE(text);
    return s;
}

std::string Value(const IniFile& ini, const char* section, const char* key) {
    const char* v = ini.ReadValue(section, key);
    return v ? v : "<none>";
}

TEST(IniFile, ReaderTable) {
    struct Case {
        const char* text;
        const char* section;
        const char* key;
        const char* value;
    };
    // The first definition wins: k=first then k=second reads "first", and a second [s] block is
    // dropped whole, so its j is missing. A quoted value runs to its closing quote, or to the line
    // end if there is none, and may hold ';'. Unquoted values stop at ';' or '#' and lose outer
    // blanks. A key with nothing after '=' is not stored. Names are case-sensitive, and section
    // names keep their spaces.
    const Case cases[] = {
        {"[s]\nkey = value ; note\n", "s", "key", "value"},
        {"[s]\nkey=\"a;b\" trailing\n", "s", "key", "a;b"},
        {"[s]\nkey='single' x\n", "s", "key", "single"},
        {"[s]\nempty=\nnext=2\n", "s", "empty", "<none>"},
        {"[s]\nempty=\nnext=2\n", "s", "next", "2"},
        {"[s]\nempty= ; just a note\nnext=3\n", "s", "empty", "<none>"},
        {"; comment\n[s]\nk=1\n", "s", "k", "1"},
        {"# comment\r\n[s]\r\nk=1\r\n", "s", "k", "1"},
        {"before=1\n[s]\nk=1\n", "s", "before", "<none>"},
        {"[s]\nk=first\nk=second\n", "s", "k", "first"},
        {"[s]\nk=1\n[t]\nk=2\n[s]\nk=3\nj=4\n", "s", "k", "1"},
        {"[s]\nk=1\n[t]\nk=2\n[s]\nk=3\nj=4\n", "s", "j", "<none>"},
        {"\xEF\xBB\xBF[s]\nk=bom\n", "s", "k", "bom"},
        {"[ spaced ]\nk=v\n", " spaced ", "k", "v"},
        {"[s]\n\tkey\t=\tvalue\t\t\n", "s", "key", "value"},
        {"[s]\nkey=\"unterminated\nnext=1\n", "s", "key", "unterminated"},
        {"[s]\nkey=v#hash\n", "s", "key", "v"},
        {"[S]\nK=v\n", "s", "k", "<none>"},
        {"[s]\nk=v", "s", "k", "v"},
        {"[s", "s", "k", "<none>"},
        {"", "s", "k", "<none>"},
    };
    for (const Case& c : cases) {
        IniFile ini;
        ini.OpenFromString(c.text);
        EXPECT_EQ(Value(ini, c.section, c.key), c.value) << c.text;
    }
}

TEST(IniFile, CanonicalWriterRoundTrips) {
    IniFile ini;
    ini.OpenFromString("; settings\n[video]\nwidth = 640\n\n[audio]\nvolume='0.5'\n");
    ini.WriteValue("extra", "name", "Some Name");
    ini.WriteValue("video", "height", "480");
    std::string text = Text(ini);
    // Comments and blank lines are gone, values get double quotes and lines end in CRLF. A new key
    // goes to the end of its section and a new section to the end of the document.
    EXPECT_EQ(text,
              "[video]\r\nwidth=\"640\"\r\nheight=\"480\"\r\n"
              "[audio]\r\nvolume=\"0.5\"\r\n"
              "[extra]\r\nname=\"Some Name\"\r\n");
    IniFile again;
    again.OpenFromString(text.c_str());
    // Canonical text is a fixed point: reading it and writing it again changes nothing.
    EXPECT_EQ(Text(again), text);

    EXPECT_EQ(ini.DeleteKey("video", "width"), 1);
    // Deleting what is already gone is no error; the result just says that nothing was removed.
    EXPECT_EQ(ini.DeleteKey("video", "width"), 0);
    EXPECT_TRUE(ini.DeleteSection("audio"));
    EXPECT_FALSE(ini.DeleteSection("audio"));
    EXPECT_EQ(Text(ini), "[video]\r\nheight=\"480\"\r\n[extra]\r\nname=\"Some Name\"\r\n");
    EXPECT_EQ(ini.ReadInt("video", "height", 7), 480);
    EXPECT_EQ(ini.ReadInt("video", "nope", 7), 7);
    EXPECT_EQ(ini.WriteValue(nullptr, "k", "v"), 0);
    // A null value is stored as an empty text, whereas the reader drops an empty key. A null
    // section is refused with 0.
    EXPECT_EQ(ini.WriteValue("s", "k", nullptr), 1);
    EXPECT_EQ(Value(ini, "s", "k"), "");
}

class IniFiles : public FileRootsTest {};

TEST_F(IniFiles, SaveAreaFirstAndWritesOnlyWhenChanged) {
    PutBundle("cfg.ini", "[a]\nk=bundle\n");
    {
        IniFile ini("cfg.ini", true);
        EXPECT_EQ(Value(ini, "a", "k"), "bundle");
        // For a document opened from a file, Serialise is also the point of saving; the text it
        // returns still has to be freed.
        MEM_FREE(ini.Serialise());
        EXPECT_EQ(SaveFile("cfg.ini"), "<missing>");  // unchanged: nothing written
        ini.WriteValue("a", "k", "saved");
        MEM_FREE(ini.Serialise());
    }
    EXPECT_EQ(SaveFile("cfg.ini"), "[a]\r\nk=\"saved\"\r\n");
    // The bundled original keeps its bytes, bare line feeds included; the change lives in the save
    // area alone.
    EXPECT_EQ(BundleFile("cfg.ini"), "[a]\nk=bundle\n");
    // Both areas now hold cfg.ini, and the saved copy is the one read.
    IniFile again("cfg.ini", true);
    EXPECT_EQ(Value(again, "a", "k"), "saved");

    // The flush command writes at once and stores nothing.
    again.WriteValue("b", "x", "1");
    EXPECT_EQ(again.WriteValue("SYSTEM_COMMAND", "INI_FILE_FLUSH", "NOW"), 1);
    // Checked with no Serialise in between, so the command alone must have written the file.
    EXPECT_EQ(SaveFile("cfg.ini"), "[a]\r\nk=\"saved\"\r\n[b]\r\nx=\"1\"\r\n");
    EXPECT_EQ(again.FindSection("SYSTEM_COMMAND"), nullptr);

    // A file found in neither area opens as an empty document.
    IniFile missing("nothing.ini", true);
    EXPECT_EQ(Value(missing, "a", "k"), "<none>");
}

}  // namespace
