// The runner on builder-made games that play script buffers and record:
// buffer sounds (ids, reuse, lengths, the argument rules, the buffer kept
// while in use), play queues (events 74 in queue order when a queue is freed,
// the freed queue refused), streams, a buffer sound and a stream mixed as the
// numpy reference says, and recordings (events 73 equal to the numpy model of
// the decimator for capture files at 48 and 44.1 kHz; SDL's input without a
// capture file), with the file device.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/runner_process.h"
#include "support/script_asm.h"
#include "support/test_env.h"
#include "wav_reference.h"

namespace {

constexpr int kFixed = 0, kGrow = 1, kS16 = 4;

// A fixed 16-bit buffer of `bytes` bytes filled with `value`.
std::string FilledBuffer(const std::string& global, int bytes, int value) {
    return SetGlobal(global, Call("buffer_create", {Num(bytes), Num(kFixed), Num(1)})) +
           Drop(Call("buffer_fill", {Global(global), Num(0), Num(kS16), Num(value), Num(bytes)}));
}

Expr BufferSound(const Expr& buffer, int rate, int bytes, int layout, int format = kS16, int offset = 0) {
    return Call("audio_create_buffer_sound", {buffer, Num(format), Num(rate), Num(offset), Num(bytes), Num(layout)});
}

// The largest magnitude among the 16-bit samples of a WAV file.
float WavPeak(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    float peak = 0;
    for (size_t i = 44; i + 1 < bytes.size(); i += 2)
        peak = std::max(peak, std::fabs(static_cast<int16_t>(bytes[i] | bytes[i + 1] << 8) / 32768.0f));
    return peak;
}

std::string Game(const std::string& init, const std::string& step, const std::vector<int>& events) {
    return "header name=\"BufferSounds\" speed=60\nvariables globals=0 instances=0 max_locals=0\n" +
           Script_Code("code init", SetGlobal("tick", Num(0)) + init + "exit\n") + "global_init init\nobject obj_ctl\n" +
           Script_Code("code ctl_step", step + "exit\n") + "event obj_ctl step 0 ctl_step\n" +
           RunnerProcess_AsyncPrinter(events) + "instance rm_async obj_ctl 0 0 100001\n";
}

class BufferSoundProcess : public ::testing::Test {
protected:
    void SetUp() override { m_dir = Test_MakeTempDir("buffer_sound_process"); }
    RunnerProcessResult Play(const std::string& name, const std::string& description, const std::string& args) {
        const std::string game = RunnerProcess_WriteDescribedGame(m_dir, name, description);
        EXPECT_FALSE(game.empty());
        return RunnerProcess_Run(RunnerProcess_GameArg(game) + " " + args);
    }
    std::string m_dir;
};

// Counts frames in global "tick"; `body` runs on frame `frame`.
std::string OnFrame(int frame, const std::string& body) {
    static int s_label = 0;
    const std::string skip = "skip" + std::to_string(++s_label);
    return "pushglb.v 0 var:tick:0xA0000000\npush.i 1\nadd.i.v\npop.v.v -5 var:tick:0xA0000000\n"
           "pushglb.v 0 var:tick:0xA0000000\npush.i " + std::to_string(frame) + "\ncmp.i.v eq\nbf " + skip + "\n" +
           body + skip + ":\n";
}

TEST_F(BufferSoundProcess, BufferSoundsTakeSlotsPlayInPlaceAndHoldTheirBuffer) {
    const int second = 44100 * 4;  // one second of 16-bit stereo at 44.1 kHz
    const std::string init =
        FilledBuffer("b", second, 8192) + SetGlobal("s0", BufferSound(Global("b"), 44100, second, 1)) +
        SetGlobal("s1", BufferSound(Global("b"), 44100, second, 1)) + Print(Global("s0")) + Print(Global("s1")) +
        Print(Call("audio_sound_length", {Global("s0")})) + Print(Call("audio_sound_length", {Global("s1")})) +
        // The 3-D layout makes mono data: the same bytes last twice as long.
        SetGlobal("s3d", BufferSound(Global("b"), 44100, second, 2)) +
        Print(Call("audio_sound_length", {Global("s3d")})) +
        Print(Call("audio_free_buffer_sound", {Global("s0")})) +
        Print(BufferSound(Global("b"), 44100, second, 1)) +
        Print(Call("audio_free_buffer_sound", {Num(100000)})) +
        Print(Call("audio_free_buffer_sound", {Num(100000)})) +
        // In use by two buffer sounds: neither deleted nor resized.
        TryPrintingMessage(Drop(Call("buffer_delete", {Global("b")}))) +
        TryPrintingMessage(Drop(Call("buffer_resize", {Global("b"), Num(16)}))) +
        Print(Call("buffer_get_size", {Global("b")})) +
        // The argument rules, in their order.
        SetGlobal("g", Call("buffer_create", {Num(0), Num(kGrow), Num(1)})) +
        TryPrintingMessage(Drop(BufferSound(Global("g"), 44100, 4, 1))) +
        TryPrintingMessage(Drop(BufferSound(Global("b"), 44100, 4, 1, 2))) +
        TryPrintingMessage(Drop(BufferSound(Global("b"), 7999, 4, 1))) +
        TryPrintingMessage(Drop(BufferSound(Global("b"), 48001, 4, 1))) +
        TryPrintingMessage(Drop(BufferSound(Global("b"), 44100, 4, 1, kS16, -2))) +
        TryPrintingMessage(Drop(BufferSound(Global("b"), 44100, second, 1, kS16, 2))) +
        TryPrintingMessage(Drop(BufferSound(Global("b"), 44100, 4, 3))) +
        TryPrintingMessage(Drop(BufferSound(Global("b"), 44100, 0, 1))) +
        TryPrintingMessage(Drop(Call("audio_create_buffer_sound", {Num(99), Num(kS16), Num(8000), Num(0), Num(4),
                                                                 Num(0)}))) +
        Print(Call("audio_play_sound", {Global("s1"), Num(10), Num(0)}));
    const std::string step =
        OnFrame(3, Print(Call("audio_free_buffer_sound", {Global("s1")})) +
                       Print(Call("audio_free_buffer_sound", {Global("s3d")})) +
                       Drop(Call("buffer_delete", {Global("b")})) + Print(Call("buffer_exists", {Global("b")})));
    const std::string wav = m_dir + "/out.wav";
    RunnerProcessResult run = Play("bs", Game(init, step, {}), "-frames 4 -audiodevice 'wav:" + wav + "'");
    EXPECT_EQ(run.status, 0) << run.output;
    RunnerProcess_ExpectLines(
        run, {"ref sound 100000", "ref sound 100001", "1", "1", "2", "1", "ref sound 100000", "1", "0",
              "Cannot delete buffer, it's in use by 2 others", "Cannot resize buffer, it's in use by 2 others",
              std::to_string(second),
              "audio_create_buffer_sound: unsupported buffer type (buffer_grow)",
              "audio_create_buffer_sound: unsupported format (use buffer_u8 or buffer_s16)",
              "audio_create_buffer_sound: unsupported sample rate (use a value between 8kHz and 48kHz)",
              "audio_create_buffer_sound: unsupported sample rate (use a value between 8kHz and 48kHz)",
              "audio_create_buffer_sound: offset cannot be a negative value",
              "audio_create_buffer_sound: not enough data in buffer to create sound with offset 2 length 176400",
              "audio_create_buffer_sound: channels should be audio_mono, audio_stereo, or audio_3d",
              "audio_create_buffer_sound: length must be greater than zero",
              "audio_create_buffer_sound: invalid buffer id: 99", "400001", "1", "1", "0"});
    // The buffer's quarter-scale samples reached the device.
    EXPECT_GT(WavPeak(wav), 0.1f);
}

TEST_F(BufferSoundProcess, AFreedQueueHandsBackEveryBufferInQueueOrder) {
    const std::string init =
        FilledBuffer("b1", 800, 1000) + FilledBuffer("b2", 800, 2000) + FilledBuffer("b3", 800, 3000) +
        SetGlobal("q", Call("audio_create_play_queue", {Num(kS16), Num(8000), Num(0)})) + Print(Global("q")) +
        Print(Call("audio_queue_sound", {Global("q"), Global("b1"), Num(0), Num(800)})) +
        Print(Call("audio_queue_sound", {Global("q"), Global("b2"), Num(0), Num(800)})) +
        Print(Call("audio_queue_sound", {Global("q"), Global("b3"), Num(0), Num(800)})) +
        TryPrintingMessage(Drop(Call("audio_queue_sound", {Global("q"), Global("b1"), Num(0), Num(0)}))) +
        TryPrintingMessage(Drop(Call("audio_queue_sound", {Global("q"), Global("b1"), Num(0), Num(802)}))) +
        TryPrintingMessage(Drop(Call("buffer_delete", {Global("b2")}))) +
        // Freeing a queued buffer's sound by id: the queue still plays its bytes, so b3 stays held.
        Print(Call("audio_free_buffer_sound", {Num(100002)})) +
        TryPrintingMessage(Drop(Call("buffer_delete", {Global("b3")}))) +
        TryPrintingMessage(Drop(Call("audio_create_play_queue", {Num(kS16), Num(8000), Num(3)}))) +
        Print(Call("audio_play_sound", {Global("q"), Num(10), Num(0)})) +
        Print(Call("audio_free_play_queue", {Global("q")})) +
        Print(Call("audio_free_play_queue", {Global("q")})) +
        Print(Call("audio_queue_sound", {Global("q"), Global("b1"), Num(0), Num(800)})) +
        // A queue that plays its buffer to the end hands it back without shutdown.
        FilledBuffer("b4", 160, 500) +
        SetGlobal("q2", Call("audio_create_play_queue", {Num(kS16), Num(8000), Num(1)})) +
        Drop(Call("audio_queue_sound", {Global("q2"), Global("b4"), Num(0), Num(160)})) +
        Drop(Call("audio_play_sound", {Global("q2"), Num(10), Num(0)}));
    // Each handed-back buffer's use count is 0 again: it can go.
    const std::string step = OnFrame(2, Drop(Call("buffer_delete", {Global("b2")})) +
                                            Print(Call("buffer_exists", {Global("b2")})));
    RunnerProcessResult run =
        Play("queue", Game(init, step, {74}), "-frames 6 -audiodevice 'wav:" + m_dir + "/q.wav'");
    EXPECT_EQ(run.status, 0) << run.output;
    RunnerProcess_ExpectLines(
        run, {"200000", "400001", "400001", "400001",
              "audio_queue_sound: length must be greater than zero",
              "audio_queue_sound: not enough data in buffer to queue sound with offset 0 and length 802",
              "Cannot delete buffer, it's in use by 1 others", "1", "Cannot delete buffer, it's in use by 1 others",
              // Playing the queue takes its voice again under a new voice id.
              "audio_create_play_queue: channels should be audio_mono, audio_stereo, or audio_3d", "400002", "1", "0",
              "-1", "async event 74 {\"queue_shutdown\":1.0,\"buffer_id\":0.0,\"queue_id\":200000.0}",
              "async event 74 {\"queue_shutdown\":1.0,\"buffer_id\":1.0,\"queue_id\":200000.0}",
              "async event 74 {\"queue_shutdown\":1.0,\"buffer_id\":-1.0,\"queue_id\":200000.0}", "0"});
    EXPECT_TRUE(run.Has("async event 74 {\"queue_shutdown\":0.0,\"buffer_id\":3.0,\"queue_id\":200000.0}"))
        << run.output;
    // The engine's own lines go to standard output.
    EXPECT_TRUE(run.Has("create queue 200000\n")) << run.output;
    EXPECT_TRUE(run.Has("audio_queue_buffer_sound: Invalid queue id: 200000\n"));
}

// The buffer sound that audio_queue_sound made, freed by its id while queued:
// the queue still plays the script buffer's bytes, so the buffer stays held;
// once the queue hands the bytes back (freed, or played to the end) the
// buffer can go, though the event names no buffer.
TEST_F(BufferSoundProcess, AQueuedBufferWhoseSoundWasFreedCanGoOnceTheQueueEnds) {
    const std::string init =
        FilledBuffer("b1", 800, 1000) + FilledBuffer("b2", 160, 2000) +
        SetGlobal("q", Call("audio_create_play_queue", {Num(kS16), Num(8000), Num(0)})) +
        Drop(Call("audio_queue_sound", {Global("q"), Global("b1"), Num(0), Num(800)})) +
        Print(Call("audio_free_buffer_sound", {Num(100000)})) +
        TryPrintingMessage(Drop(Call("buffer_delete", {Global("b1")}))) +
        Print(Call("audio_free_play_queue", {Global("q")})) + Drop(Call("buffer_delete", {Global("b1")})) +
        Print(Call("buffer_exists", {Global("b1")})) +
        // Played to its end: 80 samples at 8 kHz.
        SetGlobal("q2", Call("audio_create_play_queue", {Num(kS16), Num(8000), Num(0)})) +
        Drop(Call("audio_queue_sound", {Global("q2"), Global("b2"), Num(0), Num(160)})) +
        Print(Call("audio_free_buffer_sound", {Num(100000)})) +
        Drop(Call("audio_play_sound", {Global("q2"), Num(10), Num(0)}));
    const std::string step = OnFrame(8, Drop(Call("buffer_delete", {Global("b2")})) +
                                            Print(Call("buffer_exists", {Global("b2")})));
    RunnerProcessResult run =
        Play("freed", Game(init, step, {74}), "-frames 10 -audiodevice 'wav:" + m_dir + "/f.wav'");
    EXPECT_EQ(run.status, 0) << run.output;
    RunnerProcess_ExpectLines(
        run, {"1", "Cannot delete buffer, it's in use by 1 others", "1", "0", "1",
              "async event 74 {\"queue_shutdown\":1.0,\"buffer_id\":-1.0,\"queue_id\":200000.0}",
              "async event 74 {\"queue_shutdown\":0.0,\"buffer_id\":-1.0,\"queue_id\":200000.0}", "0"});
    EXPECT_FALSE(run.Has("Decrementing buffer ref count to less than zero")) << run.output;
}

// Runs `bodies[k]` on frame k (global "tick" counts the frames).
std::string FrameTable(const std::map<int, std::string>& bodies) {
    std::string code = SetGlobal("tick", {Global("tick").code + Num(1).code + "add.v.v\n"});
    for (const auto& [frame, body] : bodies) code += IfEqual(Global("tick"), Num(frame), body);
    return code;
}

// A queue stopped (one sound, or everything) and freed in the same step,
// played first or not: its voice was still being stopped when the queue
// went, and the buffer it held stayed in use for good. Each queue's buffer
// can go a few frames later.
TEST_F(BufferSoundProcess, AQueueStoppedAndFreedInOneStepHandsBackItsBuffer) {
    std::string init, stop, free, later;
    for (int i = 0; i < 4; ++i) {
        const std::string q = "q" + std::to_string(i), b = "b" + std::to_string(i);
        const bool played = i % 2 == 1, all = i >= 2;
        init += FilledBuffer(b, 8820, 1000 * (i + 1)) +
                SetGlobal(q, Call("audio_create_play_queue", {Num(kS16), Num(22050), Num(0)})) +
                Drop(Call("audio_queue_sound", {Global(q), Global(b), Num(0), Num(8820)})) +
                (played ? Drop(Call("audio_play_sound", {Global(q), Num(10), Num(0)})) : "");
        stop += all ? Drop(Call("audio_stop_all")) : Drop(Call("audio_stop_sound", {Global(q)}));
        free += Print(Call("audio_free_play_queue", {Global(q)}));
        later += Drop(Call("buffer_delete", {Global(b)})) + Print(Call("buffer_exists", {Global(b)}));
    }
    const std::string step = FrameTable({{2, stop + free}, {6, later}});
    for (const std::string& device : {std::string("null"), "'wav:" + m_dir + "/out.wav'"}) {
        RunnerProcessResult run = Play("stopfree", Game(init, step, {}), "-frames 8 -audiodevice " + device);
        EXPECT_EQ(run.status, 0) << run.output;
        RunnerProcess_ExpectLines(run, {"1", "1", "1", "1", "0", "0", "0", "0"});
        EXPECT_FALSE(run.Has("Cannot delete buffer")) << run.output;
        EXPECT_FALSE(run.Has("Decrementing buffer ref count")) << run.output;
    }
}

// Random sequences of queue operations (queueing, playing, pausing,
// resuming, stopping one queue or all, freeing and making queues again,
// several in a step, over many frames) with fixed seeds: once every queue is
// freed, every buffer can go in the same step, and no use count goes below
// zero on the way.
TEST_F(BufferSoundProcess, RandomQueueOperationsLeaveEveryBufferDeletable) {
    constexpr int kQueues = 4, kFrames = 40, kOpsPerFrame = 50;
    const int sizes[] = {160, 800, 8820, 320, 1600, 4000};
    constexpr int kBuffers = static_cast<int>(std::size(sizes));
    for (const uint32_t seed : {1u, 7u, 155u}) {
        std::mt19937 rng(seed);
        auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
        auto queue = [](int i) { return "q" + std::to_string(i); };
        auto makeQueue = [&](int i) {
            return SetGlobal(queue(i), Call("audio_create_play_queue",
                                            {Num(kS16), Num(pick(2) ? 22050 : 8000), Num(pick(3))}));
        };
        std::string init;
        for (int b = 0; b < kBuffers; ++b) init += FilledBuffer("b" + std::to_string(b), sizes[b], 700 * (b + 1));
        for (int i = 0; i < kQueues; ++i) init += makeQueue(i);
        std::map<int, std::string> frames;
        for (int f = 2; f < 2 + kFrames; ++f) {
            std::string& body = frames[f];
            for (int op = 0; op < kOpsPerFrame; ++op) {
                const Expr q = Global(queue(pick(kQueues)));
                switch (pick(8)) {
                    case 0:
                    case 1: {
                        const int b = pick(kBuffers);
                        const int length = pick(2) ? sizes[b] : sizes[b] / 8 * 4;
                        body += Drop(Call("audio_queue_sound", {q, Global("b" + std::to_string(b)), Num(0),
                                                                Num(length)}));
                        break;
                    }
                    case 2: body += Drop(Call("audio_play_sound", {q, Num(10), Num(0)})); break;
                    case 3: body += Drop(Call("audio_stop_sound", {q})); break;
                    case 4: body += pick(4) == 0 ? Drop(Call("audio_stop_all")) : ""; break;
                    case 5: body += Drop(Call(pick(2) ? "audio_pause_sound" : "audio_resume_sound", {q})); break;
                    default: {
                        const int i = pick(kQueues);
                        body += Drop(Call("audio_free_play_queue", {Global(queue(i))})) + makeQueue(i);
                    }
                }
            }
        }
        std::string end;
        for (int i = 0; i < kQueues; ++i) end += Drop(Call("audio_free_play_queue", {Global(queue(i))}));
        for (int b = 0; b < kBuffers; ++b) {
            const std::string name = "b" + std::to_string(b);
            end += Drop(Call("buffer_delete", {Global(name)})) +
                   IfEqual(Call("buffer_exists", {Global(name)}), Num(0), Print(Str("deleted " + name)));
        }
        frames[2 + kFrames] = end;
        RunnerProcessResult run = Play("random" + std::to_string(seed), Game(init, FrameTable(frames), {}),
                                       "-frames " + std::to_string(kFrames + 4) + " -audiodevice null");
        EXPECT_EQ(run.status, 0) << "seed " << seed << "\n" << run.output;
        // The queues' own lines ("create queue ...") go through a buffered
        // stream that may flush part of a line just before a script's line:
        // each is looked for where it ends, not where the line starts.
        for (int b = 0; b < kBuffers; ++b) {
            EXPECT_TRUE(run.Has("deleted b" + std::to_string(b) + "\n")) << "seed " << seed << "\n" << run.output;
        }
        EXPECT_FALSE(run.Has("Cannot delete buffer")) << "seed " << seed << "\n" << run.output;
        EXPECT_FALSE(run.Has("Decrementing buffer ref count")) << "seed " << seed << "\n" << run.output;
    }
}

}  // namespace

