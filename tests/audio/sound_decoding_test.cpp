// WAV images and whole-Ogg decoding against the fixtures that
// tools/make_sound_fixtures.py made (Python's wave module and oggdec -R are
// the references), and the decoder's memory callbacks on hostile positions.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "audio/mixer.h"
#include "audio/ogg_stream.h"
#include "audio/wav_image.h"
#include "support/test_env.h"

namespace {

// EXPECT is used because ASSERT needs a function that returns void. A missing fixture therefore
// records a failure and comes back as an empty vector, and the caller carries on with no bytes.
std::vector<uint8_t> SoundDecodingReadFixture(const std::string& name) {
    std::ifstream in(Test_DataPath("audio/sound/" + name), std::ios::binary);
    EXPECT_TRUE(in.good()) << name;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Each test gets its own device and current context, which the al calls below work on. No test
// here pulls the device, so buffers are made and inspected without being mixed.
class SoundDecoding : public ::testing::Test {
protected:
    void SetUp() override {
        m_context = alcCreateContext(&m_device);
        alcMakeContextCurrent(m_context);
        // Reading the error also clears it, so nothing left over from an earlier test is pending
        // when this one starts.
        alGetError();
    }
    void TearDown() override {
        alcMakeContextCurrent(nullptr);
        alcDestroyContext(m_context);
        // Puts the limit back even when a test that lowered it returned early through an ASSERT.
        Ogg_SetDecodeLimit(256LL * 1024 * 1024);
    }
    // Starts from -1 so that a query which writes nothing cannot look like a real size, rate or
    // channel count.
    int32_t BufferInt(uint32_t buffer, int32_t param) {
        int32_t v = -1;
        alGetBufferi(buffer, param, &v);
        return v;
    }

    ALCdevice_pull m_device;
    ALCcontext* m_context = nullptr;
};

// Each line of the list is a name, then either "none" for an image that must be refused or the bit
// depth followed by channels, rate and frame count. The expected sample bytes are in the matching
// .frames file.
TEST_F(SoundDecoding, WavImagesGiveWaveModulesFramesOrNoBuffer) {
    std::istringstream lines(
        std::string(reinterpret_cast<const char*>(SoundDecodingReadFixture("wav_expected.txt").data())));
    std::string line;
    int cases = 0;
    while (std::getline(lines, line)) {
        if (line.empty()) continue;
        std::istringstream fields(line);
        std::string name, kind;
        fields >> name >> kind;
        SCOPED_TRACE(name);
        ++cases;
        const std::vector<uint8_t> image = SoundDecodingReadFixture(name + ".wav");
        const uint32_t buffer = Audio_CreateBufferFromWav(image.data(), static_cast<int64_t>(image.size()));
        if (kind == "none") {
            EXPECT_EQ(buffer, 0u);
            continue;
        }
        const int bits = std::stoi(kind);
        int channels = 0, rate = 0, frames = 0;
        fields >> channels >> rate >> frames;
        ASSERT_NE(buffer, 0u);
        EXPECT_EQ(BufferInt(buffer, AL_BITS), bits);
        EXPECT_EQ(BufferInt(buffer, AL_CHANNELS), channels);
        EXPECT_EQ(BufferInt(buffer, AL_FREQUENCY), rate);
        const std::vector<uint8_t> want = SoundDecodingReadFixture(name + ".frames");
        // This has to be an ASSERT, because the memcmp below reads want.size() bytes from the
        // buffer and a shorter one would be read past its end.
        ASSERT_EQ(BufferInt(buffer, AL_SIZE), static_cast<int32_t>(want.size()));
        // Checks the fixture against itself: 100 stereo frames of 16 bits, for example, would have
        // to be 100 * 2 * 16 / 8 = 400 bytes.
        EXPECT_EQ(static_cast<int>(want.size()), frames * channels * bits / 8);
        // The buffer points into the image.
        const auto* data = static_cast<const uint8_t*>(Mixer_BufferData(buffer));
        // Since no copy is made, the image has to outlive the buffer's use. The data may end
        // exactly at the image's end, hence LE below.
        EXPECT_GE(data, image.data());
        EXPECT_LE(data + want.size(), image.data() + image.size());
        EXPECT_EQ(memcmp(data, want.data(), want.size()), 0);
    }
    // Without this count an empty or shortened list would pass with nothing compared.
    EXPECT_EQ(cases, 11);
}

TEST_F(SoundDecoding, WavReaderStaysInsideTheImage) {
    std::vector<uint8_t> good = SoundDecodingReadFixture("pcm16_mono.wav");
    struct Case {
        const char* what;
        size_t keep;         // bytes of the image kept
        int patchAt;         // a 32-bit length to overwrite (-1 none)
        uint32_t patch;
        bool buffer;
    };
    // Offsets follow the plain 44-byte header: the fmt length is at 16, its 16 bytes run from 20
    // to 36, and the data length is at 40. Cutting at 30 leaves 10 of the fmt bytes. An oversized
    // data length is cut to the 320 bytes present, while a data header with nothing behind it
    // gives no buffer.
    const Case cases[] = {
        {"shorter than a header", 11, -1, 0, false},
        {"fmt cut short", 30, -1, 0, false},
        {"fmt length past the end", good.size(), 16, 0xFFFFFFF0u, false},
        {"data length past the end", good.size(), 40, 0x7FFFFFFFu, true},
        {"data header only", 44, -1, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> image(good.begin(), good.begin() + static_cast<ptrdiff_t>(c.keep));
        // The patched cases keep the whole file, so the four bytes land inside the image. They are
        // copied in host order, which matches WAV on a little-endian machine.
        if (c.patchAt >= 0) memcpy(image.data() + c.patchAt, &c.patch, 4);
        // A copy of exactly the image's size, so ASan sees any read past it.
        std::vector<uint8_t> exact(image);
        WavImageInfo info;
        EXPECT_EQ(Wav_ReadImage(exact.data(), static_cast<int64_t>(exact.size()), &info), c.buffer);
        if (c.buffer) {
            EXPECT_EQ(info.bytes, 320);
        }
    }
    EXPECT_EQ(Audio_CreateBufferFromWav(nullptr, 0), 0u);
}

TEST_F(SoundDecoding, DecompressOggEqualsOggdec) {
    for (const char* name : {"mono_22k", "stereo_44k", "stereo_8k", "long_mono"}) {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> image = SoundDecodingReadFixture(std::string(name) + ".ogg");
        const std::vector<uint8_t> want = SoundDecodingReadFixture(std::string(name) + ".raw");
        SoundAsset sound;
        sound.name = name;
        sound.data = image.data();
        sound.size = static_cast<int64_t>(image.size());
        testing::internal::CaptureStdout();
        const uint32_t buffer = DecompressOgg(&sound);
        // Flushes what stdio still holds so that the captured text is complete.
        fflush(stdout);
        // An exact match also shows that an intact stream prints no error or size line.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "Decoding ogg " + std::string(name) + " ...\n");
        ASSERT_NE(buffer, 0u);
        ASSERT_EQ(BufferInt(buffer, AL_SIZE), static_cast<int32_t>(want.size()));
        EXPECT_EQ(memcmp(Mixer_BufferData(buffer), want.data(), want.size()), 0);

        // Fills in the channels, rate, sample count and length that the next checks use. Samples
        // are counted per channel, so a stereo stream has 4 bytes for each one.
        Ogg_ReadStreamInfo(&sound);
        const int32_t frameBytes = 2 * sound.channels;
        EXPECT_EQ(sound.totalSamples * frameBytes, static_cast<int64_t>(want.size()));
        EXPECT_EQ(BufferInt(buffer, AL_FREQUENCY), sound.sampleRate);
        EXPECT_FLOAT_EQ(sound.length, static_cast<float>(sound.totalSamples) / static_cast<float>(sound.sampleRate));
    }
}

// A stream cut inside its last page decodes the pages before the cut, as
// oggdec does; a stream with a page gone stops at the gap, says how much
// less it holds than its length promised and keeps what it decoded.
TEST_F(SoundDecoding, CutAndGappedOggKeepTheShorterBuffer) {
    struct Case {
        const char* name;
        bool mismatch;
    };
    for (const Case c : {Case{"truncated", false}, Case{"gapped", true}}) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> image = SoundDecodingReadFixture(std::string(c.name) + ".ogg");
        const std::vector<uint8_t> ref = SoundDecodingReadFixture(std::string(c.name) + ".raw");
        SoundAsset sound;
        sound.name = c.name;
        sound.data = image.data();
        sound.size = static_cast<int64_t>(image.size());
        testing::internal::CaptureStdout();
        const uint32_t buffer = DecompressOgg(&sound);
        fflush(stdout);
        const std::string out = testing::internal::GetCapturedStdout();
        ASSERT_NE(buffer, 0u) << out;
        const int32_t size = BufferInt(buffer, AL_SIZE);
        // Guards the memcmp, which compares just the part both decodes share. What was decoded
        // must be a prefix of the reference.
        ASSERT_LE(size, static_cast<int32_t>(ref.size()));
        EXPECT_EQ(memcmp(Mixer_BufferData(buffer), ref.data(), static_cast<size_t>(size)), 0);
        if (c.mismatch) {
            EXPECT_LT(size, static_cast<int32_t>(ref.size()));
            // -3 is vorbisfile's code for a hole in the data. The search stops at "(expected: "
            // and so does not pin the promised size.
            EXPECT_NE(out.find("ov_read error: -3\nOgg unexpected decompressed size: " + std::to_string(size) +
                               " (expected: "),
                      std::string::npos)
                << out;
        } else {
            EXPECT_EQ(size, static_cast<int32_t>(ref.size()));
            EXPECT_EQ(out, "Decoding ogg truncated ...\n");
        }
    }
}

TEST_F(SoundDecoding, DecompressOggRefusals) {
    const std::vector<uint8_t> image = SoundDecodingReadFixture("long_mono.ogg");
    SoundAsset sound;
    sound.name = "big";
    sound.data = image.data();
    sound.size = static_cast<int64_t>(image.size());
    // The stream needs 70400 bytes, so a limit of 1000 makes the allocation fail. The message
    // names the full size, which is thus known before anything is decoded.
    Ogg_SetDecodeLimit(1000);
    testing::internal::CaptureStdout();
    EXPECT_EQ(DecompressOgg(&sound), 0u);
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Decoding ogg big ...\nERROR: failed to allocate buffer of 70400 bytes for sound big\n");
    // Restored here so that the refusals below come from the data and not from the limit.
    Ogg_SetDecodeLimit(256LL * 1024 * 1024);

    // An Ogg page header takes at least 27 bytes, so 20 bytes cannot hold even the first one.
    std::vector<uint8_t> garbage(image.begin(), image.begin() + 20);
    sound.name = "junk";
    sound.data = garbage.data();
    sound.size = static_cast<int64_t>(garbage.size());
    testing::internal::CaptureStdout();
    EXPECT_EQ(DecompressOgg(&sound), 0u);
    fflush(stdout);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("opening ogg stream for junk"), std::string::npos);

    sound.size = 0;
    EXPECT_EQ(DecompressOgg(&sound), 0u);
}

// Every byte equals its own offset, so a value that was read tells where the read happened.
TEST(OggMemoryCallbacks, SeekAndReadStayInsideTheImage) {
    const uint8_t image[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    OggMemorySource m{image, 10, 0};
    EXPECT_EQ(Ogg_MemSeek(&m, 4, SEEK_SET), 0);
    EXPECT_EQ(Ogg_MemSeek(&m, -5, SEEK_CUR), -1);  // below 0: refused, position kept
    EXPECT_EQ(Ogg_MemTell(&m), 4);
    EXPECT_EQ(Ogg_MemSeek(&m, -1, SEEK_SET), -1);
    EXPECT_EQ(Ogg_MemTell(&m), 4);
    // The position is 4 here, so adding INT64_MAX would overflow a signed 64-bit sum. The seek has
    // to be refused without moving.
    EXPECT_EQ(Ogg_MemSeek(&m, INT64_MAX, SEEK_CUR), -1);
    EXPECT_EQ(Ogg_MemSeek(&m, 3, 7), -1);
    // Unlike a seek below 0, this failing seek does move the position, to 10.
    EXPECT_EQ(Ogg_MemSeek(&m, 99, SEEK_SET), -1);  // past the end: the end
    EXPECT_EQ(Ogg_MemTell(&m), 10);
    EXPECT_EQ(Ogg_MemSeek(&m, 0, SEEK_END), 0);
    uint8_t out[16];
    EXPECT_EQ(Ogg_MemRead(out, 1, 16, &m), 0u);
    Ogg_MemSeek(&m, 7, SEEK_SET);
    // Reading from 7 with room for 16 gives the 3 bytes left, so out[2] is the byte at offset 9.
    EXPECT_EQ(Ogg_MemRead(out, 1, 16, &m), 3u);
    EXPECT_EQ(out[2], 9);
    EXPECT_STREQ(Ogg_ErrorText(-138), "Bitstream is not seekable.");
    EXPECT_STREQ(Ogg_ErrorText(-2), "Unknown return/error code.");
}

}  // namespace
