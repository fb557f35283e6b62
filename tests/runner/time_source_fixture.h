// Shared pieces of the time-source tests: the virtual machine with a few
// test built-ins that serve as callbacks (each notes its calls and may run
// a hook), a loaded game's global object and object container, frames driven
// by a fake clock, calls of the time-source built-ins by name, and the
// removal of every script-made source at the end.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "runner/time_source.h"
#include "support/capture_console.h"
#include "support/error_capture.h"
#include "value/rvalue.h"

class TimeSourceTest : public ErrorTest {
public:
    static constexpr int kCallbacks = 4;

    // One call of a test callback.
    struct Fired {
        int callback;
        std::string args;  // the arguments as text, joined by commas
        bool globalSelfAndOther;
    };

    // What every test callback does: notes the call, then runs its hook.
    static void Notify(int k, ScriptObject* self, ScriptObject* other, int32_t argc, RValue* args);
    static std::string Show(const RValue& v);

protected:
    void SetUp() override;
    void TearDown() override;

    // The callback value that runs test callback k: its function number, or
    // a new unbound method that nothing else holds.
    static RValue Callback(int k);
    static RValue CallbackMethod(int k);
    // What test callback k does after noting its call.
    void OnFire(int k, std::function<void()> hook) { m_hooks[k] = std::move(hook); }
    // Calls of callback k so far.
    int FiredCount(int k) const;

    // A source with a test callback; -1 when refused.
    int32_t Create(int32_t parent, double period, int32_t units, int k, int64_t repetitions = 1,
                   int32_t expiry = TIMESOURCE_EXPIRE_AFTER);
    // n frames in which real time and the game clock each advance by `micro`.
    static void Frames(int n, int64_t micro = 16000);

    // Runs the time-source built-in of that name (the result is the caller's).
    static RValue Call(const char* name, std::initializer_list<RValue> args);
    // The message of the runtime error the call raises, or "<no exception>".
    static std::string ErrorOf(const char* name, std::initializer_list<RValue> args);
    static RValue Ref(int32_t index) { return RValue_MakeRef(REFID_TIME_SOURCE, index); }
    static RValue N(double d) { return RValue_MakeReal(d); }

    CaptureConsole m_console;
    std::vector<Fired> m_fired;
    std::function<void()> m_hooks[kCallbacks];
    static TimeSourceTest* s_current;
    static int32_t s_callbackIds[kCallbacks];
};
