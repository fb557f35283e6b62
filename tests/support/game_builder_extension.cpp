// The builder's extension packages: the EXTN chunk body from
// GameBuilder::extensions, and the text directives that fill it.
//
//   extension FOLDER NAME VERSION CLASS     a package ("-": an absent text)
//   extension_gap                           a package entry offset of 0
//   extension_file NAME INIT FINAL [KIND]   a file of the last package
//   extension_file_gap                      a file entry offset of 0
//   extension_function NAME ID EXTERNAL RESULT [ARGKIND ...] [kind=K]
//                                           a function of the last file
//   extension_option NAME KIND VALUE        an option of the last package
//                                           (VALUE plain, written as base64)
//
// Offsets in the body are file offsets; every record lies inside the chunk.
#include <cstdlib>
#include <cstring>

#include "core/hashes.h"
#include "support/game_builder.h"

namespace {
// Appends words to the body and records what can't be known yet: a slot that must hold an offset
// goes to out->offsets, one that must hold a string goes to out->texts, and the word itself stays
// 0 here.
struct Writer {
    GameBuilderBody* out;
    GameBuilder* game;
    uint32_t Pos() const { return static_cast<uint32_t>(out->bytes.size()); }
    void U32(uint32_t v) {
        // Low byte first: 0x11223344 is stored as 44 33 22 11.
        for (int i = 0; i < 4; ++i) out->bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    void Text(const std::string& text) {
        // An empty text is not added to the strings and gets no fixup, so its word stays 0, the
        // mark of an absent text.
        if (!text.empty()) out->texts.push_back({Pos(), game->AddString(text)});
        U32(0);
    }
    // A slot of offsets, filled by Point.
    uint32_t Slots(size_t n) {
        const uint32_t at = Pos();
        for (size_t i = 0; i < n; ++i) U32(0);
        return at;
    }
    // Binds the slot to the current end of the body, so it must be called right before the target
    // is written.
    void Point(uint32_t slot) { out->offsets.push_back({slot, Pos()}); }
};

std::string Base64(const std::string& text) {
    // Four characters per three bytes, rounded up, plus a terminator: one byte needs 5 and gets 1
    // + 8 = 9. The zero fill lets strlen find the end of the encoded text.
    std::string out(text.size() * 4 / 3 + 8, '\0');
    base64_encode(text.data(), static_cast<int32_t>(text.size()), out.data(), static_cast<int32_t>(out.size()));
    out.resize(strlen(out.c_str()));
    return out;
}

// Text writes the empty string as offset 0, which is how "-" in a directive becomes an absent
// text.
std::string Absent(const std::string& token) { return token == "-" ? std::string() : token; }
}  // namespace

// Writes depth first: a count, its slots, then the records, where each record points its own slot
// at itself before it writes anything. A nested list therefore lies inside the stretch of its
// parent's record.
void GameBuilder_WriteExtensions(GameBuilder& game, GameBuilderBody* out) {
    Writer w{out, &game};
    w.U32(static_cast<uint32_t>(game.extensions.size()));
    const uint32_t packages = w.Slots(game.extensions.size());
    for (size_t i = 0; i < game.extensions.size(); ++i) {
        const GameBuilder::ExtensionPackage& p = game.extensions[i];
        // A gap keeps its slot at 0, so the packages after it keep their index.
        if (!p.present) continue;
        w.Point(packages + 4 * static_cast<uint32_t>(i));
        w.Text(p.folder);
        w.Text(p.name);
        w.Text(p.version);
        w.Text(p.className);
        // Two slots side by side, for the file list and the option list. The first is pointed at
        // once because the files follow directly; the second has to wait until the files and their
        // functions are written.
        const uint32_t lists = w.Slots(2);
        w.Point(lists);
        w.U32(static_cast<uint32_t>(p.files.size()));
        const uint32_t files = w.Slots(p.files.size());
        for (size_t j = 0; j < p.files.size(); ++j) {
            const GameBuilder::ExtensionFile& f = p.files[j];
            if (!f.present) continue;
            w.Point(files + 4 * static_cast<uint32_t>(j));
            w.Text(f.name);
            // The record has the final function before the init function, the reverse of the
            // directive's order.
            w.Text(f.finalName);
            w.Text(f.initName);
            w.U32(static_cast<uint32_t>(f.kind));
            w.U32(static_cast<uint32_t>(f.functions.size()));
            const uint32_t functions = w.Slots(f.functions.size());
            for (size_t k = 0; k < f.functions.size(); ++k) {
                const GameBuilder::ExtensionFunction& fn = f.functions[k];
                w.Point(functions + 4 * static_cast<uint32_t>(k));
                w.Text(fn.name);
                w.U32(static_cast<uint32_t>(fn.id));
                w.U32(static_cast<uint32_t>(fn.kind));
                w.U32(static_cast<uint32_t>(fn.resultKind));
                w.Text(fn.externalName);
                // The argument kinds follow their count inline, without slots, since they are
                // plain words of fixed size.
                w.U32(static_cast<uint32_t>(fn.argKinds.size()));
                for (int32_t a : fn.argKinds) w.U32(static_cast<uint32_t>(a));
            }
        }
        // Pos() is now past the last file, where the option count begins.
        w.Point(lists + 4);
        w.U32(static_cast<uint32_t>(p.options.size()));
        const uint32_t options = w.Slots(p.options.size());
        for (size_t j = 0; j < p.options.size(); ++j) {
            const GameBuilder::ExtensionOption& o = p.options[j];
            w.Point(options + 4 * static_cast<uint32_t>(j));
            w.Text(o.name);
            w.Text(Base64(o.value));
            w.U32(static_cast<uint32_t>(o.kind));
        }
    }
}

// Handles one directive line, with its name in t[0], so t must not be empty. State between lines
// is simply the end of the lists: files and options go to the last package, functions to that
// package's last file.
bool GameBuilder_ParseExtensionLine(const std::vector<std::string>& t, GameBuilder* game, std::string* error) {
    const std::string& d = t[0];
    auto fail = [&](const std::string& message) {
        *error = "\"" + d + "\" " + message;
        return false;
    };
    if (d == "extension") {
        if (t.size() != 5) return fail("takes a folder, a name, a version and a class");
        game->extensions.push_back({true, Absent(t[1]), Absent(t[2]), Absent(t[3]), Absent(t[4]), {}, {}});
        return true;
    }
    if (d == "extension_gap") {
        game->extensions.push_back({});
        game->extensions.back().present = false;
        return true;
    }
    // A gap has no record to fill, so a file or option line directly after extension_gap fails
    // just as one without any package does.
    if (game->extensions.empty() || !game->extensions.back().present) return fail("needs a package before it");
    GameBuilder::ExtensionPackage& p = game->extensions.back();
    if (d == "extension_file" || d == "extension_file_gap") {
        GameBuilder::ExtensionFile f;
        if (d == "extension_file_gap") {
            // The gap is still pushed, which keeps the file's position in the slot table.
            f.present = false;
        } else {
            if (t.size() != 4 && t.size() != 5) return fail("takes a file name, an init and a final function [and a kind]");
            f.name = Absent(t[1]);
            f.initName = Absent(t[2]);
            f.finalName = Absent(t[3]);
            if (t.size() == 5) f.kind = atoi(t[4].c_str());
        }
        p.files.push_back(f);
        return true;
    }
    if (d == "extension_function") {
        // p.files.back() needs a file to exist, and a function given to a gap would not be
        // written.
        if (p.files.empty() || !p.files.back().present) return fail("needs a file before it");
        if (t.size() < 5) return fail("takes a name, an id, an external name and a result kind");
        GameBuilder::ExtensionFunction f;
        f.name = Absent(t[1]);
        f.id = atoi(t[2].c_str());
        f.externalName = Absent(t[3]);
        f.resultKind = atoi(t[4].c_str());
        for (size_t i = 5; i < t.size(); ++i) {
            // kind= may stand anywhere after the result kind; the other tokens are argument kinds
            // in order. "2 1 kind=11" gives argKinds {2, 1} and kind 11.
            if (t[i].rfind("kind=", 0) == 0) f.kind = atoi(t[i].c_str() + 5);
            else f.argKinds.push_back(atoi(t[i].c_str()));
        }
        p.files.back().functions.push_back(f);
        return true;
    }
    if (d == "extension_option") {
        if (t.size() != 4) return fail("takes a name, a kind and a value");
        // The value is kept plain here, as the writer encodes it. Its token comes last in the
        // directive but second in the struct.
        p.options.push_back({Absent(t[1]), t[3], atoi(t[2].c_str())});
        return true;
    }
    return fail("is not an extension directive");
}
