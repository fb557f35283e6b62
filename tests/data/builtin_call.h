// Calling built-ins by name in tests, with what they report.
#pragma once

#include <string>
#include <vector>

#include "data_test_env.h"
#include "value/rvalue.h"

// A bundle and save area, the data built-ins registered, the console and the
// last runtime error captured.
class BuiltinTest : public FileRootsTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Calls the built-in with the arguments; the result is kept until the
    // end of the test. Runtime errors raised meanwhile go to Errors().
    RValue& Call(const char* name, std::vector<RValue> args = {});
    // Runtime errors and console lines since the last look (then cleared).
    std::vector<std::string> Errors();
    std::vector<std::string> Console();

    static RValue Num(double v) { return RValue_MakeReal(v); }
    RValue Str(const char* text);  // released at the end of the test
    static std::string Text(const RValue& v);

private:
    std::vector<RValue*> m_held;
};
