// Building zip archives from scripts: zip_create, zip_add_file, zip_save.
//
// A zip object (object kind 28) lists entries {path in the archive, source
// file name}. zip_save reads every source (save area, then bundle) and writes
// the archive (libzip, default compression) to a file of the save area on a
// worker thread, then reports one Save-Load event (72) {"id", "status"}:
// 0 when the archive was written, -1 when a source or the output failed.
// The object stays alive while its save runs and takes no entries meanwhile.
#pragma once

#include <cstdint>

struct RValue;
class ScriptObject;
void F_ZipCreate(RValue* result, ScriptObject* self, ScriptObject* other, int32_t argc, RValue* args);
void F_ZipAddFile(RValue* result, ScriptObject* self, ScriptObject* other, int32_t argc, RValue* args);
void F_ZipSave(RValue* result, ScriptObject* self, ScriptObject* other, int32_t argc, RValue* args);
