// The "options.ini" beside the game file, as the options reader needs it:
// values looked up by section and key.
//
// Stand-in: a small reader of "[section]" and "key=value" lines until the
// engine's INI documents are available here; then this becomes that class.
#pragma once

#include <cstdint>
#include <map>
#include <string>

class OptionsIni {
public:
    OptionsIni(const char* text, uint32_t length);

    // The value (quotes removed), or null when the key is absent.
    const char* ReadValue(const char* section, const char* key) const;

private:
    std::map<std::string, std::map<std::string, std::string>> m_sections;
};
