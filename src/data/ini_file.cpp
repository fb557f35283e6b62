// IniFile: parsing, lookups, changes and the canonical text form.
#include "data/ini_file.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/memory_manager.h"
#include "data/file_access.h"

namespace {
bool IsBlank(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }
}  // namespace

IniFile::IniFile() = default;

// A copy in the save area wins over the bundled file. When neither can be read the document starts
// empty but keeps its name, so a later write can create the file. Parsing does not mark the
// document changed, so opening and closing alone writes nothing.
IniFile::IniFile(const char* fileName, bool) {
    if (!fileName) return;
    m_FileName = fileName;
    int32_t size = 0;
    uint8_t* text = LoadSave_SaveFileExists(fileName) ? LoadSave_ReadSaveFile(fileName, &size)
                                                      : LoadSave_ReadBundleFile(fileName, &size);
    if (!text) return;
    Parse(reinterpret_cast<const char*>(text), size);
    MEM_FREE(text);
}

IniFile::~IniFile() = default;

void IniFile::InitEmpty() {
    // Without a name Serialise does not write the document to disk.
    m_FileName.clear();
    m_Sections.clear();
    m_NextSectionId = 0;
    m_Dirty = false;
}

void IniFile::OpenFromString(const char* text) {
    InitEmpty();
    if (text) Parse(text, int32_t(strlen(text)));
}

// ---------------------------------------------------------------------------
// Parsing

void IniFile::SkipBlanksAndComments() {
    while (m_Position < m_Length) {
        char c = m_pText[m_Position];
        if (IsBlank(c)) {
            if (c == '\n') ++m_LineCount;
            ++m_Position;
        } else if (c == ';' || c == '#') {
            while (m_Position < m_Length && m_pText[m_Position] != '\r' && m_pText[m_Position] != '\n') ++m_Position;
            // A comment ending in "\r\n" adds 2 to the line count. That is enough for ParsePair,
            // which only asks whether the count changed.
            if (m_Position < m_Length && m_pText[m_Position] == '\r') {
                ++m_Position;
                ++m_LineCount;
            }
            if (m_Position < m_Length && m_pText[m_Position] == '\n') {
                ++m_Position;
                ++m_LineCount;
            }
        } else {
            return;
        }
    }
}

// At a "[": the name up to the next "]", taken as it stands.
bool IniFile::ParseSection(std::string* name) {
    const char* start = m_pText + m_Position + 1;
    const void* close = memchr(start, ']', size_t(m_Length - m_Position - 1));
    // An unclosed name moves the position to the end, which also ends the loop in Parse.
    if (!close) {
        m_Position = m_Length;
        return false;
    }
    name->assign(start, size_t(static_cast<const char*>(close) - start));
    m_Position = int32_t(static_cast<const char*>(close) - m_pText) + 1;
    return true;
}

