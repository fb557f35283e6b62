// The -record / -playback input file: a frame record per frame, played back
// in place of the live devices.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "input/input_file.h"
#include "input_fixture.h"
#include "support/test_env.h"

namespace {

std::vector<char> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class InputFileTest : public InputTest {
protected:
    void SetUp() override {
        InputTest::SetUp();
        m_path = Test_MakeTempDir("input_file") + "/input.rec";
    }
    void Reopen(bool record, bool playback) {
        IO_End();
        InputFileOptions options;
        options.file = m_path.c_str();
        options.record = record;
        options.playback = playback;
        IO_Init(options);
    }
    std::string m_path;
};

TEST_F(InputFileTest, RecordingThenPlaybackReproducesTheStateByteForByte) {
    Reopen(true, false);
    std::vector<std::vector<uint8_t>> live;
    // The state with device 0's window position, the mouse.
    auto encode = [] {
        std::vector<uint8_t> frame(kInputFileFrameSize);
        InputFile_EncodeFrame(g_InputState, frame.data(),
                              InputFileMouse{g_InputPlatform.windowX[0], g_InputPlatform.windowY[0]});
        return frame;
    };
    auto snapshot = [&] { live.push_back(encode()); };
    Key(KEY_EVENT_DOWN, 65, 'a');
    View_TouchBegan(1, 30, 40);
    View_Scroll(1);
    Frame();
    snapshot();
    Key(KEY_EVENT_UP, 65);
    View_TouchMoved(1, 35, 45);
    View_TouchEnded(1);
    Frame();
    snapshot();
    View_HoverMoved(-7, 2000000);
    Frame();
    snapshot();
    EXPECT_EQ(ReadAll(m_path).size(), 3u * kInputFileFrameSize);

    // Playing back: live input is ignored, the file's frames come back, the
    // mouse's window position with them.
    Reopen(true, true);  // both switches: the file is only read
    for (size_t i = 0; i < live.size(); ++i) {
        Key(KEY_EVENT_DOWN, 90, 'z');
        View_HoverMoved(500, 600);
        Frame();
        EXPECT_EQ(encode(), live[i]) << "frame " << i;
    }
    EXPECT_EQ(g_InputPlatform.mouseX, -7);
    EXPECT_EQ(g_InputPlatform.mouseY, 2000000);
    EXPECT_EQ(ReadAll(m_path).size(), 3u * kInputFileFrameSize) << "nothing was written";
    // After the last frame the state stays, with the edge flags cleared.
    Frame();
    EXPECT_FALSE(IO_KeyDown(90));
    EXPECT_STREQ(IO_GetKeyboardString(), "a");
}

TEST_F(InputFileTest, APartialLastRecordIsNotApplied) {
    std::vector<uint8_t> frame(kInputFileFrameSize);
    g_InputState.keyDown[65] = 1;
    InputFile_EncodeFrame(g_InputState, frame.data());
    std::vector<uint8_t> partial(kInputFileFrameSize, 0xFF);
    // keyboard_string without a terminator and garbage everywhere else.
    FILE* f = fopen(m_path.c_str(), "wb");
    fwrite(frame.data(), 1, frame.size(), f);
    fwrite(partial.data(), 1, partial.size() - 1, f);
    fclose(f);
    Reopen(false, true);
    Frame();
    EXPECT_TRUE(IO_KeyDown(65));
    Frame();
    EXPECT_TRUE(IO_KeyDown(65));
    EXPECT_EQ(IO_GetLastChar(), 0u);

    // A whole record of garbage still leaves a terminated keyboard_string.
    f = fopen(m_path.c_str(), "wb");
    fwrite(partial.data(), 1, partial.size(), f);
    fclose(f);
    Reopen(false, true);
    Frame();
    EXPECT_EQ(g_InputState.keyboardString[kKeyboardStringMax], 0u);
}

TEST_F(InputFileTest, AMissingPlaybackFileLeavesTheLiveInput) {
    Reopen(false, true);
    Key(KEY_EVENT_DOWN, 65);
    Frame();
    EXPECT_TRUE(IO_KeyDown(65));
}

}  // namespace
