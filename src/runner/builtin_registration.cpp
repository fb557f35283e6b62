/*
 * Fills the built-in table by running the registration groups in order, and records for each group
 * the index range it added. A step enters one function, calls a registrar or runs a plugin
 * registration point, whichever of the three is found set first.
 */
#include "runner/builtin_registration.h"

#include "core/console.h"
#include "runner/command_line.h"
#include "runner/registration_tables.h"
#include "runner/runner_plugins.h"

namespace {
std::vector<RegistrationSpan> g_spans;

void RunGroup(const RegistrationGroup& group) {
    for (int32_t i = 0; i < group.count; ++i) {
        const RegistrationStep& step = group.steps[i];
        if (step.name) Function_Register(step.name, step.function, step.argCount);
        else if (step.registrar) step.registrar();
        else if (step.point) RunnerPlugins_RegisterAt(step.point);
    }
}
}  // namespace

void InitWFLFunctions() {
    int32_t count = 0;
    const RegistrationGroup* groups = Registration_Groups(&count);
    g_spans.clear();
    for (int32_t i = 0; i < count; ++i) {
        g_StartupConsole->Output("%s", groups[i].label);
        // A group taking the count from 100 to 105 gets first 100, end 105.
        int32_t first = Function_Count();
        RunGroup(groups[i]);
        g_spans.push_back({groups[i].label, first, Function_Count()});
    }
    g_StartupConsole->Output("Fini\n");
}

const std::vector<RegistrationSpan>& Registration_LastSpans() { return g_spans; }
