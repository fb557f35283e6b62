// The builder's filter and effect kinds: the FEDS chunk body from
// GameBuilder::effectKinds, and the text directive that fills it.
//
//   feds NAME DESCRIPTION    a kind with its JSON description (quoted)
//
// The body: a word (0), the entry count, the entry offsets, then per entry
// the STRG offsets of the kind name and of the description.
#include "support/game_builder.h"

namespace {
void U32(std::vector<uint8_t>* bytes, uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes->push_back(static_cast<uint8_t>(v >> (8 * i)));
}
}  // namespace

void GameBuilder_WriteEffectKinds(GameBuilder& game, GameBuilderBody* out) {
    const uint32_t n = static_cast<uint32_t>(game.effectKinds.size());
    U32(&out->bytes, 0);
    U32(&out->bytes, n);
    const uint32_t entries = 8 + 4 * n;
    for (uint32_t i = 0; i < n; ++i) {
        out->offsets.push_back({static_cast<uint32_t>(out->bytes.size()), entries + 8 * i});
        U32(&out->bytes, 0);
    }
    for (const GameBuilder::EffectKind& k : game.effectKinds) {
        out->texts.push_back({static_cast<uint32_t>(out->bytes.size()), game.AddString(k.name)});
        U32(&out->bytes, 0);
        out->texts.push_back({static_cast<uint32_t>(out->bytes.size()), game.AddString(k.description)});
        U32(&out->bytes, 0);
    }
}

bool GameBuilder_ParseEffectLine(const std::vector<std::string>& tokens, GameBuilder* game, std::string* error) {
    if (tokens.size() != 3) {
        *error = "\"feds\" takes a kind name and its description";
        return false;
    }
    game->effectKinds.push_back({tokens[1], tokens[2]});
    return true;
}
