// The ds_map built-ins called from code the three ways a call by number
// takes. ds_map_set runs light when its key and value hold no reference,
// ds_map_find_value always, with its own short way for a whole-number key;
// each way must store and find what the full way does, release what it was
// handed and raise the same errors on the call's line.
#include <string>

#include "ds_map_ways_fixture.h"

namespace {

using DsMapCallWays = DsMapWaysFixture;

TEST_F(DsMapCallWays, EveryWayStoresAndFindsWhatTheFullWayDoes) {
    // The leak checker finds a string or struct that a way kept.
    struct Row {
        const char* name;
        std::string program;
        const char* expected;
    } rows[] = {
        {"a number at a whole-number key", Set(Real(3), Real(2.5)) + Find(Real(3)), "2.5"},
        {"set again over the same key", Set(Real(3), Real(1)) + Set(Real(3), Real(4)) + Find(Real(3)), "4"},
        {"a string value (released by the caller)", Set(Real(1), Text("text")) + Find(Real(1)), "s:text"},
        {"a struct value", Set(Real(2), Call("@@NewObject@@", 0)) + Find(Real(2)), "struct"},
        {"a bool and an int64 value", Set(Real(0), "push.b 1\nconv.b.v\n") + Set(Real(5), Int64(9)) + Find(Real(0)) +
                                         "popnull.v\n" + Find(Real(5)), "int64:9"},
        {"a string key", Set(Text("k"), Real(6)) + Find(Text("k")), "6"},
        {"an int64 key found by its number", Set(Int64(4), Real(8)) + Find(Real(4)), "8"},
        {"a fraction not stored", Set(Real(7), Real(70)) + Find(Real(7.5)), "undefined"},
        {"a negative key", Set(Real(-2), Real(12)) + Find(Real(-2)), "12"},
        {"set again over a key past the dense part", Set(Real(1e6), Real(1)) + Set(Real(1e6), Real(4)) + Find(Real(1e6)),
         "4"},
        {"a string over a negative key's number", Set(Real(-2), Real(1)) + Set(Real(-2), Text("t")) + Find(Real(-2)),
         "s:t"},
        {"a number set by a key's int32 form", Set(Real(-2), Real(1)) + Set(Int32(-2), Real(5)) + Find(Real(-2)) +
                                                   "popnull.v\n" + Find(Int32(-2)), "5"},
        {"a key never set", Find(Real(11)), "undefined"},
        {"the map named by its index", Set(Real(3), Real(33)) + Real(3) + "push.d INDEX\nconv.d.v\n" +
                                           Call("ds_map_find_value", 2), "33"},
    };
    for (const Row& row : rows)
        for (Way way : kWays) {
            NewMap();
            // A map of a few entries keeps no look-up index: enough keys for the dense part first.
            std::string program;
            for (int i = 20; i < 40; ++i) program += Set(Real(i), Real(i));
            program += row.program + "ret.v";
            if (size_t at = program.find("INDEX"); at != std::string::npos)
                program.replace(at, 5, std::to_string(s_dsWaysMap));
            EXPECT_EQ(Describe(RunWay(way, program)), row.expected) << row.name << ", " << WayName(way);
        }
}

TEST_F(DsMapCallWays, ErrorsOfTheLightCallsKeepTheirMessageAndLineEveryWay) {
    const char* source = "m = 1;\nds_map_call(40);\n";
    struct Row {
        const char* name;
        std::string args;
        const char* builtin;
        int32_t argc;
        const char* message;
    } rows[] = {
        {"a find through a handle past the table", Real(3) + Real(40), "ds_map_find_value", 2,
         "ds_map_find_value argument 1 invalid reference to (ds_map) - requested 40 max is "},
        {"a set through it", Real(1) + Real(3) + Real(40), "ds_map_set", 3,
         "ds_map_set argument 1 invalid reference to (ds_map) - requested 40 max is "},
    };
    for (const Row& row : rows)
        for (Way way : kWays) {
            SCOPED_TRACE(std::string(row.name) + ", " + WayName(way));
            NewMap();
            const Raised raised =
                RunRaising(way, Real(1) + "popnull.v\n" + row.args + "at:\n" + Call(row.builtin, row.argc) + "exit", source);
            EXPECT_EQ(raised.message.rfind(row.message, 0), 0u) << raised.message;
            EXPECT_EQ(raised.line, 2);
        }
}

}  // namespace
