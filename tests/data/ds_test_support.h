// Shared set-up of the ds tests: runtime errors throw (the game counts as
// loaded), every container and collector object is gone after each test, and
// built-ins are called by name through the registry.
#pragma once

#include <cmath>
#include <initializer_list>
#include <string>

#include "core/memory_manager.h"
#include "core/memory_stream.h"
#include "ds_written_text.h"
#include "support/error_capture.h"
#include "support/value_args.h"
#include "value/rvalue.h"
#include "value/shared_string.h"

class DsTest : public ErrorTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Calls the registered built-in of that name; the result starts undefined
    // unless given. The caller releases the result (Hold keeps it for the test).
    RValue Call(const char* name, std::initializer_list<RValue> args, RValue prepared = g_undefinedRV);
    // The message of the error that calling the built-in raises, or "<no exception>".
    std::string CallError(const char* name, std::initializer_list<RValue> args);

    // A value released at the end of the test; the reference stays valid
    // for the whole test, so it can also receive results.
    RValue& Hold(RValue v);
    RValue& Str(const char* text) { return Hold(Test_String(text)); }
    static RValue Real(double d) { return RValue_MakeReal(d); }

    // Lines printed on the release console so far.
    const std::vector<std::string>& Console() { return capture().console; }

private:
    ValueArgs* m_held = nullptr;
};

// A value's text for comparisons in tests: strings in double quotes, numbers
// as %g, other kinds by their kind name (refs as ref:type:index).
std::string Ds_Describe(const RValue& v);
