#include "shell/host.h"

#include <cstdio>
#include <cstring>

static void PrintUsage(FILE* out) {
    fputs("Usage: runner [-game <path/to/game.ios>] [switches]\n"
          "  -game <file>   the game data file to play\n"
          "  -h, --help     print this text\n",
          out);
}

int Host_Main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (!strcmp(argv[i], "-h") || !strcmp(argv[i], "--help")) {
            PrintUsage(stdout);
            return 0;
        }
    }
    PrintUsage(stdout);
    return 0;
}
