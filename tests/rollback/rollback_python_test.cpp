// Value graphs written by an independent writer (tools/rollback_state.py):
// the runner's reader must rebuild the graph the script's reader builds from
// the same bytes (compared through a text dump both sides make), and the
// runner's writer must give the bytes the script's writer gives for it.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "data/buffer.h"
#include "rollback/rollback_values.h"
#include "sequence/animation_curve.h"
#include "support/hex_text.h"
#include "value/builtin_registry.h"
#include "value/instance.h"
#include "value/object_fixture.h"
#include "value/script_method.h"
#include "value/var_map.h"
#include "vm/type_builtins.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Collects the script's standard output until fread gives 0. A pipe that can't be opened yields an
// empty text, which the caller meets as zero cases. A failing exit is recorded with EXPECT,
// because ASSERT can't be used in a function that returns a value.
std::string RunScript(const std::string& arguments) {
    const std::string command = "/usr/bin/python3 " WF_SOURCE_DIR "/tools/rollback_state.py " + arguments;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return "";
    std::string text;
    char chunk[4096];
    while (size_t n = fread(chunk, 1, sizeof chunk, pipe)) text.append(chunk, n);
    // pclose waits for the script and gives its exit status, so it comes after the whole output is
    // read.
    EXPECT_EQ(pclose(pipe), 0) << command;
    return text;
}

Bytes FromHex(const std::string& hex) {
    const std::string bytes = Unhex(hex);
    return Bytes(bytes.begin(), bytes.end());
}

// The leading :: is needed: inside this namespace the plain name finds only this two-argument
// version. Building the string from pointer and size keeps zero bytes.
std::string Hex(const void* data, size_t size) { return ::Hex(std::string(static_cast<const char*>(data), size)); }

// 64 bytes hold the longest text asked for here: "%.17g" needs at most 24 characters. 17 digits
// identify a double exactly and 9 digits a float, so equal dumps mean equal numbers.
std::string Format(const char* format, double value) {
    char text[64];
    snprintf(text, sizeof text, format, value);
    return text;
}

