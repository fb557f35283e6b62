/*
 * Parses the whole text once, in the constructor, into a map of sections that each map keys to
 * values; ReadValue then only looks up. The pointer it returns points into that map, so it must
 * not outlive the object.
 */
#include "runner/options_ini.h"

namespace {

std::string Trim(const std::string& s) {
    // Stripping the carriage return lets files with CRLF line ends parse alike.
    const size_t first = s.find_first_not_of(" \t\r");
    if (first == std::string::npos) return std::string();
    return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

}  // namespace

OptionsIni::OptionsIni(const char* text, uint32_t length) {
    const std::string all(text, length);
    std::map<std::string, std::string>* section = nullptr;
    size_t at = 0;
    while (at < all.size()) {
        size_t end = all.find('\n', at);
        if (end == std::string::npos) end = all.size();
        const std::string line = Trim(all.substr(at, end - at));
        at = end + 1;
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        if (line[0] == '[') {
            const size_t close = line.find(']');
            // An unclosed bracket clears the section, so the keys below it are dropped instead of
            // joining the previous one.
            section = close == std::string::npos ? nullptr : &m_sections[line.substr(1, close - 1)];
            continue;
        }
        const size_t equals = line.find('=');
        if (!section || equals == std::string::npos) continue;
        std::string value = Trim(line.substr(equals + 1));
        // The size test keeps a lone quote mark from counting as a pair.
        if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0])
            value = value.substr(1, value.size() - 2);
        // emplace keeps the first value when a key is repeated.
        section->emplace(Trim(line.substr(0, equals)), value);
    }
}

const char* OptionsIni::ReadValue(const char* section, const char* key) const {
    if (!section || !key) return nullptr;
    const auto s = m_sections.find(section);
    if (s == m_sections.end()) return nullptr;
    const auto k = s->second.find(key);
    return k == s->second.end() ? nullptr : k->second.c_str();
}