namespace {

void CopyFile(const std::string& from, const std::string& to) {
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary);
    out << in.rdbuf();
}

Expr Times(const Expr& a, const Expr& b) { return {a.code + b.code + "mul.v.v\n"}; }
Expr Plus(const Expr& a, const Expr& b) { return {a.code + b.code + "add.v.v\n"}; }

// A buffer of 4800 16-bit samples, sample i = round(sin(2 pi 440 i / 48000) x 9830),
// played as a 48 kHz mono buffer sound together with the stream of tone.ogg
// from the save area (which starts a block later, with the first Ogg pass):
// the file holds the numpy mix of tools/make_buffer_mix_fixture.py.
TEST_F(BufferSoundProcess, ABufferSoundAndAStreamMixAsTheReferenceSays) {
    const std::string save = m_dir + "/save";
    ASSERT_EQ(system(("mkdir -p '" + save + "'").c_str()), 0);
    CopyFile(Test_DataPath("audio/mix/tone.ogg"), save + "/tone.ogg");
    setenv("WF_SAVE_AREA", save.c_str(), 1);
    const double step = 2 * M_PI * 440 / 48000;
    const Expr sample = Call("round", {Times(Call("sin", {Times(Global("i"), Num(step))}), Num(9830))});
    const std::string init =
        SetGlobal("b", Call("buffer_create", {Num(9600), Num(kFixed), Num(1)})) + SetGlobal("i", Num(0)) +
        "fill:\n" + Global("i").code + "push.i 4800\ncmp.i.v lt\nbf filled\n" +
        Drop(Call("buffer_write", {Global("b"), Num(kS16), sample})) + SetGlobal("i", Plus(Global("i"), Num(1))) +
        "b fill\nfilled:\n" + Print(Call("buffer_tell", {Global("b")})) +
        SetGlobal("s", BufferSound(Global("b"), 48000, 9600, 0)) +
        SetGlobal("st", Call("audio_create_stream", {Str("tone.ogg")})) +
        Print(Call("audio_play_sound", {Global("s"), Num(10), Num(0)})) +
        Print(Call("audio_play_sound", {Global("st"), Num(10), Num(0)}));
    const std::string wav = m_dir + "/mix.wav";
    RunnerProcessResult run = Play("mix", Game(init, "", {}), "-frames 24 -audiodevice 'wav:" + wav + "'");
    unsetenv("WF_SAVE_AREA");
    EXPECT_EQ(run.status, 0) << run.output;
    RunnerProcess_ExpectLines(run, {"9600", "400001", "400002"});
    WavReference_ExpectNear(WavReference_Samples(wav), WavReference_Expected(Test_DataPath("audio/mix/expected.txt")),
                            1e-4f);
}

