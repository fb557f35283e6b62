/*
 * Builds small object families, spawns instances, raises events on them, and compares a log of
 * which event code ran with the lines expected. Objects and events are added first, then Link is
 * called, then instances are spawned. A log line is the event's label followed by the running
 * context as object/type/subtype, so "P 0/3/0" is code of object 0 under Step. Room, error, score
 * and event context live in globals shared with the dispatcher, so tests that change the pending
 * room or error flags put them back by hand. The last tests check the readable event names.
 */
#include "world/world_fixture.h"

#include "runner/run_globals.h"
#include "runner/runner_plugins.h"
#include "value/builtin_registry.h"
#include "vm/builtin_variables_services.h"
#include "world/world_builtins.h"

namespace {

using Events = WorldTest;

// Compared as a whole with the thrown text, so a change of wording in the dispatcher fails the
// recursion test.
constexpr const char* kRecursionMessage =
    "PerformEvent recursion depth failure - check for infinite loops, check objects for parenting";

// Fetches a builtin from its registration table, so tests call it as a script would. An unknown
// name gives nullptr, and the caller here does not check for it, so the name must be registered.
BuiltinFn WorldBuiltin(const char* name) {
    int32_t count = 0;
    const BuiltinFunction* table = WorldBuiltins_Table(&count);
    for (int32_t i = 0; i < count; ++i)
        if (std::string(table[i].name) == name) return table[i].function;
    return nullptr;
}

// Parent P (0) defines Step; child C (1) does not; grandchild G (2) defines its own.
TEST_F(Events, InheritedEventsRunTheAncestorsCodeUnderItsName) {
    AddEvent(AddObject(0), EV_STEP, 0, "P");
    AddObject(1, 0);
    AddEvent(AddObject(2, 1), EV_STEP, 0, "G");
    Link();
    Instance* c = Spawn(1);
    Instance* g = Spawn(2);
    // The child's object is 1 but the log shows 0: the context names the object whose code runs,
    // not the instance's own.
    Event_Perform(c, c, EV_STEP, 0);
    Event_Perform(g, g, EV_STEP, 0);
    EXPECT_EQ(m_log, (std::vector<std::string>{"P 0/3/0", "G 2/3/0"}));
    EXPECT_EQ(Object_GetEvent(Object_Get(1), EV_STEP, 0), Object_GetEvent(Object_Get(0), EV_STEP, 0)) << "shared";
}

// R (0) <- P (1) <- C (2) <- G (3). G inherits P's Create from its
// grandparent; its event_inherited runs P's parent's, R's.
TEST_F(Events, EventInheritedFromAnInheritedEventRunsTheDefinersParent) {
    BuiltinFn inherited = WorldBuiltin("event_inherited");
    AddEvent(AddObject(0), EV_CREATE, 0, "R");
    // event_inherited has to start from the object in the current context, here 1, and go to its
    // parent 0. Starting from the instance's object 3 would lead through 2 to P again. The "back"
    // line is logged after the nested call and shows that P's context returned.
    AddEvent(AddObject(1, 0), EV_CREATE, 0, "P", [&](ScriptObject* self, ScriptObject* other) {
        RValue result = g_undefinedRV;
        inherited(&result, self, other, 0, nullptr);
        m_log.push_back("back " + Context());
    });
    AddObject(2, 1);
    AddObject(3, 2);
    Link();
    Instance* g = Spawn(3);
    Event_Perform(g, g, EV_CREATE, 0);
    EXPECT_EQ(m_log, (std::vector<std::string>{"P 1/0/0", "R 0/0/0", "back 1/0/0"}));
    EXPECT_EQ(Context(), "-1/0/0") << "the context is put back";

    // The instance passed in is valid, so the error can come only from the object index in the
    // current context.
    g_CurrentEvent.objectIndex = 77;  // no such object
    EXPECT_EQ(ThrownMessage([&] {
                  RValue result = g_undefinedRV;
                  inherited(&result, g, g, 0, nullptr);
              }),
              "Attempt to dispatch event on non-instance object");
}

// An event that performs itself on its own instance: 32 runs, then the
// error, which unwinds every run and leaves depth and context as they were.
TEST_F(Events, TheThirtyThirdNestedEventIsRefused) {
    int runs = 0;
    CObject* o = AddObject(0);
    AddEvent(o, EV_OTHER, 10, "self", [&](ScriptObject* self, ScriptObject* other) {
        ++runs;
        Event_PerformObject(self, other, 0, EV_OTHER, 10);
    });
    Link();
    Instance* inst = Spawn(0);
    // Distinct values, so that a context put back can be told from one merely reset. Context
    // prints object, type and subtype, hence 7/5/6 below.
    g_CurrentEvent = {5, 6, 0, 7, -1, false};
    EXPECT_EQ(ThrownMessage([&] { Event_PerformObject(inst, inst, 0, EV_OTHER, 10); }), kRecursionMessage);
    EXPECT_EQ(runs, kMaxEventDepth);
    EXPECT_EQ(g_EventDepth, 0);
    EXPECT_EQ(Context(), "7/5/6");

    // When errors only note, the refused run returns and the runs unwind normally.
    runs = 0;
    // The flag is cleared straight after the call, because the other checks in these tests rely on
    // errors being thrown.
    g_ErrorNoteOnly = true;
    Event_PerformObject(inst, inst, 0, EV_OTHER, 10);
    g_ErrorNoteOnly = false;
    EXPECT_EQ(runs, kMaxEventDepth);
    EXPECT_EQ(g_EventDepth, 0);
}

TEST_F(Events, DispatchGuards) {
    CObject* o = AddObject(0);
    const int32_t types[] = {EV_CREATE, EV_DESTROY, EV_ALARM, EV_STEP, EV_OTHER, EV_DRAW, EV_CLEANUP, EV_PRECREATE};
    for (int32_t type : types) AddEvent(o, type, 0, std::to_string(type));
    Link();
    Instance* plain = Spawn(0);
    Instance* persistent = Spawn(0);
    persistent->m_Instflags |= INSTFLAG_PERSISTENT;
    // Raises each type in table order and keeps the label before the first space, so a log line "3
    // 0/3/0" adds "3,". The result lists the types that passed the guards.
    auto ran = [&](Instance* inst) {
        m_log.clear();
        for (int32_t type : types) Event_Perform(inst, inst, type, 0);
        std::string out;
        for (const std::string& line : m_log) out += line.substr(0, line.find(' ')) + ",";
        return out;
    };
    EXPECT_EQ(ran(plain), "0,1,2,3,7,8,12,14,");

    g_PendingRoom = 3;  // a room change is pending
    EXPECT_EQ(ran(plain), "12,") << "only Clean Up, for a plain instance of a plain room";
    // A persistent instance loses only Step (3) and Draw (8) while a change is pending; a
    // persistent room gives a plain instance the same treatment.
    EXPECT_EQ(ran(persistent), "0,1,2,7,12,14,");
    m_room.persistent = true;
    EXPECT_EQ(ran(plain), "0,1,2,7,12,14,");
    // An error noted while errors are silenced holds Clean Up back (until
    // the next code run clears the flag).
    m_log.clear();
    // Clean Up ran in the same pending state just above, so the error flag alone accounts for the
    // empty log.
    g_ErrorOccurred = true;
    Event_Perform(plain, plain, EV_CLEANUP, 0);
    EXPECT_TRUE(m_log.empty());
    g_ErrorOccurred = false;
    g_PendingRoom = -1;

    // Without a present room not even Clean Up runs, though no room change is pending any more.
    m_room.present = false;
    EXPECT_EQ(ran(plain), "");
    m_room.present = true;

    // A struct is a script object but no instance. Both entry points raise an error for it, unlike
    // the null pointer below, which is passed over quietly.
    ScriptObject* notInstance = NewStruct();
    EXPECT_EQ(ThrownMessage([&] { Event_Perform(notInstance, notInstance, EV_STEP, 0); }),
              "Attempt to dispatch event on non-instance object");
    EXPECT_EQ(ThrownMessage([&] { Event_PerformObject(notInstance, notInstance, 0, EV_STEP, 0); }),
              "Attempt to dispatch event on non-instance object");
    Event_Perform(nullptr, nullptr, EV_STEP, 0);  // nothing
    // Object 55 and Step subtype 9 do not exist. Both calls must return without an error, and the
    // full run afterwards shows that dispatch still works.
    Event_PerformObject(plain, plain, 55, EV_STEP, 0);  // no object: nothing
    Event_Perform(plain, plain, EV_STEP, 9);             // no event: nothing
    EXPECT_EQ(ran(plain), "0,1,2,3,7,8,12,14,");
}

TEST_F(Events, PerformAllWalksTheRoomReadingEachSuccessorFirst) {
    CObject* o = AddObject(0);
    Instance* a = nullptr;
    Instance* b = nullptr;
    Instance* c = nullptr;
    Instance* d = nullptr;
    // The instances are captured by reference because this code is attached before they are
    // spawned; captured by value, the pointers would still be null.
    AddEvent(o, EV_STEP, 0, "step", [&](ScriptObject* self, ScriptObject*) {
        // a destroys c; b requests a room change.
        if (self == a) c->m_Instflags |= INSTFLAG_AWAITING_DESTROY;
        if (self == b) g_PendingRoom = 2;
    });
    AddEvent(o, EV_OTHER, 4, "other");
    Link();
    a = Spawn(0);
    b = Spawn(0);
    c = Spawn(0);
    d = Spawn(0);
    Instance* e = Spawn(0);
    d->m_Instflags |= INSTFLAG_DEACTIVATED;
    e->m_Instflags |= INSTFLAG_PERSISTENT;

    Event_PerformAll(EV_STEP, 0);
    EXPECT_EQ(m_log.size(), 2u) << "a and b; c is destroyed, d deactivated, e refused once the change is pending";

    m_log.clear();
    // The persistent e would accept an Other event during a pending change if it were raised on e
    // directly, as the guards test shows. The empty log therefore comes from the walk itself
    // refusing to start.
    Event_PerformAll(EV_OTHER, 4);
    EXPECT_TRUE(m_log.empty()) << "nothing at all while a room change is pending";
    g_PendingRoom = -1;
    Event_PerformAll(EV_OTHER, 4);
    EXPECT_EQ(m_log.size(), 3u);  // a, b, e
}

TEST_F(Events, LivesAndHealthReachInstancesThroughTheRunner) {
    CObject* o = AddObject(0);
    AddEvent(o, EV_OTHER, 6, "lives");
    AddEvent(o, EV_OTHER, 9, "health");
    Link();
    Spawn(0);
    Spawn(0);
    ASSERT_NE(Runner_GetServices().performEventAll, nullptr);
    struct Case {
        double before, after;
        size_t raised;
    };
    // The event is raised only when the value goes from above zero to zero or below: 5 to -3
    // counts, while 0 to -1 and 2 to 1 do not. The last number counts log lines, one for each of
    // the two instances, so 2 means a single event.
    const Case cases[] = {{1, 0, 2}, {0, -1, 0}, {-1, 0, 0}, {5, -3, 2}, {2, 1, 0}};
    for (const Case& c : cases) {
        m_log.clear();
        // The starting value is written straight to the global, so that only the setter call after
        // it can raise an event.
        g_GameScore.lives = static_cast<int32_t>(c.before);
        Run_SetLives(static_cast<int32_t>(c.after));
        EXPECT_EQ(m_log.size(), c.raised) << c.before << " -> " << c.after;
        m_log.clear();
        g_GameScore.health = c.before;
        Run_SetHealth(c.after);
        EXPECT_EQ(m_log.size(), c.raised) << c.before << " -> " << c.after;
        if (c.raised) {
            EXPECT_EQ(m_log[0], "health 0/7/9");
        }
    }
    Runner_InitScoreGlobals();
}

TEST_F(Events, EventNames) {
    AddObject(0, -1, "obj_wall");
    Link();
    struct Case {
        int32_t type, subtype;
        const char* text;
    };
    // For collisions the subtype is an object index, which is why an object is added and linked
    // first. The odd spacing of " Step Event1" is part of the expected text. Type 12, Clean Up, is
    // dispatched like the others but has no name here.
    const Case cases[] = {
        {0, 0, "Create Event"},
        {1, 0, "Destroy Event"},
        {2, 3, "Alarm Event for alarm 3"},
        {3, 1, " Step Event1"},
        {4, 0, "Collision Event with obj_wall"},
        {5, 65, "Keyboard Event for A-key Key"},
        {5, 37, "Keyboard Event for <Left> Key"},
        {9, 100, "Key Press Event for Keypad-4 Key"},
        {10, 123, "Key Release Event for F12 Key"},
        {10, 200, "Key Release Event for <unknown> Key"},
        {6, 28, "Mouse Event for Joystick 1 Button 8"},
        {6, 59, "Mouse Event for <unknown>"},
        {6, 61, "Mouse Event for Mouse Wheel Down"},
        {7, 25, "Other Event: User Defined 15"},
        {7, 47, "Other Event: Outside View 7"},
        {7, 58, "Other Event: Animation Update"},
        {7, 62, "Async Event: HTTP"},
        {7, 66, "Async Event: <unknown>"},
        {7, 80, "Async Event: Audio Playback Ended"},
        {7, 81, "Async Event: <unknown>"},
        {8, 0, "Draw Event"},
        {12, 0, "<Unknown Event>"},
        {13, 0, "<Unknown Event>"},
        {14, 0, "PreCreate Event"},
    };
    for (const Case& c : cases) EXPECT_STREQ(Event_GetName(c.type, c.subtype), c.text) << c.type << "," << c.subtype;
    // The smallest 32-bit value is formed by subtraction because 2147483648 does not fit an int.
    EXPECT_STREQ(Event_GetName(2, -2147483647 - 1), "Alarm Event for alarm -2147483648");
}

// A name longer than the buffer is cut at 511 characters, as the formatter cut it.
TEST_F(Events, EventNameLongerThanItsBuffer) {
    AddObject(0, -1, std::string(600, 'w'));
    Link();
    // The prefix "Collision Event with " takes 21 characters, which leaves 490 of the 600 letters.
    // The short name asked for next must show nothing left over from the long one.
    EXPECT_EQ(std::string(Event_GetName(4, 0)), "Collision Event with " + std::string(511 - 21, 'w'));
    EXPECT_STREQ(Event_GetName(3, 2), " Step Event2");
}

}  // namespace
