// The variable and struct built-ins: globals, instance variables and struct
// members by name or by id, member lists, static structs, struct_foreach and
// variable_clone.
#pragma once

#include <cstdint>

#include "value/builtin_registry.h"
#include "value/rvalue.h"

// The family's records in registration order (one record per name; the
// names that share a function come one after the other), and their
// registration.
const BuiltinFunction* VariableBuiltins_Table(int32_t* count);
void VariableBuiltins_Register();

// The depth variable_clone uses when none is given.
constexpr int32_t kCloneDefaultDepth = 128;
// Larger depths are taken as this one: each level is a level of native recursion.
constexpr int32_t kCloneMaxDepth = 1024;

// Makes out (its old value released) a copy of value, deep to the depth: an
// array or struct met again, through another path or a cycle, becomes the
// clone already made for it; methods bound to a cloned struct are rebound to
// its clone.
void Variable_Clone(const RValue* value, int32_t depth, RValue* out);
