// Process entry of the runner.
#include "shell/host.h"

int main(int argc, char** argv) { return Host_Main(argc, argv); }
