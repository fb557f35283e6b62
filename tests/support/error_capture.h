// Captures what the runtime error path shows and prints, and puts its state
// back between tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "value/runtime_error.h"

class Console;

// Takes the last runtime error's message (without its header and trailing
// line ends) into *message and clears the error flags, so that the next
// error is reported too. False when no error was raised.
bool Test_TakeLastError(std::string* message);

struct ErrorCapture {
    std::vector<std::string> console;  // lines printed on the release console
    std::vector<std::string> windows;  // texts shown in the message view
    std::vector<int> exits;            // statuses passed to the exit hook
    int inputClears = 0;
    int dialogs = 0;                   // before-dialog hook calls
    int fatalHooks = 0;
    int endedContexts = 0;
    bool debuggerConnected = false;
    std::vector<std::string> debuggerTexts;
    ErrorScriptState script;           // what describeScript reports
    bool hasScript = false;
    // Where the running code is, and the failed shader, unless a subsystem
    // installed its own (the world's event dispatch, graphics).
    CurrentEvent event;
    const char* shaderName = nullptr;
    bool shaderFragment = false;
    int aborts = 0;                    // abortGame calls (fatal reports)
};

// Installs the capture as the error services, the exit hook and the release
// console; clears every error flag, the name tables and the running built-in.
class ErrorTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The last error's text, or "" when there is none.
    static std::string LastError();
    // The message of the QBWFLException thrown by f, or "<no exception>".
    template <typename F>
    static std::string ThrownMessage(F f) {
        try {
            f();
        } catch (const QBWFLException& e) {
            return e.message;
        }
        return "<no exception>";
    }

    ErrorCapture& capture();

private:
    Console* m_savedConsole = nullptr;
};
