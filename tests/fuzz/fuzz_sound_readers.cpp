// Arbitrary bytes as the audio chunks of a data file or as a group file.
// Byte 0 chooses: even, the input is a data file whose bytes 1-6 place the
// SOND, AGRP and AUDO bodies in it; odd, the rest is "audiogroup1.dat" for a
// fixed game of two sounds in group 1 (byte 1 picks their kind). Every sound
// read is then prepared, so the images reach the WAV reader and the decoder.
// Nothing may be read outside the input.
#include <unistd.h>

#include <cstring>
#include <string>

#include "audio/sound_manager.h"
#include "audio/sound_tables.h"
#include "platform/platform_paths.h"
#include "sound_fuzz_support.h"

namespace {

uint32_t U16(const uint8_t* p) { return p[0] | p[1] << 8; }

void Put32(std::vector<uint8_t>* b, size_t at, uint32_t v) { memcpy(b->data() + at, &v, 4); }

// A data file: SOND {1 entry} at 8, AGRP {2 groups} at 64, names at 96.
std::vector<uint8_t> FixedGame(uint32_t kind) {
    std::vector<uint8_t> f(128, 0);
    Put32(&f, 8, 2);
    Put32(&f, 12, 20);
    Put32(&f, 16, 20);  // the same entry twice: two sounds, images 0 and 0
    Put32(&f, 24, kind);
    Put32(&f, 32, 96);  // name
    const float one = 1.0f;
    memcpy(&f[40], &one, 4);
    Put32(&f, 48, 1);  // group
    Put32(&f, 52, 0);  // image
    Put32(&f, 64, 2);
    Put32(&f, 68, 76);
    Put32(&f, 72, 80);
    Put32(&f, 76, 104);
    Put32(&f, 80, 110);
    memcpy(&f[96], "s.wav", 6);
    memcpy(&f[104], "zero", 5);
    memcpy(&f[110], "one", 4);
    return f;
}

const std::string& Bundle() {
    static const std::string dir = [] {
        char name[] = "/tmp/fuzz_sound_XXXXXX";
        const char* made = mkdtemp(name);
        return std::string(made ? made : "/tmp");
    }();
    return dir;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    SoundFuzzDevice();
    if (size < 8) return 0;
    if ((data[0] & 1) == 0) {
        const std::vector<uint8_t> file = SoundExactCopy(data, size);
        const uint32_t at[3] = {U16(data + 1) % uint32_t(size), U16(data + 3) % uint32_t(size),
                                U16(data + 5) % uint32_t(size)};
        const uint8_t* base = file.data();
        Audio_LoadSounds(base + at[0], uint32_t(size - at[0]), base, size);
        Audio_LoadGroups(base + at[1], uint32_t(size - at[1]), base, size);
        Audio_LoadWaves(base + at[2], uint32_t(size - at[2]), base, size, 0);
        for (SoundAsset* s : Audio_SoundTable()) Audio_CreateSoundBuffer(s);
    } else {
        Platform_SetBundle(Bundle());
        const uint32_t kinds[] = {101, 102, 103, 0};
        const std::vector<uint8_t> game = FixedGame(kinds[data[1] & 3]);
        Audio_LoadSounds(game.data() + 8, 56, game.data(), game.size());
        Audio_LoadGroups(game.data() + 64, 32, game.data(), game.size());
        FILE* f = fopen((Bundle() + "/audiogroup1.dat").c_str(), "wb");
        if (!f) return 0;
        fwrite(data + 2, 1, size - 2, f);
        fclose(f);
        Audio_GroupLoadFile(1);
    }
    // Not running: frees the tables, joining a loader thread first.
    Audio_Shutdown();
    return 0;
}
