// The file module: binary and text files by handle, file and directory
// built-ins, file names, the file search, parameters and the environment.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Clears the handle tables and registers the file built-ins.
void File_InitFunctions();
// load_csv, which the file module enters last (after INI, HTTP, JSON and zip).
void File_RegisterCsvFunctions();
// Path resolution for reading: the save area when the name is there, else the
// bundle when it is there, else the save area (full path, "" when refused).
std::string File_ReadPath(const char* name);
// The command-line tokens that parameter_count and parameter_string report.
void File_SetParameters(const std::vector<std::string>& tokens);
int32_t File_ParameterCount();
char* File_ParameterString(int32_t index);  // new copy, or null outside the list
// Closes every binary file and empties the asynchronous request list.
void File_CloseAllBinaryFiles();
void File_CloseAllTextFiles();
