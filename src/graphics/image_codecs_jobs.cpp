// Decode jobs: one record per request, decoded on a JobManager worker, the
// result handed to the callback (which then owns the pixels) and the record
// deleted. The encoded bytes stay with the caller.
#include "core/job_manager.h"
#include "core/memory_manager.h"
#include "graphics/image_codecs.h"

namespace {

struct DecodeJob {
    const uint8_t* data;
    int32_t length;
    bool scaleDown;
    ImageDecodeCallback callback;
    void* user;
};

void Finish(DecodeJob* job, uint8_t* pixels, int32_t width, int32_t height) {
    if (!pixels) width = height = -1;
    job->callback(pixels, width, height, job->user);
    delete job;
}

void ReadPNG_JobBody(void* argument) {
    auto* job = static_cast<DecodeJob*>(argument);
    int32_t width, height;
    if (!GetPNGSize(job->data, job->length, &width, &height)) return Finish(job, nullptr, -1, -1);
    PNGHolder holder;
    holder.source = job->data;
    holder.length = job->length;
    holder.capacity = int64_t(width) * height * 4;
    holder.pixels = static_cast<uint8_t*>(MEM_ALLOC_RAW(uint64_t(holder.capacity)));
    if (!ReadPNG(&holder)) {
        MEM_FREE(holder.pixels);
        return Finish(job, nullptr, -1, -1);
    }
    width = holder.width;
    height = holder.height;
    int32_t scale = g_TextureGlobalScale.load(std::memory_order_relaxed);
    if (job->scaleDown && scale > 1) Image_ApplyTextureScale(holder.pixels, &width, &height, scale);
    Finish(job, holder.pixels, width, height);
}

void ReadQOIF_JobBody(void* argument) {
    auto* job = static_cast<DecodeJob*>(argument);
    int32_t width, height;
    uint8_t* pixels = ReadQOIF(job->data, job->length, &width, &height);
    Finish(job, pixels, width, height);
}

void ReadJPEG_JobBody(void* argument) {
    auto* job = static_cast<DecodeJob*>(argument);
    int32_t width, height;
    uint8_t* pixels = ReadJPEG(job->data, job->length, &width, &height);
    Finish(job, pixels, width, height);
}

void ReadGIF_JobBody(void* argument) {
    auto* job = static_cast<DecodeJob*>(argument);
    int32_t width, height;
    uint8_t* pixels = ReadGIF(job->data, job->length, &width, &height, 0, true);
    Finish(job, pixels, width, height);
}

bool Submit(JobFunction body, const uint8_t* data, int32_t length, ImageDecodeCallback callback, void* user,
            int32_t token, bool scaleDown) {
    if (!data || length <= 0 || !callback || !g_JobManager) return false;
    auto* job = new DecodeJob{data, length, scaleDown, callback, user};
    if (g_JobManager->SubmitJob(body, nullptr, job, token, nullptr, 0, false) == -1) {
        delete job;
        return false;
    }
    return true;
}

}  // namespace

bool ReadPNG_Job(const uint8_t* data, int32_t length, ImageDecodeCallback callback, void* user, int32_t token,
                 bool scaleDown) {
    return Submit(ReadPNG_JobBody, data, length, callback, user, token, scaleDown);
}

bool ReadQOIF_Job(const uint8_t* data, int32_t length, ImageDecodeCallback callback, void* user, int32_t token,
                  bool scaleDown) {
    return Submit(ReadQOIF_JobBody, data, length, callback, user, token, scaleDown);
}

bool ReadJPEG_Job(const uint8_t* data, int32_t length, ImageDecodeCallback callback, void* user, int32_t token,
                  bool scaleDown) {
    return Submit(ReadJPEG_JobBody, data, length, callback, user, token, scaleDown);
}

bool ReadGIF_Job(const uint8_t* data, int32_t length, ImageDecodeCallback callback, void* user, int32_t token,
                 bool scaleDown) {
    return Submit(ReadGIF_JobBody, data, length, callback, user, token, scaleDown);
}
