/*
 * Records 16-bit mono sound and hands it out at 16000 Hz through numbered recorders. The samples
 * come from a WAV file, paced by the audio clock, or from a platform input that delivers on its
 * own thread. Both write into one ring buffer; a read takes bytes from it and reduces them to the
 * requested rate. Starting a recorder opens the shared capture device and stopping it closes the
 * device, while the pump has to be called regularly for the file source to advance.
 */
#include "audio/audio_recording.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <vector>

#include "audio/audio_clock.h"
#include "audio/mixer.h"
#include "audio/output_device.h"
#include "audio/wav_image.h"
#include "platform/recording_session.h"

namespace {

constexpr int32_t kRequestedRate = 16000;
constexpr int32_t kCaptureSpecifier = 0x310;

// The file source: its samples and how many have been handed over.
struct CaptureFile {
    std::vector<int16_t> samples;
    int32_t rate = 0;
} g_file;
// Once set, the file is preferred to the platform input at every opening.
bool g_haveFile = false;

AudioCaptureServices g_services{};

// The platform's input is offered and may be taken: with the null output
// device the runner takes no system device for recording either.
bool PlatformInputAllowed() { return g_services.open && Audio_GetDeviceKind() != AudioDeviceKind::Null; }

// The single input behind the recorders. Start, Stop, Pump and the reads belong to the caller's
// side; only Input runs on the platform's thread, and it touches the recording flag and, under the
// mutex, the ring.
class CaptureDevice {
public:
    // startRecording: every recording opens the input afresh.
    void Start() {
        Close();
        if (!Open()) return;
        // Set after the buffers exist but before the platform starts, so that the first block
        // delivered is not dropped.
        m_recording.store(true, std::memory_order_release);
        if (m_source == Source::Platform && g_services.start) g_services.start();
    }
    void Stop() {
        // Cleared first, so blocks that arrive while the platform is stopping are dropped.
        m_recording.store(false, std::memory_order_release);
        if (m_source == Source::Platform && g_services.stop) g_services.stop();
    }
    void Close() {
        Stop();
        if (m_source == Source::Platform && g_services.close) g_services.close();  // no callback runs after this
        m_source = Source::None;
        // Taken only after the platform input is closed: held earlier, it could deadlock a close
        // that waits for a callback waiting on this mutex.
        std::lock_guard<std::mutex> lock(m_ringMutex);
        m_ring.reset();
        m_conversion.clear();
    }
    // What the file source has delivered up to the audio clock goes into the ring.
    void Pump() {
        if (m_source != Source::File || !m_recording.load(std::memory_order_relaxed) || !m_ring) return;
        const int64_t elapsed = AudioClock_Now() - m_startClock;
        // Counted from the start each time, so rounding does not add up: 1.5 s at 48000 Hz makes
        // 72000 samples due. The cap below ends delivery at the end of the file.
        int64_t due = elapsed * m_hardwareRate / 1000000000LL;
        due = std::min<int64_t>(due, static_cast<int64_t>(g_file.samples.size()));
        if (due <= m_delivered) return;
        // The ring counts bytes, two for each sample, while the source pointer moves in samples.
        const auto n = static_cast<uint32_t>((due - m_delivered) * 2);
        m_ring->Write(g_file.samples.data() + m_delivered, n);  // what does not fit is dropped
        // Moves on even when the ring was full, so dropped samples are not retried and the file
        // stays in step with the clock.
        m_delivered = due;
    }
    int32_t Available() {
        if (!m_ring) return 0;
        // At most one second of input at a time: the rest waits for the next frame.
        const auto oneSecond = static_cast<int32_t>(static_cast<float>(m_conversion.size()) / m_ratio);
        // Ring bytes to output samples: at 48000 Hz the ratio is 3, so 9600 bytes give 1600
        // samples, and one second is 16000.
        return std::min(static_cast<int32_t>(static_cast<float>(m_ring->Available()) / (m_ratio * 2.0f)), oneSecond);
    }
    void Capture(int16_t* dest, int32_t count) {
        if (!m_ring) return;
        const int32_t maxOut = static_cast<int32_t>(static_cast<float>(m_conversion.size()) / m_ratio);
        // More than the conversion buffer can feed is cut off; entries of dest beyond the reduced
        // count are left untouched.
        count = std::min(count, maxOut);
        // Clearing the low bit keeps samples whole: at 44100 Hz one output sample asks for 5.5
        // bytes, cut to 5 and then to 4.
        uint32_t bytes = static_cast<uint32_t>(m_ratio * static_cast<float>(count) * 2.0f) & ~1u;
        bytes = std::min<uint32_t>(bytes, static_cast<uint32_t>(m_conversion.size() * 2));
        const uint32_t got = m_ring->Read(m_conversion.data(), bytes);
        Capture_Decimate(m_conversion.data(), static_cast<int32_t>(got / 2), m_ratio, dest, count);
    }

private:
    enum class Source { None, File, Platform };