// Reads one pair and returns false at the end of the text, at a "[" or for a key without a value
// on its line. Parse tells these apart by looking at the position afterwards. The outputs are
// assigned only on success.
bool IniFile::ParsePair(std::string* key, std::string* value) {
    SkipBlanksAndComments();
    if (m_Position >= m_Length || m_pText[m_Position] == '[') return false;
    int32_t keyStart = m_Position;
    const void* equals = memchr(m_pText + keyStart, '=', size_t(m_Length - keyStart));
    if (!equals) {
        m_Position = m_Length;
        return false;
    }
    int32_t keyEnd = int32_t(static_cast<const char*>(equals) - m_pText);
    m_Position = keyEnd + 1;
    // Trims blanks and comment signs from the end of the key: "speed # =4" gives the key "speed".
    while (keyEnd > keyStart) {
        char c = m_pText[keyEnd - 1];
        if (!IsBlank(c) && c != '#' && c != ';') break;
        --keyEnd;
    }
    // For "a=" followed by the line "b=2", the skip crosses the line end and the count changes.
    // The pair is given up with the position at "b", so the next call reads b=2.
    int32_t lines = m_LineCount;
    SkipBlanksAndComments();
    if (m_LineCount != lines || m_Position >= m_Length) return false;  // no value on the key's line

    char quote = m_pText[m_Position];
    int32_t valueStart, valueEnd;
    // A quoted value ends at the same kind of quote or at the line end, and the rest of the line
    // is dropped. "x;y" in quotes keeps its semicolon, which an unquoted value would not.
    if (quote == '"' || quote == '\'') {
        valueStart = ++m_Position;
        while (m_Position < m_Length && m_pText[m_Position] != quote && m_pText[m_Position] != '\r' &&
               m_pText[m_Position] != '\n')
            ++m_Position;
        valueEnd = m_Position;
        while (m_Position < m_Length && m_pText[m_Position] != '\r' && m_pText[m_Position] != '\n') ++m_Position;
    } else {
        valueStart = m_Position;
        // An unquoted value stops at a comment sign, and its trailing spaces and tabs are cut
        // next: "5 ; lives" gives "5".
        while (m_Position < m_Length) {
            char c = m_pText[m_Position];
            if (c == '\r' || c == '\n' || c == ';' || c == '#') break;
            ++m_Position;
        }
        valueEnd = m_Position;
        while (valueEnd > valueStart && (m_pText[valueEnd - 1] == ' ' || m_pText[valueEnd - 1] == '\t')) --valueEnd;
    }
    key->assign(m_pText + keyStart, size_t(keyEnd - keyStart));
    value->assign(m_pText + valueStart, size_t(valueEnd - valueStart));
    return true;
}

// The text is only borrowed for the length of this call; the constructor frees it right
// afterwards. The first occurrence wins for sections and for keys, and ids are handed out in
// reading order so that Serialise can restore that order.
void IniFile::Parse(const char* text, int32_t length) {
    m_pText = text;
    m_Length = length;
    m_Position = 0;
    m_LineCount = 0;
    // Steps over a UTF-8 byte order mark.
    if (length > 2 && memcmp(text, "\xEF\xBB\xBF", 3) == 0) m_Position = 3;

    SkipBlanksAndComments();
    // Whatever stands before the first "[" is skipped, so pairs outside a section are not stored.
    // Text without a "[" gives an empty document.
    const void* open = m_Position < m_Length ? memchr(text + m_Position, '[', size_t(m_Length - m_Position)) : nullptr;
    std::string name, key, value;
    IniSection* current = nullptr;
    if (open) {
        m_Position = int32_t(static_cast<const char*>(open) - text);
        if (ParseSection(&name)) {
            // No test for a repeated name is needed here, as the constructor and OpenFromString
            // both start with an empty section map.
            current = &m_Sections[name];
            current->name = name;
            current->id = m_NextSectionId++;
        }
    } else {
        m_Position = m_Length;
    }
    while (m_Position < m_Length) {
        if (ParsePair(&key, &value)) {
            // For "a=1" followed by "a=2" in one section the value stays 1. Pairs are still read
            // while no section is current, so that the position moves on.
            if (current && !current->keys.count(key)) {
                IniEntry& entry = current->keys[key];
                entry.key = key;
                entry.value = value;
                entry.id = current->nextKeyId++;
            }
        } else if (m_Position < m_Length && text[m_Position] == '[') {
            if (!ParseSection(&name)) break;
            auto [it, added] = m_Sections.try_emplace(name);
            if (added) {
                it->second.name = name;
                it->second.id = m_NextSectionId++;
                current = &it->second;
            } else {
                current = nullptr;  // a repeated section: its keys are dropped
            }
        }
    }
    // Cleared so that no pointer to the caller's text remains.
    m_pText = nullptr;
    m_Length = 0;
}

// ---------------------------------------------------------------------------
// Lookups and changes

const char* IniFile::ReadValue(const char* section, const char* key) const {
    if (!section || !key) return nullptr;
    auto s = m_Sections.find(section);
    if (s == m_Sections.end()) return nullptr;
    auto k = s->second.keys.find(key);
    // Null means the key is missing, while an empty value gives "". The pointer refers to the
    // stored value, so it must not be used after that key is rewritten or deleted or the document
    // is destroyed.
    return k == s->second.keys.end() ? nullptr : k->second.value.c_str();
}

