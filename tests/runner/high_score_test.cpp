// The high-score table's ordering and its file image: the insertion rule,
// the name padding, entries without a name, and files that lie about their
// lengths (read without going past their bytes).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "runner/high_score.h"

namespace {

class HighScore : public ::testing::Test {
protected:
    void SetUp() override { HighScore_Init(); }
    void TearDown() override { HighScore_Init(); }
    static std::string Name(int32_t place) {
        const char* n = HighScore_Name(place);
        return n ? n : "(none)";
    }
};

TEST_F(HighScore, EqualScoresKeepTheirOrderAndZeroChangesNothing) {
    HighScore_Add("zero", 0);
    EXPECT_FALSE(HighScore_Changed());
    HighScore_Add("first", 100);
    HighScore_Add("low", 50);
    HighScore_Add("second", 100);
    EXPECT_TRUE(HighScore_Changed());
    const std::pair<std::string, int32_t> expected[] = {{"first", 100}, {"second", 100}, {"low", 50}};
    for (int32_t place = 1; place <= 3; ++place) {
        EXPECT_EQ(Name(place), expected[place - 1].first);
        EXPECT_EQ(HighScore_Value(place), expected[place - 1].second);
    }
    for (int32_t place = 4; place <= 10; ++place) {
        EXPECT_EQ(Name(place), "<nobody>");
        EXPECT_EQ(HighScore_Value(place), 0);
    }
    for (int32_t i = 0; i < 10; ++i) HighScore_Add("late", 75);
    EXPECT_EQ(Name(3), "late");
    EXPECT_EQ(Name(10), "late");  // the 50 dropped out
    EXPECT_EQ(HighScore_Value(0), 0);
    EXPECT_EQ(HighScore_Name(11), nullptr);
}

// A start after a game that changed the table and never saved it.
TEST_F(HighScore, AStartHasNothingToSave) {
    HighScore_Add("kept", 10);
    ASSERT_TRUE(HighScore_Changed());
    HighScore_Init();
    EXPECT_FALSE(HighScore_Changed());
    EXPECT_EQ(HighScore_Value(1), 0);
}

TEST_F(HighScore, NamesArePaddedWithF0AndAMissingNameRoundTrips) {
    HighScore_Add("fives", 30);     // 5 bytes: 3 of padding
    HighScore_Add("eightchr", 20);  // 8 bytes: none
    HighScore_Add(nullptr, 10);     // no name: length 0, no padding
    const std::vector<uint8_t> file = HighScore_Encode();
    ASSERT_GE(file.size(), 40u);
    EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "HISC");
    uint32_t length;
    memcpy(&length, &file[4], 4);
    EXPECT_EQ(length, file.size());
    const std::vector<uint8_t> first(file.begin() + 8, file.begin() + 24);
    EXPECT_EQ(first, (std::vector<uint8_t>{5, 0, 0, 0, 'f', 'i', 'v', 'e', 's', 0xF0, 0xF0, 0xF0, 30, 0, 0, 0}));
    EXPECT_EQ(file[24], 8);
    EXPECT_EQ(std::string(file.begin() + 28, file.begin() + 36), "eightchr");
    EXPECT_EQ(file[36], 20);
    EXPECT_EQ(std::vector<uint8_t>(file.begin() + 40, file.begin() + 48), (std::vector<uint8_t>{0, 0, 0, 0, 10, 0, 0, 0}));

    HighScore_Clear();
    ASSERT_TRUE(HighScore_Decode(file.data(), file.size()));
    EXPECT_EQ(Name(1), "fives");
    EXPECT_EQ(Name(2), "eightchr");
    EXPECT_EQ(HighScore_Name(3), nullptr);
    EXPECT_EQ(HighScore_Value(3), 10);
    EXPECT_EQ(HighScore_Encode(), file);
}

// Every cut of a good file, and files whose stored length or name lengths lie:
// the entries that lie wholly inside the stored length load, the rest keep
// their values; a wrong magic or a length past the file loads nothing.
TEST_F(HighScore, LyingAndTruncatedFilesLoadOnlyWholeEntries) {
    HighScore_Add("alpha", 9);
    HighScore_Add("beta", 8);
    const std::vector<uint8_t> good = HighScore_Encode();
    for (size_t cut = 0; cut < good.size(); ++cut) {
        std::vector<uint8_t> file(good.begin(), good.begin() + cut);
        HighScore_Clear();
        // A stored length past the cut file is refused as a whole.
        EXPECT_EQ(HighScore_Decode(file.data(), file.size()), false) << cut;
        if (cut < 8) continue;
        const uint32_t length = static_cast<uint32_t>(cut);
        memcpy(&file[4], &length, 4);
        ASSERT_TRUE(HighScore_Decode(file.data(), file.size())) << cut;
        EXPECT_EQ(Name(1), cut >= 8 + 16 ? "alpha" : "<nobody>") << cut;
        EXPECT_EQ(Name(2), cut >= 8 + 16 + 12 ? "beta" : "<nobody>") << cut;
    }

    std::vector<uint8_t> longName = good;
    const uint32_t huge = 257;
    memcpy(&longName[8 + 16], &huge, 4);  // the second entry's name length
    HighScore_Clear();
    ASSERT_TRUE(HighScore_Decode(longName.data(), longName.size()));
    EXPECT_EQ(Name(1), "alpha");
    EXPECT_EQ(Name(2), "<nobody>");

    const uint32_t past = 0xFFFFFFF0u;  // a name length that would wrap a 32-bit sum
    memcpy(&longName[8], &past, 4);
    HighScore_Clear();
    ASSERT_TRUE(HighScore_Decode(longName.data(), longName.size()));
    EXPECT_EQ(Name(1), "<nobody>");

    std::vector<uint8_t> magic = good;
    magic[0] = 'X';
    EXPECT_FALSE(HighScore_Decode(magic.data(), magic.size()));
}

}  // namespace
