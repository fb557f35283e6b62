/*
 * Checks the tables of built-in functions that six families hand out, then registers the families
 * and looks names up. The first test reads the records straight from the table functions and
 * leaves the registry alone. The second fills the registry from the same array, whose order
 * decides the ids it expects. The registry is shared by the process, so that test empties it
 * before and after.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "data/array_builtins.h"
#include "data/builtin_support.h"
#include "data/date_builtins.h"
#include "data/geometry_builtins.h"
#include "data/json_builtins.h"
#include "data/math_builtins.h"
#include "data/string_builtins.h"
#include "value/builtin_registry.h"

namespace {

const BuiltinTableFn kFamilies[] = {StringBuiltins_Table, MathBuiltins_Table,  DateBuiltins_Table,
                                    GeometryBuiltins_Table, ArrayBuiltins_Table, JsonBuiltins_Table};

// The names the runner's registration enters with any number of arguments.
const std::set<std::string> kVariadic = {
    "array_create", "array_push", "array_insert", "array_shuffle", "array_shuffle_ext", "array_find_index",
    "array_get_index", "array_contains", "array_contains_ext", "array_any", "array_all", "array_foreach",
    "array_reduce", "array_filter", "array_filter_ext", "array_map", "array_map_ext", "array_copy_while",
    "array_unique", "array_unique_ext", "array_reverse", "array_reverse_ext", "array_concat", "array_union",
    "array_intersection", "min", "max", "mean", "median", "choose", "string", "string_split", "string_split_ext",
    "string_join", "string_join_ext", "string_concat", "string_concat_ext", "string_foreach", "json_encode",
    "json_stringify",
    // These take one of several counts themselves.
    "array_get", "string_trim_start", "string_trim_end", "string_trim"};

}  // namespace

TEST(BuiltinTables, EveryNameOnceWithItsCount) {
    std::set<std::string> names;
    int32_t total = 0;
    // The name set outlives this loop, so a name repeated in another family is caught as well.
    for (BuiltinTableFn family : kFamilies) {
        int32_t count = 0;
        const BuiltinFunction* records = family(&count);
        // total runs on across families, while i starts again for each.
        for (int32_t i = 0; i < count; ++i, ++total) {
            EXPECT_TRUE(names.insert(records[i].name).second) << records[i].name;
            EXPECT_TRUE(records[i].function) << records[i].name;
            // Checks both ways: a listed name must have count -1, and a name with count -1 must be
            // listed.
            EXPECT_EQ(records[i].argCount == -1, kVariadic.count(records[i].name) == 1) << records[i].name;
        }
    }
    // The maths module's 153 names of strings, maths and arrays, 43 date,
    // 6 geometry and 4 JSON names.
    EXPECT_EQ(total, 153 + 43 + 6 + 4);
}

TEST(BuiltinTables, RegistrationEntersTheFamiliesInOrder) {
    // Ids start at 0 only in an empty table.
    Function_FreeTable();
    for (BuiltinTableFn family : kFamilies) Builtins_RegisterFamily(family);
    int32_t id = -1;
    ASSERT_TRUE(Function_Lookup("string", &id));
    EXPECT_EQ(id, 0);
    ASSERT_TRUE(Function_Lookup("json_parse", &id));
    // json_parse has the highest id because the JSON family is registered last.
    EXPECT_EQ(id, Function_Count() - 1);
    // US and UK spellings share one function.
    int32_t a = -1, b = -1;
    ASSERT_TRUE(Function_Lookup("randomize", &a) && Function_Lookup("randomise", &b));
    EXPECT_EQ(Function_Get(a)->function, Function_Get(b)->function);
    ASSERT_TRUE(Function_Lookup("dot_product_normalised", &a) && Function_Lookup("dot_product_normalized", &b));
    EXPECT_EQ(Function_Get(a)->function, Function_Get(b)->function);
    ASSERT_TRUE(Function_Lookup("array_length", &a) && Function_Lookup("array_length_1d", &b));
    EXPECT_EQ(Function_Get(a)->function, Function_Get(b)->function);
    // An empty table lacks zip_create, which makes BuiltinTest::SetUp register its set again.
    Function_FreeTable();
}
