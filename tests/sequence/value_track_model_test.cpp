// Value tracks against tools/value_track_model.py (a numpy model kept apart
// from the engine): each case of tests/fixtures/sequence/value_track_model.txt
// builds a track from its keyframes and curves and checks channel values,
// packed colours, sample points, sprite-frames frames, image-speed integrals
// and the missing-curve lines the model expects.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sequence/curve_table.h"
#include "sequence/eval_params.h"
#include "sequence/parameter_tracks.h"
#include "sequence_fixture.h"
#include "support/capture_console.h"
#include "support/test_env.h"

namespace {

// Replays a text fixture, one block at a time, against real tracks. The test body gathers lines up
// to each "end" and hands them to RunCase, which makes one track and obeys the lines in order:
// "curve" and "key" lines build it up, the others evaluate it and compare. Order inside a block
// therefore matters: a curve must stand before the key that refers to it, and a check sees just
// the keyframes added above it. The curve list and console capture last for one case.
class ValueTrackModel : public SequenceTest {
protected:
    // Runs one case; `lines` runs from the case line to its end line.
    void RunCase(const std::vector<std::string>& lines) {
        std::istringstream head(lines[0]);
        std::string word, name;
        int32_t type = 0, interpolation = 0, parameter = 0;
        float length = 0;
        // The case line reads "case NAME TYPE INTERPOLATION LENGTH PARAMETER"; the length is the
        // sequence length handed to the evaluations below.
        head >> word >> name >> type >> interpolation >> length >> parameter;
        SCOPED_TRACE("case " + name);
        SequenceTrack* track = Keep(SequenceTrack_Create(type));
        ASSERT_NE(track, nullptr);
        track->m_SubType = parameter;
        // A sprite-frames track is not treated as a SequenceValueTrack, so its cases may use
        // "frame" lines but none that go through `values`, which stays null for them.
        auto* values = type == kTrackSpriteFrames ? nullptr : static_cast<SequenceValueTrack*>(track);
        if (values) values->m_Interpolation = interpolation;
        // Maps a curve's position in the case (0 for its first "curve" line) to its index in the
        // curve table.
        std::vector<int32_t> curves;
        // Captures from before the first keyframe, so the text adds up over the whole case.
        CaptureConsole console;
        for (size_t i = 1; i < lines.size(); ++i) {
            // The closing "end" line matches no branch below and does nothing.
            std::istringstream in(lines[i]);
            in >> word;
            SCOPED_TRACE(lines[i]);
            if (word == "curve") {
                curves.push_back(AddCurve(in));
            } else if (word == "key") {
                AddKey(in, track, curves);
            } else if (word == "value") {
                int32_t c;
                float t;
                std::string expected;
                in >> c >> t >> expected;
                // An unlikely start value: an Evaluate that returned true without writing would
                // fail the comparison.
                float v = -12345;
                const bool got = values->Evaluate(c, &v, t, length);
                if (expected == "none") {
                    EXPECT_FALSE(got);
                } else {
                    ASSERT_TRUE(got);
                    EXPECT_NEAR(v, std::stod(expected), 1e-5);
                }
            } else if (word == "colour") {
                float t;
                std::string expected;
                in >> t >> expected;
                uint32_t packed = 0;
                ASSERT_TRUE(values->EvaluateColour(&packed, t, length));
                EXPECT_EQ(packed, std::stoul(expected, nullptr, 16));
            } else if (word == "points") {
                int32_t c;
                size_t count;
                in >> c >> count;
                // The result is not checked, because a channel without points is a valid case with
                // an expected count of 0.
                float built = 0;
                values->Evaluate(c, &built, 0, length);  // builds the channel
                ASSERT_LT(c, values->ChannelCount());
                EXPECT_EQ(values->Points(c).size(), count);
            } else if (word == "point") {
                int32_t c, index;
                float time, value;
                in >> c >> index >> time >> value;
                // Relies on an earlier line of the case having built channel c. A negative index
                // turns into a huge size_t and fails here too, before the vector is indexed.
                ASSERT_LT(static_cast<size_t>(index), values->Points(c).size());
                EXPECT_FLOAT_EQ(values->Points(c)[index].time, time);
                EXPECT_FLOAT_EQ(values->Points(c)[index].value, value);
            } else if (word == "frame") {
                float t, expected;
                in >> t >> expected;
                EXPECT_FLOAT_EQ(SpriteFramesTrack_EvaluateFrame(track, t), expected);
            } else if (word == "integral") {
                int32_t c;
                float a, b, expected;
                in >> c >> a >> b >> expected;
                float v = -1;
                ASSERT_TRUE(values->IntegrateChannel(c, &v, a, b));
                EXPECT_NEAR(v, expected, 1e-4);
            } else if (word == "imagetime") {
                float keyTime, keyLength, t, expected;
                in >> keyTime >> keyLength >> t >> expected;
                EXPECT_NEAR(ImageTime(track, keyTime, keyLength, t, length), expected, 1e-4);
            } else if (word == "missing") {
                size_t count;
                in >> count;
                std::string expected;
                // The whole captured text must match, so a count of 0 checks that nothing was
                // printed, and a later "missing" line counts the earlier reports again.
                for (size_t n = 0; n < count; ++n) expected += "Could not find anim curve.\n";
                EXPECT_EQ(console.Text(), expected);
            }
        }
    }

