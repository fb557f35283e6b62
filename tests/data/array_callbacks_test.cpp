/*
 * Checks built-ins that call a script function for the elements of an array: which elements they
 * visit, in what order and with what arguments, and what they return. A test builds an array,
 * calls a built-in by name and compares the text form of the result. Functions wrapped by the
 * fixture append their arguments to one shared log, and reading that log also empties it, so a
 * check covers the calls made since the last reading. The last tests let the function resize the
 * array being walked or raise an error, and then check what is left.
 */
#include <gtest/gtest.h>

#include <string>

#include "value/array_values.h"
#include "value/runtime_error.h"
#include "value/shared_array.h"
#include "value/shared_string.h"
#include "value_builtin_call.h"

namespace {

class ArrayCallbacks : public ValueBuiltinTest {
protected:
    // The length is set first because the loop writes straight into the elements, which need a
    // slot for each value by then.
    RValue Numbers(std::initializer_list<double> values) {
        RValue a = A({});
        Array_SetLength(a.array, static_cast<int32_t>(values.size()));
        int32_t i = 0;
        for (double d : values) a.array->elements[i++] = N(d);
        return a;
    }
    // A function that notes its arguments and returns f(arguments).
    RValue Noting(std::function<RValue(RValue*, int32_t)> f) {
        // The call is logged before f runs, so a call in which f raises an error or resizes the
        // array still appears with the arguments it got. The lambda keeps this, so the function
        // must not be called once the fixture is gone.
        return Fn([this, f](RValue* args, int32_t argc) {
            std::string call = "(";
            for (int32_t i = 0; i < argc; ++i) call += (i ? "," : "") + Show(args[i]);
            m_calls += call + ")";
            return f(args, argc);
        });
    }
    std::string TakeCalls() {
        std::string calls = m_calls;
        m_calls.clear();
        return calls;
    }
    std::string m_calls;
};

RValue Above5(RValue* args, int32_t) { return RValue_MakeBool(args[0].real > 5); }
RValue Even(RValue* args, int32_t) { return RValue_MakeBool(static_cast<int64_t>(args[0].real) % 2 == 0); }
// What is added depends on the caller: array_reduce passes the accumulator and the element first,
// array_map the element and its index.
RValue Sum(RValue* args, int32_t) { return RValue_MakeReal(args[0].real + args[1].real); }
RValue Identity(RValue* args, int32_t) { return args[0]; }

}  // namespace

TEST_F(ArrayCallbacks, FindAnyAll) {
    RValue a = Numbers({5, 6, 7});
    EXPECT_EQ(Show(Call("array_find_index", {a, Noting(Above5)})), "1");
    EXPECT_EQ(TakeCalls(), "(5,0)(6,1)");
    // Offset -1 is the last index and the negative length walks backwards from it, so 7 at index 2
    // matches on the first call.
    EXPECT_EQ(Show(Call("array_find_index", {a, Noting(Above5), N(-1), N(-3)})), "2");
    EXPECT_EQ(TakeCalls(), "(7,2)");
    // A result of 0.4 does not count as true, so all three elements are tried and none matches.
    EXPECT_EQ(Show(Call("array_find_index", {a, Noting([](RValue*, int32_t) { return RValue_MakeReal(0.4); })})), "-1");
    EXPECT_EQ(Show(Call("array_any", {A({}), Noting(Above5)})), "false");
    EXPECT_EQ(Show(Call("array_all", {A({}), Noting(Above5)})), "true");
    // These calls come from the search with 0.4 above; the two calls on empty arrays logged
    // nothing.
    EXPECT_EQ(TakeCalls(), "(5,0)(6,1)(7,2)");
    EXPECT_EQ(Show(Call("array_any", {a, Noting(Above5)})), "true");
    EXPECT_EQ(Show(Call("array_all", {a, Noting(Above5)})), "false");
    // array_any stops at the first true (6), array_all at the first false (5), which gives two
    // calls and then one.
    EXPECT_EQ(TakeCalls(), "(5,0)(6,1)(5,0)");
    EXPECT_EQ(Show(Call("array_all", {a, Noting(Above5), N(1)})), "true");
    EXPECT_EQ(TakeCalls(), "(6,1)(7,2)");
    // Without a function nothing is called and the default stays.
    EXPECT_EQ(Show(Call("array_find_index", {a})), "-1");
    EXPECT_EQ(ErrorOf("array_any", {a, N(-3)}), "array_any :: argument 1 is neither a method or a function");
    EXPECT_EQ(ErrorOf("array_all", {N(2), Noting(Above5)}), "array_all :: argument 0 is not an array");
    EXPECT_EQ(ErrorOf("array_foreach", {}), "array_foreach :: argument 0 is not an array");
    EXPECT_EQ(TakeCalls(), "");
}

