// The frame's script callback queue: calls run in queue order, before any
// request of the same frame's asynchronous phase, each with its JSON
// argument; a call that throws ends the process as event code's does.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/async_request.h"
#include "support/error_capture.h"
#include "value/builtin_registry.h"
#include "value/garbage_collector.h"
#include "value/gc_barrier.h"
#include "value/shared_string.h"
#include "value/variable_names.h"
#include "vm/interpreter.h"
#include "world/async_delivery.h"
#include "world/script_callbacks.h"

namespace {

// Queues calls to built-ins registered under test names, runs the queue, and reads from this list
// what ran, in what order and with what kind of argument. The list is shared by the built-ins and
// the request's callback, so each test starts by clearing it.
std::vector<std::string> s_order;

void Record(const char* who, int32_t argc, RValue* args) {
    std::string entry = who;
    if (argc > 0) entry += std::string(" ") + RValue_KindName(&args[0]);
    s_order.push_back(entry);
}
WF_BUILTIN(F_ZzFirst) { Record("first", argc, args); }
WF_BUILTIN(F_ZzSecond) { Record("second", argc, args); }
WF_BUILTIN(F_ZzThrows) {
    QBWFLException e;
    e.message = "callback failed";
    e.longMessage = "callback failed";
    throw e;
}

// Thrown by the exit hook in place of ending the process, so a test can catch the status and go
// on.
struct ProcessExit {
    int status;
};

class ScriptCallbacks : public ErrorTest {
protected:
    void SetUp() override {
        ErrorTest::SetUp();
        VM_Init();
        Variable_InitTables(0, 0, 0);
        // Registration is done once for the whole test process, while the fixture is set up anew
        // for each test.
        static bool registered = false;
        if (!registered) {
            registered = true;
            Function_Register("zz_first", F_ZzFirst, -1);
            Function_Register("zz_second", F_ZzSecond, -1);
            Function_Register("zz_throws", F_ZzThrows, -1);
        }
        s_order.clear();
    }
    void TearDown() override {
        // Queued calls and requests are dropped before the objects they may refer to are freed,
        // and the variable tables go last.
        Run_ClearScriptCallbacks();
        LoadSave_ClearRequests();
        GC_FreeAllObjects();
        Variable_FreeTables();
        ErrorTest::TearDown();
    }
    static RValue Function(const char* name) {
        int32_t id = -1;
        EXPECT_TRUE(Function_Lookup(name, &id)) << name;
        // A callback is named by a real number that holds the function's id.
        return RValue_MakeReal(id);
    }
    // A malloc'd copy, as the queue's callers hand their text over.
    static char* Json(const char* text) { return strdup(text); }
};

TEST_F(ScriptCallbacks, RunInQueueOrderBeforeTheFramesRequests) {
    // The request is queued before the callbacks, so its last place in s_order shows that the
    // phase decides the order, not the time of queueing.
    HTTP_REQ_CONTEXT* record = LoadSave_QueueAsyncEvent(-1, 75);
    ASSERT_NE(record, nullptr);
    record->m_pfnProcess = [](HTTP_REQ_CONTEXT*) { s_order.push_back("request"); };
    const RValue first = Function("zz_first"), second = Function("zz_second");
    Run_QueueScriptCallback(&first, Json("{\"a\": [1, 2]}"));
    Run_QueueScriptCallback(&second, nullptr);
    Run_QueueScriptCallback(&first, Json("not json"));
    EXPECT_EQ(Run_QueuedScriptCallbacks(), 3);
    Run_ProcessAsync();
    ASSERT_EQ(s_order.size(), 4u);
    EXPECT_EQ(s_order[0], "first struct") << "the JSON argument parsed";
    EXPECT_EQ(s_order[1], "second undefined");
    EXPECT_EQ(s_order[2], "first undefined") << "text that does not parse gives undefined";
    EXPECT_EQ(s_order[3], "request");
    EXPECT_EQ(Run_QueuedScriptCallbacks(), 0);
}

TEST_F(ScriptCallbacks, ACallThatThrowsEndsTheProcessAsEventCodeDoes) {
    // The hook throws, so control leaves Run_RunScriptCallbacks here instead of ending the test
    // process. The old hook is put back before the checks.
    const ErrorExitFn saved = Error_SetExitHook([](int status) { throw ProcessExit{status}; });
    const RValue throws = Function("zz_throws"), second = Function("zz_second");
    Run_QueueScriptCallback(&throws, nullptr);
    Run_QueueScriptCallback(&second, nullptr);
    int status = 0;
    try {
        Run_RunScriptCallbacks();
    } catch (const ProcessExit& exit) {
        status = exit.status;
    }
    Error_SetExitHook(saved);
    EXPECT_EQ(status, 1);
    bool reported = false;
    for (const std::string& line : capture().console) reported |= line.find("callback failed") != std::string::npos;
    EXPECT_TRUE(reported);
    // zz_throws records nothing, so an empty list shows that zz_second, queued behind it, did not
    // run.
    EXPECT_TRUE(s_order.empty());
}

}  // namespace
