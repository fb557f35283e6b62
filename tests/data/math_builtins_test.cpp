/*
 * Checks the numeric built-ins (rounding, trigonometry, plane geometry, conversions, handle
 * parsing and random numbers) by calling them by name with script values. Results are compared as
 * numbers through Real, or through Show where the kind of the value matters too. The comparison
 * epsilon and the read-only flag of the seed are global, so the fixture restores both after every
 * test. A test that installs a reference validator or an asset lookup removes it itself.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>

#include "core/random.h"
#include "data/buffer_table.h"
#include "data/builtin_support.h"
#include "data/ds_tables.h"
#include "data/math_builtins.h"
#include "support/float_specials.h"
#include "value_builtin_call.h"

namespace {

class MathBuiltins : public ValueBuiltinTest {
protected:
    void TearDown() override {
        g_MathEpsilon = 0.00001;
        // ReadOnlySeed ends with the lock on; left so, every later attempt to set the seed would
        // raise an error.
        Random_SetSeedReadOnly(false);
        ValueBuiltinTest::TearDown();
    }
    // Checks the kind before reading real, because other kinds keep their value elsewhere in the
    // RValue.
    double Real(const char* name, std::initializer_list<RValue> args) {
        RValue& r = Call(name, args);
        EXPECT_EQ(RValue_Kind(&r), RVK_NUMBER) << name;
        return r.real;
    }
};

}  // namespace

TEST_F(MathBuiltins, Rounding) {
    struct Case {
        const char* name;
        double x, expected;
    };
    // Halves go to the even neighbour: 2.5 gives 2, 3.5 gives 4 and -2.5 gives -2. frac keeps the
    // sign, so -2.75 gives -0.75, and sign treats NaN as negative.
    for (const Case& c : {Case{"round", -2.5, -2}, Case{"round", 0.5, 0}, Case{"round", 2.5, 2}, Case{"round", 3.5, 4},
                          Case{"round", -0.6, -1}, Case{"floor", -1.5, -2}, Case{"ceil", -1.5, -1},
                          Case{"sign", -3, -1}, Case{"sign", 0, 0}, Case{"sign", 2, 1}, Case{"sign", kNaN, -1},
                          Case{"frac", -2.75, -0.75}, Case{"frac", 2.25, 0.25}, Case{"abs", -4, 4}, Case{"sqr", -3, 9},
                          Case{"log2", 8, 3}, Case{"log10", 1000, 3}, Case{"ln", 1, 0}, Case{"exp", 0, 1},
                          Case{"degtorad", 180, 3.141592653589793}, Case{"radtodeg", 3.141592653589793, 180},
                          Case{"dsin", 90, 1}, Case{"darctan", 1, 45}}) {
        // The tolerance is for the degree and logarithm functions, whose results need not be
        // exact.
        EXPECT_NEAR(Real(c.name, {N(c.x)}), c.expected, 1e-12) << c.name << "(" << c.x << ")";
    }
    // NaN and infinity stay out of the table because a difference with them is NaN, which no
    // tolerance accepts.
    EXPECT_TRUE(std::isnan(Real("round", {N(kNaN)})));
    EXPECT_EQ(Real("round", {N(-kInf)}), -kInf);
    // The base comes first: the logarithm of 1024 to base 2.
    EXPECT_EQ(Real("logn", {N(2), N(1024)}), 10);
    EXPECT_EQ(Real("power", {N(2), N(-1)}), 0.5);
    EXPECT_EQ(Real("darctan2", {N(1), N(0)}), 90);
}

TEST_F(MathBuiltins, SqrtErrors) {
    EXPECT_EQ(Real("sqrt", {N(16)}), 4);
    EXPECT_EQ(ErrorOf("sqrt", {N(kNaN)}), "Cannot apply sqrt to NaN");
    EXPECT_EQ(ErrorOf("sqrt", {N(-1)}), "Cannot apply sqrt to negative number.");
}

TEST_F(MathBuiltins, ChoosingAmongArguments) {
    // "3" is compared as a number, but the winner is returned as it was passed, still a string. In
    // the same way true counts as 1, beats 0.5 and stays a boolean.
    EXPECT_EQ(Show(Call("min", {S("3"), N(5)})), "\"3\"");
    EXPECT_EQ(Show(Call("max", {N(1), N(7), N(7.0)})), "7");
    EXPECT_EQ(Show(Call("max", {B(true), N(0.5)})), "true");
    EXPECT_EQ(Show(Call("min", {})), "0");
    EXPECT_EQ(Real("mean", {N(1), N(2), N(6)}), 3);
    EXPECT_EQ(Real("mean", {}), 0);
    // An even count takes the upper of the two middle values, with no averaging: 1, 3, 4, 5 gives
    // 4.
    EXPECT_EQ(Real("median", {N(1), N(5), N(3), N(4)}), 4);
    EXPECT_EQ(Real("median", {N(2)}), 2);
    // NaN sorts after every number.
    EXPECT_EQ(Real("median", {N(kNaN), N(3), N(1)}), 3);
    // Sorted as 1, 3, NaN, NaN, the upper middle value is a NaN.
    EXPECT_TRUE(std::isnan(Real("median", {N(kNaN), N(3), N(kNaN), N(1)})));
    // The limits are not swapped when they come in the wrong order; the upper limit, here 1, wins.
    EXPECT_EQ(Real("clamp", {N(5), N(10), N(1)}), 1);
    EXPECT_EQ(Real("clamp", {N(5), N(1), N(10)}), 5);
    EXPECT_EQ(Real("lerp", {N(2), N(4), N(0.25)}), 2.5);
    // Arguments are counted from 1 in the message, so the second one is reported as 2.
    EXPECT_EQ(ErrorOf("min", {N(1), S("x")}), "min argument 2 incorrect type (string) expecting a Number (QBGR)");
}

TEST_F(MathBuiltins, InverseTrigonometryHonoursTheEpsilon) {
    // 1.000001 is past the domain by less than the default epsilon of 0.00001, so it is taken as
    // 1.
    EXPECT_EQ(Real("arcsin", {N(1.000001)}), 3.141592653589793 / 2);
    EXPECT_EQ(Real("darccos", {N(-1.000001)}), 180);
    EXPECT_EQ(ErrorOf("arcsin", {N(1.1)}), "Error in function arcsin().");
    // The degree version reports its error under the name of the radian one.
    EXPECT_EQ(ErrorOf("darcsin", {N(-1.1)}), "Error in function arcsin().");
    EXPECT_EQ(ErrorOf("arccos", {N(kNaN)}), "Error in function arccos().");
    // The wider epsilon lets 1.1 through as 1, whose arc cosine is 0.
    Call("math_set_epsilon", {N(0.2)});
    EXPECT_EQ(Real("arccos", {N(1.1)}), 0);
}

TEST_F(MathBuiltins, Epsilon) {
    Call("math_set_epsilon", {N(0)});
    // Zero is not kept: the smallest epsilon takes its place.
    EXPECT_EQ(Real("math_get_epsilon", {}), 0.00000000001);
    // 2, -0.1 and NaN are ignored without an error, and the earlier value stays.
    Call("math_set_epsilon", {N(2)});
    Call("math_set_epsilon", {N(-0.1)});
    Call("math_set_epsilon", {N(kNaN)});
    EXPECT_EQ(g_MathEpsilon, 0.00000000001);
    Call("math_set_epsilon", {N(0.5)});
    EXPECT_EQ(Real("math_get_epsilon", {}), 0.5);
}

TEST_F(MathBuiltins, PlaneGeometryInSinglePrecision) {
    // The y axis points down the screen while angles turn counter-clockwise, so a target at y = 10
    // lies at 270 degrees.
    EXPECT_EQ(Real("point_direction", {N(0), N(0), N(0), N(10)}), 270);
    EXPECT_EQ(Real("point_direction", {N(0), N(0), N(0), N(-10)}), 90);
    EXPECT_EQ(Real("point_direction", {N(0), N(0), N(10), N(0)}), 0);
    // Negative zero compares equal to 0, so the sign needs a check of its own.
    EXPECT_FALSE(std::signbit(Real("point_direction", {N(0), N(0), N(10), N(0)})));
    EXPECT_EQ(Real("point_direction", {N(0), N(0), N(-10), N(0)}), 180);
    EXPECT_EQ(Real("point_direction", {N(0), N(0), N(1), N(-1)}), 45);
    EXPECT_EQ(Real("point_direction", {N(3), N(3), N(3), N(3)}), 0);
    // Exactly 0, where a plain float cosine of 90 degrees would leave a tiny remainder.
    EXPECT_EQ(Real("lengthdir_x", {N(10), N(90)}), 0);
    EXPECT_EQ(Real("lengthdir_y", {N(10), N(90)}), -10);
    // The expected value is worked out in floats and widened last, to match the built-in bit for
    // bit.
    EXPECT_EQ(Real("lengthdir_x", {N(10), N(60)}), static_cast<double>(10.0f * std::cos(60.0f * 3.14159265f / 180.0f)));
    // 10 - 350 is -340, which wraps to 20: the short way round, signed as the first angle minus
    // the second.
    EXPECT_EQ(Real("angle_difference", {N(10), N(350)}), 20);
    EXPECT_EQ(Real("angle_difference", {N(350), N(10)}), -20);
    EXPECT_EQ(Real("point_distance", {N(0), N(0), N(3), N(4)}), 5);
    // 0.1 read as a float: the result is the float's value widened.
    EXPECT_EQ(Real("point_distance", {N(0), N(0), N(0.1), N(0)}), static_cast<double>(0.1f));
    EXPECT_EQ(Real("point_distance_3d", {N(1), N(1), N(1), N(3), N(4), N(7)}), 7);
    // Unlike the distances, this is held to a double result: a float 0.1 would give a slightly
    // different sum.
    EXPECT_EQ(Real("dot_product", {N(0.1), N(2), N(3), N(4)}), 0.1 * 3 + 8);
    EXPECT_EQ(Real("dot_product_3d", {N(1), N(2), N(3), N(4), N(5), N(6)}), 32);
    EXPECT_EQ(Real("dot_product_normalised", {N(2), N(0), N(0), N(5)}), 0);
    EXPECT_EQ(Real("dot_product_normalized", {N(2), N(0), N(-3), N(0)}), -1);
    // A vector of length zero has no direction, and the division gives NaN.
    EXPECT_TRUE(std::isnan(Real("dot_product_normalised", {N(0), N(0), N(1), N(0)})));
    EXPECT_EQ(Real("dot_product_3d_normalised", {N(0), N(0), N(2), N(0), N(0), N(9)}), 1);
}

TEST_F(MathBuiltins, ConversionsKeepTheirKinds) {
    EXPECT_EQ(Show(Call("real", {S("12.5")})), "12.5");
    EXPECT_EQ(Show(Call("real", {RValue_MakeInt64(7)})), "7");
    EXPECT_EQ(Show(Call("bool", {N(0.7)})), "true");
    // Cuts towards zero, where floor would give -4. The L in Show marks an int64.
    EXPECT_EQ(Show(Call("int64", {N(-3.9)})), "-3L");
    RValue& p = Call("ptr", {N(4096)});
    EXPECT_EQ(RValue_Kind(&p), RVK_PTR);
    EXPECT_EQ(p.i64, 4096);
}

TEST_F(MathBuiltins, HandleParse) {
    // Accepts buffer indexes 0 to 2, so "ref buffer 3" is well formed and still refused.
    Ref_SetValidator(REFID_BUFFER, [](int32_t index) { return index >= 0 && index < 3; });
    EXPECT_EQ(Show(Call("handle_parse", {S("ref buffer 2")})), "ref buffer 2");
    EXPECT_EQ(Show(Call("handle_parse", {S("ref buffer 3")})), "undefined");
    EXPECT_EQ(Show(Call("handle_parse", {S("buffer 2")})), "undefined");
    EXPECT_EQ(Show(Call("handle_parse", {S("ref nothing 2")})), "undefined");
    EXPECT_EQ(Show(Call("handle_parse", {S("ref buffer x")})), "undefined");
    EXPECT_EQ(Show(Call("handle_parse", {S("ref buffer")})), "undefined");
    // Taking the validator away brings the built-in's own table check into play.
    Ref_SetValidator(REFID_BUFFER, nullptr);
    // Without a test of its own, a buffer index must lie inside the table.
    int32_t buffer = Buffer_Create(16, 1, 1);
    std::string text = "ref buffer " + std::to_string(buffer);
    EXPECT_EQ(Show(Call("handle_parse", {S(text.c_str())})), text);
    EXPECT_EQ(Show(Call("handle_parse", {S("ref buffer 100000")})), "undefined");
    Buffer_Free(buffer);
    // Containers must exist; types that nothing tests take any index.
    EXPECT_EQ(Show(Call("handle_parse", {S("ref ds_map 40")})), "undefined");
    int32_t map = DsMap_CreateWithEntries(0);
    text = "ref ds_map " + std::to_string(map);
    EXPECT_EQ(Show(Call("handle_parse", {S(text.c_str())})), text);
    DsMap_DestroyByIndex(map);
    // The same text parsed a moment ago; with the map destroyed it no longer does.
    EXPECT_EQ(Show(Call("handle_parse", {S(text.c_str())})), "undefined");
    EXPECT_EQ(Show(Call("handle_parse", {S("ref instance 100040")})), "ref instance 100040");
    // Assets exist when their kind's table names them.
    EXPECT_EQ(Show(Call("handle_parse", {S("ref sprite 1")})), "undefined");
    Ref_SetAssetNameLookup([](int32_t index, int32_t kind) -> const char* {
        return kind == 1 && index == 1 ? "spr_player" : nullptr;
    });
    EXPECT_EQ(Show(Call("handle_parse", {S("ref sprite 1")})), "ref sprite 1");
    // The lookup names index 1 for kind 1 alone, so the same index as a sound is unknown.
    EXPECT_EQ(Show(Call("handle_parse", {S("ref sound 1")})), "undefined");
    Ref_SetAssetNameLookup(nullptr);
}

TEST_F(MathBuiltins, RandomRanges) {
    Call("random_set_seed", {N(1234)});
    EXPECT_EQ(Real("random_get_seed", {}), 1234);
    std::set<double> seen;
    for (int i = 0; i < 400; ++i) {
        EXPECT_EQ(Real("irandom", {N(0)}), 0);
        // A negative bound works downwards with both ends included: -3 can give -3, -2, -1 or 0.
        double r = Real("irandom", {N(-3)});
        EXPECT_TRUE(r >= -3 && r <= 0 && r == std::floor(r)) << r;
        seen.insert(r);
        double x = Real("irandom_range", {N(5), N(2)});
        EXPECT_TRUE(x >= 2 && x <= 5) << x;
        // Reversed ends are accepted. The real-valued ranges leave out their upper end, while the
        // whole-number ones include it.
        double f = Real("random_range", {N(4), N(-2)});
        EXPECT_TRUE(f >= -2 && f < 4) << f;
        double g = Real("random", {N(3)});
        EXPECT_TRUE(g >= 0 && g < 3) << g;
    }
    // All four values must turn up. Over 400 draws a miss is next to impossible, and the fixed
    // seed makes the run repeatable.
    EXPECT_EQ(seen.size(), 4u);
    // The full 64-bit span neither divides by zero nor overflows.
    Call("irandom_range", {RValue_MakeInt64(INT64_MIN), RValue_MakeInt64(INT64_MAX)});
    // INT64_MIN has no positive counterpart in 64 bits, so simply negating the bound would
    // overflow.
    double big = Real("irandom", {RValue_MakeInt64(INT64_MIN)});
    EXPECT_LE(big, 0);
    // The same seed gives the same numbers.
    Call("random_set_seed", {N(99)});
    double first = Real("random", {N(1)});
    Call("random_set_seed", {N(99)});
    EXPECT_EQ(Real("random", {N(1)}), first);
    EXPECT_EQ(Show(Call("choose", {})), "0");
    EXPECT_EQ(Show(Call("choose", {S("only")})), "\"only\"");
    // randomise returns the seed it has just set, so a script can store it and replay the run.
    double seed = Real("randomise", {});
    EXPECT_EQ(Real("random_get_seed", {}), seed);
}

TEST_F(MathBuiltins, ReadOnlySeed) {
    Call("random_set_seed", {N(5)});
    Random_SetSeedReadOnly(true);
    EXPECT_EQ(ErrorOf("random_set_seed", {N(6)}), "The random number seed is set to be read-only");
    // The other spelling is refused as well, and the seed set before the lock is still in place
    // afterwards.
    EXPECT_EQ(ErrorOf("randomize", {}), "The random number seed is set to be read-only");
    EXPECT_EQ(Real("random_get_seed", {}), 5);
}
