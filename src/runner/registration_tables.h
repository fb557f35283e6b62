// The built-ins of each registration group, in the order in which the group
// enters them. A group is a list of steps: one built-in each, or a call to
// the registration function of a module that enters its own built-ins.
// Built-ins that are not implemented yet have no step: scripts that name
// them fail to link.
#pragma once

#include <cstdint>

#include "value/builtin_registry.h"

// A step is one built-in (name set), a registrar call (registrar set) or a
// plug-in point (point set: the subsystems above the runner enter their
// built-ins there, runner/runner_plugins.h).
struct RegistrationStep {
    const char* name;      // null for a registrar call or a plug-in point
    BuiltinFn function;
    int32_t argCount;      // -1: any number of arguments
    void (*registrar)();
    const char* point;
};

struct RegistrationGroup {
    const char* label;  // written to the start-up console before the group runs
    const RegistrationStep* steps;
    int32_t count;
};

// The groups in registration order.
const RegistrationGroup* Registration_Groups(int32_t* count);
