// Turns a game description (text, see tools/README.md) into a game data file
// and, when the description has "ini" lines, the "options.ini" beside it.
//   make_game <description> <output.ios>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "support/game_builder.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "Usage: make_game <description> <output.ios>\n");
        return 2;
    }
    GameBuilder game;
    std::string error;
    if (!GameBuilder_ParseFile(argv[1], &game, &error)) {
        fprintf(stderr, "make_game: %s: %s\n", argv[1], error.c_str());
        return 1;
    }
    // The output's folder is made when missing, as a build tree is fresh.
    const std::filesystem::path folder = std::filesystem::path(argv[2]).parent_path();
    std::error_code ec;
    if (!folder.empty() && !std::filesystem::is_directory(folder, ec) &&
        !std::filesystem::create_directories(folder, ec) && ec) {
        fprintf(stderr, "make_game: cannot make the folder %s: %s\n", folder.c_str(), ec.message().c_str());
        return 1;
    }
    errno = 0;
    if (!game.WriteFiles(argv[2])) {
        const int why = errno;
        fprintf(stderr, "make_game: cannot write %s: %s\n", argv[2], why ? strerror(why) : "write failed");
        return 1;
    }
    return 0;
}
