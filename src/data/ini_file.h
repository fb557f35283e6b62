// INI documents: a tolerant reader of sections and key/value pairs, lookups
// and changes in memory, and a canonical writer (every value in double
// quotes, sections and keys in the order first seen, CR LF line ends).
#pragma once

#include <cstdint>
#include <map>
#include <string>

struct IniEntry {
    std::string key;
    std::string value;
    int32_t id = 0;
};

struct IniSection {
    std::string name;
    int32_t nextKeyId = 0;
    int32_t id = 0;
    std::map<std::string, IniEntry> keys;
};

class IniFile {
public:
    IniFile();  // empty, without a file name
    // Reads the file from the save area when it is there, else from the bundle.
    IniFile(const char* fileName, bool readFlag);
    ~IniFile();
    IniFile(const IniFile&) = delete;
    IniFile& operator=(const IniFile&) = delete;

    void InitEmpty();
    void OpenFromString(const char* text);

    const char* ReadValue(const char* section, const char* key) const;
    int32_t ReadInt(const char* section, const char* key, int32_t defaultValue) const;
    IniSection* FindSection(const char* name);
    int32_t WriteValue(const char* section, const char* key, const char* value);
    int32_t DeleteKey(const char* section, const char* key);
    bool DeleteSection(const char* name);
    // The whole text (caller frees with MemoryManager::Free); written to the
    // save area as well when it changed and has a file name.
    char* Serialise();

    const char* FileName() const { return m_FileName.empty() ? nullptr : m_FileName.c_str(); }
    bool IsDirty() const { return m_Dirty; }

private:
    void Parse(const char* text, int32_t length);
    void SkipBlanksAndComments();
    bool ParseSection(std::string* name);
    bool ParsePair(std::string* key, std::string* value);

    std::string m_FileName;
    const char* m_pText = nullptr;  // only while parsing
    int32_t m_Length = 0;
    int32_t m_Position = 0;
    int32_t m_LineCount = 0;
    bool m_Dirty = false;
    int32_t m_NextSectionId = 0;
    std::map<std::string, IniSection> m_Sections;
};