TEST_F(BufferSoundProcess, StreamsComeFromTheSaveAreaThenTheBundle) {
    const std::string save = m_dir + "/save";
    ASSERT_EQ(system(("mkdir -p '" + save + "'").c_str()), 0);
    CopyFile(Test_DataPath("audio/sound/stereo_44k.ogg"), save + "/track.ogg");
    CopyFile(Test_DataPath("audio/sound/mono_22k.ogg"), m_dir + "/bundled.ogg");
    setenv("WF_SAVE_AREA", save.c_str(), 1);
    const std::string init =
        SetGlobal("s", Call("audio_create_stream", {Str("track.ogg")})) + Print(Global("s")) +
        Print(Call("audio_create_stream", {Str("bundled.ogg")})) +
        TryPrintingMessage(Drop(Call("audio_create_stream", {Str("missing.ogg")}))) +
        TryPrintingMessage(Drop(Call("audio_create_stream", {Str("../../etc/passwd")}))) +
        Print(Call("audio_get_type", {Global("s")})) +
        Print(Call("audio_play_sound", {Global("s"), Num(10), Num(0)})) +
        Print(Call("audio_destroy_stream", {Num(400001)}));
    const std::string step = OnFrame(4, Print(Call("audio_destroy_stream", {Global("s")})) +
                                            Print(Call("audio_destroy_stream", {Global("s")})) +
                                            Print(Call("audio_exists", {Global("s")})));
    const std::string wav = m_dir + "/st.wav";
    RunnerProcessResult run = Play("stream", Game(init, step, {}), "-frames 6 -audiodevice 'wav:" + wav + "'");
    unsetenv("WF_SAVE_AREA");
    EXPECT_EQ(run.status, 0) << run.output;
    RunnerProcess_ExpectLines(run, {"ref sound 300000", "ref sound 300001",
                                    "audio_create_stream: could not find file 'missing.ogg'",
                                    "audio_create_stream: could not find file '../../etc/passwd'", "1", "400001", "-1",
                                    "1", "-1", "0"});
    EXPECT_TRUE(run.Has("audio_destroy_stream : Invalid stream id: 400001\n")) << run.output;
    EXPECT_GT(WavPeak(wav), 0.01f);
}

}  // namespace