    // openRecording: the session, then an input and its rate, then the buffers.
    bool Open() {
        const int32_t session = Platform_RequestRecordingSession();
        if (session != 0) {
            printf("Error : openRecording : could not switch the audio session to play and record err=%d\n", session);
            return false;
        }
        uint32_t rate = 0;
        if (g_haveFile) {
            rate = static_cast<uint32_t>(g_file.rate);
            m_source = Source::File;
            m_startClock = AudioClock_Now();
            m_delivered = 0;
        } else if (PlatformInputAllowed() && g_services.open(Input, this, &rate)) {
            m_source = Source::Platform;
        }
        // A zero rate counts as failure too, since the ratio and both buffer sizes derive from it.
        // Close then releases an input that did open.
        if (m_source == Source::None || rate == 0) {
            printf("Error : startRecording : no capture input available\n");
            Close();
            return false;
        }
        m_hardwareRate = static_cast<int32_t>(rate);
        m_ratio = static_cast<float>(m_hardwareRate) / static_cast<float>(kRequestedRate);
        // Bytes in one second of mono input: 96000 at 48000 Hz. The conversion buffer holds that
        // second as 48000 samples, the ring 32 seconds.
        const uint64_t second = static_cast<uint64_t>(m_hardwareRate) * 2;
        std::lock_guard<std::mutex> lock(m_ringMutex);
        m_conversion.assign(second / 2, 0);
        m_ring = std::make_unique<CaptureRingBuffer>(32 * second);
        return true;
    }

    // The platform device's thread: a block that arrives while the recording
    // flag is clear is dropped, and so are bytes the ring cannot take.
    static void Input(void* user, const int16_t* samples, uint32_t count) {
        auto* device = static_cast<CaptureDevice*>(user);
        if (!device->m_recording.load(std::memory_order_acquire)) return;
        // The ring may go between the flag test and this lock, so the pointer is tested again
        // under it.
        std::lock_guard<std::mutex> lock(device->m_ringMutex);
        if (device->m_ring) device->m_ring->Write(samples, count * 2);
    }

    // Guards the ring pointer against the input thread while it is made or freed.
    std::mutex m_ringMutex;
    std::unique_ptr<CaptureRingBuffer> m_ring;
    // Scratch space for reads, sized to one second of input; its size is also the limit for a
    // single read.
    std::vector<int16_t> m_conversion;
    // Input samples for each output sample.
    float m_ratio = 1.0f;
    int32_t m_hardwareRate = 48000;
    int64_t m_startClock = 0;
    // File samples already passed on, counting those the ring had no room for.
    int64_t m_delivered = 0;
    std::atomic<bool> m_recording{false};
    Source m_source = Source::None;
};

CaptureDevice g_device;

struct AudioRecorder {
    int32_t sampleRate = kRequestedRate;
    int32_t format = AL_FORMAT_MONO16;
    std::string deviceName;
    bool recording = false;
};

std::vector<std::unique_ptr<std::string>> g_names;
std::string g_cachedFirst;
bool g_haveCached = false;
// The index is the recorder id. A stopped recorder leaves a null slot, so the other ids stay
// valid.
std::vector<std::unique_ptr<AudioRecorder>> g_recorders;

AudioRecorder* RecorderAt(int32_t index) {
    if (index < 0 || static_cast<size_t>(index) >= g_recorders.size()) return nullptr;
    return g_recorders[static_cast<size_t>(index)].get();
}

}  // namespace

// On failure the earlier selection is untouched, because the file's data is replaced only after
// the checks.
bool AudioCapture_SelectFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    WavImageInfo info;
    if (bytes.empty() || !Wav_ReadImage(bytes.data(), static_cast<int64_t>(bytes.size()), &info) ||
        info.format != AL_FORMAT_MONO16 || info.sampleRate <= 0)
        return false;
    g_file.rate = info.sampleRate;
    g_file.samples.resize(static_cast<size_t>(info.bytes / 2));
    // Joins the bytes low first, independent of the host's order: 34 12 becomes 0x1234.
    for (size_t i = 0; i < g_file.samples.size(); ++i)
        g_file.samples[i] = static_cast<int16_t>(info.data[2 * i] | info.data[2 * i + 1] << 8);
    g_haveFile = true;
    return true;
}

// Each output sample folds the input from pos up to e, the output index times the ratio. With
// ratio 3, output 0 copies in[0] without consuming it, output 1 folds in[0] to in[2] and output 2
// in[3] to in[5]. The fold halves at each step, so later samples weigh more: 8, 4, 0 gives 6, then
// 3.
void Capture_Decimate(const int16_t* in, int32_t inCount, float ratio, int16_t* out, int32_t count) {
    // Fixed point with 14 fraction bits: 2.75625 becomes 45158, and output 1 ends at 45158 / 16384
    // = 2.
    const auto step = static_cast<int64_t>(ratio * 16384.0f);
    int64_t pos = 0;
    for (int32_t i = 0; i < count; ++i) {
        int64_t e = (static_cast<int64_t>(i) * step) / 16384;
        // Input that runs short is filled up with silence.
        if (pos >= inCount) {
            out[i] = 0;
            continue;
        }
        e = std::min<int64_t>(e, inCount);
        // An empty span repeats the current sample without consuming it, as happens for ratios
        // below 1.
        if (pos == e) {
            out[i] = in[pos];
            continue;
        }
        int32_t acc = in[pos];
        for (int64_t k = pos + 1; k < e; ++k) acc = (acc + in[k]) >> 1;  // toward minus infinity
        pos = e;
        out[i] = static_cast<int16_t>(acc);
    }
}

