// The registration driver: enters every built-in function into the built-in
// table, group by group in a fixed order, writing each group's label to the
// start-up console. A built-in's id is its index, so the order fixes the
// numbering for one run.
#pragma once

#include <cstdint>
#include <vector>

void InitWFLFunctions();

// Where each group's built-ins landed in the table in the last run of the
// driver: indices first .. end - 1.
struct RegistrationSpan {
    const char* label;
    int32_t first;
    int32_t end;
};
const std::vector<RegistrationSpan>& Registration_LastSpans();
