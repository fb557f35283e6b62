// Reading and writing every variable form from assembled code: locals,
// globals, self/other/instance members, struct members by name and by key,
// statics, arguments, built-ins, multi-dimensional elements through element
// references, the delete and rotate forms, and the refusal of bad indices.
#include "variables_fixture.h"

#include "value/member_protocol.h"
#include "value/shared_array.h"
#include "vm/variable_cells.h"
#include "vm/vm_buffer.h"
#include "vm/vm_handlers.h"

namespace {

using Variables = VarAccessTest;

std::string PushLocal(int32_t slot) { return "pushloc.v 0 " + std::to_string(slot) + "\n"; }
std::string PushGlobal(int32_t id) { return "pushglb.v 0 " + std::to_string(id) + "\n"; }

TEST_F(Variables, LocalsAreWrittenAndReadBySlot) {
    // The plain store into a local is the DoPopLocal pattern; the general
    // store and both reads agree with it.
    std::string program = "push.d 4\n conv.d.v\n" + PopVar("v", kLocal, 2) +  //
                          "push.d 5\n" + PopVar("d", kLocal, 3) +              //
                          PushLocal(2) + PushVar(kLocal, 3) + "add.v.v\n ret.v";
    EXPECT_EQ(RealOn(program), 9.0);
    g_VMDebuggerAttached = true;  // the debugging loop calls Pop for the DoPopLocal word
    EXPECT_EQ(RealOn(program), 9.0);
    g_VMDebuggerAttached = false;
    EXPECT_EQ(ErrorOn(PushLocal(5) + "ret.v"), "local variable " + std::string(Variable_GetName(kLocal, 5)) +
                                                   "(5) not set before reading it.");
    // Slots beyond the locals object are refused at run time.
    EXPECT_EQ(ErrorOn("push.d 1\n" + PopVar("d", kLocal, 8)), "local variable slot 8 out of range (8)");
    EXPECT_EQ(ErrorOn(PushVar(kLocal, 100) + "ret.v"), "local variable slot 100 out of range (8)");
}

TEST_F(Variables, ALocalSlotChangingKindsReadsAlikeInBothLoops) {
    // Numbers and strings pass through the same slots: the direct slot
    // handlers and the general ones (the debugging loop) agree, and every
    // string reference is accounted for.
    const std::string start = "push.d 3\n conv.d.v\n" + PopVar("v", kLocal, 1) +        //
                              "push.s \"ab\"\n conv.s.v\n" + PopVar("v", kLocal, 2) +  // a string into an unset slot
                              PushVar(kLocal, 2) + PushVar(kLocal, 2) + "add.v.v\n" + PopVar("v", kLocal, 2) +
                              PushVar(kLocal, 2) + PopVar("v", kLocal, 0) +  // "abab" held by two slots
                              PushVar(kLocal, 1) + PopVar("v", kLocal, 2) +  // a number over a string
                              PushVar(kLocal, 2) + "push.d 1\n add.d.v\n" + PopVar("v", kLocal, 2);
    for (bool debugging : {false, true}) {
        g_VMDebuggerAttached = debugging;
        EXPECT_EQ(RunText(start + PushVar(kLocal, 0) + "ret.v"), "abab");
        EXPECT_EQ(RealOn(start + PushVar(kLocal, 2) + PushVar(kLocal, 1) + "add.v.v\n ret.v"), 7.0);
    }
    g_VMDebuggerAttached = false;
}

TEST_F(Variables, ElementsOfALocalArrayReadAlikeInBothLoops) {
    const std::string fill = "push.d 4\n conv.d.v\n pushi 2\n" + PopVar("v", kLocal, 0, true) +
                             "push.s \"x\"\n conv.s.v\n pushi 0\n" + PopVar("v", kLocal, 0, true);
    for (bool debugging : {false, true}) {
        g_VMDebuggerAttached = debugging;
        EXPECT_EQ(RunText(fill + "pushi 0\n" + PushVar(kLocal, 0, true) + "ret.v"), "x");
        EXPECT_EQ(RealOn(fill + "pushi 2\n" + PushVar(kLocal, 0, true) + "pushi 1\n" + PushVar(kLocal, 0, true) +
                         "add.v.v\n ret.v"),
                  4.0);  // element 1 was made by the growth, a zero
        // Stored over in place (a number over a number), and a string over a number.
        const std::string overwrite = fill + "push.d 6\n conv.d.v\n pushi 2\n" + PopVar("v", kLocal, 0, true) +
                                      "push.s \"y\"\n conv.s.v\n pushi 1\n" + PopVar("v", kLocal, 0, true);
        EXPECT_EQ(RealOn(overwrite + "pushi 2\n" + PushVar(kLocal, 0, true) + "ret.v"), 6.0);
        EXPECT_EQ(RunText(overwrite + "pushi 1\n" + PushVar(kLocal, 0, true) + "ret.v"), "y");
        std::string error = ErrorOn(fill + "pushi 3\n" + PushVar(kLocal, 0, true) + "ret.v");
        EXPECT_EQ(error.rfind("Push :: Execution Error - Variable Index [3] out of range [3]", 0), 0u) << error;
    }
    g_VMDebuggerAttached = false;
}

TEST_F(Variables, AComparisonOfAVariableFusedWithItsBranchTakesEveryKind) {
    // A number compares on the fused path; a string leaves the comparison to
    // the general handler and the branch runs on its own.
    const std::string test = PushVar(kLocal, 0) + "push.d 7\n cmp.d.v lt\n bt yes\n push.d 0\n conv.d.v\n ret.v\n"
                             "yes:\n push.d 1\n conv.d.v\n ret.v";
    struct Row {
        std::string store;
        double expect;
    } rows[] = {
        {"push.d 5\n conv.d.v\n" + PopVar("v", kLocal, 0), 1},
        {"push.d 9\n conv.d.v\n" + PopVar("v", kLocal, 0), 0},
        {"push.s \"5\"\n conv.s.v\n" + PopVar("v", kLocal, 0), 1},
        {"push.s \"12\"\n conv.s.v\n" + PopVar("v", kLocal, 0), 0},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(RealOn(r.store + test), r.expect) << r.store;
        g_VMDebuggerAttached = true;
        EXPECT_EQ(RealOn(r.store + test), r.expect) << r.store;
        g_VMDebuggerAttached = false;
    }
}

// What a program leaves or raises, as text: the kind and value, or the error.
std::string Outcome(const std::string& program, int32_t argc = 0, RValue* args = nullptr) {
    try {
        auto code = Asm_MakeCode(program);
        RValue r = g_undefinedRV;
        VM_ExecScript(code.get(), nullptr, nullptr, &r, nullptr, argc, args);
        std::string text = std::to_string(RValue_Kind(&r)) + ":";
        switch (RValue_Kind(&r)) {
            case RVK_NUMBER: text += std::to_string(r.real); break;
            case RVK_INT32: text += std::to_string(r.i32); break;
            case RVK_INT64: text += std::to_string(r.i64); break;
            case RVK_STRING: text += SharedString_Text(r.str); break;
            default: break;
        }
        RValue_Free(&r);
        return text;
    } catch (const QBWFLException& e) {
        return "error: " + e.message;
    }
}

TEST_F(Variables, RunsOverLocalsAndArgumentsAgreeWithTheirEntriesRunOneByOne) {
    // Each program starts with a run of a direct local or argument push and
    // the arithmetic or comparison after it; every value kind goes through
    // it in the resolved loop and in the debugging loop (one entry at a
    // time, the general handlers), which must agree.
    const int32_t arg0 = g_BuiltinInstanceCount + 2, arg1 = g_BuiltinInstanceCount + 3;
    const std::string branch = "bt yes\n push.d 0\n conv.d.v\n ret.v\n yes:\n push.d 1\n conv.d.v\n ret.v\n";
    const std::string programs[] = {
        // i = i + 2.5 stored back, then i - 1 pushed
        PushVar(kLocal, 0) + "push.d 2.5\n add.d.v\n" + PopVar("v", kLocal, 0) + PushVar(kLocal, 0) +
            "push.d 1\n sub.d.v\n ret.v",
        PushVar(kLocal, 0) + "push.d 3\n mul.d.v\n ret.v",
        PushVar(kLocal, 0) + PushVar(kLocal, 1) + "sub.v.v\n ret.v",
        PushVar(kLocal, 0) + "push.d 7\n cmp.d.v lt\n" + branch,
        PushVar(kLocal, 1) + PushVar(kLocal, 0) + "cmp.v.v ge\n" + branch,
        PushVar(kArgs, arg0) + "push.d 1\n sub.d.v\n ret.v",
        PushVar(kArgs, arg0) + PushVar(kLocal, 1) + "add.v.v\n ret.v",
        PushVar(kArgs, arg0) + PushVar(kArgs, arg1) + "mul.v.v\n ret.v",  // argument 1 is never passed
        PushVar(kArgs, arg0) + "push.d 2\n cmp.d.v le\n bf no\n push.d 5\n conv.d.v\n ret.v\n no:\n pushi 6\n"
                               "conv.i.v\n ret.v",
        // No run: a real pushed for the operation after it on any variable
        PushVar(kLocal, 0) + "push.d 2\n mod.d.v\n push.d 4\n div.d.v\n ret.v",
        PushVar(kLocal, 0) + "push.d 0\n mod.d.v\n ret.v",
    };
    const std::string values[] = {"push.d 5\n conv.d.v\n", "pushi 2\n conv.i.v\n", "push.l 9\n conv.l.v\n",
                                  "push.s \"4\"\n conv.s.v\n", "push.s \"a\"\n conv.s.v\n"};
    // The argument passed alongside each (no string: the locals take those).
    RValue args[5] = {RValue_MakeReal(5), g_undefinedRV, g_undefinedRV, RValue_MakeBool(true), g_undefinedRV};
    args[1].i32 = 2, args[1].flags = 0, args[1].kind = RVK_INT32;
    args[2].i64 = 9, args[2].flags = 0, args[2].kind = RVK_INT64;
    int32_t runs = 0;
    for (size_t v = 0; v < std::size(values); ++v) {
        const std::string& value = values[v];
        const RValue arg = args[v];
        const std::string setUp = value + PopVar("v", kLocal, 0) + "push.d 1.5\n conv.d.v\n" + PopVar("v", kLocal, 1);
        for (const std::string& program : programs) {
            for (const std::string& text : {setUp + program, program}) {  // the second reads an unset local
                std::string outcomes[2];
                for (bool debugging : {false, true}) {
                    RValue copy = arg;
                    g_VMDebuggerAttached = debugging;
                    outcomes[debugging] = Outcome(text, 1, &copy);
                    g_VMDebuggerAttached = false;
                }
                EXPECT_EQ(outcomes[0], outcomes[1]) << text;
            }
        }
    }
    // The runs were chosen: the first entry of each takes the whole run.
    for (const std::string& program : programs) {
        auto code = Asm_MakeCode(program);
        ASSERT_TRUE(code->buffer->Prepare());
        const VMResolved* in = code->buffer->m_pHandlers;
        bool chosen = false;
        for (int32_t source : {VM_CELL_LOCAL, VM_CELL_ARGUMENT})
            for (int32_t y : {-1, 0, 1}) {
                chosen = chosen || in[0].handler == VM_SelectCellCmpBranchRun(in[2].handler, source, y);
                for (bool store : {false, true})
                    chosen = chosen || in[0].handler == VM_SelectCellArithRun(in[2].handler, source, y, store);
            }
        runs += chosen;
    }
    EXPECT_EQ(runs, 9);
    // Numbers take the run: the results themselves.
    RValue five = RValue_MakeReal(5);
    const std::string numbers = values[0] + PopVar("v", kLocal, 0) + "push.d 1.5\n conv.d.v\n" + PopVar("v", kLocal, 1);
    EXPECT_EQ(Outcome(numbers + programs[0], 1, &five), Outcome("push.d 6.5\n conv.d.v\n ret.v"));
    EXPECT_EQ(Outcome(numbers + programs[2], 1, &five), Outcome("push.d 3.5\n conv.d.v\n ret.v"));
    EXPECT_EQ(Outcome(numbers + programs[3], 1, &five), Outcome("push.d 1\n conv.d.v\n ret.v"));
    EXPECT_EQ(Outcome(numbers + programs[4], 1, &five), Outcome("push.d 0\n conv.d.v\n ret.v"));
    EXPECT_EQ(Outcome(numbers + programs[7], 1, &five), Outcome(programs[7], 1, &five));
    EXPECT_EQ(Outcome(numbers + programs[8], 1, &five), Outcome("pushi 6\n conv.i.v\n ret.v"));
    EXPECT_EQ(Outcome(numbers + programs[9], 1, &five), Outcome("push.d 0.25\n conv.d.v\n ret.v"));
    EXPECT_NE(Outcome(numbers + programs[10], 1, &five).find("Divide by zero"), std::string::npos);
}

TEST_F(Variables, GlobalsSelfOtherAndInstances) {
    int32_t score = Id("score"), hp = Id("hp");
    Instance* a = AddInstance(3);
    Instance* b = AddInstance(3);
    Instance* c = AddInstance(4);
    // The instance-id form: bit 30 adds 100000 to the low half.
    std::string byId = "pop.v.d " + std::to_string(c->m_ID - 100000) + " " +
                       std::to_string(hp | VMREF_NO_INDEX | VMREF_INSTANCE_IN_WORD | VMREF_INSTANCE_ID) + "\n";
    std::string program = "push.d 7\n" + PopVar("d", kGlobal, score) +      //
                          "pushi 2\n" + PopVar("i", kSelf, hp) +            //
                          "pushi 3\n" + PopVar("i", kOther, hp) +           //
                          "push.d 40\n" + byId +                            //
                          PushGlobal(score) + PushVar(kSelf, hp) + "add.v.v\n" +  //
                          PushVar(kOther, hp) + "add.v.v\n" +               //
                          PushVar(4, hp) + "add.v.v\n ret.v";               // by object index
    EXPECT_EQ(RealOn(program, a, b), 52.0);
    EXPECT_EQ(Member(a, "hp"), 2.0);
    EXPECT_EQ(Member(b, "hp"), 3.0);
    EXPECT_EQ(Member(c, "hp"), 40.0);

    EXPECT_EQ(ErrorOn(PushGlobal(Id("never")) + "ret.v"), "global variable name 'never' index (" +
                                                              std::to_string(Id("never")) + ") not set before reading it.");
    EXPECT_NE(ErrorOn(PushVar(kSelf, Id("never")) + "ret.v", a).find("not set before reading it."), std::string::npos);
    EXPECT_EQ(ErrorOn(PushVar(77, hp) + "ret.v"), "Unable to find any instance for object index '77' name '(null)'");
    EXPECT_EQ(ErrorOn("pushi 1\n" + PopVar("i", VM_INSTANCE_NOONE, hp)),
              "Pop :: Execution Error - Variable references invalid object (-4).hp");
}

TEST_F(Variables, StructMembersByNameAndByKey) {
    RValue s = NewStruct();
    SetMember(s.obj, "power", 3);
    int32_t power = Id("power");
    Asm_Assemble("push.s \"power\"");  // the key's text joins the string table
    // s.power = s.power + 1 through the -9 form, then s["power"] * 10 through -10.
    std::string program = PushGlobal(Id("s")) + "pushi -9\n" + PushVar(0, power, false, 0, true) +  //
                          "push.d 1\n add.d.v\n" +                                                  //
                          PushGlobal(Id("s")) + "pushi -9\n" + PopVar("v", 0, power, false, true) +  //
                          "push.s \"power\"\n conv.s.v\n" + PushGlobal(Id("s")) + "pushi -10\n" +
                          PushVar(0, power, false, 0, true) + "push.d 10\n mul.d.v\n ret.v";
    Variable_SetGlobal(Id("s"), INT32_MIN, &s);
    EXPECT_EQ(RealOn(program), 40.0);
    EXPECT_EQ(Member(s.obj, "power"), 4.0);

    // Overwriting a string member by key twice keeps each string's count right.
    Asm_Assemble("push.s \"label\"\n push.s \"a\"\n push.s \"b\"");
    std::string putLabel = "conv.s.v\n push.s \"label\"\n conv.s.v\n" + PushGlobal(Id("s")) + "pushi -10\n" +
                           PopVar("v", 0, 0, false, true);
    RunOn("push.s \"a\"\n" + putLabel + "push.s \"b\"\n" + putLabel);
    EXPECT_EQ(RunText("push.s \"label\"\n conv.s.v\n" + PushGlobal(Id("s")) + "pushi -10\n" +
                      PushVar(0, 0, false, 0, true) + "ret.v"),
              "b");

    // Undefined targets: an error, or undefined while bad references are ignored.
    RValue undef = g_undefinedRV;
    Variable_SetGlobal(Id("u"), INT32_MIN, &undef);
    std::string readUndefined = PushGlobal(Id("u")) + "pushi -9\n" + PushVar(0, power, false, 0, true) + "ret.v";
    EXPECT_NE(ErrorOn(readUndefined).find("cannot be resolved."), std::string::npos);
    g_VMBadRefsIgnored = true;
    RValue r = Hold(RunOn(readUndefined));
    EXPECT_EQ(RValue_Kind(&r), RVK_UNDEFINED);
    RunOn("push.d 1\n" + PushGlobal(Id("u")) + "pushi -9\n" + PopVar("d", 0, power, false, true));  // ignored
}

TEST_F(Variables, ALocalStructsMemberReadsAndWritesAlikeInBothLoops) {
    // `push local; pushi -9; push/pop member` runs as one entry while the
    // local holds a struct with the member in a plain cell; a missing
    // member, a string stored, a local that is no struct and a jump to the
    // middle entry take the entries one by one.
    RValue s = NewStruct();
    SetMember(s.obj, "power", 3);
    Variable_SetGlobal(Id("s"), INT32_MIN, &s);
    const int32_t power = Id("power"), fresh = Id("fresh");
    Asm_Assemble("push.s \"ab\"");
    auto read = [](int32_t id) { return PushVar(kLocal, 0) + "pushi -9\n" + PushVar(0, id, false, 0, true); };
    auto write = [](int32_t id) { return PushVar(kLocal, 0) + "pushi -9\n" + PopVar("v", 0, id, false, true); };
    const std::string start = PushGlobal(Id("s")) + PopVar("v", kLocal, 0);
    for (bool debugging : {false, true}) {
        g_VMDebuggerAttached = debugging;
        SetMember(s.obj, "power", 3);
        EXPECT_EQ(RealOn(start + read(power) + "push.d 2\n add.d.v\n" + write(power) + read(power) + "ret.v"), 5.0);
        // A member made by the general store, then read and overwritten on the fused path.
        EXPECT_EQ(RealOn(start + "push.d 7\n conv.d.v\n" + write(fresh) + "push.d 8\n conv.d.v\n" + write(fresh) +
                         read(fresh) + "ret.v"),
                  8.0);
        EXPECT_EQ(RunText(start + "push.s \"ab\"\n conv.s.v\n" + write(power) + read(power) + "ret.v"), "ab");
        EXPECT_NE(ErrorOn(start + read(Id("never")) + "ret.v").find("not set before reading it."), std::string::npos);
        // An array member is read by the general handler.
        RValue array = Hold(RunOn(start + "push.d 6\n conv.d.v\n pushi 1\n" + PopVar("v", kLocal, 1, true) +
                                  PushVar(kLocal, 1) + write(power) + read(power) + "ret.v"));
        ASSERT_EQ(RValue_Kind(&array), RVK_ARRAY);
        EXPECT_EQ(array.array->length, 2);
        // The local holds a number: the member read is refused as before.
        EXPECT_NE(ErrorOn("push.d 1\n conv.d.v\n" + PopVar("v", kLocal, 0) + read(power) + "ret.v"), "");
        // A jump past the local's push runs the last two entries alone.
        EXPECT_EQ(RealOn(start + "push.d 4\n conv.d.v\n" + write(power) + "push.d 1\n push.d 2\n cmp.d.d lt\n bt in\n" +
                         PushVar(kLocal, 0) + "middle:\n pushi -9\n" + PushVar(0, power, false, 0, true) +
                         "ret.v\n in:\n" + PushGlobal(Id("s")) + "b middle"),
                  4.0);
    }
    g_VMDebuggerAttached = false;
    EXPECT_EQ(Member(s.obj, "fresh"), 8.0);
}

TEST_F(Variables, ArrayKeysAreConvertedByKind) {
    // arr[2.0] is element 2, not the element the bits of 2.0 would name.
    RValue arr = g_undefinedRV;
    arr.kind = RVK_ARRAY;
    arr.array = Array_Create();
    Array_SetLength(arr.array, 3);
    *SharedArray_GetElement(arr.array, 2) = RValue_MakeReal(33);
    Variable_SetGlobal(Id("arr"), INT32_MIN, &arr);
    RValue_Free(&arr);
    std::string program = "push.d 2\n conv.d.v\n" + PushGlobal(Id("arr")) + "pushi -10\n" +
                          PushVar(0, 0, false, 0, true) + "ret.v";
    EXPECT_EQ(RealOn(program), 33.0);
    std::string store = "push.d 5\n push.d 1\n conv.d.v\n" + PushGlobal(Id("arr")) + "pushi -10\n" +
                        PopVar("d", 0, 0, false, true) + "push.l 1\n conv.l.v\n" + PushGlobal(Id("arr")) +
                        "pushi -10\n" + PushVar(0, 0, false, 0, true) + "ret.v";
    EXPECT_EQ(RealOn(store), 5.0);
}

TEST_F(Variables, StaticsArgumentsAndBuiltins) {
    int32_t count = Id("count");
    // Statics keep their value between runs of the same code; -6/-7 mark them initialised.
    auto code = Asm_MakeCode("break -6\n bt ready\n break -7\n push.d 100\n" + PopVar("d", kStatics, count) +
                             "ready:\n" + PushVar(kStatics, count) + "push.d 1\n add.d.v\n" +
                             PopVar("v", kStatics, count) + PushVar(kStatics, count) + "ret.v");
    double seen[2];
    for (double& d : seen) {
        RValue r = g_undefinedRV;
        VM_ExecScript(code.get(), nullptr, nullptr, &r, nullptr, 0, nullptr);
        d = r.real;
    }
    EXPECT_EQ(seen[0], 101.0);
    EXPECT_EQ(seen[1], 102.0);
    EXPECT_EQ(std::string(code->staticStruct->m_pClassName), "test_code");

    // argument1 beyond the passed count reads undefined; storing to it fails.
    int32_t b = g_BuiltinInstanceCount;
    auto args = Asm_MakeCode(PushVar(kArgs, b + 2 + 1) + "ret.v");
    RValue one = RValue_MakeReal(1), r = g_undefinedRV;
    VM_ExecScript(args.get(), nullptr, nullptr, &r, nullptr, 1, &one);
    EXPECT_EQ(RValue_Kind(&r), RVK_UNDEFINED);
    auto arg0 = Asm_MakeCode(PushVar(kArgs, b + 2) + "ret.v");
    VM_ExecScript(arg0.get(), nullptr, nullptr, &r, nullptr, 1, &one);
    EXPECT_EQ(r.real, 1.0);
    EXPECT_EQ(ErrorOn("push.d 1\n" + PopVar("d", kArgs, b + 2 + 1)),
              "Pop :: Execution Error - Variable set failed argument1 - read only variable?");

    // Built-ins: a read-only one refuses a store; an index beyond the table is refused.
    int32_t fps = Builtin("fps");
    ASSERT_GE(fps, b);
    ASSERT_FALSE(Variable_BuiltIn_Get(fps)->writable);
    EXPECT_EQ(ErrorOn("push.d 1\n" + PopVar("d", kBuiltin, fps)), "unable to set built in variable fps\n");
    RValue viaScope = Hold(RunOn(PushVar(kBuiltin, fps) + "ret.v"));
    RValue viaPush = Hold(RunOn("pushbltn.v 0 " + std::to_string(fps) + "\n ret.v"));
    EXPECT_EQ(RValue_Kind(&viaScope), RValue_Kind(&viaPush));
    EXPECT_EQ(ErrorOn("pushbltn.v 0 9999\n ret.v"), "DoPushBuiltin :: variable index is out of range 9999 max is " +
                                                        std::to_string(Variable_BuiltIn_Count()));
}

TEST_F(Variables, TwoDimensionalElementsThroughElementReferences) {
    // grid[1][5] = 7: element 1 becomes an array grown to 6 elements, the
    // new ones the number 0; then grid[1][5] is read.
    int32_t grid = Id("grid");
    std::string program = "push.d 7\n conv.d.v\n pushi 1\n" +                   // the value, then grid[1]
                          PushVar(kGlobal, grid, false, VMREF_FOR_WRITE) +                 // ... for writing
                          "pushi 5\n break -1\n break -3\n" +                            // [5] = value
                          PushGlobal(grid) + "pushi 1\n break -2\n pushi 5\n break -2\n ret.v";
    EXPECT_EQ(RealOn(program), 7.0);
    RValue g = g_undefinedRV;
    Variable_GetGlobal(grid, INT32_MIN, &g, false, false);
    ASSERT_EQ(RValue_Kind(&g), RVK_ARRAY);
    RValue* row = SharedArray_GetElement(g.array, 1);
    ASSERT_EQ(RValue_Kind(row), RVK_ARRAY);
    EXPECT_EQ(row->array->length, 6);
    EXPECT_EQ(RValue_Kind(SharedArray_GetElement(row->array, 4)), RVK_NUMBER);
    EXPECT_EQ(SharedArray_GetElement(row->array, 4)->real, 0.0);
    RValue_Free(&g);
    // An element reference for writing: grid[3] becomes an array and takes [0].
    EXPECT_EQ(RealOn("push.d 9\n conv.d.v\n" + PushGlobal(grid) + "pushi 3\n break -4\n pushi 0\n break -3\n" +
                     PushGlobal(grid) + "pushi 3\n break -2\n pushi 0\n break -2\n ret.v"),
              9.0);

    EXPECT_EQ(ErrorOn("pushi 32000\n break -1"), "Array index must be < 32000");
    EXPECT_EQ(ErrorOn("pushi -1\n break -1"), "Array index must be positive");
    EXPECT_EQ(RealOn("pushi 31999\n break -1\n conv.i.v\n ret.v"), 31999.0);
    EXPECT_EQ(ErrorOn(PushGlobal(grid) + "pushi 9\n break -2\n ret.v"), "Variable Index [9] out of range [4]");
    EXPECT_EQ(ErrorOn("pushi 1\n conv.i.v\n pushi 0\n break -4\n popnull.v"), "variable is not an array");
    // A ptr that no write chain made is never followed.
    RValue stray = RValue_MakePtr(this);
    Variable_SetGlobal(Id("stray"), INT32_MIN, &stray);
    EXPECT_EQ(ErrorOn("push.d 1\n conv.d.v\n" + PushGlobal(Id("stray")) + "pushi 0\n break -3"), "Array setup incorrect");
    // An element reference is valid for one instruction: it is never stored.
    RunOn("pushi 0\n" + PushVar(kGlobal, grid, false, VMREF_FOR_WRITE) + PopVar("v", kGlobal, Id("kept")));
    RValue kept = g_undefinedRV;
    Variable_GetGlobal(Id("kept"), INT32_MIN, &kept, false, false);
    EXPECT_EQ(RValue_Kind(&kept), RVK_UNDEFINED);
}

// A write chain whose second index is computed after the reference to the
// first was taken (grid[1][f()] = v): the code between moves the arrays'
// elements (here a write far past the end, which moves them to a new block
// and frees the old one); the stores land in the elements as they stand.
TEST_F(Variables, ElementReferencesSurviveAMoveOfTheirArrayBeforeTheStore) {
    const int32_t grid = Id("moved_grid");
    auto fill = [&] {
        RValue rows = g_undefinedRV;
        rows.kind = RVK_ARRAY;
        rows.array = Array_Create();
        Array_SetLength(rows.array, 8);  // in a block of its own
        Variable_SetGlobal(grid, INT32_MIN, &rows);
        RValue_Free(&rows);
    };
    const std::string growGrid = "push.d 0\n pushi 1000\n" + PopVar("d", kGlobal, grid, true);
    fill();
    EXPECT_EQ(RealOn("push.d 7\n conv.d.v\n pushi 1\n" + PushVar(kGlobal, grid, false, VMREF_FOR_WRITE) + growGrid +
                     "pushi 5\n break -1\n break -3\n" + PushGlobal(grid) +
                     "pushi 1\n break -2\n pushi 5\n break -2\n ret.v"),
              7.0);
    // Through -4: grid[2][3][1] = 9 while grid[2] grows far past its end.
    fill();
    const std::string growRow = "push.d 0\n conv.d.v\n pushi 2\n" + PushVar(kGlobal, grid, false, VMREF_FOR_WRITE) +
                                "pushi 500\n break -3\n";
    EXPECT_EQ(RealOn("push.d 9\n conv.d.v\n pushi 2\n" + PushVar(kGlobal, grid, false, VMREF_FOR_WRITE) +
                     "pushi 3\n break -4\n" + growRow + growGrid + "pushi 1\n break -3\n" + PushGlobal(grid) +
                     "pushi 2\n break -2\n pushi 3\n break -2\n pushi 1\n break -2\n ret.v"),
              9.0);
    // Read through the reference after the move (grid[1][0] = 10, then grid[1][0] += 4).
    fill();
    EXPECT_EQ(RealOn("push.d 10\n conv.d.v\n pushi 1\n" + PushVar(kGlobal, grid, false, VMREF_FOR_WRITE) +
                     "pushi 0\n break -1\n break -3\n pushi 1\n" + PushVar(kGlobal, grid, false, VMREF_FOR_WRITE) +
                     growGrid +
                     "dup.v 0\n pushi 0\n break -2\n push.d 4\n add.d.v\n dup.v swap 1 1\n pushi 0\n break -3\n" +
                     PushGlobal(grid) + "pushi 1\n break -2\n pushi 0\n break -2\n ret.v"),
              14.0);
}

TEST_F(Variables, SmallSubOperations) {
    // -10: nullish test, the value stays; -11: an asset reference; -5: the array owner.
    RValue u = g_undefinedRV;
    Variable_SetGlobal(Id("u"), INT32_MIN, &u);
    EXPECT_EQ(RealOn(PushGlobal(Id("u")) + "break -10\n conv.i.v\n dup.v swap 1 1\n popnull.v\n ret.v"), 1.0);
    RValue ref = Hold(RunOn("break.i -11 0x0E000005\n ret.v"));
    EXPECT_EQ(RValue_Kind(&ref), RVK_REF);
    EXPECT_EQ(static_cast<uint64_t>(ref.i64), (uint64_t{0x04000001} << 32) | 5);
    RValue sprite = Hold(RunOn("break.i -11 0x01000007\n ret.v"));
    EXPECT_EQ(static_cast<uint64_t>(sprite.i64), (uint64_t{0x01000001} << 32) | 7);
    RunOn("pushi 1234\n break -5");
    EXPECT_EQ(g_CurrentArrayOwner, 1234);
}

TEST_F(Variables, DeleteAndRotateForms) {
    // delete of a local holding undefined gives true; of a number false.
    RValue u = g_undefinedRV;
    Variable_SetGlobal(Id("u"), INT32_MIN, &u);
    EXPECT_EQ(RealOn(PushGlobal(Id("u")) + PopVar("v", kLocal, 1) + PopVar("x", kLocal, 1) + "ret.v"), 1.0);
    EXPECT_EQ(RealOn("push.d 3\n" + PopVar("d", kLocal, 1) + PopVar("x", kLocal, 1) + "ret.v"), 0.0);
    // A struct member deleted by key.
    RValue s = NewStruct();
    ScriptObject_AddMemberReal(s.obj, "gone", 1, RVF_MEMBER_DEFAULT);
    Variable_SetGlobal(Id("s"), INT32_MIN, &s);
    Asm_Assemble("push.s \"gone\"");
    RunOn("push.s \"gone\"\n conv.s.v\n" + PushGlobal(Id("s")) + "pushi -10\n" + PopVar("x", 0, 0, false, true) +
          "popnull.v");
    EXPECT_FALSE(JS_HasProperty(s.obj, "gone"));

    // Rotate: the top value and the value below change places, then the new top is dropped.
    std::string rotate = "push.d 1\n conv.d.v\n push.d 2\n conv.d.v\n push.d 3\n conv.d.v\n" +
                         std::string("pop.e.v lo=0x0404\n ret.v");
    EXPECT_EQ(RealOn(rotate), 3.0);
    // The rotate form carries no reference word: as the block's last word it
    // is prepared without a read past the block.
    EXPECT_EQ(Refusal(rotate.substr(0, rotate.size() - std::string("\n ret.v").size())), "");
}

TEST_F(Variables, BadFormsAreRefusedWhenPrepared) {
    struct Row {
        std::string program;
        const char* reason;
    } rows[] = {
        {"word 0x0005FFFF", "missing operand (offset 0)"},
        {PushVar(-17, Id("x")), "invalid instance operand (offset 0)"},
        {"push.d 1\n" + PopVar("d", -20, Id("x")), "invalid instance operand (offset 12)"},
        {"pop.e.v lo=0x0003", "rotate form not supported (offset 0)"},
        {"pushi 1\n pop.t.i 0 0", "instruction malformed (offset 4)"},
        {"pushi 1\n" + PopVar("x", kSelf, 1).replace(0, 7, "pop.i.x"), "invalid type (offset 4)"},
        {"popenv +1", "the end of a with-block without its record (offset 0)"},
        {"break -11", "missing operand (offset 0)"},
        {"pushloc.v 0 1\n popnull.i", "a value where a 4-byte word is read (offset 8)"},
    };
    for (const Row& r : rows) EXPECT_EQ(Refusal(r.program), r.reason) << r.program;
}

TEST_F(Variables, AnInstanceOperandComputedAtRunTimeCannotReachBelowTheVerifiedStack) {
    // -9 as a computed word: the verifier did not see the target value below it.
    RValue s = NewStruct();
    Variable_SetGlobal(Id("s"), INT32_MIN, &s);
    std::string program = PushGlobal(Id("s")) + "pushi -10\n pushi 1\n add.i.i\n" +
                          PushVar(0, Id("x"), false, 0, true) + "ret.v";
    EXPECT_EQ(ErrorOn(program), "Push :: Execution Error - instance -9 is not on the value stack");
}

}  // namespace

