// Asynchronous buffer saves and loads: queued as a request record whose
// files are written or read in the next asynchronous pass of the frame; the
// same pass delivers the result to scripts as the Save-Load event (72) with
// "id", "status" and "error".
#pragma once

#include <cstdint>
#include <string>

#include "data/async_request.h"

struct AsyncSaveLoadFile {
    AsyncSaveLoadFile* next = nullptr;
    int32_t bufferIndex = -1;
    char* fileName = nullptr;
    uint8_t* data = nullptr;  // save: a copy of the bytes; none for a load
    int32_t size = 0;
    int32_t offset = 0;
    void* user = nullptr;
    uint64_t bufferSerial = 0;  // the buffer this entry was queued for
};

class ASYNC_SAVE_LOAD_REQ_CONTEXT : public HTTP_REQ_CONTEXT {
public:
    // Takes the entries and `folder`, a copy made with the memory manager
    // (or none), and allocates nothing.
    ASYNC_SAVE_LOAD_REQ_CONTEXT(bool save, AsyncSaveLoadFile* files, char* folder, AsyncCompletionFn completion);
    ~ASYNC_SAVE_LOAD_REQ_CONTEXT() override;

    static void Process(HTTP_REQ_CONTEXT* record);

    AsyncSaveLoadFile* m_pFiles = nullptr;
    char* m_pFolder = nullptr;
    bool m_bSave = false;
    int32_t m_Status = 1;
    int32_t m_Error = 0;
    bool m_bAbsoluteNames = false;

private:
    void LoadEntry(AsyncSaveLoadFile* e, const std::string& path);
};

int32_t Buffer_SaveAsync(int32_t bufferIndex, const char* fileName, int32_t offset, int32_t size,
                         AsyncCompletionFn completion, void* user, void* platformContext, bool groupMode,
                         const char* folder);
int32_t Buffer_LoadAsync(int32_t bufferIndex, const char* fileName, int32_t offset, int32_t size,
                         AsyncCompletionFn completion, void* user, void* platformContext, bool groupMode,
                         const char* folder);
bool Buffer_InAsyncGroup();
int32_t AsyncSaveLoad_CreateRequest(bool save, AsyncSaveLoadFile* files, const char* folder,
                                    AsyncCompletionFn completion, void* platformContext, bool clearPending);
int32_t Buffer_AsyncSaveLoadResult(HTTP_REQ_CONTEXT* record, void* userContext, int32_t* mapIndex);
// Forgets the open group and the pending lists (runner teardown and tests).
void Buffer_ResetAsyncGroups();

struct RValue;
class ScriptObject;
void F_BUFFER_Save_Async(RValue* result, ScriptObject* self, ScriptObject* other, int32_t argc, RValue* args);
void F_BUFFER_Load_Async(RValue* result, ScriptObject* self, ScriptObject* other, int32_t argc, RValue* args);
void F_BUFFER_Async_Group_Begin(RValue* result, ScriptObject* self, ScriptObject* other, int32_t argc, RValue* args);
void F_BUFFER_Async_Group_End(RValue* result, ScriptObject* self, ScriptObject* other, int32_t argc, RValue* args);
void F_BUFFER_Async_Group_Option(RValue* result, ScriptObject* self, ScriptObject* other, int32_t argc,
                                 RValue* args);
