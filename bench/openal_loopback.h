// What the audio benchmarks share: this thread's processor time and the
// "core_%" counter (processing time over the time the blocks play), and the
// yardstick library, a software OpenAL loaded at run time (dlopen, so its C
// names never meet the engine's own mixer interface), with the entry points
// the benchmarks call; enumeration values are asked of the library by name.
#pragma once

#include <benchmark/benchmark.h>

#include <dlfcn.h>

#include <ctime>
#include <string>
#include <vector>

inline double Bench_ThreadSeconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Processor time per block over the block's playing time, in percent.
inline void Bench_ReportShare(benchmark::State& state, double startSeconds, double blockSeconds) {
    const double seconds = Bench_ThreadSeconds() - startSeconds;
    state.counters["core_%"] = 100.0 * seconds / (static_cast<double>(state.iterations()) * blockSeconds);
}

struct OpenAL {
    using Device = void;
    using Context = void;
    void* library = nullptr;
    void* (*getProcAddress)(const char*) = nullptr;
    void* (*contextProcAddress)(Device*, const char*) = nullptr;
    int (*contextEnum)(Device*, const char*) = nullptr;
    int (*enumValue)(const char*) = nullptr;
    Device* (*loopbackOpen)(const char*) = nullptr;
    void (*render)(Device*, void*, int) = nullptr;
    Context* (*createContext)(Device*, const int*) = nullptr;
    char (*makeCurrent)(Context*) = nullptr;
    void (*destroyContext)(Context*) = nullptr;
    char (*closeDevice)(Device*) = nullptr;
    int (*getError)() = nullptr;
    int (*getInteger)(int) = nullptr;
    const char* (*getStringi)(int, int) = nullptr;  // null without the resampler extension
    void (*genBuffers)(int, unsigned*) = nullptr;
    void (*bufferData)(unsigned, int, const void*, int, int) = nullptr;
    void (*genSources)(int, unsigned*) = nullptr;
    void (*sourcei)(unsigned, int, int) = nullptr;
    void (*source3i)(unsigned, int, int, int, int) = nullptr;
    void (*source3f)(unsigned, int, float, float, float) = nullptr;
    void (*sourcePlay)(unsigned) = nullptr;
    void (*genEffects)(int, unsigned*) = nullptr;
    void (*effecti)(unsigned, int, int) = nullptr;
    void (*genSlots)(int, unsigned*) = nullptr;
    void (*sloti)(unsigned, int, int) = nullptr;

    template <typename F>
    bool Find(F& f, const char* name) {
        void* p = dlsym(library, name);
        if (!p && contextProcAddress) p = contextProcAddress(nullptr, name);
        if (!p && getProcAddress) p = getProcAddress(name);
        f = reinterpret_cast<F>(p);
        return p != nullptr;
    }

    bool Load() {
        library = dlopen("libopenal.so.1", RTLD_NOW | RTLD_LOCAL);
        if (!library) return false;
        Find(getProcAddress, "alGetProcAddress");
        Find(contextProcAddress, "alcGetProcAddress");
        Find(getStringi, "alGetStringiSOFT");
        return Find(contextEnum, "alcGetEnumValue") && Find(enumValue, "alGetEnumValue") &&
               Find(loopbackOpen, "alcLoopbackOpenDeviceSOFT") && Find(render, "alcRenderSamplesSOFT") &&
               Find(createContext, "alcCreateContext") && Find(makeCurrent, "alcMakeContextCurrent") &&
               Find(destroyContext, "alcDestroyContext") && Find(closeDevice, "alcCloseDevice") &&
               Find(getError, "alGetError") && Find(getInteger, "alGetInteger") &&
               Find(genBuffers, "alGenBuffers") && Find(bufferData, "alBufferData") &&
               Find(genSources, "alGenSources") && Find(sourcei, "alSourcei") && Find(source3i, "alSource3i") &&
               Find(source3f, "alSource3f") && Find(sourcePlay, "alSourcePlay") &&
               Find(genEffects, "alGenEffects") && Find(effecti, "alEffecti") &&
               Find(genSlots, "alGenAuxiliaryEffectSlots") && Find(sloti, "alAuxiliaryEffectSloti");
    }
};

// The library, loaded once; null when there is none with a loopback device.
inline OpenAL* OpenAL_Library() {
    static OpenAL* al = [] {
        auto* a = new OpenAL;
        return a->Load() ? a : nullptr;
    }();
    return al;
}

// A float stereo loopback device at `rate` with a current context, the extra
// context attributes (name, value pairs) added; on failure *error says why and
// nothing stays open.
struct OpenALLoopback {
    OpenAL* al = nullptr;
    OpenAL::Device* device = nullptr;
    OpenAL::Context* context = nullptr;
    const char* error = nullptr;

    OpenALLoopback(int rate, const std::vector<std::pair<const char*, int>>& extra) {
        al = OpenAL_Library();
        if (!al) {
            error = "no loopback-capable OpenAL library (libopenal.so.1)";
            return;
        }
        device = al->loopbackOpen(nullptr);
        if (!device) {
            error = "the loopback device does not open";
            return;
        }
        std::vector<int> attributes = {al->contextEnum(device, "ALC_FORMAT_CHANNELS_SOFT"),
                                       al->contextEnum(device, "ALC_STEREO_SOFT"),
                                       al->contextEnum(device, "ALC_FORMAT_TYPE_SOFT"),
                                       al->contextEnum(device, "ALC_FLOAT_SOFT"),
                                       al->contextEnum(device, "ALC_FREQUENCY"),
                                       rate};
        for (const auto& [name, value] : extra) {
            attributes.push_back(al->contextEnum(device, name));
            attributes.push_back(value);
        }
        attributes.push_back(0);
        context = al->createContext(device, attributes.data());
        if (!context || !al->makeCurrent(context)) {
            if (context) al->destroyContext(context);
            al->closeDevice(device);
            context = nullptr;
            device = nullptr;
            error = "no float stereo loopback context at the rate";
        }
    }
    ~OpenALLoopback() {
        if (!context) return;
        al->makeCurrent(nullptr);
        al->destroyContext(context);
        al->closeDevice(device);
    }
    OpenALLoopback(const OpenALLoopback&) = delete;
    OpenALLoopback& operator=(const OpenALLoopback&) = delete;
};