namespace {

TEST_F(Variables, LocalOrSelfAndArgumentScopes) {
    Instance* self = AddInstance(1);
    int32_t hp = Id("hp");
    SetMember(self, "hp", 6);
    // -8 reads a local by id when the locals have it, else self's variable.
    EXPECT_EQ(RealOn(PushVar(VM_INSTANCE_LOCAL_OR_SELF, hp) + "ret.v", self), 6.0);
    EXPECT_EQ(RealOn("push.d 2\n" + PopVar("d", VM_INSTANCE_LOCAL_OR_SELF, hp) + PushVar(kSelf, hp) + "ret.v", self), 2.0);

    // -13: argument 1 of the call (level 0), and argument 0 of the enclosing
    // scope (level 1): its slot 0 holds an object whose slot 1 holds the arguments.
    ScriptObject* locals = VM_CreateLocals(4);
    ScriptObject* scope = VM_CreateLocals(4);
    locals->m_pPrototype = scope;
    RValue holder = NewStruct(), arguments = NewStruct();
    *ScriptObject_SlotCell(scope, 0) = holder;
    *ScriptObject_SlotCell(holder.obj, 1) = arguments;
    *ScriptObject_SlotCell(arguments.obj, 0) = RValue_MakeReal(40);
    auto code = Asm_MakeCode(PushVar(VM_INSTANCE_ARGUMENT_SCOPE, 1) + PushVar(VM_INSTANCE_ARGUMENT_SCOPE, 0x100) +
                             "add.v.v\n ret.v");
    RValue args[2] = {RValue_MakeReal(1), RValue_MakeReal(2)};
    RValue r = g_undefinedRV;
    VM_ExecScript(code.get(), nullptr, nullptr, &r, locals, 2, args);
    EXPECT_EQ(r.real, 42.0);
    auto missing = Asm_MakeCode(PushVar(VM_INSTANCE_ARGUMENT_SCOPE, 0x200) + "ret.v");
    EXPECT_EQ(ThrownMessage([&] { VM_ExecScript(missing.get(), nullptr, nullptr, &r, locals, 2, args); }),
              "Unable to find any instance for argument scope '0 / 2'");
    // A store at level 0 replaces the argument, which goes back to the caller.
    auto store = Asm_MakeCode("push.d 5\n" + PopVar("d", VM_INSTANCE_ARGUMENT_SCOPE, 1));
    VM_ExecScript(store.get(), nullptr, nullptr, nullptr, locals, 2, args);
    EXPECT_EQ(args[1].real, 5.0);
}

TEST_F(Variables, ErrorsReportedDirectlyLeaveTheStackWhole) {
    // Once errors are reported instead of thrown, the handler completes and
    // the code ends after it: nothing may leak or be released twice.
    RValue s = NewStruct();
    Variable_SetGlobal(Id("s"), INT32_MIN, &s);
    std::string programs[] = {
        PushLocal(5) + "ret.v",
        PushVar(kLocal, 5) + "pushi -9\n" + PushVar(0, Id("x"), false, 0, true) + "ret.v",
        "push.s \"x\"\n conv.s.v\n" + PushGlobal(Id("s")) + "pushi -9\n" + PushVar(0, Id("nothing"), false, 0, true) +
            "ret.v",
        "push.s \"x\"\n" + PopVar("s", kSelf, Id("x")),
        "pushi 3\n conv.i.v\n pushi 0\n break -4\n popnull.v",
        "pushi 1\n pushenv end\n body:\n end:\n popenv body",
        "pushi -5\n pushenv end\n body:\n end:\n popenv body",
    };
    Asm_Assemble("push.s \"x\"");
    Variable_FreeTables();  // errors are reported from now on
    for (const std::string& p : programs) {
        RValue r = RunOn(p);
        RValue_Free(&r);
        EXPECT_NE(LastError(), "") << p;
    }
}

}  // namespace

namespace {

TEST_F(Variables, NullObjectTargetsAreRefusedNotFollowed) {
    RValue nullPtr = RValue_MakePtr(nullptr);
    Variable_SetGlobal(Id("np"), INT32_MIN, &nullPtr);
    std::string read = PushGlobal(Id("np")) + "pushi -9\n" + PushVar(0, Id("x"), false, 0, true) + "ret.v";
    EXPECT_NE(ErrorOn(read).find("cannot be resolved."), std::string::npos);
    std::string write = "push.d 1\n" + PushGlobal(Id("np")) + "pushi -9\n" + PopVar("d", 0, Id("x"), false, true);
    EXPECT_NE(ErrorOn(write).find("cannot be resolved."), std::string::npos);
}

}  // namespace
