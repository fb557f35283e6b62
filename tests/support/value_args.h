// Script values for tests, released when the holder goes.
#pragma once

#include <initializer_list>
#include <vector>

#include "value/rvalue.h"

class ScriptObject;

// A contiguous argument array whose reference-holding values are released
// at the end of the holder's life.
class ValueArgs {
public:
    ValueArgs() = default;
    ValueArgs(std::initializer_list<RValue> values) : m_values(values) {}
    ~ValueArgs();
    ValueArgs(const ValueArgs&) = delete;
    ValueArgs& operator=(const ValueArgs&) = delete;

    RValue* data() { return m_values.data(); }
    int32_t size() const { return static_cast<int32_t>(m_values.size()); }
    RValue& operator[](size_t i) { return m_values[i]; }

private:
    std::vector<RValue> m_values;
};

// Values that hold a reference: the caller releases them (ValueArgs does).
RValue Test_String(const char* text);  // null text: a string without text
RValue Test_Struct(ScriptObject* object);
RValue Test_Array(int32_t length, bool immutable = false);
RValue Test_Value(uint32_t kind, int64_t payload = 0);  // any kind word, raw payload
