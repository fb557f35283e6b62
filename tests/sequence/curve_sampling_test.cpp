// Channel sampling and evaluation against the independent numpy model
// (tests/fixtures/sequence/curve_reference.txt, made by
// tools/curve_reference.py): the named cases bit for bit, the seeded random
// channels within one float ulp; and the sample cache, rebuilt once after a
// point edit and never for repeated evaluations.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sequence_fixture.h"
#include "support/capture_console.h"
#include "support/test_env.h"

namespace {

// Checks channel sampling against stored reference results, hand-worked values and the count of
// sample builds. ReadCases parses the fixture into cases, and the first test rebuilds each case as
// a channel and compares samples and evaluations by UlpDistance. Floats are stored as hexadecimal
// bit patterns, so no decimal rounding enters and a tolerance of zero is possible. The cache test
// compares differences in a running build counter, so it reads the counter only after a first
// evaluation has built the samples.
float FromBits(const std::string& hex) {
    const auto bits = static_cast<uint32_t>(std::stoul(hex, nullptr, 16));
    float f;
    memcpy(&f, &bits, 4);
    return f;
}

// Negative bit patterns are remapped so that integer order follows float order: -0.0 becomes 0 and
// equals +0.0, and the smallest negative float becomes -1. The subtraction is done in 64 bits
// because values of opposite sign can lie further apart than 32 bits hold.
int64_t UlpDistance(float a, float b) {
    int32_t ia, ib;
    memcpy(&ia, &a, 4);
    memcpy(&ib, &b, 4);
    if (ia < 0) ia = INT32_MIN - ia;
    if (ib < 0) ib = INT32_MIN - ib;
    return std::llabs(static_cast<int64_t>(ia) - ib);
}

struct ReferenceCase {
    std::string name;
    int32_t type = 0, iterations = 0;
    // True demands identical results; false allows a distance of one ulp.
    bool exact = false;
    std::vector<std::vector<float>> points;  // posx value inx iny outx outy
    std::vector<std::pair<float, float>> samples;
    std::vector<std::pair<float, float>> evaluations;  // x, result
};

// Point, samples and evals lines are added to the latest case, so a case line must come before
// them. Lines with other first words are skipped, and a file that cannot be opened gives an empty
// list.
std::vector<ReferenceCase> ReadCases() {
    std::ifstream in(Test_DataPath("sequence/curve_reference.txt"));
    std::vector<ReferenceCase> cases;
    std::string line;
    // Reads the next line into the shared line variable. The caller's words stream keeps its own
    // copy of the text, so overwriting line does not disturb it.
    auto pair = [&]() {
        std::getline(in, line);
        std::istringstream words(line);
        std::string a, b;
        words >> a >> b;
        return std::make_pair(FromBits(a), FromBits(b));
    };
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string word;
        words >> word;
        if (word == "case") {
            cases.emplace_back();
            int exact = 0;
            words >> cases.back().name >> cases.back().type >> cases.back().iterations >> exact;
            cases.back().exact = exact != 0;
        } else if (word == "point") {
            std::vector<float> values;
            for (std::string hex; words >> hex;) values.push_back(FromBits(hex));
            cases.back().points.push_back(values);
        } else if (word == "samples" || word == "evals") {
            int n = 0;
            words >> n;
            auto& list = word == "samples" ? cases.back().samples : cases.back().evaluations;
            // Consumes the n lines after the header, so the outer loop resumes at the next keyword
            // line.
            for (int i = 0; i < n; ++i) list.push_back(pair());
        }
    }
    return cases;
}

class CurveSampling : public SequenceTest {};

