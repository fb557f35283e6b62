/*
 * Checks the JSON built-ins in two forms: text to script values and back, and text to ds_maps and
 * back. Tests build values with the fixture's helpers, call a built-in by name and compare the
 * written text or the Show form of the result. Two of them work with Python: one reads a fixture
 * of inputs and expected results, the other writes files and runs a checker script over them. The
 * ds_map table, the asset name lookup and the asset finder are shared by the whole process, so the
 * fixture resets them after every test.
 */
#include <gtest/gtest.h>
#include <json-c/json.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <string>

#include "core/memory_manager.h"
#include "data/builtin_support.h"
#include "data/ds_list.h"
#include "data/ds_map.h"
#include "data/ds_tables.h"
#include "data/ds_value.h"
#include "data/json_builtins.h"
#include "support/float_specials.h"
#include "support/test_env.h"
#include "value/array_values.h"
#include "value/builtin_registry.h"
#include "value/runtime_error.h"
#include "value/shared_array.h"
#include "value/shared_string.h"
#include "value_builtin_call.h"

namespace {

// Holds UTF-8 sequences of one, two, three and four bytes, so text of every encoded length passes
// through the writer.
const char* const kText = "h\xC3\xA9llo \xE2\x82\xAC \xF0\x9F\x98\x80 \xE6\x97\xA5\xE6\x9C\xAC";

// Stringify and Parse give plain strings to compare. NewMap and NewList give bare table indexes,
// which a test turns into a reference or a marked value as it needs.
class JsonBuiltins : public ValueBuiltinTest {
protected:
    void TearDown() override {
        Ds_FreeAllMaps();
        // A lookup or finder left in place would let a later test resolve asset names it never set
        // up.
        Ref_SetAssetNameLookup(nullptr);
        Asset_SetFinder(nullptr);
        ValueBuiltinTest::TearDown();
    }
    std::string Stringify(std::initializer_list<RValue> args) { return Text(Call("json_stringify", args)); }
    // The result is in Show notation, not JSON: keys have no quotes, and an int64 ends in L.
    std::string Parse(const char* text) { return Show(Call("json_parse", {S(text)})); }
    // Nested arrays, `levels` deep, the innermost holding 1.
    RValue Nested(int levels) {
        RValue v = N(1);
        // Wraps from the inside out: Nested(2) is [[1]].
        for (int i = 0; i < levels; ++i) v = A({v});
        return v;
    }
    // A new ds_map with string keys; gives its index.
    int32_t NewMap(std::initializer_list<std::pair<const char*, RValue>> entries) {
        auto* map = new CDS_Map();
        int32_t index = g_DsMaps.Add(map);
        for (const auto& [key, value] : entries) {
            RValue k = S(key);
            map->Add(&k, &value);
        }
        return index;
    }
    int32_t NewList(std::initializer_list<RValue> values) {
        auto* list = new CDS_List();
        int32_t index = g_DsLists.Add(list);
        for (const RValue& v : values) list->Add(&v);
        return index;
    }
    // A container held by another ds container is a number, its index, with a mark on its kind
    // saying map or list. Ds_IdentityAt looks up what is at that index now, so the inner container
    // must exist before it is marked.
    static RValue Marked(uint32_t mark, int32_t index) {
        RValue v = RValue_MakeReal(index);
        Ds_SetMark(&v, mark, Ds_IdentityAt(mark, index));
        return v;
    }
    // Gives a pointer into the map's own entry, or null for a missing key. It is good only while
    // that entry stays in the map. The index must name an existing map, since Get is not checked.
    static const RValue* MapValue(int32_t map, const char* key) {
        RValue k{};
        RValue_CreateString(&k, key);
        DsMapEntry* e = g_DsMaps.Get(map)->Find(&k);
        RValue_Free(&k);
        return e ? &e->value : nullptr;
    }
};

}  // namespace