TEST_F(ArrayCallbacks, Reduce) {
    RValue a = Numbers({1, 2, 3});
    EXPECT_EQ(Show(Call("array_reduce", {a, Noting(Sum)})), "6");
    // With no initial value the first element becomes the accumulator and the walk starts at index
    // 1: 1+2=3, then 3+3=6.
    EXPECT_EQ(TakeCalls(), "(1,2,1)(3,3,2)");
    EXPECT_EQ(Show(Call("array_reduce", {a, Noting(Sum), N(10)})), "16");
    EXPECT_EQ(TakeCalls(), "(10,1,0)(11,2,1)(13,3,2)");
    // The range starts at the last index and goes back two elements: 0+3=3, then 3+2=5.
    EXPECT_EQ(Show(Call("array_reduce", {a, Noting(Sum), N(0), N(-1), N(-2)})), "5");
    EXPECT_EQ(TakeCalls(), "(0,3,2)(3,2,1)");
    EXPECT_EQ(ErrorOf("array_reduce", {A({}), Noting(Sum)}),
              "array_reduce :: called with both empty array and no initial value");
    EXPECT_EQ(Show(Call("array_reduce", {A({}), Noting(Sum), S("init")})), "\"init\"");
    // An accumulator of strings keeps its references right.
    RValue words = A({S("a"), S("b"), S("c")});
    RValue join = Fn([](RValue* args, int32_t) {
        RValue r{};
        RValue_CreateString(&r, (Text(args[0]) + Text(args[1])).c_str());
        return r;
    });
    EXPECT_EQ(Show(Call("array_reduce", {words, join})), "\"abc\"");
    EXPECT_EQ(TakeCalls(), "");
}

TEST_F(ArrayCallbacks, FilterMapAndCopy) {
    EXPECT_EQ(Show(Call("array_filter", {Numbers({1, 2, 3, 4}), Noting(Even)})), "[2,4]");
    EXPECT_EQ(Show(Call("array_filter", {Numbers({1, 2, 3, 4}), Noting(Even), N(-1), N(-4)})), "[4,2]");
    RValue a = Numbers({1, 2, 3, 4});
    // The kept values are moved to the front in place and their count is returned. The length
    // stays, so the old 3 and 4 remain behind the kept 2 and 4.
    EXPECT_EQ(Show(Call("array_filter_ext", {a, Noting(Even)})), "2");
    EXPECT_EQ(Show(a), "[2,4,3,4]");
    RValue b = Numbers({1, 2, 3, 4});
    // Walking backwards, the kept values are packed from the end of the range: 4 goes to index 3
    // and 2 to index 2, while 1 and 2 before them stay.
    EXPECT_EQ(Show(Call("array_filter_ext", {b, Noting(Even), N(-1), N(-4)})), "2");
    EXPECT_EQ(Show(b), "[1,2,2,4]");
    TakeCalls();
    EXPECT_EQ(Show(Call("array_map", {Numbers({1, 2, 3}), Noting(Sum), N(-1), N(-2)})), "[5,3]");
    EXPECT_EQ(TakeCalls(), "(3,2)(2,1)");
    EXPECT_EQ(ErrorOf("array_map", {Numbers({1})}), "array_map : requires at least 2 arguments");
    RValue c = Numbers({1, 2, 3});
    // Only indexes 1 and 2 are rewritten, as 2+1=3 and 3+2=5; the result is the number of elements
    // visited.
    EXPECT_EQ(Show(Call("array_map_ext", {c, Noting(Sum), N(1)})), "2");
    EXPECT_EQ(Show(c), "[1,3,5]");
    EXPECT_EQ(Show(Call("array_copy_while", {Numbers({1, 2, 0, 3}), Noting(Identity)})), "[1,2]");
    EXPECT_EQ(Show(Call("array_copy_while", {A({}), Noting(Identity)})), "[]");
    TakeCalls();
    EXPECT_EQ(Show(Call("array_create_ext", {N(3), Noting([](RValue* x, int32_t) { return RValue_MakeReal(x[0].real * 10); })})),
              "[0,10,20]");
    EXPECT_EQ(TakeCalls(), "(0)(1)(2)");
    EXPECT_EQ(Show(Call("array_create_ext", {N(0), Noting(Identity)})), "[]");
    EXPECT_EQ(Show(Call("array_create_ext", {N(2)})), "[]");
    EXPECT_EQ(TakeCalls(), "");
    RValue frozen = Numbers({1});
    // The flag blocks writing in place but not reading, so array_filter, which builds a new array,
    // still works.
    frozen.array->flags |= SHARED_ARRAY_IMMUTABLE;
    EXPECT_EQ(Show(Call("array_filter", {frozen, Noting(Identity)})), "[1]");
    EXPECT_EQ(ErrorOf("array_map_ext", {frozen, Noting(Identity)}), "array_map_ext :: argument 0 cannot be an immutable array");
}

