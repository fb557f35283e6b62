// The ini_* built-ins over one engine-wide IniFile.
#include "data/ini_builtins.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/memory_manager.h"
#include "data/ini_file.h"
#include "value/arg_readers.h"
#include "value/builtin_registry.h"
#include "value/runtime_error.h"
#include "value/rvalue.h"
#include "value/shared_string.h"

namespace {
// Owned here, and null while no document is open. Both opening built-ins close the current
// document before they store a new one.
IniFile* g_ini = nullptr;

// Overwrites the result without releasing what it held, so a result that already has a string must
// be freed first.
void SetText(RValue* result, const char* text) {
    RValue_CreateString(result, text);
    result->flags = 0;
}

// Still returns null after raising the error, so callers have to test the pointer before using it.
IniFile* OpenIni(const char* error) {
    if (!g_ini) VM_Error("%s", error);
    return g_ini;
}
IniFile* ForReading() { return OpenIni("Trying to read from undefined INI file"); }
IniFile* ForWriting() { return OpenIni("Trying to write to undefined INI file"); }
IniFile* ForChanging() { return OpenIni("Trying to change undefined INI file"); }

WF_BUILTIN(F_IniOpen) {
    const char* name = Arg_ReadString(args, 0);
    // Checked before anything is closed: an empty name leaves the current document open.
    if (!name || !*name) return;
    Ini_CloseCurrent();
    g_ini = new IniFile(name, false);
}

WF_BUILTIN(F_IniOpenFromString) {
    const char* text = Arg_ReadString(args, 0);
    Ini_CloseCurrent();
    // A document made from text has no file name, so closing it does not write a file; the script
    // gets the text from ini_close.
    g_ini = new IniFile();
    g_ini->OpenFromString(text ? text : "");
}

WF_BUILTIN(F_IniClose) {
    if (!g_ini) return SetText(result, "");
    // Serialise also writes a changed document to its file, so it must run before the delete. The
    // returned text belongs to this function and is freed once the result is made.
    char* text = g_ini->Serialise();
    delete g_ini;
    g_ini = nullptr;
    SetText(result, text);
    MEM_FREE(text);
}

WF_BUILTIN(F_IniReadString) {
    // Set first, so that the result is a string even when no document is open. It is freed again
    // before the real answer replaces it.
    SetText(result, "");
    std::string section = Arg_ReadString(args, 0), key = Arg_ReadString(args, 1);
    std::string fallback = Arg_ReadString(args, 2);
    IniFile* ini = ForReading();
    if (!ini) return;
    const char* value = ini->ReadValue(section.c_str(), key.c_str());
    RValue_Free(result);
    SetText(result, value ? value : fallback.c_str());
}

WF_BUILTIN(F_IniReadReal) {
    std::string section = Arg_ReadString(args, 0), key = Arg_ReadString(args, 1);
    double fallback = Arg_ReadReal(args, 2);
    *result = RValue_MakeReal(fallback);
    IniFile* ini = ForReading();
    if (!ini) return;
    // The fallback covers only a missing key. A value that is present but not a number, such as
    // "abc", reads as 0.
    if (const char* value = ini->ReadValue(section.c_str(), key.c_str())) result->real = atof(value);
}

WF_BUILTIN(F_IniWriteString) {
    std::string section = Arg_ReadString(args, 0), key = Arg_ReadString(args, 1);
    std::string value = Arg_ReadString(args, 2);
    if (IniFile* ini = ForWriting()) ini->WriteValue(section.c_str(), key.c_str(), value.c_str());
}

WF_BUILTIN(F_IniWriteReal) {
    std::string section = Arg_ReadString(args, 0), key = Arg_ReadString(args, 1);
    char text[512];
    // "%f" keeps six decimals, so 0.1234567 is stored as 0.123457. The largest double needs 309
    // digits, a point, six decimals and a sign, 317 characters in all, which fits.
    snprintf(text, sizeof text, "%f", Arg_ReadReal(args, 2));
    if (IniFile* ini = ForWriting()) ini->WriteValue(section.c_str(), key.c_str(), text);
}

WF_BUILTIN(F_IniKeyExists) {
    *result = RValue_MakeReal(0);
    std::string section = Arg_ReadString(args, 0), key = Arg_ReadString(args, 1);
    // A key with an empty value exists too, because ReadValue returns null only when nothing is
    // found.
    if (IniFile* ini = ForReading()) result->real = ini->ReadValue(section.c_str(), key.c_str()) ? 1 : 0;
}

WF_BUILTIN(F_IniSectionExists) {
    *result = RValue_MakeReal(0);
    std::string section = Arg_ReadString(args, 0);
    if (IniFile* ini = ForReading()) result->real = ini->FindSection(section.c_str()) ? 1 : 0;
}

WF_BUILTIN(F_IniKeyDelete) {
    std::string section = Arg_ReadString(args, 0), key = Arg_ReadString(args, 1);
    if (IniFile* ini = ForChanging()) ini->DeleteKey(section.c_str(), key.c_str());
}

WF_BUILTIN(F_IniSectionDelete) {
    std::string section = Arg_ReadString(args, 0);
    if (IniFile* ini = ForChanging()) ini->DeleteSection(section.c_str());
}

}  // namespace

IniFile* Ini_Current() { return g_ini; }

void Ini_CloseCurrent() {
    if (!g_ini) return;
    // Called for its side effect of writing a changed document to its file. The text it returns is
    // not needed here.
    MEM_FREE(g_ini->Serialise());
    delete g_ini;
    g_ini = nullptr;
}

void Ini_InitFunctions() {
    Function_Register("ini_open_from_string", F_IniOpenFromString, 1);
    Function_Register("ini_open", F_IniOpen, 1);
    Function_Register("ini_close", F_IniClose, 0);
    Function_Register("ini_read_string", F_IniReadString, 3);
    Function_Register("ini_read_real", F_IniReadReal, 3);
    Function_Register("ini_write_string", F_IniWriteString, 3);
    Function_Register("ini_write_real", F_IniWriteReal, 3);
    Function_Register("ini_key_exists", F_IniKeyExists, 2);
    Function_Register("ini_section_exists", F_IniSectionExists, 1);
    Function_Register("ini_key_delete", F_IniKeyDelete, 2);
    Function_Register("ini_section_delete", F_IniSectionDelete, 1);
}