// JSON written by Python's json module (tools/make_json_fixture.py).
TEST_F(JsonBuiltins, ParsesPythonWrittenJson) {
    std::ifstream in(Test_DataPath("json_inputs.jsonl"));
    ASSERT_TRUE(in) << "missing fixture";
    int cases = 0;
    for (std::string line; std::getline(in, line);) {
        // json-c reads the fixture rows, so a fault in the parser under test cannot hide itself
        // here.
        json_object* row = json_tokener_parse(line.c_str());
        ASSERT_TRUE(row) << line.substr(0, 200);
        std::string name = json_object_get_string(json_object_object_get(row, "name"));
        std::string input = json_object_get_string(json_object_object_get(row, "input"));
        std::string expected = json_object_get_string(json_object_object_get(row, "expected"));
        // Releases the row and the strings inside it, which is why the three fields were copied to
        // std::string first.
        json_object_put(row);
        // An exception would end the test at this row. Caught and turned into text, it fails under
        // the row's name and the loop goes on.
        EXPECT_EQ(ThrownMessage([&] { EXPECT_EQ(Parse(input.c_str()), expected) << name; }), "<no exception>")
            << name;
        ++cases;
    }
    // Guards against a shortened fixture, which would otherwise pass with fewer rows.
    EXPECT_EQ(cases, 21);
}

TEST_F(JsonBuiltins, ParseErrors) {
    EXPECT_EQ(ErrorOf("json_parse", {S("{\"a\": ")}), "JSON parse error : unexpected end of data");
    // The bare reason stays readable after the throw, without the prefix that the built-in adds.
    EXPECT_EQ(std::string(Json_LastError()), "unexpected end of data");
    // 19 is the length of the prefix; the wording of the reason is left open.
    EXPECT_EQ(ErrorOf("json_parse", {S("[1 2]")}).substr(0, 19), "JSON parse error : ");
    EXPECT_EQ(ErrorOf("json_parse", {N(5)}), "json_parse : expects a string argument");
    EXPECT_EQ(ErrorOf("json_parse", {}), "json_parse : expects a string argument");
    // One level past the cap does not parse; the cap itself does.
    std::string deep = std::string(kJsonMaxDepth + 1, '[') + "1" + std::string(kJsonMaxDepth + 1, ']');
    EXPECT_EQ(ErrorOf("json_parse", {S(deep.c_str())}), "JSON parse error : nesting too deep");
    // Drops the outermost pair of brackets. With a cap of 2, deep would be "[[[1]]]" and the part
    // taken "[[1]]", 2 * 2 + 1 characters.
    EXPECT_EQ(Parse(deep.substr(1, 2 * kJsonMaxDepth + 1).c_str()).size(), 2u * kJsonMaxDepth + 1);
    RValue out;
    // The direct call reports failure by its result instead of throwing, and leaves out undefined.
    EXPECT_FALSE(Json_ParseString(&out, "{"));
    EXPECT_EQ(Show(out), "undefined");
    // A null text counts as success.
    EXPECT_TRUE(Json_ParseString(&out, nullptr));
    EXPECT_TRUE(Json_ParseString(&out, "[1,\"a\"]"));
    EXPECT_EQ(Show(out), "[1,\"a\"]");
}

