// The page files of a built game: texture pages of dynamic groups and
// external pages, written beside the game file (folders made on the way).
#include <filesystem>
#include <fstream>

#include "support/game_builder.h"

bool GameBuilder_WritePageFiles(const GameBuilder& game, const std::string& folder) {
    for (const GameBuilder::PageFile& page : game.pageFiles) {
        const std::filesystem::path path = std::filesystem::path(folder.empty() ? "." : folder) / page.path;
        std::error_code ec;
        std::filesystem::create_directories(path.parent_path(), ec);
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(page.bytes.data()), static_cast<std::streamsize>(page.bytes.size()));
        if (!out) return false;
    }
    return true;
}
