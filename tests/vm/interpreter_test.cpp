#include <gtest/gtest.h>

#include "support/assembler.h"
#include "vm/interpreter.h"

TEST(Interpreter, LoopSumsOneToTen) {
    RValue r = Asm_Run(R"(
        pushi 0              ; sum
        pushi 1              ; i, above it
    top:
        dup.i 0
        pushi 10
        cmp.i.i gt           ; i > 10
        bt done
        dup.i 0              ; i i sum
        dup.i swap 2 1       ; sum i i
        add.i.i              ; sum+i i
        dup.i swap 1 1       ; i sum
        pushi 1
        add.i.i              ; i+1 sum
        b top
    done:
        popnull.i
        conv.i.v
        ret.v
    )");
    ASSERT_EQ(RValue_Kind(&r), RVK_NUMBER);
    EXPECT_EQ(r.real, 55.0);
}