// The script's dump of a value graph (see tools/rollback_state.py).
class Dumper {
public:
    // Arrays and objects get a number when first met and appear as "@number" afterwards, so shared
    // parts show as shared and cycles end. An array holding 1 and itself gives "a#0[n:1,@0]".
    std::string Value(const RValue& v) {
        switch (RValue_Kind(&v)) {
        case RVK_NUMBER: return "n:" + Format("%.17g", v.real);
        case RVK_BOOL: return "b:" + Format("%.17g", v.real);
        case RVK_STRING: {
            const char* text = SharedString_Text(v.str);
            return "s:" + Hex(text, strlen(text));
        }
        case RVK_INT32: return "i:" + std::to_string(v.i32);
        case RVK_INT64: return "l:" + std::to_string(v.i64);
        case RVK_PTR: return "p:" + std::to_string(uint64_t(v.i64));
        case RVK_UNDEFINED: return "u";
        case RVK_NULL: return "z";
        // Only the low 32 bits of a reference are dumped, read as signed: 0x100000005 gives "r:5".
        case RVK_REF: return "r:" + std::to_string(int32_t(uint32_t(uint64_t(v.i64))));
        case RVK_ARRAY: {
            if (auto seen = m_Seen.find(v.array); seen != m_Seen.end()) return "@" + std::to_string(seen->second);
            // The number is taken before the elements are visited; otherwise an array that
            // contains itself would recurse without end.
            const int k = Number(v.array);
            std::string out = "a#" + std::to_string(k) + "[";
            for (int32_t i = 0; i < v.array->length; ++i) out += (i ? "," : "") + Value(v.array->elements[i]);
            return out + "]";
        }
        case RVK_STRUCT: return Object(v.obj);
        default: return "?" + std::to_string(v.kind);
        }
    }

private:
    // The size is read before the insertion, so the first object gets 0. Arrays and objects share
    // this one sequence, and the script must number in the same visiting order.
    int Number(const void* object) {
        const int k = int(m_Seen.size());
        m_Seen[object] = k;
        return k;
    }
    static std::string Point(const CurvePoint* p) {
        std::string out = "(";
        for (float f : {p->m_PosX, p->m_Value, p->m_InX, p->m_InY, p->m_OutX, p->m_OutY})
            out += (out.size() > 1 ? "," : "") + Format("%.9g", double(f));
        // The text starts as "(", so a length above 1 means a value is already there and a comma
        // is due.
        return out + ")";
    }
    // A channel inside a curve is dumped in place, without a number of its own. Only a channel met
    // directly as a value gets one, from Object.
    static std::string Channel(const AnimationCurveChannel* c) {
        const char* name = c->m_pName ? c->m_pName : "";
        std::string out = "(" + Hex(name, strlen(name)) + "," +
                          std::to_string(c->m_Type) + "," + std::to_string(c->m_Iterations) + ",[";
        for (int32_t i = 0; i < c->m_PointCount; ++i) out += (i ? "," : "") + Point(c->m_ppPoints[i]);
        return out + "])";
    }
    std::string Object(ScriptObject* obj) {
        if (!obj) return "S0";
        // An instance is named by its id alone: its members are not followed and it takes no
        // number.
        if (obj->m_Kind == OBJKIND_INSTANCE) return "I:" + std::to_string(static_cast<Instance*>(obj)->m_ID);
        if (auto seen = m_Seen.find(obj); seen != m_Seen.end()) return "@" + std::to_string(seen->second);
        const std::string k = std::to_string(Number(obj));
        std::string out;
        switch (obj->m_Kind) {
        case OBJKIND_METHOD: {
            auto* method = static_cast<ScriptMethod*>(obj);
            // The bound self goes through Value, so it may turn out as a back-reference; "-" marks
            // a method without one.
            out = "m#" + k + "(f=" + std::to_string(Method_GetIndex(method)) +
                  ",self=" + (method->IsBound() ? Value(method->m_BoundSelf) : "-") + ")";
            break;
        }
        case 11: {
            auto* curve = static_cast<AnimationCurve*>(obj);
            const char* name = curve->m_pName ? curve->m_pName : "";
            out = "c#" + k + "(" + Hex(name, strlen(name)) + "," +
                  (curve->m_FromData ? "1" : "0") + ",[";
            for (int32_t i = 0; i < curve->m_ChannelCount; ++i) out += (i ? "," : "") + Channel(curve->m_ppChannels[i]);
            out += "])";
            break;
        }
        case 12: out = "h#" + k + Channel(static_cast<AnimationCurveChannel*>(obj)); break;
        case 13: out = "p#" + k + Point(static_cast<CurvePoint*>(obj)); break;
        default: out = "o#" + k; break;
        }
        // The map sorts members by name, so the dump does not depend on the order in which ForEach
        // visits them. Unset cells are left out.
        std::map<std::string, const RValue*> members;
        if (obj->m_pMembers)
            obj->m_pMembers->ForEach([&](int32_t id, const RValue* cell) {
                if (RValue_Kind(cell) != RVK_UNSET) members[Variable_GetName(0, id)] = cell;
            });
        out += "{";
        for (const auto& [name, cell] : members) out += name + "=" + Value(*cell) + ";";
        return out + "}";
    }
    // Keyed by address, so a Dumper serves one graph: the test makes a new one for each value,
    // whose numbers start at 0 again.
    std::unordered_map<const void*, int> m_Seen;
};

void Nothing(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue*) { *result = RValue_MakeUndefined(); }

// Shared by Make and the reader's findInstance, which captures nothing. It holds plain pointers,
// so clear() only forgets them.
std::map<int32_t, Instance*>& Instances() {
    static std::map<int32_t, Instance*> instances;
    return instances;
}

