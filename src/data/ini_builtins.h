// The ini_* built-ins: one open INI document at a time.
#pragma once

class IniFile;

void Ini_InitFunctions();
IniFile* Ini_Current();
// Closes the open document (saved when it changed).
void Ini_CloseCurrent();
