// Secure map save and load: a map kept as a file (or a text in a buffer) of
// an 80-character header derived from the device identifier, followed by the
// base64 text of the map's JSON text and its terminating zero.
//
// This is device-bound obfuscation, not encryption: the header only ties the
// file to the device that wrote it, so a file copied to another device is
// refused, and the contents are readable by anyone who decodes the base64.
// Nothing secret may rely on it.
#include <cstring>
#include <string>

#include "core/hashes.h"
#include "core/memory_manager.h"
#include "data/buffer.h"
#include "data/buffer_table.h"
#include "data/ds_builtins.h"
#include "data/ds_map.h"
#include "data/file_access.h"
#include "data/json_builtins.h"
#include "platform/device_id.h"
#include "value/shared_string.h"

namespace {

constexpr int32_t kHeaderLength = 80;

// Two SHA-1 digests of the identifier, each over its own label: 80 lower-case
// hexadecimal characters that depend on the identifier alone.
std::string DeviceHeader() {
    std::string header;
    for (const char* label : {"ds_map header 0:", "ds_map header 1:"}) {
        std::string input = label + Platform_DeviceId();
        SHA1Context ctx;
        SHA1_Reset(&ctx);
        SHA1_Input(&ctx, input.data(), input.size());
        SHA1_Result(&ctx);
        char* digest = SHA1_DigestText(&ctx);
        header += digest;
        MEM_FREE(digest);
    }
    return header;
}

// Header + base64 of the map's JSON text with its terminating zero ("{ }"
// when the index names no map).
std::string SecureText(int32_t mapIndex) {
    char* mapJson = nullptr;
    DsMap_ToJsonText(mapIndex, &mapJson);
    const std::string json = mapJson ? mapJson : "{ }";
    MEM_FREE(mapJson);
    const int32_t length = static_cast<int32_t>(json.size()) + 1;
    const int32_t encodedSize = (length + 2) / 3 * 4 + 1;
    std::string encoded(encodedSize, '\0');
    base64_encode(json.c_str(), length, encoded.data(), encodedSize);
    encoded.resize(strlen(encoded.c_str()));
    return DeviceHeader() + encoded;
}

// A new map from header + base64 bytes: the map's index, -1 for JSON that
// cannot be read; false (nothing made) when the header is not this device's.
bool MapFromSecureBytes(const char* bytes, int32_t size, int32_t* mapIndex) {
    if (size < kHeaderLength || DeviceHeader().compare(0, kHeaderLength, bytes, kHeaderLength) != 0) return false;
    std::string encoded(bytes + kHeaderLength, size - kHeaderLength);
    const int32_t decodedSize = base64_decoded_length(encoded.c_str());
    std::string json(decodedSize + 1, '\0');
    base64_decode(encoded.c_str(), decodedSize + 1, json.data(), true);
    *mapIndex = DsMap_FromJsonText(json.c_str(), -1);
    return true;
}

int32_t MapHandleArg(RValue* args) {
    DsLockGuard lock;
    int32_t index;
    Ds_ReadHandle(args, 0, REFID_DS_MAP, g_DsMaps, &index);
    return index;
}

}  // namespace

WF_BUILTIN(F_DsMapSecureSave) {
    Ds_SetReal(result, 0);
    int32_t map = MapHandleArg(args);
    const char* name = Arg_ReadString(args, 1);
    std::string text = SecureText(map);
    if (!LoadSave_WriteFile(name, text.data(), static_cast<int32_t>(text.size())))
        LoadSave_ReportWriteFailure(name, "ds_map_secure_save");
}

WF_BUILTIN(F_DsMapSecureSaveBuffer) {
    int32_t map = MapHandleArg(args);
    int32_t buffer = Arg_ReadInt32(args, 1);
    RValue text;
    text.flags = 0;
    RValue_CreateString(&text, SecureText(map).c_str());
    int32_t status = Buffer_WriteValueByIndex(buffer, BUFFER_TEXT, &text);
    RValue_Free(&text);
    Ds_SetReal(result, status);
}

WF_BUILTIN(F_DsMapSecureLoad) {
    Ds_SetReal(result, -1);
    int32_t size = 0;
    uint8_t* bytes = LoadSave_ReadSaveFile(Arg_ReadString(args, 0), &size);
    if (!bytes) return;
    int32_t map;
    if (MapFromSecureBytes(reinterpret_cast<const char*>(bytes), size, &map)) Ds_SetRef(result, REFID_DS_MAP, map);
    MEM_FREE(bytes);
}

WF_BUILTIN(F_DsMapSecureLoadBuffer) {
    Ds_SetReal(result, -1);
    IBuffer* buffer = Buffer_Get(Arg_ReadRefValidated(args, 0, REFID_BUFFER, nullptr, 0, 0));
    if (!buffer || buffer->m_Size < kHeaderLength) return;
    std::string bytes(buffer->m_Size, '\0');
    int32_t got = buffer->ReadData(bytes.data(), 1, kHeaderLength);
    got += buffer->ReadData(bytes.data() + got, 1, buffer->m_Size - kHeaderLength);
    int32_t map;
    if (MapFromSecureBytes(bytes.data(), got, &map)) Ds_SetRef(result, REFID_DS_MAP, map);
}