    // "TYPE ITERATIONS x:v[:inx:iny:outx:outy],...": a one-channel curve in
    // the table; its index.
    static int32_t AddCurve(std::istringstream& in) {
        int32_t type, iterations;
        // Read as one word, so the point list must not contain spaces.
        std::string text;
        in >> type >> iterations >> text;
        auto* channel = new AnimationCurveChannel();
        channel->m_Type = type;
        channel->m_Iterations = iterations;
        std::istringstream points(text);
        for (std::string point; std::getline(points, point, ',');) {
            std::vector<float> f;
            std::istringstream fields(point);
            for (std::string field; std::getline(fields, field, ':');) f.push_back(std::stof(field));
            // Left-out handles become zero: "0.5:2" gives x 0.5, value 2 and four zeros.
            f.resize(6, 0.0f);
            CurvePoint* p = Point(f[0], f[1]);
            p->m_InX = f[2];
            p->m_InY = f[3];
            p->m_OutX = f[4];
            p->m_OutY = f[5];
            channel->AppendPoint(p);
        }
        AnimationCurve* curve = AnimCurve_Table().NewCurve();
        curve->AppendChannel(channel);
        return curve->m_Index;
    }

    // "TIME LENGTH STRETCH CH=VALUE[@CURVE] ...": curve 99 names none.
    static void AddKey(std::istringstream& in, SequenceTrack* track, const std::vector<int32_t>& curves) {
        float time, length;
        int32_t stretch;
        in >> time >> length >> stretch;
        KeyframeChannelMap* map = KeyframeChannelMap_Create();
        for (std::string entry; in >> entry;) {
            const size_t eq = entry.find('='), at = entry.find('@');
            const int32_t c = std::stoi(entry.substr(0, eq));
            // For "0=2.5@1", eq is 1 and at is 5, so three characters from position 2 are taken:
            // "2.5". Without "@" the value runs to the end.
            const std::string value = entry.substr(eq + 1, at == std::string::npos ? std::string::npos : at - eq - 1);
            int32_t curve = -1;
            if (at != std::string::npos) {
                const size_t k = std::stoul(entry.substr(at + 1));
                // The number after "@" is a position in `curves`, not a table index. One past the
                // list becomes 1000 more than itself, 99 giving 1099, to reach the missing-curve
                // path.
                curve = k < curves.size() ? curves[k] : 1000 + static_cast<int32_t>(k);
            }
            // The data kind follows the track's type, which is what makes the casts below valid.
            SequenceKeyframeData* d = SequenceKeyframeData_Create(SequenceTrack_KeyframeKind(track->m_Type));
            if (track->m_Type == kTrackColour) {
                auto* colour = static_cast<SequenceColourKeyframeData*>(d);
                // Base 0 lets the fixture write colours as 0x hex or as plain decimal.
                colour->m_Colour = static_cast<uint32_t>(std::stoul(value, nullptr, 0));
                colour->m_CurveIndex = curve;
            } else if (track->m_Type == kTrackSpriteFrames) {
                static_cast<SequenceSpriteFramesKeyframeData*>(d)->m_ImageIndex = std::stoi(value);
            } else {
                auto* real = static_cast<SequenceRealKeyframeData*>(d);
                real->m_Value = std::stof(value);
                real->m_CurveIndex = curve;
            }
            // The channel is recorded in the data as well as being its key in the map.
            d->m_Channel = c;
            map->Insert(c, d);
        }
        ASSERT_NE(track->GetKeyframeStore()->AddKeyframe(stretch != 0, false, map, time, length), nullptr);
    }

    // The track as the "image_speed" child of a graphic track with one
    // keyframe: the imageTime its application gives at t.
    static float ImageTime(SequenceTrack* speed, float keyTime, float keyLength, float t, float length) {
        SequenceTrack* graphic = Keep(SequenceTrack_Create(kTrackGraphic));
        AddKeyframe(graphic, keyTime, keyLength, false, {SequenceKeyframeData_Create(kKeyframeGraphic)});
        // Replaces the parameter from the case line, and the track stays a child afterwards, so
        // later lines of the case see it changed.
        speed->m_SubType = SequenceTrack_ParameterIdFromName("image_speed");
        graphic->AddChild(speed);
        SequenceEvalParams params;
        SequenceTrack_ApplyParameterTracks(graphic, &params, ~uint64_t{0}, t, length);
        // Shows that the child track was really applied, and that imageTime is not just the value
        // params started with.
        EXPECT_NE(params.valueGivenBits & kValueGivenImageSpeed, 0);
        return params.imageTime;
    }
};

TEST_F(ValueTrackModel, EveryCaseGivesWhatTheModelGives) {
    std::ifstream file(Test_DataPath("sequence/value_track_model.txt"));
    ASSERT_TRUE(file) << "the fixture is missing";
    std::vector<std::string> lines;
    int32_t cases = 0;
    for (std::string line; std::getline(file, line);) {
        // Skipping blanks and "#" lines here keeps the case line at lines[0], where RunCase
        // expects it.
        if (line.empty() || line[0] == '#') continue;
        lines.push_back(line);
        // A block runs only once its "end" is read. A fatal assertion in RunCase leaves that case
        // alone, and the loop goes on to the next.
        if (line == "end") {
            RunCase(lines);
            lines.clear();
            ++cases;
        }
    }
    // Keeps an emptied or cut-short fixture from passing with little or nothing checked.
    EXPECT_GE(cases, 20);
}

}  // namespace
