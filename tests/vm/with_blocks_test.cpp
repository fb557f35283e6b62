// With-blocks: how many times the body runs and in which order, what self
// and other are inside it and after it, every target form, breaking out, an
// error inside the body, and no room.
#include "variables_fixture.h"

namespace {

class WithBlocks : public VarAccessTest {
protected:
    void SetUp() override {
        VarAccessTest::SetUp();
        RValue zero = RValue_MakeReal(0);
        Variable_SetGlobal(Id("seen"), INT32_MIN, &zero);
        Variable_SetGlobal(Id("others"), INT32_MIN, &zero);
    }

    Instance* Tagged(int32_t objectIndex, double tag, bool inRoom = true) {
        Instance* inst = AddInstance(objectIndex, 0, 0, inRoom);
        SetMember(inst, "tag", tag);
        return inst;
    }

    static double Global(const char* name) {
        RValue v = g_undefinedRV;
        Variable_GetGlobal(Id(name), INT32_MIN, &v, false, false);
        double d = RValue_Kind(&v) == RVK_NUMBER ? v.real : -1;
        RValue_Free(&v);
        return d;
    }

    // global = global * 10 + instance.tag
    static std::string Record(const char* global, int32_t instance) {
        int32_t g = Id(global);
        return "pushglb.v 0 " + std::to_string(g) + "\n push.d 10\n mul.d.v\n" + PushVar(instance, Id("tag")) +
               "add.v.v\n" + PopVar("v", VM_INSTANCE_GLOBAL, g);
    }

