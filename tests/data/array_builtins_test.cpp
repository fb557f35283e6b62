/*
 * Runs the script array functions by name through the Call helper and compares the printed form of
 * results and arrays, or the exact error text. The tests go from element access through editing,
 * reversing and searching to sorting. Many functions share one convention: a negative index counts
 * from the end, and a negative count walks backwards from the index. Three globals, the random
 * state, the math epsilon and the current array owner, outlive a test, so a test that changes the
 * epsilon or the owner puts it back before it ends.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/random.h"
#include "data/math_builtins.h"
#include "value/array_values.h"
#include "value/runtime_error.h"
#include "value/shared_array.h"
#include "value_builtin_call.h"

namespace {

// Adds number arrays, number-returning callbacks and an order-free view of an array to the shared
// fixture, for the tests below.
class ArrayBuiltins : public ValueBuiltinTest {
protected:
    RValue Numbers(std::initializer_list<double> values) {
        std::vector<RValue> v;
        for (double d : values) v.push_back(N(d));
        RValue a = A({});
        // The length is set before the loop so that elements has a slot for every value written.
        Array_SetLength(a.array, static_cast<int32_t>(v.size()));
        for (size_t i = 0; i < v.size(); ++i) a.array->elements[i] = v[i];
        return a;
    }
    // A function that returns the number f(arguments).
    RValue NumberFn(std::function<double(RValue*, int32_t)> f) {
        return Fn([f](RValue* args, int32_t argc) { return RValue_MakeReal(f(args, argc)); });
    }
    // Copies the numbers out and sorts the copy, so the array keeps its order. It reads real from
    // each element without looking at the kind, so it suits only arrays of reals.
    static std::vector<double> Sorted(const RValue& a) {
        std::vector<double> v;
        for (int32_t i = 0; i < a.array->length; ++i) v.push_back(a.array->elements[i].real);
        std::sort(v.begin(), v.end());
        return v;
    }
};

}  // namespace

TEST_F(ArrayBuiltins, LengthsAndElementAccess) {
    // Rows of different lengths with a plain number between them, so one array covers both valid
    // rows and an entry that is not a row.
    RValue grid = A({Numbers({1, 2}), N(5), Numbers({7, 8, 9})});
    EXPECT_EQ(Show(Call("array_length", {grid})), "3");
    EXPECT_EQ(Show(Call("array_length_1d", {N(4)})), "0");
    EXPECT_EQ(Show(Call("array_length_2d", {grid, N(2)})), "3");
    // The length functions answer 0 for an entry that is not an array or an index out of range,
    // where array_get and array_get_2D raise an error.
    EXPECT_EQ(Show(Call("array_length_2d", {grid, N(1)})), "0");
    EXPECT_EQ(Show(Call("array_length_2d", {grid, N(-1)})), "0");
    EXPECT_EQ(Show(Call("array_height_2d", {grid})), "3");
    EXPECT_EQ(Show(Call("array_height_2d", {grid, grid})), "0");
    EXPECT_EQ(Show(Call("array_get", {grid, N(1)})), "5");
    EXPECT_EQ(Show(Call("array_get_2D", {grid, N(2), N(1)})), "8");
    EXPECT_EQ(ErrorOf("array_get", {grid, N(3)}), "array_get :: Index [3] out of range [3]");
    EXPECT_EQ(ErrorOf("array_get", {N(1), N(0)}), "array_get :: argument 0 is not an array 0(00000000)");
    EXPECT_EQ(ErrorOf("array_get_2D", {grid, N(1), N(0)}), "array_get_2D :: first referenced entry is not an array");
    EXPECT_EQ(ErrorOf("array_get_2D", {grid, N(0), N(2)}), "array_get_2d :: variable Index [2] out of range [2]");
    EXPECT_EQ(ErrorOf("array_get_2D", {grid, N(0)}), "array_get_2D :: takes 3 arguments");
    EXPECT_EQ(ErrorOf("array_get_2D", {N(0), N(0), N(0)}), "array_get_2D :: argument 0 is not an array");
    // As-array: a non-array element becomes a new array, reached through the ptr.
    RValue& slot = Call("array_get", {grid, N(1), B(true)});
    // Must hold before the next line follows the pointer. The print of grid afterwards shows that
    // the new array replaced the 5 inside grid itself.
    ASSERT_EQ(RValue_Kind(&slot), RVK_PTR);
    EXPECT_EQ(Show(*static_cast<RValue*>(slot.ptr)), "[]");
    EXPECT_EQ(Show(grid), "[[1,2],[],[7,8,9]]");
}

TEST_F(ArrayBuiltins, SettingElements) {
    RValue a = Numbers({1, 2, 3});
    Call("array_set", {a, N(3), S("x")});
    EXPECT_EQ(Show(a), "[1,2,3,\"x\"]");
    // Writing past the end grows the array: with length 4, index 6 makes it 7 long and fills 4 and
    // 5 with 0.
    Call("array_set", {a, N(6), N(9)});
    EXPECT_EQ(Show(a), "[1,2,3,\"x\",0,0,9]");
    // The pre form returns the value just written and the post form the one it replaced. Both
    // print 10 here, because the second call finds the 10 left by the first.
    EXPECT_EQ(Show(Call("array_set_pre", {a, N(0), N(10)})), "10");
    EXPECT_EQ(Show(Call("array_set_post", {a, N(0), N(11)})), "10");
    EXPECT_EQ(Show(a), "[11,2,3,\"x\",0,0,9]");
    // set_post never grows: the read of the old element fails first.
    EXPECT_EQ(ErrorOf("array_set_post", {a, N(7), N(1)}), "array_set_post :: variable Index [7] out of range [7]");
    EXPECT_EQ(Show(Call("array_length", {a})), "7");
    EXPECT_EQ(ErrorOf("array_set", {a, N(-1), N(1)}), "array_set :: variable Index [-1] out of range [7]");
    // Growth has an upper limit: an index this large is refused with the same message as a
    // negative one, and the array keeps its length.
    EXPECT_EQ(ErrorOf("array_set", {a, N(1e9), N(1)}), "array_set :: variable Index [1000000000] out of range [7]");
    EXPECT_EQ(ErrorOf("array_set", {N(3), N(0), N(1)}), "array_set :: argument 0 is not an array");
    EXPECT_EQ(ErrorOf("array_set", {a, N(0)}), "array_set :: takes 3 arguments");
    RValue frozen = Numbers({1});
    frozen.array->flags |= SHARED_ARRAY_IMMUTABLE;
    EXPECT_EQ(ErrorOf("array_set", {frozen, N(0), N(2)}), "Unable to write to immutable array");

    // Through a ptr to a variable: a variable without an array becomes one.
    RValue variable = N(5);
    RValue ptr = RValue_MakePtr(&variable);
    Call("array_set", {ptr, N(1), N(4)});
    EXPECT_EQ(Show(variable), "[0,4]");
    EXPECT_EQ(Show(Call("array_get", {ptr, N(1)})), "4");
    // The write through the pointer left an array in this local variable, so the test releases it
    // itself.
    RValue_Free(&variable);
}

TEST_F(ArrayBuiltins, SettingElementsOf2DArrays) {
    RValue a = A({Numbers({1})});
    // The row grows from 1 to 3 elements with a 0 in the gap. The next call adds row 2, and the
    // skipped row 1 becomes a plain 0, not an empty array.
    Call("array_set_2D", {a, N(0), N(2), N(5)});
    Call("array_set_2D", {a, N(2), N(0), S("r")});
    EXPECT_EQ(Show(a), "[[1,0,5],0,[\"r\"]]");
    EXPECT_EQ(Show(Call("array_set_2D_pre", {a, N(2), N(0), N(6)})), "6");
    EXPECT_EQ(Show(Call("array_set_2D_post", {a, N(2), N(0), N(7)})), "6");
    EXPECT_EQ(Show(a), "[[1,0,5],0,[7]]");
    EXPECT_EQ(ErrorOf("array_set_2D", {a, N(0), N(1)}), "array_set_2d :: takes 4 arguments");
    EXPECT_EQ(ErrorOf("array_set_2D_pre", {N(1), N(0), N(0), N(1)}), "array_set_2d_pre :: argument 0 is not an array");
    // The length in the message is that of the row, 3, since only the column is out of range. In
    // the next case it is that of the outer array, which happens to be 3 too.
    EXPECT_EQ(ErrorOf("array_set_2D_post", {a, N(0), N(5), N(1)}),
              "array_set_2d_post :: variable Index [5] out of range [3]");
    EXPECT_EQ(ErrorOf("array_set_2D", {a, N(-2), N(0), N(1)}), "array_set_2d :: variable Index [-2] out of range [3]");
    // New rows belong to the array's owner, and the current owner comes back.
    g_CurrentArrayOwner = 77;
    a.array->owner = 5;
    Call("array_set_2D", {a, N(4), N(0), N(1)});
    EXPECT_EQ(a.array->elements[4].array->owner, 5);
    EXPECT_EQ(g_CurrentArrayOwner, 77);
    Call("@@array_set_owner@@", {N(12)});
    EXPECT_EQ(g_CurrentArrayOwner, 12);
    EXPECT_EQ(Call("array_create", {N(1)}).array->owner, 12);
    // The owner is a global, so without this reset later tests would create arrays owned by 12.
    g_CurrentArrayOwner = 0;
}

TEST_F(ArrayBuiltins, BuildingAndEditing) {
    EXPECT_EQ(Show(Call("array_create", {N(3)})), "[0,0,0]");
    EXPECT_EQ(Show(Call("array_create", {N(2), S("v")})), "[\"v\",\"v\"]");
    EXPECT_EQ(Show(Call("array_create", {N(0), N(5)})), "[]");
    EXPECT_EQ(Show(Call("array_create", {})), "[]");
    // The limit is 2^26 elements; the size asked for is the largest int32.
    EXPECT_EQ(ErrorOf("array_create", {N(2147483647)}), "array_create :: size 2147483647 is larger than 67108864");

    RValue a = Numbers({1, 2, 3, 4});
    // Arguments are target, target index, source, source index and count. Source and target
    // overlap here: copying one element at a time from the front would give [1,1,1,1]. The next
    // case overlaps the other way, where copying from the back would give [4,4,4,4].
    Call("array_copy", {a, N(1), a, N(0), N(3)});
    EXPECT_EQ(Show(a), "[1,1,2,3]");
    RValue b = Numbers({1, 2, 3, 4});
    Call("array_copy", {b, N(0), b, N(1), N(3)});
    EXPECT_EQ(Show(b), "[2,3,4,4]");
    RValue c = A({});
    // A count of -2 from index 3 reads elements 3 and 2, so 4 and 3 arrive in that order and the
    // empty target grows to hold them.
    Call("array_copy", {c, N(0), Numbers({1, 2, 3, 4}), N(3), N(-2)});
    EXPECT_EQ(Show(c), "[4,3]");
    // Target index -1 is the last of two elements, so 8 replaces the 3 and 9 is appended.
    Call("array_copy", {c, N(-1), Numbers({8, 9}), N(0), N(2)});
    EXPECT_EQ(Show(c), "[4,8,9]");
    EXPECT_EQ(ErrorOf("array_copy", {c, N(0), c, N(0)}), "array_copy :: takes 5 arguments");

    RValue d = Numbers({1, 2, 3});
    Call("array_resize", {d, N(5)});
    EXPECT_EQ(Show(d), "[1,2,3,0,0]");
    // A negative size counts as 0 and empties the array.
    Call("array_resize", {d, N(-3)});
    EXPECT_EQ(Show(d), "[]");
    Call("array_push", {d, N(1), S("two"), N(3)});
    EXPECT_EQ(Show(d), "[1,\"two\",3]");
    EXPECT_EQ(Show(Call("array_pop", {d})), "3");
    EXPECT_EQ(Show(Call("array_shift", {d})), "1");
    EXPECT_EQ(Show(d), "[\"two\"]");
    EXPECT_EQ(Show(Call("array_pop", {A({})})), "undefined");
    EXPECT_EQ(Show(Call("array_shift", {A({})})), "undefined");
    EXPECT_EQ(Show(Call("array_first", {Numbers({4, 5})})), "4");
    EXPECT_EQ(Show(Call("array_last", {Numbers({4, 5})})), "5");
    EXPECT_EQ(Show(Call("array_last", {A({})})), "undefined");

    struct Insert {
        double index;
        const char* expected;
    };
    // With three elements, -1 means index 2, so the values go in before the last element. Index 5
    // first pads slots 3 and 4 with 0, and -9 stops at the start.
    for (const Insert& c : {Insert{-1, "[1,2,\"x\",\"y\",3]"}, Insert{0, "[\"x\",\"y\",1,2,3]"},
                            Insert{3, "[1,2,3,\"x\",\"y\"]"}, Insert{5, "[1,2,3,0,0,\"x\",\"y\"]"},
                            Insert{-9, "[\"x\",\"y\",1,2,3]"}}) {
        RValue e = Numbers({1, 2, 3});
        Call("array_insert", {e, N(c.index), S("x"), S("y")});
        EXPECT_EQ(Show(e), c.expected) << c.index;
    }
    EXPECT_EQ(ErrorOf("array_insert", {Numbers({1}), N(0)}), "array_insert :: takes at least 3 arguments.");

    struct Delete {
        double index, number;
        const char* expected;
    };
    // A negative number deletes backwards, index included: 2 with -2 removes elements 2 and 1.
    // Ranges are cut to the array. 9 with -2 removes only the last element, as if the walk began
    // at 4, one past the end.
    for (const Delete& c : {Delete{-1, 1, "[1,2,3]"}, Delete{2, -2, "[1,4]"}, Delete{1, 10, "[1]"},
                            Delete{9, -2, "[1,2,3]"}, Delete{0, -5, "[2,3,4]"}, Delete{4, 1, "[1,2,3,4]"},
                            Delete{-9, 2, "[3,4]"}}) {
        RValue e = Numbers({1, 2, 3, 4});
        Call("array_delete", {e, N(c.index), N(c.number)});
        EXPECT_EQ(Show(e), c.expected) << c.index << ", " << c.number;
    }
    EXPECT_EQ(ErrorOf("array_delete", {Numbers({1}), N(0)}), "array_delete :: takes 3 arguments.");
    RValue frozen = Numbers({1});
    frozen.array->flags |= SHARED_ARRAY_IMMUTABLE;
    EXPECT_EQ(ErrorOf("array_push", {frozen, N(2)}), "array_push :: argument 0 cannot be an immutable array");
    EXPECT_EQ(ErrorOf("array_pop", {N(1)}), "array_pop :: argument 0 is not an array");
}

TEST_F(ArrayBuiltins, ReversingAndShuffling) {
    EXPECT_EQ(Show(Call("array_reverse", {Numbers({1, 2, 3, 4}), N(1), N(2)})), "[3,2]");
    // The walk from index 2 backwards visits 3 then 2, and reversing that gives [2,3].
    EXPECT_EQ(Show(Call("array_reverse", {Numbers({1, 2, 3, 4}), N(2), N(-2)})), "[2,3]");
    EXPECT_EQ(Show(Call("array_reverse", {Numbers({1, 2, 3, 4})})), "[4,3,2,1]");
    // An index past the end starts at the last element here, so two elements are covered, while
    // array_delete with 9 and -2 removes only one.
    EXPECT_EQ(Show(Call("array_reverse", {Numbers({1, 2, 3, 4}), N(10), N(-2)})), "[3,4]");
    RValue a = Numbers({1, 2, 3, 4, 5});
    // The _ext form works in place and returns how many elements it covered; the plain form
    // returns a new array holding only the range.
    EXPECT_EQ(Show(Call("array_reverse_ext", {a, N(1), N(3)})), "3");
    EXPECT_EQ(Show(a), "[1,4,3,2,5]");
    EXPECT_EQ(Show(Call("array_reverse_ext", {a, N(5)})), "0");

    // A fixed seed gives the same shuffles on each run.
    Random_Seed(7);
    RValue b = Numbers({1, 2, 3, 4, 5, 6, 7, 8});
    RValue& part = Call("array_shuffle", {b, N(2), N(4)});
    EXPECT_EQ(Sorted(part), (std::vector<double>{3, 4, 5, 6}));
    EXPECT_EQ(Show(b), "[1,2,3,4,5,6,7,8]");
    Call("array_shuffle_ext", {b, N(-1), N(-4)});
    // The shuffle covered indices 7 down to 4, which hold 5 to 8. Copying while below 5 therefore
    // yields the first four elements, and shows that they kept their places.
    EXPECT_EQ(Show(Call("array_copy_while", {b, NumberFn([](RValue* x, int32_t) { return x[0].real < 5; })})), "[1,2,3,4]");
    EXPECT_EQ(Sorted(b), (std::vector<double>{1, 2, 3, 4, 5, 6, 7, 8}));
    RValue c = Numbers({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    Call("array_shuffle_ext", {c});
    EXPECT_NE(Show(c), "[1,2,3,4,5,6,7,8,9,10,11,12]");
    EXPECT_EQ(Sorted(c).front(), 1);
}

TEST_F(ArrayBuiltins, SearchingWithTheEpsilon) {
    RValue a = Numbers({1, 2, 3, 2});
    EXPECT_EQ(Show(Call("array_get_index", {a, N(2)})), "1");
    // Searching backwards from the last element finds the 2 at index 3 first; the result is an
    // index from the front.
    EXPECT_EQ(Show(Call("array_get_index", {a, N(2), N(-1), N(-4)})), "3");
    EXPECT_EQ(Show(Call("array_get_index", {a, N(2.000001)})), "1");
    EXPECT_EQ(Show(Call("array_get_index", {a, N(9)})), "-1");
    EXPECT_EQ(Show(Call("array_get_index", {A({S("1"), S("b")}), S("b")})), "1");
    // The range covers indices 0 and 1 only, and the 3 sits at index 2.
    EXPECT_EQ(Show(Call("array_contains", {a, N(3), N(0), N(2)})), "false");
    EXPECT_EQ(Show(Call("array_contains", {a, N(3)})), "true");
    Call("math_set_epsilon", {N(0.5)});
    EXPECT_EQ(Show(Call("array_contains", {a, N(3.4)})), "true");
    // The epsilon is a global that number comparisons use, so the wide 0.5 must not reach the
    // checks below or later tests.
    g_MathEpsilon = 0.00001;
    // An empty list of wanted values counts as found. Otherwise one match is enough, unless the
    // third argument is true, which asks for all of them. In the last case the search starts at
    // index 1 and misses the 1.
    EXPECT_EQ(Show(Call("array_contains_ext", {a, A({})})), "true");
    EXPECT_EQ(Show(Call("array_contains_ext", {a, Numbers({9, 3})})), "true");
    EXPECT_EQ(Show(Call("array_contains_ext", {a, Numbers({9, 3}), B(true)})), "false");
    EXPECT_EQ(Show(Call("array_contains_ext", {a, Numbers({1, 3}), B(true)})), "true");
    EXPECT_EQ(Show(Call("array_contains_ext", {a, Numbers({1, 3}), B(true), N(1)})), "false");
}

TEST_F(ArrayBuiltins, EqualityAndIdentity) {
    EXPECT_EQ(Show(Call("array_equals", {A({N(1), Numbers({2, 3})}), A({N(1), Numbers({2, 3})})})), "true");
    EXPECT_EQ(Show(Call("array_equals", {Numbers({1, 2}), Numbers({1, 2, 3})})), "false");
    EXPECT_EQ(Show(Call("array_equals", {Numbers({1}), N(1)})), "false");
    EXPECT_EQ(ErrorOf("array_equals", {Numbers({1})}), "array_equals :: takes 2 arguments");
    // Arrays that hold themselves end the walk.
    RValue x = A({N(1)}), y = A({N(1)});
    Array_Push(x.array, &x);
    Array_Push(y.array, &y);
    EXPECT_EQ(Show(Call("array_equals", {x, y})), "true");

    RValue t = S("t");
    EXPECT_EQ(Show(Call("array_unique", {A({N(1), t, N(1), S("t")})})), "[1,\"t\"]");
    // Equal hashes of different values stay apart: int32 1 and undefined both hash to 1.
    EXPECT_EQ(Show(Call("array_unique", {A({RValue_MakeInt32(1), U(), RValue_MakeInt32(1)})})), "[1i,undefined]");
    // The walk from the end meets 2, 3, 1, 2, 1, and the result keeps the order of first meeting.
    EXPECT_EQ(Show(Call("array_unique", {Numbers({1, 2, 1, 3, 2}), N(-1), N(-5)})), "[2,3,1]");
    RValue u = Numbers({1, 2, 1, 3, 2});
    // The _ext form packs the unique values at the front and returns their count. The length stays
    // 5 and the last two slots keep their old values, so a caller must use the count.
    EXPECT_EQ(Show(Call("array_unique_ext", {u})), "3");
    EXPECT_EQ(Show(u), "[1,2,3,3,2]");
    // The result follows the first array's order and holds each value once, even when an input
    // repeats it.
    EXPECT_EQ(Show(Call("array_intersection", {Numbers({1, 2, 2, 3}), Numbers({2, 3}), Numbers({3, 2, 5})})), "[2,3]");
    EXPECT_EQ(Show(Call("array_intersection", {Numbers({1, 2}), Numbers({2, 2})})), "[2]");
    EXPECT_EQ(Show(Call("array_union", {Numbers({1, 2}), Numbers({2, 3}), A({S("1"), N(1)})})), "[1,2,3,\"1\"]");
    EXPECT_EQ(Show(Call("array_concat", {Numbers({1}), A({}), Numbers({2, 3})})), "[1,2,3]");
    EXPECT_EQ(ErrorOf("array_concat", {Numbers({1})}), "array_concat :: needs at least 2 arguments to operate on");
    EXPECT_EQ(ErrorOf("array_union", {Numbers({1})}), "array_union :: needs at least 2 arguments to operate on");
    EXPECT_EQ(ErrorOf("array_intersection", {Numbers({1}), N(2)}), "array_intersection :: argument 1 is not an array");
}

TEST_F(ArrayBuiltins, SortingByOrder) {
    RValue a = A({N(3), N(-1), N(2.5), N(10)});
    Call("array_sort", {a, B(true)});
    EXPECT_EQ(Show(a), "[-1,2.5,3,10]");
    Call("array_sort", {a, B(false)});
    EXPECT_EQ(Show(a), "[10,3,2.5,-1]");
    RValue s = A({S("pear"), S("apple"), S("fig")});
    Call("array_sort", {s, B(true)});
    EXPECT_EQ(Show(s), "[\"apple\",\"fig\",\"pear\"]");
    // A number does not pass as a sort order, although B(true) does. The array must be left
    // untouched by the refused call.
    EXPECT_EQ(ErrorOf("array_sort", {s, N(1)}), "array_sort :: argument 1 is neither a method or a function");
    EXPECT_EQ(Show(s), "[\"apple\",\"fig\",\"pear\"]");
}

TEST_F(ArrayBuiltins, SortingWithAComparator) {
    RValue a = Numbers({5, 1, 4, 2, 3});
    // A positive result puts the second argument first, so x[1] - x[0] sorts downwards.
    Call("array_sort", {a, NumberFn([](RValue* x, int32_t) { return x[1].real - x[0].real; })});
    EXPECT_EQ(Show(a), "[5,4,3,2,1]");

    // A comparator that throws part-way: the exception reaches the caller and
    // the array is the same valid array as before.
    RValue b = A({N(3), S("s"), Numbers({1}), N(1), N(2)});
    int calls = 0;
    RValue throwing = NumberFn([&](RValue*, int32_t) -> double {
        // Sorting five elements takes at least four comparisons, so the third call is sure to
        // come, with the sort still unfinished.
        if (++calls == 3) VM_Error("comparator failed");
        return 1;
    });
    EXPECT_EQ(ErrorOf("array_sort", {b, throwing}), "comparator failed");
    EXPECT_EQ(Show(b), "[3,\"s\",[1],1,2]");

    // An inconsistent comparator still gives a permutation of the elements.
    RValue c = Numbers({9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 11, 12, 13});
    Random_Seed(3);
    // The answers have nothing to do with the arguments. std::sort is undefined for such a
    // comparator and may run outside its range, so the sort must stay within bounds whatever it is
    // told.
    Call("array_sort", {c, NumberFn([](RValue*, int32_t) { return static_cast<double>(Random_Int(3)) - 1; })});
    EXPECT_EQ(Sorted(c), (std::vector<double>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13}));

    // A comparator that empties the array: the sorted copy is written back.
    RValue d = A({S("c"), S("a"), S("b")});
    RValue shrinking = NumberFn([&](RValue* x, int32_t) {
        // The array is emptied before the arguments are read, so x must point to values that live
        // apart from d's own elements.
        Array_SetLength(d.array, 0);
        return static_cast<double>(strcmp(Text(x[0]).c_str(), Text(x[1]).c_str()));
    });
    Call("array_sort", {d, shrinking});
    EXPECT_EQ(Show(d), "[\"a\",\"b\",\"c\"]");

    // A comparator that sorts another array inside.
    RValue inner = Numbers({2, 1});
    RValue e = Numbers({2, 1});
    Call("array_sort", {e, NumberFn([&](RValue* x, int32_t) {
                            // The inner sort runs while the outer one waits for its answer, so the
                            // two must not share working state, and x must still be valid
                            // afterwards.
                            Call("array_sort", {inner, B(true)});
                            return x[0].real - x[1].real;
                        })});
    EXPECT_EQ(Show(e), "[1,2]");
    EXPECT_EQ(Show(inner), "[1,2]");
}
