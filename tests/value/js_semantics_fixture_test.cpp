// The language's conversions and comparisons checked row by row against a
// JavaScript engine: tests/fixtures/js_semantics.txt (made by
// tools/make_js_semantics_fixture.js) holds Number, String, ==, ===, < and +
// over primitives and objects with valueOf / toString, and the order in which
// the objects' methods ran.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "language_fixture.h"

namespace {

std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> fields;
    std::stringstream in(line);
    std::string field;
    while (std::getline(in, field, '\t')) fields.push_back(field);
    return fields;
}

// The text of a JSON string literal (the fixture's texts are plain ASCII).
std::string Unquote(const std::string& json) {
    std::string text;
    for (size_t i = 1; i + 1 < json.size(); ++i) {
        if (json[i] == '\\') ++i;
        text += json[i];
    }
    return text;
}

bool SameNumber(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    return a == b && std::signbit(a) == std::signbit(b);
}

class JsSemanticsFixture : public LanguageTest {
protected:
    struct Operand {
        RValue value;
        // Objects: whether valueOf yields a primitive (hint number stops there).
        bool numberHintWorks = true;
        bool isObject = false;
    };

    // A primitive value of the fixture; "obj" a fresh plain struct.
    RValue Primitive(const std::string& text) {
        if (text == "null") {
            RValue v = g_undefinedRV;
            v.kind = RVK_NULL;
            return v;
        }
        if (text == "undefined") return g_undefinedRV;
        if (text == "obj") return StructValue(PlainStruct());
        if (text.rfind("n:", 0) == 0) return RValue_MakeReal(std::strtod(text.c_str() + 2, nullptr));
        if (text.rfind("b:", 0) == 0) return RValue_MakeBool(text == "b:true");
        EXPECT_EQ(text.rfind("s:", 0), 0u) << text;
        RValue s = Str(Unquote(text.substr(2)).c_str());
        m_held.push_back(s);
        return s;
    }

    // An object with no prototype whose members log their calls and return
    // the values given ("member=-": no such member).
    Operand Object(const std::string& name, const std::vector<std::string>& members) {
        ScriptObject* obj = PlainStruct();
        obj->m_pPrototype = nullptr;
        obj->m_GetHook = JS_Object_GetOwnProperty;
        Operand operand{StructValue(obj), false, true};
        for (const std::string& member : members) {
            size_t eq = member.find('=');
            std::string method = member.substr(0, eq), ret = member.substr(eq + 1);
            if (ret == "-") continue;
            RValue value = Primitive(ret);
            if (method == "valueOf") operand.numberHintWorks = ret != "obj";
            std::string call = name + "." + method;
            TestScript& script = AddScript(call, [this, call, value](ScriptCall& c) {
                m_calls += (m_calls.empty() ? "" : ",") + call;
                RValue copy;
                ObjectModel_CopyValueRef(&copy, &value);
                RValue_Free(c.result);
                *c.result = copy;
            });
            AddMethod(obj, method.c_str(), ScriptMethodOf(script));
        }
        return operand;
    }

    // Whether the engine's value matches the fixture's result.
    static bool Matches(const std::string& expected, const RValue& v) {
        if (expected == "u") return RValue_Kind(&v) == RVK_UNDEFINED;
        if (expected.rfind("n:", 0) == 0)
            return JS_IsNumericKind(RValue_Kind(&v)) &&
                   SameNumber(JS_NumericValue(&v), std::strtod(expected.c_str() + 2, nullptr));
        if (expected.rfind("s:", 0) == 0) return RValue_Kind(&v) == RVK_STRING && Text(v) == Unquote(expected.substr(2));
        return false;
    }

    // "+" of the script-style mode: both sides become primitives (hint
    // number, left first); a string on either side joins the texts, else the
    // numbers are added.
    static int ScriptAdd(RValue* result, const RValue* left, const RValue* right) {
        HeldValue l, r;
        int status = F_JS_ToPrimitive(&l.v, left, kHintNumber);
        if (status == kConvertDone) status = F_JS_ToPrimitive(&r.v, right, kHintNumber);
        if (status != kConvertDone) return status;
        if (RValue_Kind(&l.v) == RVK_STRING || RValue_Kind(&r.v) == RVK_STRING) {
            HeldValue ls, rs;
            JS_ToString(&ls.v, &l.v);
            JS_ToString(&rs.v, &r.v);
            RValue_Free(result);
            *result = Str((Text(ls.v) + Text(rs.v)).c_str());
            return kConvertDone;
        }
        HeldValue ln, rn;
        JS_ToNumber(&ln.v, &l.v, false);
        JS_ToNumber(&rn.v, &r.v, false);
        RValue_Free(result);
        *result = RValue_MakeReal(JS_NumericValue(&ln.v) + JS_NumericValue(&rn.v));
        return kConvertDone;
    }