    // with (<target pushed by `target`>) { seen = seen*10 + self.tag; others = others*10 + other.tag }
    // then gives self.tag * 10 + other.tag.
    static std::string WithProgram(const std::string& target, const std::string& flavour = "") {
        return target + "pushenv " + flavour + "end\n body:\n" + Record("seen", VM_INSTANCE_SELF) +
               Record("others", VM_INSTANCE_OTHER) + "end:\n popenv body\n" + PushVar(VM_INSTANCE_SELF, Id("tag")) +
               "push.d 10\n mul.d.v\n" + PushVar(VM_INSTANCE_OTHER, Id("tag")) + "add.v.v\n ret.v";
    }
};

TEST_F(WithBlocks, OverAnObjectRunsOncePerInstanceAndRestoresSelfAndOther) {
    Instance* self = Tagged(1, 9);
    Instance* other = Tagged(2, 8);
    // None, one, two, three instances of object 3: the body runs that often;
    // two run in order, three or more from the last gathered backwards.
    struct Row {
        int instances;
        double seen, others;
    } rows[] = {{0, 0, 0}, {1, 1, 9}, {2, 12, 99}, {3, 321, 999}};
    for (const Row& r : rows) {
        for (int k = 0; k < r.instances; ++k) Tagged(3 + r.instances * 10, k + 1);
        RValue zero = RValue_MakeReal(0);
        Variable_SetGlobal(Id("seen"), INT32_MIN, &zero);
        Variable_SetGlobal(Id("others"), INT32_MIN, &zero);
        EXPECT_EQ(RealOn(WithProgram("pushi " + std::to_string(3 + r.instances * 10) + "\n"), self, other), 98.0);
        EXPECT_EQ(Global("seen"), r.seen) << r.instances;
        EXPECT_EQ(Global("others"), r.others) << r.instances;
    }
}

TEST_F(WithBlocks, PendingAndInactiveInstances) {
    // Deactivated and destroyed instances are left out; instances of the
    // step's pending lists whose object is the target (or a child of it) join.
    AddObject(5, "parent");
    AddObject(6, "child", 5);
    Tagged(5, 1);
    Tagged(5, 2)->m_Instflags |= INSTFLAG_DEACTIVATED;
    Tagged(6, 3, false);
    Tagged(5, 4)->m_Instflags |= INSTFLAG_DESTROYED;
    Instance* self = Tagged(1, 9);
    RealOn(WithProgram("pushi 5\n"), self, self);
    EXPECT_EQ(Global("seen"), 1.0 * 10 + 3);  // two: in the order gathered
}

TEST_F(WithBlocks, EveryTargetForm) {
    Instance* self = Tagged(1, 9);
    Instance* other = Tagged(2, 8);
    Instance* lone = Tagged(4, 5);
    struct Row {
        std::string target;
        double seen, others;
    } rows[] = {
        {"pushi -4\n", 0, 0},                                      // noone: skipped
        {"pushi -1\n", 9, 9},                                      // self: once, other = self
        {"pushi -6\n", 9, 9},
        {"pushi -2\n", 8, 9},                                      // other: swapped
        {"push.i " + std::to_string(lone->m_ID) + "\n", 5, 9},     // an instance id
        {"push.i 999999\n", 0, 0},                                 // no such instance
        {"pushi -3\n", 589, 999},                                  // all, the last gathered first
    };
    for (const Row& r : rows) {
        RValue zero = RValue_MakeReal(0);
        Variable_SetGlobal(Id("seen"), INT32_MIN, &zero);
        Variable_SetGlobal(Id("others"), INT32_MIN, &zero);
        EXPECT_EQ(RealOn(WithProgram(r.target), self, other), 98.0) << r.target;
        EXPECT_EQ(Global("seen"), r.seen) << r.target;
        EXPECT_EQ(Global("others"), r.others) << r.target;
    }
    EXPECT_EQ(ErrorOn(WithProgram("pushi -5\n"), self, other), "Cannot use global in with statement");
    EXPECT_EQ(ErrorOn(WithProgram("pushi -7\n"), self, other), "Cannot use local in with statement");
}

TEST_F(WithBlocks, ValueTargets) {
    Instance* self = Tagged(1, 9);
    Instance* other = Tagged(2, 8);
    RValue s = NewStruct();
    SetMember(s.obj, "tag", 7);
    Variable_SetGlobal(Id("s"), INT32_MIN, &s);
    RValue undef = g_undefinedRV;
    Variable_SetGlobal(Id("u"), INT32_MIN, &undef);
    RValue arr = g_undefinedRV;
    arr.kind = RVK_ARRAY;
    arr.array = Array_Create();
    Variable_SetGlobal(Id("arr"), INT32_MIN, &arr);
    RValue_Free(&arr);
    auto global = [](const char* name) { return "pushglb.v 0 " + std::to_string(Id(name)) + "\n"; };

    EXPECT_EQ(RealOn(WithProgram(global("s") + "pushi -9\n"), self, other), 98.0);  // a struct becomes self
    EXPECT_EQ(Global("seen"), 7.0);
    EXPECT_EQ(Global("others"), 9.0);
    EXPECT_EQ(RealOn(WithProgram(global("s"), "struct "), self, other), 98.0);  // the struct form
    EXPECT_EQ(Global("seen"), 77.0);
    EXPECT_EQ(RealOn(WithProgram(global("u") + "pushi -9\n"), self, other), 98.0);  // undefined: skipped
    EXPECT_EQ(Global("seen"), 77.0);
    EXPECT_EQ(RealOn(WithProgram("push.d 1\n conv.d.v\n pushi -9\n"), self, other), 98.0);  // object 1 by number
    EXPECT_EQ(Global("seen"), 779.0);
    EXPECT_EQ(ErrorOn(WithProgram(global("arr") + "pushi -9\n"), self, other), "invalid with reference");
    EXPECT_EQ(ErrorOn(WithProgram(global("u"), "struct "), self, other), "FOo");
    // A string naming a target is released once, also when the target is refused.
    Asm_Assemble("push.s \"-5\"");
    EXPECT_EQ(ErrorOn(WithProgram("push.s \"-5\"\n conv.s.v\n pushi -9\n"), self, other),
              "Cannot use global in with statement");
}

TEST_F(WithBlocks, BreakingOutAndErrorsInsideFreeTheInstanceList) {
    Instance* self = Tagged(1, 9);
    for (int k = 1; k <= 4; ++k) Tagged(3, k);
    std::string breakOut = "pushi 3\n pushenv end\n body:\n" + Record("seen", VM_INSTANCE_SELF) +
                           "popenv break\n b after\n end:\n popenv body\n after:\n" + PushVar(VM_INSTANCE_SELF, Id("tag")) +
                           "ret.v";
    EXPECT_EQ(RealOn(breakOut, self), 9.0);
    EXPECT_EQ(Global("seen"), 4.0);  // the first to run, then out

    std::string failing = "pushi 3\n pushenv end\n body:\n" + PushVar(VM_INSTANCE_SELF, Id("missing")) +
                          "popnull.v\n end:\n popenv body\n";
    EXPECT_NE(ErrorOn(failing, self).find("not set before reading it."), std::string::npos);
    EXPECT_EQ(g_pCurrentExec, nullptr);
}

TEST_F(WithBlocks, WithoutARoomNothingRuns) {
    Instance* a = Tagged(3, 1);
    Tagged(3, 2);
    Variables_SetRoomServices({});
    RealOn(WithProgram("pushi 3\n"), a, a);
    RealOn(WithProgram("pushi -3\n"), a, a);
    EXPECT_EQ(Global("seen"), 0.0);
}

}  // namespace

namespace {

TEST_F(WithBlocks, TheDebuggingLoopRunsThemTheSame) {
    Instance* self = Tagged(1, 9);
    for (int k = 1; k <= 3; ++k) Tagged(3, k);
    g_VMDebuggerAttached = true;
    double result = RealOn(WithProgram("pushi 3\n") + "\n", self, self);
    g_VMDebuggerAttached = false;
    EXPECT_EQ(result, 99.0);
    EXPECT_EQ(Global("seen"), 321.0);
}

}  // namespace