TEST_F(ArrayCallbacks, FunctionsThatResizeTheArray) {
    // Shrinking: the walk stops at the first index the array no longer reaches.
    RValue a = Numbers({1, 2, 3, 4, 5});
    // The length goes from 5 to 3 in the first call and to 1 in the second, so index 2 is out of
    // reach.
    Call("array_foreach", {a, Noting([&](RValue*, int32_t) {
                               Array_SetLength(a.array, a.array->length - 2);
                               return RValue_MakeUndefined();
                           })});
    EXPECT_EQ(TakeCalls(), "(1,0)(2,1)");
    // Growing: only the range worked out at the start is visited.
    RValue b = Numbers({1, 2});
    EXPECT_EQ(Show(Call("array_map", {b, Noting([&](RValue* x, int32_t) {
                                          RValue more = RValue_MakeReal(9);
                                          Array_Push(b.array, &more);
                                          return x[0];
                                      })})),
              "[1,2]");
    EXPECT_EQ(Show(b), "[1,2,9,9]");
    RValue c = Numbers({1, 2, 3, 4});
    // The first call cuts the array to one element; its result is still stored at index 0, and the
    // count covers that one visit.
    EXPECT_EQ(Show(Call("array_map_ext", {c, Noting([&](RValue* x, int32_t) {
                                              Array_SetLength(c.array, 1);
                                              return RValue_MakeReal(x[0].real * 10);
                                          })})),
              "1");
    EXPECT_EQ(Show(c), "[10]");
    RValue d = Numbers({2, 4, 6});
    EXPECT_EQ(Show(Call("array_filter_ext", {d, Noting([&](RValue* x, int32_t) {
                                                 Array_SetLength(d.array, 1);
                                                 return Even(x, 1);
                                             })})),
              "1");
    EXPECT_EQ(Show(d), "[2]");
}

TEST_F(ArrayCallbacks, ExceptionsReachTheCaller) {
    RValue a = Numbers({1, 2, 3});
    RValue failing = Noting([](RValue* x, int32_t argc) {
        for (int32_t i = 0; i + 1 < argc; ++i)  // the last argument is the index
            if (x[i].real == 2) VM_Error("stop at %g", x[i].real);
        // 1 counts as true, so array_all goes on to the element 2. It also equals the first
        // element, so array_map_ext writes back what was there and the array can be compared
        // unchanged after the loop.
        return RValue_MakeReal(1);
    });
    for (const char* name : {"array_foreach", "array_map", "array_filter", "array_map_ext", "array_reduce", "array_all"})
        EXPECT_EQ(ErrorOf(name, {a, failing}), "stop at 2") << name;
    EXPECT_EQ(Show(a), "[1,2,3]");
    EXPECT_EQ(ErrorOf("string_foreach", {S("ab"), Fn([](RValue*, int32_t) -> RValue {
                                             VM_Error("in foreach");
                                             return RValue_MakeUndefined();
                                         })}),
              "in foreach");
}