int32_t IniFile::ReadInt(const char* section, const char* key, int32_t defaultValue) const {
    const char* value = ReadValue(section, key);
    // The default serves only a missing key; text that is not a number gives 0.
    return value ? atoi(value) : defaultValue;
}

IniSection* IniFile::FindSection(const char* name) {
    if (!name) return nullptr;
    auto s = m_Sections.find(name);
    return s == m_Sections.end() ? nullptr : &s->second;
}

int32_t IniFile::WriteValue(const char* section, const char* key, const char* value) {
    // Set before the checks, so the flush command below finds the document marked as changed and
    // Serialise writes the file.
    m_Dirty = true;
    if (!section || !key) return 0;
    // This section name is a command channel and is not stored. The key INI_FILE_FLUSH with the
    // value NOW writes the file at once.
    if (!strcmp(section, "SYSTEM_COMMAND")) {
        if (!strcmp(key, "INI_FILE_FLUSH") && value && !strcmp(value, "NOW")) MEM_FREE(Serialise());
        return 1;
    }
    // An existing section or key keeps its id, so a rewritten value stays in its old place in the
    // file, while new ones go to the end.
    auto [s, sectionAdded] = m_Sections.try_emplace(section);
    if (sectionAdded) {
        s->second.name = section;
        s->second.id = m_NextSectionId++;
    }
    auto [k, keyAdded] = s->second.keys.try_emplace(key);
    if (keyAdded) {
        k->second.key = key;
        k->second.id = s->second.nextKeyId++;
    }
    k->second.value = value ? value : "";
    return 1;
}

int32_t IniFile::DeleteKey(const char* section, const char* key) {
    IniSection* s = FindSection(section);
    // The document counts as changed only when a key was really removed. A section that loses its
    // last key stays and is still written as a bare header.
    if (!s || !key || !s->keys.erase(key)) return 0;
    m_Dirty = true;
    return 1;
}

bool IniFile::DeleteSection(const char* name) {
    // The keys go with their section. Its id is not handed out again, so a section made later
    // under the same name is written last.
    if (!name || !m_Sections.erase(name)) return false;
    m_Dirty = true;
    return true;
}

char* IniFile::Serialise() {
    std::vector<const IniSection*> sections;
    size_t length = 0;
    for (auto& [name, s] : m_Sections) {
        sections.push_back(&s);
        // The 4 covers the brackets and the line end. The 5 for each entry covers the equals sign,
        // two quotes and the line end, so speed with the value 4 takes 5 + 1 + 5 = 11 bytes.
        length += s.name.size() + 4;
        for (auto& [k, e] : s.keys) length += e.key.size() + e.value.size() + 5;
    }
    // Ids and not map order decide the output, which keeps sections in the order they were read or
    // added. Keys are sorted the same way below.
    std::sort(sections.begin(), sections.end(), [](auto* a, auto* b) { return a->id < b->id; });
    std::string text;
    text.reserve(length);
    std::vector<const IniEntry*> entries;
    for (const IniSection* s : sections) {
        text += '[';
        text += s->name;
        text += "]\r\n";
        entries.clear();
        for (auto& [k, e] : s->keys) entries.push_back(&e);
        std::sort(entries.begin(), entries.end(), [](auto* a, auto* b) { return a->id < b->id; });
        for (const IniEntry* e : entries) {
            text += e->key;
            text += "=\"";
            text += e->value;
            text += "\"\r\n";
        }
    }
    // The caller owns this copy, terminating zero included, and must release it with MEM_FREE.
    auto* out = static_cast<char*>(MEM_ALLOC_RAW(text.size() + 1));
    memcpy(out, text.c_str(), text.size() + 1);
    // Only a changed document with a name is written. A failed write is reported and leaves the
    // document marked as changed, so the next call tries again.
    if (m_Dirty && !m_FileName.empty()) {
        if (LoadSave_WriteFile(m_FileName.c_str(), text.data(), int32_t(text.size())))
            m_Dirty = false;
        else
            LoadSave_ReportWriteFailure(m_FileName.c_str(), "ini_close");
    }
    return out;
}