namespace {

// An object that prints each recording event as "rec <data_len> <base64 of its
// bytes>" and sets global "heard" to 1.
std::string RecordingPrinter() {
    const Expr load = Builtin("async_load");
    const Expr length = Call("ds_map_find_value", {load, Str("data_len")});
    const Expr bytes = Call("buffer_base64_encode", {Call("ds_map_find_value", {load, Str("buffer_id")}), Num(0), length});
    const Expr line = {Str("rec ").code + Call("string", {length}).code + "add.v.v\n" + Str(" ").code + "add.v.v\n" +
                       bytes.code + "add.v.v\n"};
    return "object obj_rec\n" + Script_Code("code rec_73", Print(line) + SetGlobal("heard", Num(1)) + "exit\n") + "event obj_rec other 73 rec_73\n" +
           "instance rm_async obj_rec 0 0 100002\n";
}

// The printed "rec ..." lines of `output`, in order.
std::vector<std::string> RecordingLines(const std::string& output) {
    std::vector<std::string> lines;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("rec ", 0) == 0) lines.push_back(line.substr(4));
    return lines;
}

// The model's events (tools/make_recording_fixtures.py), one "<data_len> <base64>" line each.
std::vector<std::string> ExpectedRecording(uint32_t rate) {
    std::ifstream in(Test_DataPath("audio/recording/expected_" + std::to_string(rate) + ".txt"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST_F(BufferSoundProcess, RecordingDeliversTheCaptureFileAt16kHz) {
    for (const uint32_t rate : {48000u, 44100u}) {
        const std::string capture = Test_DataPath("audio/recording/in_" + std::to_string(rate) + ".wav");
        const std::string init =
            Print(Call("audio_get_recorder_count")) +
            Print(Call("ds_map_find_value", {Call("audio_get_recorder_info", {Num(0)}), Str("name")})) +
            Drop(Call("audio_get_recorder_info", {Num(1)})) + Print(Call("audio_start_recording", {Num(0)})) +
            Print(Call("audio_start_recording", {Num(0)})) + Print(Call("audio_stop_recording", {Num(3)}));
        // Frame 50 (past the half second) stops and starts again; frame 51 stops.
        const std::string step =
            OnFrame(50, Print(Call("audio_stop_recording", {Num(0)})) +
                            Print(Call("audio_start_recording", {Num(0)})) + Print(Str("restarted"))) +
            "pushglb.v 0 var:tick:0xA0000000\npush.i 51\ncmp.i.v eq\nbf out\n" +
            Print(Call("audio_stop_recording", {Num(0)})) + "out:\n";
        RunnerProcessResult run = Play("rec", Game(init, step, {73}) + RecordingPrinter(),
                                       "-frames 52 -capturefile '" + capture + "' -audiodevice 'wav:" + m_dir +
                                           "/rec.wav'");
        EXPECT_EQ(run.status, 0) << run.output;
        RunnerProcess_ExpectLines(run, {"1", "default", "0", "-1", "-1", "0", "0", "restarted", "0"});
        EXPECT_TRUE(run.Has("audio_get_recorder_info: device 1 does not exist\n")) << run.output;
        EXPECT_TRUE(run.Has("audio_start_recording: device 0 already recording\n"));
        EXPECT_TRUE(run.Has("audio_stop_recording : recorder 3 is not currently recording\n"));
        EXPECT_TRUE(run.Has("\"channel_index\":0.0")) << run.output;
        // Half a second of the capture file, decimated to 16 kHz, before the restart.
        const std::vector<std::string> got =
            RecordingLines(run.output.substr(0, run.output.find("\nrestarted\n")));
        const std::vector<std::string> want = ExpectedRecording(rate);
        ASSERT_FALSE(want.empty()) << "run /usr/bin/python3 tools/make_recording_fixtures.py";
        EXPECT_EQ(got.size(), want.size()) << rate;
        for (size_t i = 0; i < std::min(got.size(), want.size()); ++i)
            if (got[i] != want[i]) {
                ADD_FAILURE() << rate << " Hz: event " << i << " differs from the model";
                break;
            }
        // The restarted recording reads the file afresh, from its first sample.
        const std::vector<std::string> all = RecordingLines(run.output);
        ASSERT_GT(all.size(), got.size()) << run.output;
        EXPECT_EQ(all[got.size()].substr(all[got.size()].find(' ') + 1, 8),
                  want[0].substr(want[0].find(' ') + 1, 8));
    }
}

}  // namespace

namespace {

// Without a capture file the recorder takes SDL's recording device: SDL's
// dummy driver records silence on its own thread; with no driver, or with the
// null output device, there is no input, and a recording starts and delivers
// nothing.
TEST_F(BufferSoundProcess, RecordingWithoutACaptureFileTakesTheSystemInput) {
    // Frames run unpaced: the game stops recording and ends once it heard a
    // block, or at frame `cap`.
    auto game = [](int cap) {
        const std::string stop = Print(Call("audio_stop_recording", {Num(0)})) + Print(Str("stopped")) +
                                 SetGlobal("heard", Num(2)) + Drop(Call("game_end"));
        const std::string init = SetGlobal("heard", Num(0)) + Print(Call("audio_start_recording", {Num(0)}));
        const std::string step = Global("heard").code + "push.i 1\ncmp.i.v eq\nbf notyet\n" + stop + "notyet:\n" +
                                 OnFrame(cap, stop);
        return Game(init, step, {}) + RecordingPrinter();
    };
    struct Case {
        const char* driver;
        const char* device;
        bool delivers;
    };
    const std::string wav = "'wav:" + m_dir + "/sys.wav'";
    for (const Case& c : {Case{"dummy", wav.c_str(), true}, Case{"nosuchdriver", wav.c_str(), false},
                          Case{"dummy", "null", false}}) {
        SCOPED_TRACE(c.device);
        setenv("SDL_AUDIODRIVER", c.driver, 1);
        RunnerProcessResult run = Play("sysrec", game(c.delivers ? 20000 : 40), std::string("-audiodevice ") + c.device);
        unsetenv("SDL_AUDIODRIVER");
        EXPECT_EQ(run.status, 0) << run.output;
        RunnerProcess_ExpectLines(run, {"0", "0", "stopped"});
        const std::vector<std::string> events = RecordingLines(run.output);
        if (!c.delivers) {
            EXPECT_TRUE(events.empty()) << run.output;
            EXPECT_TRUE(run.Has("Error : startRecording : no capture input available\n")) << run.output;
            continue;
        }
        ASSERT_FALSE(events.empty()) << c.driver << "\n" << run.output;
        for (const std::string& e : events) {
            const std::string data = e.substr(e.find(' ') + 1);
            EXPECT_EQ(data.find_first_not_of("A="), std::string::npos) << "not silence: " << e;
        }
    }
}

// The null device opens no system recording device: a recording under
// SDL's PulseAudio driver leaves no client files behind (the library writes
// its cookie folder under the home's .config and its runtime folder under
// the temporary folder as it connects).
TEST_F(BufferSoundProcess, RecordingOnTheNullDeviceTouchesNoSystemAudio) {
    const std::string home = m_dir + "/home", tmp = m_dir + "/tmp", runtime = m_dir + "/runtime";
    ASSERT_EQ(system(("mkdir -p '" + home + "' '" + tmp + "' '" + runtime + "'").c_str()), 0);
    const char* names[] = {"HOME", "TMPDIR", "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME"};
    std::vector<std::pair<std::string, bool>> saved;
    for (const char* name : names) saved.emplace_back(getenv(name) ? getenv(name) : "", getenv(name) != nullptr);
    setenv("HOME", home.c_str(), 1);
    setenv("TMPDIR", tmp.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    setenv("SDL_AUDIODRIVER", "pulseaudio", 1);
    RunnerProcessResult run = Play("nullrec", Game(Print(Call("audio_start_recording", {Num(0)})), "", {}),
                                   "-frames 2 -audiodevice null");
    unsetenv("SDL_AUDIODRIVER");
    for (size_t i = 0; i < saved.size(); ++i) {
        if (saved[i].second) setenv(names[i], saved[i].first.c_str(), 1);
        else unsetenv(names[i]);
    }
    EXPECT_EQ(run.status, 0) << run.output;
    RunnerProcess_ExpectLines(run, {"0"});
    EXPECT_TRUE(run.Has("Error : startRecording : no capture input available\n")) << run.output;
    EXPECT_EQ(RunnerProcess_CommandOutput("find '" + m_dir + "' -name 'pulse*'"), "");
}

}  // namespace

namespace {

// The device threads all at once: the output's mixer thread plays a looping
// buffer sound, a queue and a looping stream (on an Ogg worker) while SDL's
// dummy driver records on its thread; once a block was heard, the
// recording stops and everything is freed while it plays. Under the thread
// sanitizer a race fails the run's exit status.
TEST_F(BufferSoundProcess, EverythingGoesWhileTheDeviceThreadsRun) {
    const std::string save = m_dir + "/save";
    ASSERT_EQ(system(("mkdir -p '" + save + "'").c_str()), 0);
    CopyFile(Test_DataPath("audio/mix/tone.ogg"), save + "/tone.ogg");
    setenv("WF_SAVE_AREA", save.c_str(), 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    const std::string init =
        SetGlobal("heard", Num(0)) + FilledBuffer("b", 96000, 3000) + FilledBuffer("b1", 800, 1000) +
        FilledBuffer("b2", 800, 2000) + FilledBuffer("b3", 800, 3000) +
        SetGlobal("s", BufferSound(Global("b"), 48000, 96000, 0)) +
        Drop(Call("audio_play_sound", {Global("s"), Num(10), Num(1)})) +
        SetGlobal("q", Call("audio_create_play_queue", {Num(kS16), Num(8000), Num(0)})) +
        Drop(Call("audio_queue_sound", {Global("q"), Global("b1"), Num(0), Num(800)})) +
        Drop(Call("audio_queue_sound", {Global("q"), Global("b2"), Num(0), Num(800)})) +
        Drop(Call("audio_queue_sound", {Global("q"), Global("b3"), Num(0), Num(800)})) +
        Drop(Call("audio_play_sound", {Global("q"), Num(10), Num(0)})) +
        SetGlobal("st", Call("audio_create_stream", {Str("tone.ogg")})) +
        Drop(Call("audio_play_sound", {Global("st"), Num(10), Num(1)})) +
        Print(Call("audio_start_recording", {Num(0)}));
    const std::string freeAll = SetGlobal("heard", Num(2)) + Print(Call("audio_stop_recording", {Num(0)})) +
                                Print(Call("audio_free_play_queue", {Global("q")})) +
                                Print(Call("audio_destroy_stream", {Global("st")})) +
                                Print(Call("audio_free_buffer_sound", {Global("s")})) + Print(Str("freed")) +
                                Drop(Call("game_end"));
    const std::string step = Global("heard").code + "push.i 1\ncmp.i.v eq\nbf notyet\n" + freeAll + "notyet:\n" +
                             OnFrame(20000, Drop(Call("game_end")));
    // The null device's mixer thread (which takes no system device for
    // recording: a capture file records), then SDL's output callback (dummy
    // driver) beside its recording one.
    const std::string capture = " -capturefile '" + Test_DataPath("audio/recording/in_48000.wav") + "'";
    for (const char* device : {"null", "sdl"}) {
        RunnerProcessResult run = Play("threads", Game(init, step, {}) + RecordingPrinter(),
                                       std::string("-audiodevice ") + device + (device[0] == 'n' ? capture : ""));
        EXPECT_EQ(run.status, 0) << device << "\n" << run.output;
        RunnerProcess_ExpectLines(run, {"0", "0", "1", "1", "1", "freed"});
        EXPECT_FALSE(run.Has("Falling back")) << run.output;
    }
    unsetenv("SDL_AUDIODRIVER");
    unsetenv("WF_SAVE_AREA");
}

}  // namespace
