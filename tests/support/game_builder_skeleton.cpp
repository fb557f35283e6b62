// Kind-2 sprite payloads from plain texts, scrambled as game files store them.
#include <cstring>

#include "skeleton/skeleton_sprite_data.h"
#include "support/game_builder.h"

namespace {

// Appends v low byte first whatever the byte order of the host, so 0x01020304 becomes 04 03 02 01.
void Word(std::vector<uint8_t>* out, uint32_t v) {
    for (int k = 0; k < 4; ++k) out->push_back(static_cast<uint8_t>(v >> (8 * k)));
}

// The text is appended plain and then scrambled in place, so its length still agrees with the size
// word written earlier. The start is kept as an index because the insert may move the buffer.
void Scrambled(std::vector<uint8_t>* out, const std::string& text) {
    const size_t at = out->size();
    out->insert(out->end(), text.begin(), text.end());
    SkeletonText_Scramble(out->data() + at, text.size());
}

}  // namespace

std::vector<uint8_t> GameBuilder_SkeletonPayload(const GameBuilder::Sprite& s) {
    std::vector<uint8_t> out;
    const uint32_t version = static_cast<uint32_t>(s.skeletonVersion);
    Word(&out, version);
    Word(&out, 0);
    Word(&out, static_cast<uint32_t>(s.skeletonJson.size()));
    Word(&out, static_cast<uint32_t>(s.skeletonAtlas.size()));
    // The fifth word differs by version: 0, followed by width and height, up to version 1, and the
    // frame count from 2 on.
    if (version <= 1) {
        Word(&out, 0);
        Word(&out, static_cast<uint32_t>(s.width));
        Word(&out, static_cast<uint32_t>(s.height));
    } else {
        Word(&out, static_cast<uint32_t>(s.frames.size()));
    }
    Scrambled(&out, s.skeletonJson);
    Scrambled(&out, s.skeletonAtlas);
    if (version <= 1) out.insert(out.end(), s.skeletonImage.begin(), s.skeletonImage.end());
    // Versions 2 and 3 add three words for each frame after the texts.
    if (version >= 2 && version <= 3)
        for (size_t i = 0; i < s.frames.size(); ++i) {
            Word(&out, static_cast<uint32_t>(s.width));
            Word(&out, static_cast<uint32_t>(s.height));
            Word(&out, 0);
        }
    return out;
}