TEST_F(JsonBuiltins, TaggedValuesRoundTrip) {
    // JSON has no infinity or NaN, so they travel as tagged strings that the parser turns back
    // into numbers.
    EXPECT_EQ(Stringify({N(kInf)}), "\"@@infinity$$\"");
    EXPECT_EQ(Parse("\"@@infinity$$\""), "inf");
    // The third argument switches the tags off: the string comes back as it was written.
    EXPECT_EQ(Show(Call("json_parse", {S("\"@@infinity$$\""), U(), B(true)})), "\"@@infinity$$\"");
    // 2^40 fits a double exactly, so it is written as an ordinary number.
    EXPECT_EQ(Stringify({RValue_MakeInt64(int64_t{1} << 40)}), "1099511627776.0");
    // 2^53 + 1 is the first whole number a double cannot hold. It goes out as a hex tag instead,
    // 0x20000000000001, and returns as an int64 with its last digit intact.
    std::string big = Stringify({RValue_MakeInt64((int64_t{1} << 53) + 1)});
    EXPECT_EQ(big, "\"@i64@20000000000001$i64$\"");
    EXPECT_EQ(Parse(big.c_str()), "9007199254740993L");
    // A negative value is written as its 64 two's complement bits.
    EXPECT_EQ(Stringify({RValue_MakeInt64(INT64_MIN + 1)}), "\"@i64@8000000000000001$i64$\"");
    EXPECT_EQ(Parse(Stringify({A({N(std::nan("")), N(-kInf), RValue_MakeInt32(-3), B(true)})}).c_str()), "[nan,-inf,-3,true]");

    // Typed references: containers by index, assets by name.
    int32_t map = NewMap({});
    std::string ref = Stringify({RValue_MakeRef(REFID_DS_MAP, map)});
    EXPECT_EQ(ref, "\"@ref ds_map(" + std::to_string(map) + ")\"");
    EXPECT_EQ(Parse(ref.c_str()), "ref ds_map " + std::to_string(map));
    // A tag gives undefined if its container does not exist, its parentheses are missing or its
    // type name is unknown.
    EXPECT_EQ(Parse("\"@ref ds_map(99)\""), "undefined");
    EXPECT_EQ(Parse("\"@ref ds_map\""), "undefined");
    EXPECT_EQ(Parse("\"@ref nothing(1)\""), "undefined");
    Ref_SetAssetNameLookup([](int32_t index, int32_t kind) -> const char* {
        return kind == 1 && index == 4 ? "spr_hero" : nullptr;
    });
    // The finder gives the index and reports the kind through the pointer. It sets kind 1 even
    // when the name is not found and the index is -1.
    Asset_SetFinder([](const char* name, int32_t* kind) {
        *kind = 1;
        return strcmp(name, "spr_hero") == 0 ? 4 : -1;
    });
    EXPECT_EQ(Stringify({RValue_MakeRef(REFID_SPRITE, 4)}), "\"@ref sprite(spr_hero)\"");
    EXPECT_EQ(Parse("\"@ref sprite(spr_hero)\""), "ref sprite 4");
    // The name is found, but as kind 1, which does not match the type in the tag.
    EXPECT_EQ(Parse("\"@ref sound(spr_hero)\""), "undefined");
    // Instances are written by number; no name lookup is involved.
    EXPECT_EQ(Stringify({RValue_MakeRef(REFID_INSTANCE, 100007)}), "\"@ref instance(100007)\"");
}

TEST_F(JsonBuiltins, WritesContainersOnceOnTheirPath) {
    RValue self = Struct({{"a", N(1)}});
    // Makes the struct a member of itself. The inner occurrence comes back as undefined instead of
    // recursing without end.
    ScriptObject_AddMemberValue(self.obj, "self", &self, RVF_MEMBER_DEFAULT);
    RValue parsed = Call("json_parse", {S(Stringify({self}).c_str())});
    EXPECT_EQ(Show(parsed), "{a:1,self:undefined}");
    RValue x = A({N(1)});
    // The same array twice side by side is no cycle: only a container already open on the current
    // path is replaced by null.
    EXPECT_EQ(Stringify({A({x, x})}), "[[1.0],[1.0]]");
    RValue loop = A({N(2)});
    Array_Push(loop.array, &loop);
    EXPECT_EQ(Stringify({loop}), "[2.0,null]");
    // Members holding methods are left out; undefined members are null.
    RValue methods = Struct({{"f", Fn([](RValue*, int32_t) { return RValue_MakeUndefined(); })}, {"u", U()}});
    EXPECT_EQ(Stringify({methods}), "{\"u\":null}");
    // Containers deeper than the cap become null.
    EXPECT_EQ(Stringify({Nested(kJsonMaxDepth)}).size(), 2u * kJsonMaxDepth + 3);
    std::string cut = Stringify({Nested(kJsonMaxDepth + 1)});
    // One level more, and the innermost array becomes null. The eight characters start at the last
    // opening bracket and take in three of the closing ones.
    EXPECT_EQ(cut.substr(kJsonMaxDepth - 1, 8), "[null]]]");
    EXPECT_EQ(Stringify({U()}), "null");
    EXPECT_EQ(ErrorOf("json_stringify", {}), "json_stringify expects a parameter");
}