class RollbackPython : public ObjectTest {
protected:
    void SetUp() override {
        ObjectTest::SetUp();
        // The script's methods call function 0.
        Function_FreeTable();
        // The table has just been emptied, so this one entry is the function 0 that the methods
        // refer to.
        Function_Register("rollback_test_nothing", Nothing, 0);
        Instances().clear();
    }
    void TearDown() override {
        Instances().clear();
        Function_FreeTable();
        ObjectTest::TearDown();
    }
    static Instance* Make(int32_t id) {
        auto* inst = new Instance(id, 0, false, 0, 0);
        Instances()[id] = inst;
        return inst;
    }
};

// The script's output is a series of "key rest" lines. Most of them only set the state for the
// next check; a "rewrite" line runs it, reading the last "bytes" and comparing with the last
// "dump" and with its own hex text. State not set again carries over to the next case.
TEST_F(RollbackPython, GraphsFromTheScriptReadBackAndWriteTheScriptsBytes) {
    ASSERT_EQ(Function_Count(), 1);
    std::istringstream lines(RunScript("cases"));
    std::string line, caseName, dumpLine;
    Bytes bytes;
    std::vector<int32_t> instanceIds;
    bool mapping = false;
    Instance* self = nullptr;
    int cases = 0;
    while (std::getline(lines, line)) {
        // A line without a space is all key: substr with npos takes the whole line, and rest stays
        // empty.
        const size_t space = line.find(' ');
        const std::string key = line.substr(0, space);
        const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
        std::istringstream words(rest);
        if (key == "names") {
            // The script's variable ids are its names in this order.
            for (std::string name; words >> name;) Id(name.c_str());
        } else if (key == "self") {
            int32_t id = 0;
            words >> id;
            self = Make(id);
        } else if (key == "case") {
            caseName = rest;
        } else if (key == "instances") {
            instanceIds.clear();
            for (int32_t id; words >> id;) instanceIds.push_back(id);
        } else if (key == "mapping") {
            mapping = rest == "1";
        } else if (key == "bytes") {
            bytes = FromHex(rest);
        } else if (key == "dump") {
            dumpLine = rest;
        } else if (key == "rewrite") {
            SCOPED_TRACE(caseName);
            ++cases;
            std::vector<Instance*> managed;
            // An id that already has an instance, such as self, reuses it, so an id stands for one
            // object throughout.
            for (int32_t id : instanceIds) managed.push_back(Instances().count(id) ? Instances()[id] : Make(id));
            IBuffer in;
            in.InitFromMemory(bytes.data(), int32_t(bytes.size()), BUFFER_FIXED, 1, false);
            // Reader and writer get the same instances in the same order, one side as ids and the
            // other as pointers. Without mapping both lists are empty.
            RollbackReader reader(mapping ? instanceIds : std::vector<int32_t>{});
            reader.findInstance = [](int32_t id) -> Instance* {
                auto found = Instances().find(id);
                return found != Instances().end() ? found->second : nullptr;
            };
            RValue value = RValue_MakeUndefined();
            ASSERT_TRUE(reader.ReadValue(&in, self, nullptr, &value));
            // Stopping exactly at the end shows that no byte was left over, which the dump alone
            // would not tell.
            EXPECT_EQ(in.m_Position, int32_t(bytes.size()));
            EXPECT_EQ(Dumper().Value(value), dumpLine);
            IBuffer out(16, BUFFER_GROW, 1);
            RollbackWriter writer(mapping ? managed : std::vector<Instance*>{});
            ASSERT_TRUE(writer.WriteValue(&out, self, &value));
            // Only the used part counts; the growing buffer may have allocated more.
            EXPECT_EQ(Hex(out.m_pData, size_t(out.m_UsedSize)), rest);
            RValue_Free(&value);
        }
    }
    // Without this count, a script that printed nothing would let the test pass with no graph
    // compared.
    EXPECT_EQ(cases, 13);
}

}  // namespace
