// STAND-IN, to be removed: the "ReferenceError" script exception
// (JS_ThrowReferenceError of the language-feature built-ins) is not in the
// tree yet. Until it is, VM_ThrowReferenceError leaves the interpreter as a
// VMStandInError carrying the message.
#pragma once

#include <stdexcept>
#include <string>

class VMStandInError : public std::runtime_error {
public:
    explicit VMStandInError(const std::string& message) : std::runtime_error(message) {}
};