TEST_F(JsonBuiltins, FilterAndReviver) {
    std::string keys;
    RValue undefining = Fn([&](RValue* args, int32_t) {
        keys += "<" + Text(args[0]) + ">";
        return RValue_MakeUndefined();
    });
    // The filter sees the root first, under an empty key. It returns undefined there, so the
    // elements are never visited and the key log holds one entry.
    EXPECT_EQ(Stringify({A({N(1), N(2)}), B(false), undefining}), "null");
    EXPECT_EQ(keys, "<>");
    keys.clear();
    RValue doubling = Fn([&](RValue* args, int32_t) {
        keys += "<" + Text(args[0]) + ">";
        RValue out = args[1];
        if (RValue_Kind(&out) == RVK_NUMBER) out.real *= 2;
        else Result_Copy(&out, &args[1]);
        return out;
    });
    EXPECT_EQ(Stringify({A({N(1), A({N(2)})}), B(false), doubling}), "[2.0,[4.0]]");
    // Parents come before children: the root, then elements 0 and 1, then element 0 of the inner
    // array.
    EXPECT_EQ(keys, "<><0><1><0>");

    keys.clear();
    RValue reviver = Fn([&](RValue* args, int32_t) {
        keys += "<" + Text(args[0]) + ">";
        RValue out = args[1];
        if (RValue_Kind(&out) == RVK_NUMBER) out.real += 100;
        else Result_Copy(&out, &args[1]);
        return out;
    });
    EXPECT_EQ(Show(Call("json_parse", {S("[1,2,3]"), reviver})), "[101,102,103]");
    // The reviver runs the other way round: children before their parent, the last index first and
    // the root at the end.
    EXPECT_EQ(keys, "<2><1><0><>");
    keys.clear();
    EXPECT_EQ(Show(Call("json_parse", {S("{\"a\":{\"b\":1}}"), reviver})), "{a:{b:101}}");
    EXPECT_EQ(keys, "<b><a><>");

    // A filter that throws: the error reaches the caller and the containers
    // it was writing are free to be written again.
    RValue a = A({N(1), A({N(2)})});
    RValue throwing = Fn([](RValue* args, int32_t) -> RValue {
        // Fires on the 2 in the inner array, so two containers are open when the error is raised.
        if (Text(args[0]) == "0" && RValue_Kind(&args[1]) == RVK_NUMBER && args[1].real == 2) VM_Error("filter failed");
        RValue out = RValue_MakeUndefined();
        Result_Copy(&out, &args[1]);
        return out;
    });
    EXPECT_EQ(ErrorOf("json_stringify", {a, B(false), throwing}), "filter failed");
    // A container still noted as being written would show up here as null.
    EXPECT_EQ(Stringify({a}), "[1.0,[2.0]]");
    // A filter that empties the array being written: the snapshot is written.
    RValue emptying = Fn([&](RValue* args, int32_t) {
        if (Text(args[0]) == "0") Array_SetLength(a.array, 0);
        RValue out = RValue_MakeUndefined();
        Result_Copy(&out, &args[1]);
        return out;
    });
    EXPECT_EQ(Stringify({a, B(false), emptying}), "[1.0,[2.0]]");
    // Proves that the filter really emptied the array while the text above was being written.
    EXPECT_EQ(Show(a), "[]");
}