    // The engine's answer to one row, as a value.
    int Evaluate(const std::string& op, const RValue* x, const RValue* y, RValue* out) {
        if (op == "Number") return JS_ToNumber(out, x, false);
        if (op == "String") return JS_ToString(out, x);
        if (op == "+") return ScriptAdd(out, x, y);
        if (op == "===") {
            *out = RValue_MakeBool(JS_StrictEquals(x, y));
            return kConvertDone;
        }
        int status = op == "==" ? JS_Equals(out, x, y) : JS_Compare(out, x, y, true);
        if (status == kConvertDone && RValue_Kind(out) == RVK_NUMBER) *out = RValue_MakeBool(out->real != 0);
        return status;
    }

    // Where the language deliberately parts from JavaScript, the reason.
    static const char* Difference(const std::string& op, const Operand& x, const Operand& y) {
        const bool toNumber = op == "Number" || op == "<" || op == "+";
        auto undefined = [](const Operand& o) { return RValue_Kind(&o.value) == RVK_UNDEFINED; };
        auto string = [](const Operand& o) { return RValue_Kind(&o.value) == RVK_STRING; };
        // undefined converts to the number 0, not NaN ("+" with a string stays a text join).
        if (toNumber && (undefined(x) || undefined(y)) && !(op == "+" && (string(x) || string(y))))
            return "undefined is the number 0";
        // Hint number reads valueOf only: no primitive from it gives NaN, toString is not tried.
        auto converts = [](const Operand& o) {  // == turns an object beside these into a primitive
            uint32_t kind = RValue_Kind(&o.value);
            return kind == RVK_NUMBER || kind == RVK_STRING || kind == RVK_BOOL;
        };
        bool numberHint = toNumber || (op == "==" && ((x.isObject && converts(y)) || (converts(x) && y.isObject)));
        if (numberHint && (!x.numberHintWorks || !y.numberHintWorks)) return "hint number never tries toString";
        // === compares bools with numbers by numeric value (true === 1).
        auto boolean = [](const Operand& o) { return RValue_Kind(&o.value) == RVK_BOOL; };
        if (op == "===" && boolean(x) != boolean(y) && JS_IsNumericKind(RValue_Kind(&(boolean(x) ? y : x).value)) &&
            JS_NumericValue(&x.value) == JS_NumericValue(&y.value))
            return "true === 1 holds";
        return nullptr;
    }

    void TearDown() override {
        for (RValue& v : m_held) RValue_Free(&v);
        LanguageTest::TearDown();
    }

    std::vector<RValue> m_held;
    std::string m_calls;
};

}  // namespace

TEST_F(JsSemanticsFixture, EveryRowMatchesAJavaScriptEngine) {
    std::ifstream in(WF_FIXTURE_DIR "/js_semantics.txt");
    ASSERT_TRUE(in) << "missing fixture js_semantics.txt";
    std::map<std::string, Operand> operands;
    std::map<std::string, int> skipped;
    int checked = 0;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> f = Fields(line);
        if (f[0] == "operand") {
            operands[f[1]] = Operand{Primitive(f[2])};
            continue;
        }
        if (f[0] == "object") {
            operands[f[1]] = Object(f[1], {f.begin() + 2, f.end()});
            continue;
        }
        ASSERT_EQ(f.size(), 5u) << line;
        const std::string &op = f[0], &expected = f[3], &calls = f[4];
        const Operand& x = operands.at(f[1]);
        const Operand& y = f[2] == "-" ? x : operands.at(f[2]);
        if (const char* reason = Difference(op, x, f[2] == "-" ? Operand{} : y)) {
            ++skipped[reason];
            continue;
        }
        m_calls.clear();
        HeldValue out;
        EXPECT_EQ(Evaluate(op, &x.value, &y.value, &out.v), kConvertDone) << line;
        if (expected.rfind("b:", 0) == 0) {
            EXPECT_EQ(RValue_Kind(&out.v), RVK_BOOL) << line;
            EXPECT_EQ(out.v.real != 0, expected == "b:true") << line;
        } else {
            EXPECT_TRUE(Matches(expected, out.v)) << line << "\n  got " << Text(out.v);
        }
        EXPECT_EQ(m_calls.empty() ? "-" : m_calls, calls) << line;
        ++checked;
    }
    EXPECT_GT(checked, 0);
    for (const auto& [reason, rows] : skipped) std::printf("skipped %d rows: %s\n", rows, reason.c_str());
}
