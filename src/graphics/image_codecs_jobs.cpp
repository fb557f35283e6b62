// Decode jobs: one record per request, decoded on a JobManager worker, the
// result handed to the callback (which then owns the pixels) and the record
// deleted. The encoded bytes stay with the caller.
#include <vector>

#include "core/job_manager.h"
#include "core/mutex.h"
#include "core/memory_manager.h"
#include "graphics/image_codecs.h"

namespace {

// Submit creates the record and Finish deletes it, or Submit itself when the JobManager refuses
// the job. The data pointer is borrowed and never freed here.
struct DecodeJob {
    const uint8_t* data;
    int32_t length;
    bool scaleDown;
    ImageDecodeCallback callback;
    void* user;
};

// The last step of every job body. The record is gone on return, so a body must not touch it
// afterwards.
void Finish(DecodeJob* job, uint8_t* pixels, int32_t width, int32_t height) {
    if (!pixels) width = height = -1;
    job->callback(pixels, width, height, job->user);
    delete job;
}

// Decodes into a block of its own, not through ReadPNGFile, whose single held image belongs to the
// main thread. The header is read first because the block must exist before ReadPNG runs.
void ReadPNG_JobBody(void* argument) {
    auto* job = static_cast<DecodeJob*>(argument);
    int32_t width, height;
    if (!GetPNGSize(job->data, job->length, &width, &height)) return Finish(job, nullptr, -1, -1);
    PNGHolder holder;
    holder.source = job->data;
    holder.length = job->length;
    // Widened before multiplying: 8192 x 8192 x 4 is 268435456, and larger sides would overflow 32
    // bits.
    holder.capacity = int64_t(width) * height * 4;
    holder.pixels = static_cast<uint8_t*>(MEM_ALLOC_RAW(uint64_t(holder.capacity)));
    if (!ReadPNG(&holder)) {
        MEM_FREE(holder.pixels);
        return Finish(job, nullptr, -1, -1);
    }
    width = holder.width;
    height = holder.height;
    // Read when the job runs, not when it is queued, so a change made in between still applies.
    // The reduction works in place: at scale 2 a 256 x 256 image is reported as 128 x 128 in its
    // original 262144-byte block.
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

// Held jobs (tests): bodies and their records, in submission order.
struct HeldJob {
    JobFunction body;
    DecodeJob* job;
};
// This list and the flag below are accessed only under HeldMutex.
std::vector<HeldJob> s_held;
bool s_holding = false;
Mutex& HeldMutex() { return WF_STATIC_MUTEX("ImageJobsHeld"); }

// On false no record is left behind and the callback will not run. While jobs are held, a request
// is accepted even without a JobManager.
bool Submit(JobFunction body, const uint8_t* data, int32_t length, ImageDecodeCallback callback, void* user,
            int32_t token, bool scaleDown) {
    if (!data || length <= 0 || !callback) return false;
    {
        MutexLock lock(HeldMutex());
        if (s_holding) {
            // The token is dropped here, as a held job never reaches the JobManager.
            s_held.push_back({body, new DecodeJob{data, length, scaleDown, callback, user}});
            return true;
        }
    }
    if (!g_JobManager) return false;
    auto* job = new DecodeJob{data, length, scaleDown, callback, user};
    // After a successful submission the record belongs to the worker, which may already have
    // deleted it; only a refusal (-1) leaves it to be freed here.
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

void ImageJobs_SetHeld(bool held) {
    // Runs before the lock is taken, since ImageJobs_RunHeld locks the same mutex for each job.
    // The flag is still set meanwhile, so a decode submitted by a callback joins the queue and the
    // same loop runs it.
    if (!held) ImageJobs_RunHeld(-1);
    MutexLock lock(HeldMutex());
    s_holding = held;
}

int32_t ImageJobs_HeldCount() {
    MutexLock lock(HeldMutex());
    return static_cast<int32_t>(s_held.size());
}

// With 3 jobs held, a count of 2 runs two and leaves one, a count of 5 runs three and returns 3,
// and 0 runs none.
int32_t ImageJobs_RunHeld(int32_t count) {
    int32_t ran = 0;
    while (count < 0 || ran < count) {
        HeldJob next{};
        {
            MutexLock lock(HeldMutex());
            if (s_held.empty()) break;
            next = s_held.front();
            s_held.erase(s_held.begin());
        }
        // Called with the mutex released, so that the job's callback can submit or count jobs
        // itself. The entry has already left the list, so ImageJobs_HeldCount does not include the
        // running job.
        next.body(next.job);
        ++ran;
    }
    return ran;
}