TEST_F(JsonBuiltins, EncodesAndDecodesDsMaps) {
    int32_t inner = NewMap({{"m", N(1)}});
    // Built from the inside out, because Marked needs the inner map to be in the table already.
    int32_t list = NewList({N(1), Marked(DS_MARK_MAP, inner)});
    int32_t map = NewMap({{"k", S("v")}, {"list", Marked(DS_MARK_LIST, list)}});
    std::string text = Text(Call("json_encode", {N(map)}));
    // Parsed back before comparing, so the spacing and number format of the encoder do not matter.
    EXPECT_EQ(Show(Call("json_parse", {S(text.c_str())})), "{k:\"v\",list:[1,{m:1}]}");
    // A typed reference works as well as a bare index; the second argument asks for output over
    // several lines.
    EXPECT_NE(Text(Call("json_encode", {RValue_MakeRef(REFID_DS_MAP, map), B(true)})).find("\n"), std::string::npos);
    RValue& none = Call("json_encode", {N(999)});
    EXPECT_EQ(RValue_Kind(&none), RVK_STRING);
    // An unknown map gives a string value whose text pointer is null, so code that reads it must
    // allow for that.
    EXPECT_EQ(SharedString_Text(none.str), nullptr);

    RValue& decoded = Call("json_decode", {S("{\"a\":[1,\"@@nan$$\",{\"b\":true}],\"c\":\"@i64@zz\"}")});
    ASSERT_EQ(Ref_PayloadType(decoded.i64), REFID_DS_MAP);
    int32_t d = Ref_PayloadIndex(decoded.i64);
    const RValue* a = MapValue(d, "a");
    // The mark is a bit on top of the kind, so it is tested with & and not by equality.
    ASSERT_TRUE(a && (a->kind & DS_MARK_LIST));
    CDS_List* decodedList = g_DsLists.Get(Ds_MarkedIndex(a));
    ASSERT_EQ(decodedList->Size(), 3);
    EXPECT_EQ(Show(*decodedList->GetItem(0)), "1");
    EXPECT_TRUE(std::isnan(decodedList->GetItem(1)->real));
    EXPECT_TRUE(decodedList->GetItem(2)->kind & DS_MARK_MAP);
    // A JSON true becomes the number 1 in the ds form, whereas json_parse keeps it a boolean.
    EXPECT_EQ(Show(*MapValue(Ds_MarkedIndex(decodedList->GetItem(2)), "b")), "1");
    // A malformed int64 tag stays text in the ds form.
    EXPECT_EQ(Show(*MapValue(d, "c")), "\"@i64@zz\"");

    RValue& wrapped = Call("json_decode", {S("[1,2]")});
    // A ds_map needs keys, so a top level that is not an object is stored under "default". Text
    // that is not JSON at all ends up there too, as a string, without an error.
    const RValue* def = MapValue(Ref_PayloadIndex(wrapped.i64), "default");
    ASSERT_TRUE(def && (def->kind & DS_MARK_LIST));
    EXPECT_EQ(g_DsLists.Get(Ds_MarkedIndex(def))->Size(), 2);
    RValue& notJson = Call("json_decode", {S("@@nan$$ is not json")});
    EXPECT_EQ(Show(*MapValue(Ref_PayloadIndex(notJson.i64), "default")), "\"@@nan$$ is not json\"");
    // A non-string argument gives a map reference with index -1, not an error.
    EXPECT_EQ(Show(Call("json_decode", {N(5)})), "ref ds_map -1");

    char* saved = nullptr;
    DsMap_ToJsonText(map, &saved);
    ASSERT_TRUE(saved);
    // Passing -1 asks for a new map, whose index is returned.
    int32_t copy = DsMap_FromJsonText(saved, -1);
    ASSERT_GE(copy, 0);
    EXPECT_EQ(Show(*MapValue(copy, "k")), "\"v\"");
    // With an existing map the entries are added to it, and the result is -1 although it worked.
    // The return value alone does not tell success from failure.
    EXPECT_EQ(DsMap_FromJsonText("{\"extra\": 3}", copy), -1);
    EXPECT_EQ(Show(*MapValue(copy, "extra")), "3");
    EXPECT_EQ(DsMap_FromJsonText("[1]", -1), -1);
    EXPECT_EQ(DsMap_FromJsonText("{", -1), -1);
    DsMap_ToJsonText(12345, &saved);  // no such map: the text stays
    EXPECT_NE(std::string(saved).find("\"k\""), std::string::npos);
    // The text from DsMap_ToJsonText belongs to the caller.
    MemoryManager::Free(saved);
}

