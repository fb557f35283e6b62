// Calling the data built-ins by name from tests, with script values that the
// fixture owns and releases, test methods for the built-ins that call script
// functions, and a compact text of values for expectations.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "support/error_capture.h"
#include "value/rvalue.h"

class ValueBuiltinTest : public ErrorTest {
protected:
    // The body of a test method: (arguments, count) -> return value.
    using MethodBody = std::function<RValue(RValue* args, int32_t argc)>;

    void SetUp() override;
    void TearDown() override;

    // Runs the built-in of that name; the result lives until the test ends.
    RValue& Call(const char* name, std::initializer_list<RValue> args);
    RValue& CallWithSelf(const char* name, ScriptObject* self, std::initializer_list<RValue> args);
    // The message of the error that the call raises, or "<no exception>".
    std::string ErrorOf(const char* name, std::initializer_list<RValue> args);

    // Values owned by the fixture.
    RValue S(const char* text);
    RValue A(std::initializer_list<RValue> elements);
    RValue Fn(MethodBody body);
    // A plain struct with the members in order.
    RValue Struct(std::initializer_list<std::pair<const char*, RValue>> members);
    static RValue N(double d) { return RValue_MakeReal(d); }
    static RValue B(bool b) { return RValue_MakeBool(b); }
    static RValue U() { return RValue_MakeUndefined(); }

    // Compact text: numbers as %.17g, strings quoted, arrays as [a,b], bools
    // as true/false, other kinds by kind name.
    static std::string Show(const RValue& v);
    static std::string Text(const RValue& v);  // a string's text

private:
    std::vector<RValue> m_owned;
};
