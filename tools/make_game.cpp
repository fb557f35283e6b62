// Turns a game description (text, see tools/README.md) into a game data file
// and, when the description has "ini" lines, the "options.ini" beside it.
//   make_game <description> <output.ios>
#include <cstdio>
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
    if (!game.WriteFiles(argv[2])) {
        fprintf(stderr, "make_game: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
