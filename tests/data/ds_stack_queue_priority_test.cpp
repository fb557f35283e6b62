// The stack, queue and priority containers.
#include <gtest/gtest.h>

#include "data/ds_stack_queue_priority.h"
#include "ds_test_support.h"

namespace {

// Drives the stack, queue and priority containers directly, checking the order values leave in,
// where they sit in storage, which text is refused and what a copy shares with its source.
// Contents are compared as described entries or written text, so a change of slot order fails a
// test even when the same values remain. Each test builds its own containers, and the fixture adds
// only a way to print a priority queue.
class DsOrdered : public DsTest {
protected:
    // Walks slots by position, not by priority, so the result shows where a delete moved entries.
    static std::string Entries(CDS_Priority& q) {
        std::string out;
        for (int32_t i = 0; i < q.Size(); ++i)
            out += (i ? "," : "") + Ds_Describe(*q.ValueAt(i)) + ":" + Ds_Describe(*q.PriorityAt(i));
        return out;
    }
};

}  // namespace

TEST_F(DsOrdered, StackPopsInReverse) {
    CDS_Stack stack;
    for (double d : {1.0, 2.0, 3.0}) {
        RValue v = Real(d);
        stack.Push(&v);
    }
    std::string popped;
    RValue v;
    while (stack.Pop(&v)) popped += Ds_Describe(v);
    EXPECT_EQ(popped, "321");
    EXPECT_EQ(stack.Top(), nullptr);
    EXPECT_EQ(stack.Read("68000000", false), 0);  // version 104
    EXPECT_TRUE(stack.Empty());
}

TEST_F(DsOrdered, QueueCompactsOnlyPastItsDeadPrefix) {
    CDS_Queue queue;
    for (int i = 0; i < 40; ++i) {
        RValue v = Real(i);
        queue.Enqueue(&v);
    }
    const int32_t capacity = queue.Capacity();
    RValue v;
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(queue.Dequeue(&v));
        EXPECT_EQ(v.real, i);
    }
    // The twentieth call started at head 19, past 16 but below 40 / 2, so the dead slots stayed.
    EXPECT_EQ(queue.HeadSlot(), 20);
    ASSERT_TRUE(queue.Dequeue(&v));  // old head 20: 20 >= 16 and 20 >= 40 / 2
    EXPECT_EQ(v.real, 20);
    EXPECT_EQ(queue.HeadSlot(), 0);
    // The 19 live values, 21 to 39, now fill slots 0 to 18 of the same storage.
    EXPECT_EQ(queue.TailSlot(), 19);
    EXPECT_EQ(queue.Capacity(), capacity);
    EXPECT_EQ(queue.Head()->real, 21);
    EXPECT_EQ(queue.Tail()->real, 39);
}

TEST_F(DsOrdered, QueueTextKeepsEverySlot) {
    CDS_Queue queue;
    RValue a = Real(1), b = Str("b");
    queue.Enqueue(&a);
    queue.Enqueue(&b);
    std::string text = Ds_Text(queue);
    // Little-endian words: 203, tail 2, head 0, then 16 slots, counting the unused ones.
    EXPECT_EQ(text.substr(0, 32), "CB000000" "02000000" "00000000" "10000000");
    RValue out;
    queue.Dequeue(&out);
    CDS_Queue back;
    ASSERT_EQ(back.Read(Ds_Text(queue).c_str(), false), 1);
    EXPECT_EQ(back.HeadSlot(), 1);
    EXPECT_EQ(back.TailSlot(), 2);
    EXPECT_EQ(Ds_Text(back), Ds_Text(queue));
    // Head beyond tail, or tail beyond the slots: refused.
    EXPECT_EQ(back.Read("CB000000" "01000000" "02000000" "02000000" "0500000005000000", false), 0);
    EXPECT_EQ(back.Read("CB000000" "03000000" "00000000" "02000000" "0500000005000000", false), 0);
    // A refused read leaves the earlier contents: tail 2 less head 1.
    EXPECT_EQ(back.Size(), 1);
    back.Clear();
    EXPECT_EQ(Ds_Text(back), "CB000000" "00000000" "00000000" "00000000");
}

TEST_F(DsOrdered, PriorityOrderAfterDeletes) {
    CDS_Priority q;
    for (auto [value, priority] : {std::pair{"a", 5.0}, {"b", 1.0}, {"c", 1.0}, {"d", 9.0}}) {
        RValue v = Str(value), p = Real(priority);
        q.Add(&v, &p);
    }
    EXPECT_EQ(Ds_Describe(*q.FindMin()), "\"b\"");
    EXPECT_EQ(Ds_Describe(*q.FindMax()), "\"d\"");
    RValue& removed = Hold(g_undefinedRV);
    q.DeleteMin(&removed);
    EXPECT_EQ(Ds_Describe(removed), "\"b\"");
    // The last entry fills the hole: "d" moves from slot 3 to slot 1, ahead of "c".
    EXPECT_EQ(Entries(q), "\"a\":5,\"d\":9,\"c\":1");

    RValue missing = Str("zz"), seven = Real(7), a = Str("a");
    // Changing the priority of an absent value adds nothing.
    q.ChangePriority(&missing, &seven);
    q.ChangePriority(&a, &seven);
    EXPECT_EQ(Entries(q), "\"a\":7,\"d\":9,\"c\":1");
    EXPECT_EQ(q.FindPriority(&missing), nullptr);
    q.DeleteValue(&a);
    EXPECT_EQ(Entries(q), "\"c\":1,\"d\":9");

    CDS_Priority back;
    ASSERT_EQ(back.Read(Ds_Text(q).c_str(), false), 1);
    EXPECT_EQ(Entries(back), Entries(q));

    CDS_Priority empty;
    empty.DeleteMax(&removed);
    // Deleting from an empty queue still writes the result, replacing the earlier "b" with 0.
    EXPECT_EQ(Ds_Describe(removed), "0");
    EXPECT_EQ(empty.FindMin(), nullptr);
}

TEST_F(DsOrdered, CopiesAreIndependent) {
    CDS_Stack s1, s2;
    RValue text = Str("x");
    s1.Push(&text);
    s2.Copy(&s1);
    s1.Clear();
    ASSERT_EQ(s2.Size(), 1);
    EXPECT_EQ(Ds_Describe(*s2.Top()), "\"x\"");
    // A null source empties the destination.
    s2.Copy(nullptr);
    EXPECT_TRUE(s2.Empty());

    CDS_Priority p1, p2;
    RValue arr = Hold(Test_Array(0));
    p1.Add(&arr, &text);
    ASSERT_NE(p1.Proxy(), nullptr);
    p2.Copy(&p1);
    EXPECT_NE(p2.Proxy(), nullptr);
    // The copy gets a proxy of its own instead of taking over the source's pointer.
    EXPECT_NE(p2.Proxy(), p1.Proxy());
}
