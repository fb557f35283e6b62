// The headless Linux host: builds the command line and drives the runner.
#pragma once

int Host_Main(int argc, char** argv);
