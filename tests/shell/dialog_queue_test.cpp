// The dialog queue below the built-ins: the login answer split at the user
// name's byte length whatever "#" either text holds; answers that find no
// dialog, or a record of another kind, change nothing; the blocking box
// completes no queued message; a request gone before its answer leaves the
// queue; show_error's debugger event when its error is reported rather than
// thrown.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "core/debug_events.h"
#include "core/memory_manager.h"
#include "data/async_request.h"
#include "shell/dialog_queue.h"
#include "shell/interaction_builtins.h"
#include "support/error_capture.h"
#include "support/value_args.h"
#include "value/builtin_registry.h"

namespace {

// The maps the completions make, kept as text by index.
std::map<int32_t, std::map<std::string, std::string>> s_maps;
int32_t s_nextMap = 0;

class DialogQueueTest : public ::testing::Test {
protected:
    void SetUp() override {
        s_maps.clear();
        AsyncMapService maps;
        maps.create = [] {
            s_maps[s_nextMap];
            return s_nextMap++;
        };
        maps.destroy = [](int32_t) {};
        maps.addText = [](int32_t i, const char* key, const char* value) { s_maps[i].emplace(key, value); };
        maps.addNumber = [](int32_t i, const char* key, double value) {
            char text[32];
            snprintf(text, sizeof text, "%g", value);
            s_maps[i].emplace(key, text);
        };
        AsyncRequest_SetMapService(maps);
    }
    void TearDown() override {
        LoadSave_ClearRequests();
        AsyncRequest_ResetMapService();
        DialogResponder_Reset();
    }
    // One walk of the request list; the maps of the Dialog events it delivered.
    static std::vector<std::map<std::string, std::string>> Deliver() {
        static std::vector<std::map<std::string, std::string>>* out;
        std::vector<std::map<std::string, std::string>> events;
        out = &events;
        LoadSave_ProcessRequests([](int32_t event, int32_t map) {
            if (event == kDialogEvent) out->push_back(s_maps[map]);
        });
        return events;
    }
    static const HTTP_REQ_CONTEXT* Request(int32_t id) {
        for (const HTTP_REQ_CONTEXT* r = g_HttpRequestList; r; r = r->m_pNext)
            if (r->m_Id == id) return r;
        return nullptr;
    }
};

TEST_F(DialogQueueTest, TheLoginSplitsAtTheUserNamesByteLength) {
    const struct {
        const char* user;
        const char* password;
        bool cancel;
        const char* status;
    } cases[] = {
        {"a#b", "c", false, "4"},         // "#" in the user name
        {"", "p#q", false, "0"},          // no user name: the password still comes
        {"\xC3\xA9", "", false, "3"},     // two bytes, one character
        {"x", "y", true, "0"},            // cancelled: both empty
    };
    for (const auto& c : cases) {
        Dialog_LoginAsync("default", "secret");
        if (c.cancel) Dialog_CancelLogin();
        else Dialog_AnswerLogin(c.user, c.password);
        const auto events = Deliver();
        ASSERT_EQ(events.size(), 1u) << c.user;
        EXPECT_EQ(events[0].at("username"), c.cancel ? "" : c.user);
        EXPECT_EQ(events[0].at("password"), c.cancel ? "" : c.password);
        EXPECT_EQ(events[0].at("status"), c.status) << c.user;
    }
}

TEST_F(DialogQueueTest, AnswersThatFindNoDialogOfTheirKindChangeNothing) {
    // Nothing on screen.
    Dialog_AnswerMessage();
    Dialog_AnswerQuestion(true);
    Dialog_Complete(12345, 1, nullptr);
    // Another kind of record with an id of its own.
    HTTP_REQ_CONTEXT* posted = LoadSave_QueueAsyncEvent(-1, 75);
    const int32_t state = posted->m_State;
    Dialog_Complete(posted->m_Id, 9, MemoryManager::StrDup("x"));
    EXPECT_EQ(posted->m_State, state);
    EXPECT_EQ(posted->m_HttpStatus, 200);
    // A question does not take a message's OK.
    const int32_t id = Dialog_QuestionAsync("c", "q");
    Dialog_AnswerMessage();
    Dialog_AnswerInput("1");
    EXPECT_EQ(Request(id)->m_State, int32_t(eRequest_Started));
    EXPECT_EQ(g_CurrentDialogId, id);
}

TEST_F(DialogQueueTest, TheBlockingBoxCompletesNoQueuedMessage) {
    const int32_t id = Dialog_MessageAsync("c", "m");
    Platform_ShowUIMessage("blocking");  // no window: OK at once
    EXPECT_EQ(Request(id)->m_State, int32_t(eRequest_Started));
    EXPECT_EQ(g_CurrentDialogId, id);
    EXPECT_TRUE(Deliver().empty());
}

TEST_F(DialogQueueTest, ARequestGoneBeforeItsAnswerLeavesTheQueue) {
    Dialog_MessageAsync("c", "first");
    Dialog_MessageAsync("c", "second");
    LoadSave_ClearRequests();
    EXPECT_EQ(g_DialogQueue, nullptr);
    EXPECT_EQ(g_CurrentDialogId, -1);
    // The queue starts again from empty: the next dialog is shown at once.
    const int32_t id = Dialog_MessageAsync("c", "third");
    EXPECT_EQ(g_CurrentDialogId, id);
}

class ShowErrorTest : public ErrorTest {
protected:
    void TearDown() override {
        Function_FreeTable();
        Debug_FreeEvents();
        ErrorTest::TearDown();
    }
};

TEST_F(ShowErrorTest, AReportedErrorQueuesTheDebuggerEvent) {
    Dialogs_RunnerPlugin().registerBuiltins("shell.dialogs");
    int32_t id = -1;
    ASSERT_TRUE(Function_Lookup("show_error", &id));
    ValueArgs args{Test_String("Broken %s here"), RValue_MakeBool(true)};
    RValue result = g_undefinedRV;
    Debug_SetEventMessagesDisabled(false);
    const std::string thrown = ThrownMessage([&] { Function_Get(id)->function(&result, nullptr, nullptr, 2, args.data()); });
    // Before the game's variable tables exist the error is reported, not
    // thrown; its text is the message itself, never a format.
    EXPECT_EQ(thrown, "<no exception>");
    EXPECT_NE(LastError().find("Broken %s here"), std::string::npos) << LastError();
    ASSERT_EQ(Debug_EventCount(), 1);
    EXPECT_STREQ(Debug_Events()[0].text, "Show error");
    EXPECT_EQ(Debug_Events()[0].category, uint32_t(kDebugEventErrors));
}

}  // namespace