// The text the writer produces, checked by Python's json module
// (tools/check_json_output.py): strict JSON holding the expected values.
TEST_F(JsonBuiltins, OutputParsesWithPython) {
    if (std::system("python3 -c pass") != 0) GTEST_SKIP() << "python3 is not available";
    std::string folder = Test_MakeTempDir("json_out");
    // Writes each value twice, as name.json and name_pretty.json, for the checker to pick up.
    auto write = [&](const std::string& name, std::initializer_list<RValue> args) {
        for (bool pretty : {false, true}) {
            std::vector<RValue> v(args);
            if (v.size() < 2) v.push_back(B(pretty));
            else v[1] = B(pretty);
            // An initializer_list has its length fixed in the source, so the two argument counts
            // need a call of their own.
            std::string text = v.size() == 2 ? Text(Call("json_stringify", {v[0], v[1]}))
                                             : Text(Call("json_stringify", {v[0], v[1], v[2]}));
            // The temporary stream closes at the end of the statement, so the files are complete
            // before Python opens them. Binary mode keeps the bytes as produced.
            std::ofstream(folder + "/" + name + (pretty ? "_pretty" : "") + ".json", std::ios::binary) << text;
        }
    };
    // JSON requires control characters below 0x20 to be escaped, as well as the quote and the
    // backslash; the slash and 0x7F may stand as they are.
    const char* escapes = "quote\" back\\ slash/ nl\n tab\t cr\r ctl\x01 del\x7F";
    write("scalars", {A({N(1), N(2.5), N(-0.0), N(1e-300), N(1.7976931348623157e308), S(kText), S(escapes), B(true),
                         B(false), U(), RValue_MakeInt32(7)})});
    // Mixes int64 values that a double holds exactly, such as 2^40, with ones it cannot, such as
    // 2^53 + 1 and INT64_MAX.
    write("tagged", {A({N(std::nan("")), N(kInf), N(-kInf), RValue_MakeInt64((int64_t{1} << 53) + 1),
                        RValue_MakeInt64(INT64_MAX), RValue_MakeInt64(int64_t{1} << 40), RValue_MakeInt64(-5),
                        RValue_MakeInt64(0x7FFFFFFE), RValue_MakeInt64(-0x7FFFFFFF)})});
    write("nested_struct", {Struct({{"name", S("x")},
                                    {"list", A({N(1), A({N(2), A({N(3)})})})},
                                    {"inner", Struct({{"k", N(2.5)}, {"empty", Struct({})}})}})});
    RValue self = Struct({{"a", N(1)}});
    ScriptObject_AddMemberValue(self.obj, "self", &self, RVF_MEMBER_DEFAULT);
    write("self_reference", {self});
    RValue x = A({N(1), S("s")});
    write("side_by_side", {A({x, x})});
    write("deep", {Nested(600)});
    int32_t inner = NewMap({{"m", N(1)}, {"s", S(kText)}});
    int32_t list = NewList({N(1), Marked(DS_MARK_MAP, inner)});
    int32_t nestedMap = NewMap({{"x", U()}});
    int32_t map = NewMap({{"k", S("v")}, {"n", N(2)}, {"list", Marked(DS_MARK_LIST, list)},
                          {"map", Marked(DS_MARK_MAP, nestedMap)}});
    // Written by hand because the write helper goes through json_stringify, and a ds_map index
    // needs json_encode.
    for (bool pretty : {false, true})
        std::ofstream(folder + "/ds_map" + (pretty ? "_pretty" : "") + ".json", std::ios::binary)
            << Text(Call("json_encode", {N(map), B(pretty)}));
    RValue doubling = Fn([](RValue* args, int32_t) {
        RValue out = args[1];
        if (RValue_Kind(&out) == RVK_NUMBER) out.real *= 2;
        else Result_Copy(&out, &args[1]);
        return out;
    });
    write("filtered", {Struct({{"a", N(10)}, {"b", A({N(20), N(30)})}, {"c", S("text")}}), B(false), doubling});
    write("top_null", {U()});
    write("top_string", {S(kText)});
    std::string command = std::string("python3 ") + WF_SOURCE_DIR + "/tools/check_json_output.py " + folder;
    // The verdict of the script arrives as its exit status; zero means that every check passed.
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
}