TEST_F(CurveSampling, MatchesTheNumpyModel) {
    const std::vector<ReferenceCase> cases = ReadCases();
    // Without this check a missing or cut fixture would pass, as the loop would have nothing to
    // compare.
    ASSERT_GE(cases.size(), 30u);
    CaptureConsole console;  // the fewer-than-two-points messages
    for (const ReferenceCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto* channel = Keep(new AnimationCurveChannel());
        channel->m_Type = c.type;
        channel->m_Iterations = c.iterations;
        for (const std::vector<float>& v : c.points) {
            CurvePoint* p = Point(v[0], v[1]);
            // Indices up to 5 are read unchecked, so each point line in the fixture must carry six
            // numbers.
            p->m_InX = v[2], p->m_InY = v[3], p->m_OutX = v[4], p->m_OutY = v[5];
            channel->AppendPoint(p);
        }
        // The samples are inspected before any evaluation, so they have to be built explicitly.
        channel->RebuildSamples();
        // Stops the test on a wrong count, since the loop below indexes m_pSamples by the expected
        // size.
        ASSERT_EQ(channel->m_SampleCount, static_cast<int32_t>(c.samples.size()));
        const int64_t tolerance = c.exact ? 0 : 1;
        for (size_t i = 0; i < c.samples.size(); ++i) {
            EXPECT_LE(UlpDistance(channel->m_pSamples[i].x, c.samples[i].first), tolerance) << "sample " << i << " x";
            EXPECT_LE(UlpDistance(channel->m_pSamples[i].y, c.samples[i].second), tolerance) << "sample " << i << " y";
        }
        for (const auto& [x, expected] : c.evaluations)
            EXPECT_LE(UlpDistance(channel->Evaluate(x), expected), tolerance) << "at " << x;
    }
}

// The figures the model's cases stand for, stated plainly.
TEST_F(CurveSampling, KnownValuesAndCounts) {
    auto* ramp = Keep(Channel(kCurveLinear, 16, {Point(0, 0), Point(1, 10)}));
    EXPECT_EQ(ramp->Evaluate(0.25f), 2.5f);
    EXPECT_EQ(ramp->Evaluate(-1.0f), 0.0f) << "x clamped to 0";
    EXPECT_EQ(ramp->Evaluate(2.0f), 10.0f) << "x clamped to 1";
    // The slope is (3 - 1) / (1 - 0.2) = 2.5, so going back 0.2 from the first point gives 1 - 0.5
    // = 0.5.
    auto* late = Keep(Channel(kCurveLinear, 16, {Point(0.2f, 1), Point(1, 3)}));
    EXPECT_EQ(late->Evaluate(0.0f), 0.5f) << "extrapolated below the first point";
    auto* same = Keep(Channel(kCurveLinear, 16, {Point(0.5f, 1), Point(0.5f, 3)}));
    EXPECT_EQ(same->Evaluate(0.5f), 1.0f) << "the earlier of two samples at one x";

    // Two segments of 16 steps plus the closing point give 2 * 16 + 1 = 33 samples.
    auto* three = Keep(Channel(kCurveCatmullRom, 16, {Point(0, 0), Point(0.5f, 1), Point(1, 0)}));
    three->RebuildSamples();
    EXPECT_EQ(three->m_SampleCount, 33);
    // One segment gives 16 + 1 = 17 samples, and the first and last must hit the end points
    // exactly.
    auto* two = Keep(Channel(kCurveCatmullRom, 16, {Point(0, 2), Point(1, 5)}));
    two->RebuildSamples();
    ASSERT_EQ(two->m_SampleCount, 17);
    EXPECT_EQ(two->m_pSamples[0].x, 0.0f);
    EXPECT_EQ(two->m_pSamples[0].y, 2.0f);
    EXPECT_EQ(two->m_pSamples[16].x, 1.0f);
    EXPECT_EQ(two->m_pSamples[16].y, 5.0f);
    for (int32_t i = 1; i < 17; ++i) EXPECT_GE(two->m_pSamples[i].x, two->m_pSamples[i - 1].x) << "x never falls";

    // The same iteration setting gives this two-point Bezier channel 33 samples, where Catmull-Rom
    // has 17. Each sample is checked against its own x, so the test does not depend on even
    // spacing.
    auto* line = Keep(Channel(kCurveBezier, 16, {Point(0, 0), Point(1, 10)}));
    line->RebuildSamples();
    ASSERT_EQ(line->m_SampleCount, 33);
    for (int32_t i = 0; i < 33; ++i)
        EXPECT_NEAR(line->m_pSamples[i].y, 10.0f * line->m_pSamples[i].x, 1e-5f) << "on the line, sample " << i;
}

