/*
 * Holds calls in s_queue until Run_RunScriptCallbacks moves them one at a time to s_running and
 * calls them. Both lists are reported to the collector, so a value stays rooted from queueing to
 * release.
 */
#include "world/script_callbacks.h"

#include <cstdlib>
#include <deque>

#include "data/json_builtins.h"
#include "value/gc_barrier.h"
#include "value/garbage_collector.h"
#include "value/object_container.h"
#include "value/runtime_error.h"
#include "value/rvalue.h"
#include "vm/calls.h"
#include "vm/exceptions.h"
#include "vm/script_prepare.h"

namespace {
struct QueuedCall {
    RValue callable;
    RValue argument;
};
// Used as a stack: a nested run pushes and pops its own entry at the back, leaving the outer
// call's entry there again.
std::deque<QueuedCall> s_queue;
// The calls running now (a callback may run the queue again from inside).
std::deque<QueuedCall> s_running;
bool s_enumerating = false;

void ReportQueued(void*) {
    for (const auto* list : {&s_queue, &s_running})
        for (const QueuedCall& c : *list) {
            GC_MarkRootValue(&c.callable);
            GC_MarkRootValue(&c.argument);
        }
}

void Release(QueuedCall* call) {
    RValue_Free(&call->callable);
    RValue_Free(&call->argument);
}

// At teardown the objects go with the global object: the entries are
// forgotten without touching them (their strings are released).
void ForgetAll() {
    for (auto* list : {&s_queue, &s_running}) {
        for (QueuedCall& c : *list)
            for (RValue* v : {&c.callable, &c.argument})
                if (RValue_Kind(v) == RVK_STRING) RValue_Free(v);
        list->clear();
    }
}
}  // namespace

void Run_QueueScriptCallback(const RValue* callable, char* jsonText) {
    // The collector hooks are registered once, with the first call queued.
    if (!s_enumerating) {
        s_enumerating = true;
        GC_AddRootEnumerator(ReportQueued, nullptr);
        GC_AddReleaseRootsHook(ForgetAll);
    }
    QueuedCall call;
    call.callable = *callable;
    RValue_CopyRef(&call.callable, callable);
    call.argument = g_undefinedRV;
    if (jsonText && !Json_ParseString(&call.argument, jsonText)) call.argument = g_undefinedRV;
    free(jsonText);
    s_queue.push_back(call);
}

void Run_RunScriptCallbacks() {
    while (!s_queue.empty()) {
        // Moved before the call, so a nested run cannot start the same entry again.
        s_running.push_back(s_queue.front());
        s_queue.pop_front();
        struct Held {
            RValue result = g_undefinedRV;
            // As a destructor this also runs when an exception other than the one caught below
            // leaves the loop.
            ~Held() {
                RValue_Free(&result);
                if (s_running.empty()) return;  // torn down meanwhile
                Release(&s_running.back());
                s_running.pop_back();
            }
        } held;
        // Copies: the deque may move its entries while the call runs.
        RValue callable = s_running.back().callable;
        RValue argument = s_running.back().argument;
        RValue* args[1] = {&argument};
        try {
            // Caught per call, so once the report returns the loop goes on with the next entry.
            VM_CallMethod(g_GlobalObject, g_GlobalObject, &held.result, 1, &callable, args);
        } catch (const QBWFLException& e) {
            VM_ReportUnhandledException(e);
        }
    }
}

int32_t Run_QueuedScriptCallbacks() { return int32_t(s_queue.size()); }

void Run_ClearScriptCallbacks() {
    // Calls already running sit in s_running and are released by their own Held, so they are left
    // alone.
    for (QueuedCall& c : s_queue) Release(&c);
    s_queue.clear();
}