void Audio_SetCaptureServices(const AudioCaptureServices& services) { g_services = services; }

int32_t Audio_RefreshRecorderList() {
    const char* list = alcGetString(nullptr, kCaptureSpecifier);
    const std::string first = list ? list : "";
    // Only the first name is compared, as the string stops at the first zero byte; while it is
    // unchanged the cached names stand.
    if (g_haveCached && g_cachedFirst == first) return static_cast<int32_t>(g_names.size());
    g_cachedFirst = first;
    g_haveCached = true;
    g_names.clear();
    // The list is a run of zero-terminated names closed by an empty one.
    for (const char* p = list; p && *p; p += strlen(p) + 1) g_names.push_back(std::make_unique<std::string>(p));
    return static_cast<int32_t>(g_names.size());
}

int32_t Audio_GetRecorderCount() { return Audio_RefreshRecorderList(); }
int32_t Audio_GetRecorderListSize() { return static_cast<int32_t>(g_recorders.size()); }

int32_t Audio_GetRecorderInfo(int32_t device, std::string* name) {
    const int32_t count = Audio_RefreshRecorderList();
    if (device < 0 || device >= count) {
        printf("audio_get_recorder_info: device %d does not exist\n", device);
        return 1;
    }
    if (!g_names[static_cast<size_t>(device)]) {
        printf("audio_get_recorder_info: device %d no longer attached\n", device);
        return 1;
    }
    *name = *g_names[static_cast<size_t>(device)];
    return 0;
}

// A device name has at most one recorder, and a second start while it records is refused with -1.
int32_t Audio_StartRecording(int32_t device) {
    const int32_t count = Audio_RefreshRecorderList();
    if (device < 0 || device >= count) {
        printf("audio_start_recording: device %d does not exist\n", device);
        return -1;
    }
    const std::string* name = g_names[static_cast<size_t>(device)].get();
    if (!name) {
        printf("audio_start_recording: device %d not available\n", device);
        return -1;
    }
    size_t slot = g_recorders.size();
    for (size_t i = 0; i < g_recorders.size(); ++i) {
        if (g_recorders[i] && g_recorders[i]->deviceName == *name) {
            if (g_recorders[i]->recording) {
                printf("audio_start_recording: device %d already recording\n", device);
                return -1;
            }
            slot = i;
            break;
        }
    }
    if (slot == g_recorders.size()) {
        auto r = std::make_unique<AudioRecorder>();
        r->deviceName = *name;
        // Takes the first freed slot before growing: with 0 and 2 in use, the new recorder gets 1.
        for (slot = 0; slot < g_recorders.size() && g_recorders[slot]; ++slot) {}
        if (slot == g_recorders.size()) g_recorders.push_back(nullptr);
        g_recorders[slot] = std::move(r);
    }
    g_device.Start();
    g_recorders[slot]->recording = true;
    return static_cast<int32_t>(slot);
}

int32_t Audio_StopRecording(int32_t recorder) {
    AudioRecorder* r = RecorderAt(recorder);
    if (!r || !r->recording) {
        printf("audio_stop_recording : recorder %d is not currently recording\n", recorder);
        return -1;
    }
    g_device.Close();
    // Frees the recorder but keeps its slot, which the next start may reuse under the same id.
    g_recorders[static_cast<size_t>(recorder)].reset();
    return 0;
}

int32_t Audio_GetRecorderAvailableBytes(int32_t recorder) {
    AudioRecorder* r = RecorderAt(recorder);
    // Two bytes for each output sample, so 1600 samples report 3200.
    return r && r->recording ? 2 * g_device.Available() : 0;
}

void Audio_ReadRecorderData(int32_t recorder, uint8_t* dest, int32_t bytes) {
    AudioRecorder* r = RecorderAt(recorder);
    if (!r || !r->recording) return;
    // Zero-filled, so whatever Capture does not write reaches dest as silence.
    std::vector<int16_t> samples(static_cast<size_t>(bytes / 2));
    g_device.Capture(samples.data(), bytes / 2);
    memcpy(dest, samples.data(), samples.size() * 2);
}

void Audio_PumpCapture() { g_device.Pump(); }

void Audio_StopAllRecordings() {
    for (size_t i = 0; i < g_recorders.size(); ++i)
        if (g_recorders[i] && g_recorders[i]->recording) Audio_StopRecording(static_cast<int32_t>(i));
    // Stopping only empties slots, so the loop's indexes hold; clearing afterwards makes ids start
    // at 0 again.
    g_recorders.clear();
}