TEST_F(CurveSampling, TooFewPointsSayWhyAndEvaluateToANumber) {
    CaptureConsole console;
    auto* empty = Keep(Channel(kCurveLinear, 16, {}));
    EXPECT_EQ(empty->Evaluate(0.5f), 0.0f);
    auto* single = Keep(Channel(kCurveCatmullRom, 16, {Point(0.3f, 7)}));
    EXPECT_EQ(single->Evaluate(0.5f), 0.0f);
    EXPECT_TRUE(console.Contains("Cannot evaluate catmull-rom animation curve, a minimum of 2 points is required"));
    // Only the message is checked here; the returned number is left open.
    auto* bezier = Keep(Channel(kCurveBezier, 16, {Point(0.3f, 7)}));
    bezier->Evaluate(0.5f);
    EXPECT_TRUE(console.Contains("Cannot evaluate bezier animation curve, a minimum of 2 points is required"));
    auto* noIterations = Keep(Channel(kCurveBezier, 0, {Point(0, 1), Point(1, 2)}));
    EXPECT_EQ(noIterations->Evaluate(0.1f), 2.0f) << "only the last point: its value";
    // A single point is enough for a linear channel and holds its value at other x, unlike the
    // Catmull-Rom case above.
    auto* linearOne = Keep(Channel(kCurveLinear, 16, {Point(0.3f, 7)}));
    EXPECT_EQ(linearOne->Evaluate(0.9f), 7.0f);
}

TEST_F(CurveSampling, HostileIterationCountsBuildNothing) {
    CaptureConsole console;
    // With 2 * iterations + 1 samples, as in the 33-sample line above, this setting would need
    // 4294967295, more than the int32_t count can hold. Nothing is built and evaluation gives 0.
    auto* channel = Keep(Channel(kCurveBezier, 0x7FFFFFFF, {Point(0, 1), Point(1, 2)}));
    EXPECT_EQ(channel->Evaluate(0.5f), 0.0f);
    EXPECT_EQ(channel->m_SampleCount, 0);
    EXPECT_TRUE(console.Contains("Cannot evaluate bezier animation curve"));
    // One Catmull-Rom segment would need 2147483648 samples, one beyond the int32_t range. The
    // direct rebuild applies the new type without relying on the cache noticing the change.
    channel->m_Type = kCurveCatmullRom;
    channel->RebuildSamples();
    EXPECT_EQ(channel->m_SampleCount, 0);
}

TEST_F(CurveSampling, APointEditRebuildsOnceAndRepeatedEvaluationsNever) {
    CurvePoint* middle = Point(0.5f, 1);
    auto* channel = Keep(Channel(kCurveCatmullRom, 16, {Point(0, 0), middle, Point(1, 0)}));
    // The first evaluation builds the samples; the counter is read afterwards so that this build
    // is not counted.
    const float before = channel->Evaluate(0.25f);
    int64_t builds = AnimCurve_SampleBuildCount();
    for (int i = 0; i < 5; ++i) EXPECT_EQ(channel->Evaluate(0.25f), before);
    channel->Touch();  // the channel's own stamp moving is not a point edit
    channel->Evaluate(0.6f);
    EXPECT_EQ(AnimCurve_SampleBuildCount(), builds) << "no point changed";

    middle->m_Value = 3;
    // Assigning m_Value alone does not announce the edit; Touch stamps the point so the next
    // evaluation sees stale samples.
    middle->Touch();
    const float after = channel->Evaluate(0.25f);
    EXPECT_EQ(AnimCurve_SampleBuildCount(), builds + 1);
    EXPECT_NE(after, before);
    for (int i = 0; i < 5; ++i) channel->Evaluate(0.75f);
    EXPECT_EQ(AnimCurve_SampleBuildCount(), builds + 1) << "once per edit";

    // An edit right after an evaluation, with nothing else stamped in between.
    middle->m_Value = -2;
    // If this stamp equalled the one the last build saw, the old samples would stay in use and the
    // result would still equal after.
    middle->Touch();
    EXPECT_NE(channel->Evaluate(0.25f), after);
    EXPECT_EQ(AnimCurve_SampleBuildCount(), builds + 2);
}

}  // namespace
