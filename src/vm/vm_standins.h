// STAND-INS, to be removed: services that other modules of the engine are
// building and that are not in the tree yet. Each definition in
// vm_standins.cpp is weak, so the real one takes its place as soon as it is
// linked in; this header and that file then go.
//
//   - script values and string records: g_undefinedRV, RValue_Free,
//     RValue_CopyRef, RValue_CreateString, SharedString_Release and the
//     string parsers VM_StringToReal / VM_StringToInt64 / VM_StringToBool;
//   - the current array owner g_CurrentArrayOwner;
//   - VM_FatalError of the runtime-error module;
//   - the "ReferenceError" script exception (VM_ThrowReferenceError).
//
// Until the runtime-error module lands, fatal errors and reference errors
// leave the interpreter as a VMStandInError carrying the message.
#pragma once

#include <stdexcept>
#include <string>

class VMStandInError : public std::runtime_error {
public:
    explicit VMStandInError(const std::string& message) : std::runtime_error(message) {}
};
