// The SCPT chunk's handler in the full pass over the game file: the script
// table of the previous game goes, the chunk's table is read.
#pragma once

#include <cstdint>

bool Script_LoadGameChunk(uint8_t* body, uint32_t size, uint8_t* base);
// Hands the SCPT chunk to Script_LoadGameChunk and the game file's global
// initialisation list to Script_Prepare.
void Script_InstallChunkHandler();
