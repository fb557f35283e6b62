// The ds built-ins through the registry: their order, the handle tables and
// the stack, queue, list and priority families.
#include <gtest/gtest.h>

#include "data/ds_list.h"
#include "data/ds_map.h"
#include "data/ds_tables.h"
#include "ds_test_support.h"
#include "value/builtin_registry.h"

namespace {

class DsBuiltins : public DsTest {};

// The expected registration order. Entry i must have the id of ds_set_precision plus i, so a
// built-in registered in the middle has to be entered here at the same place, and the count of 137
// raised in both spots below.
const char* const kOrder[] = {
    "ds_set_precision", "ds_exists",
    "ds_stack_create", "ds_stack_destroy", "ds_stack_clear", "ds_stack_copy", "ds_stack_size", "ds_stack_empty",
    "ds_stack_push", "ds_stack_pop", "ds_stack_top", "ds_stack_write", "ds_stack_read",
    "ds_queue_create", "ds_queue_destroy", "ds_queue_clear", "ds_queue_copy", "ds_queue_size", "ds_queue_empty",
    "ds_queue_enqueue", "ds_queue_dequeue", "ds_queue_head", "ds_queue_tail", "ds_queue_write", "ds_queue_read",
    "ds_list_create", "ds_list_destroy", "ds_list_clear", "ds_list_copy", "ds_list_size", "ds_list_empty",
    "ds_list_add", "ds_list_insert", "ds_list_replace", "ds_list_delete", "ds_list_find_index",
    "ds_list_find_value", "ds_list_is_map", "ds_list_is_list", "ds_list_mark_as_list", "ds_list_mark_as_map",
    "ds_list_sort", "ds_list_shuffle", "ds_list_write", "ds_list_read", "ds_list_set", "ds_list_set_post",
    "ds_list_set_pre",
    "ds_map_create", "ds_map_destroy", "ds_map_clear", "ds_map_copy", "ds_map_size", "ds_map_empty", "ds_map_add",
    "ds_map_set", "ds_map_set_pre", "ds_map_set_post", "ds_map_add_list", "ds_map_add_map", "ds_map_replace",
    "ds_map_replace_list", "ds_map_replace_map", "ds_map_delete", "ds_map_exists", "ds_map_keys_to_array",
    "ds_map_values_to_array", "ds_map_find_value", "ds_map_is_map", "ds_map_is_list", "ds_map_find_previous",
    "ds_map_find_next", "ds_map_find_first", "ds_map_find_last", "ds_map_write", "ds_map_read",
    "ds_map_secure_save", "ds_map_secure_load", "ds_map_secure_load_buffer", "ds_map_secure_save_buffer",
    "ds_priority_create", "ds_priority_destroy", "ds_priority_clear", "ds_priority_copy", "ds_priority_size",
    "ds_priority_empty", "ds_priority_add", "ds_priority_change_priority", "ds_priority_find_priority",
    "ds_priority_delete_value", "ds_priority_delete_min", "ds_priority_find_min", "ds_priority_delete_max",
    "ds_priority_find_max", "ds_priority_write", "ds_priority_read",
    "ds_grid_create", "ds_grid_destroy", "ds_grid_copy", "ds_grid_resize", "ds_grid_width", "ds_grid_height",
    "ds_grid_clear", "ds_grid_set", "ds_grid_set_pre", "ds_grid_set_post", "ds_grid_add", "ds_grid_multiply",
    "ds_grid_set_region", "ds_grid_add_region", "ds_grid_multiply_region", "ds_grid_set_disk", "ds_grid_add_disk",
    "ds_grid_multiply_disk", "ds_grid_set_grid_region", "ds_grid_add_grid_region", "ds_grid_multiply_grid_region",
    "ds_grid_get", "ds_grid_get_sum", "ds_grid_get_max", "ds_grid_get_min", "ds_grid_get_mean",
    "ds_grid_get_disk_sum", "ds_grid_get_disk_max", "ds_grid_get_disk_min", "ds_grid_get_disk_mean",
    "ds_grid_value_exists", "ds_grid_value_x", "ds_grid_value_y", "ds_grid_value_disk_exists",
    "ds_grid_value_disk_x", "ds_grid_value_disk_y", "ds_grid_shuffle", "ds_grid_write", "ds_grid_read",
    "ds_grid_sort", "ds_grid_to_mp_grid",
};

}  // namespace

TEST_F(DsBuiltins, AllRegisteredInOrder) {
    static_assert(sizeof kOrder / sizeof kOrder[0] == 137);
    int32_t first;
    // Ids are taken relative to the first ds function, so whatever is registered before the family
    // does not matter.
    ASSERT_TRUE(Function_Lookup("ds_set_precision", &first));
    const char* variadic[] = {"ds_stack_push", "ds_queue_enqueue", "ds_list_add", "ds_map_keys_to_array",
                              "ds_map_values_to_array", "ds_grid_to_mp_grid"};
    for (int32_t i = 0; i < 137; ++i) {
        const BuiltinFunction* fn = Function_Get(first + i);
        ASSERT_NE(fn, nullptr);
        EXPECT_STREQ(fn->name, kOrder[i]);
        bool isVariadic = std::find_if(std::begin(variadic), std::end(variadic),
                                       [&](const char* n) { return strcmp(n, fn->name) == 0; }) != std::end(variadic);
        // An argCount of -1 marks a variadic function. Comparing the two booleans checks both
        // directions: a listed name must have -1, and an unlisted one must not.
        EXPECT_EQ(fn->argCount == -1, isVariadic) << fn->name;
    }
}

TEST_F(DsBuiltins, HandleTablesReuseTheLowestFreeSlot) {
    std::vector<RValue> lists;
    // Seventeen creations use the indexes 0 to 16. The table then has 32 slots, so its capacity is
    // not the number of handles given out.
    for (int i = 0; i < 17; ++i) lists.push_back(Call("ds_list_create", {}));
    EXPECT_EQ(Ds_Describe(lists[16]), "ref:ds_list:16");
    EXPECT_EQ(g_DsLists.capacity, 32);
    // Slot 3 is now the only hole, and the next creation must fill it instead of taking index 17.
    Call("ds_list_destroy", {lists[3]});
    EXPECT_EQ(Ds_Describe(Call("ds_list_create", {})), "ref:ds_list:3");
    // Destroying a list twice is silent; a stack twice raises.
    Call("ds_list_destroy", {lists[5]});
    // No list is created between the two destroys. A new one would take slot 5, and the second
    // call would no longer meet an empty slot.
    EXPECT_EQ(CallError("ds_list_destroy", {lists[5]}), "<no exception>");
    RValue stack = Call("ds_stack_create", {});
    Call("ds_stack_destroy", {stack});
    // The max in the message counts slots used so far, not live stacks: the only stack is gone,
    // yet it says 1.
    EXPECT_EQ(CallError("ds_stack_destroy", {stack}),
              "ds_stack_destroy argument 1 invalid reference to (ds_stack) - requested 0 max is 1");
    // A handle of another family is a type error; a plain number is an index.
    EXPECT_EQ(CallError("ds_list_size", {stack}),
              "ds_list_size argument 1 incorrect type (ds_stack) expecting a ds_list");
    // Index 0 is the first list, which is still empty, hence size 0.
    EXPECT_EQ(Ds_Describe(Call("ds_list_size", {Real(0)})), "0");
    // Sixteen lists are alive here, as slot 3 was refilled and slot 5 was not, but the message
    // still says 17.
    EXPECT_EQ(CallError("ds_list_size", {Real(99)}),
              "ds_list_size argument 1 invalid reference to (ds_list) - requested 99 max is 17");
}

TEST_F(DsBuiltins, Exists) {
    RValue list = Call("ds_list_create", {});
    struct Case {
        RValue handle;
        double family;
        bool expected;
    };
    // Family 2 stands for lists and 1 for maps. The list has index 0, so a plain 0 finds it, while
    // a plain 1 asks for a second list that was not created.
    for (const Case& c : {Case{list, 2, true}, Case{list, 1, false}, Case{Real(0), 2, true}, Case{Real(1), 2, false},
                          Case{Real(0), 7, false}, Case{Real(0), 3, false}}) {
        RValue r = Call("ds_exists", {c.handle, Real(c.family)});
        // The kind is checked apart from the value, because a real 1 would pass the value check as
        // well.
        EXPECT_EQ(RValue_Kind(&r), RVK_BOOL);
        EXPECT_EQ(r.real != 0, c.expected) << Ds_Describe(c.handle) << " family " << c.family;
    }
    Call("ds_list_destroy", {list});
    // Asking about a destroyed handle answers false and does not raise, unlike using it in the
    // other calls.
    EXPECT_EQ(Call("ds_exists", {list, Real(2)}).real, 0);
}

TEST_F(DsBuiltins, StackAndQueue) {
    RValue stack = Call("ds_stack_create", {});
    Call("ds_stack_push", {stack});  // nothing to push
    EXPECT_EQ(Call("ds_stack_empty", {stack}).real, 1);
    // Values are pushed in argument order, so the last one, "two", ends on top.
    Call("ds_stack_push", {stack, Real(1), Str("two")});
    EXPECT_EQ(Ds_Describe(Call("ds_stack_top", {stack})), "\"two\"");
    EXPECT_EQ(Ds_Describe(Call("ds_stack_pop", {stack})), "\"two\"");
    EXPECT_EQ(Ds_Describe(Call("ds_stack_pop", {stack})), "1");
    // Popping an empty stack gives undefined and raises nothing.
    EXPECT_EQ(Ds_Describe(Call("ds_stack_pop", {stack})), "undefined");

    RValue queue = Call("ds_queue_create", {});
    Call("ds_queue_enqueue", {queue, Real(1), Real(2), Real(3)});
    RValue copy = Call("ds_queue_create", {});
    // The destination comes first. The copy is independent: the dequeue below shortens the source
    // to two elements, and the copy still has three.
    Call("ds_queue_copy", {copy, queue});
    EXPECT_EQ(Ds_Describe(Call("ds_queue_dequeue", {queue})), "1");
    EXPECT_EQ(Ds_Describe(Call("ds_queue_head", {queue})), "2");
    EXPECT_EQ(Ds_Describe(Call("ds_queue_tail", {queue})), "3");
    EXPECT_EQ(Call("ds_queue_size", {copy}).real, 3);

    // Text round trip through the built-ins, and the legacy flag as a third argument.
    RValue text = Call("ds_queue_write", {queue});
    RValue back = Call("ds_queue_create", {});
    Call("ds_queue_read", {back, text});
    // The dequeue left 2 and 3, so the text carries two elements.
    EXPECT_EQ(Call("ds_queue_size", {back}).real, 2);
    Call("ds_queue_read", {back, text, Real(1)});  // read as legacy values: nothing of this text fits
    EXPECT_EQ(Call("ds_queue_size", {back}).real, 2);
}

TEST_F(DsBuiltins, ListFamily) {
    RValue list = Call("ds_list_create", {});
    Call("ds_list_add", {list, Real(5), Str("a")});
    // The list is now 9, 5, "a", which the lookups below rely on.
    Call("ds_list_insert", {list, Real(0), Real(9)});
    EXPECT_EQ(Ds_Describe(Call("ds_list_find_value", {list, Real(0)})), "9");
    EXPECT_EQ(Ds_Describe(Call("ds_list_find_value", {list, Real(7)})), "undefined");
    EXPECT_EQ(Call("ds_list_find_index", {list, Str("a")}).real, 2);
    EXPECT_EQ(Call("ds_list_find_index", {list, Str("zz")}).real, -1);

    // The three out-of-range policies of writes.
    Call("ds_list_set", {list, Real(-1), Real(0)});
    // ds_list_set only logs a negative index and goes on, and the 0 in the message is the list's
    // index. The _post form raises for the same index.
    ASSERT_EQ(Console().size(), 1u);
    EXPECT_EQ(Console()[0], "LIST 0 index is negative (-1)\n");
    EXPECT_EQ(CallError("ds_list_set_post", {list, Real(-1), Real(0)}), "DS_LIST index is negative (-1)\n");
    // Index 3 equals the size, one past the end. Replace refuses it, whereas ds_list_set further
    // down grows the list.
    EXPECT_EQ(CallError("ds_list_replace", {list, Real(3), Real(0)}),
              "ds_list_replace :: Trying to access an out-of-bounds index [| 3]");
    // Deleting past the end is ignored without an error, so the size stays 3.
    Call("ds_list_delete", {list, Real(40)});
    EXPECT_EQ(Call("ds_list_size", {list}).real, 3);

    // The _post form returns the value that was there before, 5, and the _pre form returns the new
    // one, 7.
    EXPECT_EQ(Ds_Describe(Call("ds_list_set_post", {list, Real(1), Real(6)})), "5");
    EXPECT_EQ(Ds_Describe(Call("ds_list_set_pre", {list, Real(1), Real(7)})), "7");
    // Writing index 5 of a list of three extends it to six elements, so indexes 3 and 4 come into
    // being as well.
    Call("ds_list_set", {list, Real(5), Real(1)});
    EXPECT_EQ(Call("ds_list_size", {list}).real, 6);
    // Removes the string "a" before sorting. False then sorts in descending order, which puts 9
    // first.
    Call("ds_list_delete", {list, Real(2)});
    Call("ds_list_sort", {list, RValue_MakeBool(false)});
    EXPECT_EQ(Ds_Describe(Call("ds_list_find_value", {list, Real(0)})), "9");
}

TEST_F(DsBuiltins, ListMarks) {
    RValue list = Call("ds_list_create", {});
    RValue map = Call("ds_map_create", {});
    Call("ds_list_add", {list, map});
    // The list has one element, so index 3 marks nothing and gives -1. A successful mark returns
    // the marked element.
    EXPECT_EQ(Ds_Describe(Call("ds_list_mark_as_map", {list, Real(3)})), "-1");
    EXPECT_EQ(Ds_Describe(Call("ds_list_mark_as_map", {list, Real(0)})), "ref:ds_map:0");
    EXPECT_EQ(Ds_Describe(Call("ds_list_is_map", {list, Real(0)})), "true");
    EXPECT_EQ(Ds_Describe(Call("ds_list_is_list", {list, Real(0)})), "false");
    // Out of range gives undefined, which a script can tell apart from the false of an element
    // that is not a list.
    EXPECT_EQ(Ds_Describe(Call("ds_list_is_list", {list, Real(4)})), "undefined");
    RValue found = Call("ds_list_find_value", {list, Real(0)});
    EXPECT_EQ(found.kind, RVK_REF);
    // The list still reports the element as a map, but the value it hands out carries no flags, so
    // the mark does not travel with copies.
    EXPECT_EQ(found.flags, 0u);
    // Marking hands the map over to the list: clearing the list destroys the map too, and its
    // handle no longer exists.
    Call("ds_list_clear", {list});
    EXPECT_EQ(Call("ds_exists", {map, Real(1)}).real, 0);
}

TEST_F(DsBuiltins, PriorityFamily) {
    RValue q = Call("ds_priority_create", {});
    // On an empty queue the deleting call gives 0 while the finding call gives undefined.
    EXPECT_EQ(Ds_Describe(Call("ds_priority_delete_min", {q})), "0");
    EXPECT_EQ(Ds_Describe(Call("ds_priority_find_max", {q})), "undefined");
    Call("ds_priority_add", {q, Str("low"), Real(1)});
    Call("ds_priority_add", {q, Str("high"), Real(10)});
    // Raising "low" from 1 to 20 puts it above "high" at 10, so delete_max returns "low" despite
    // its name.
    Call("ds_priority_change_priority", {q, Str("low"), Real(20)});
    EXPECT_EQ(Ds_Describe(Call("ds_priority_find_priority", {q, Str("low")})), "20");
    EXPECT_EQ(Ds_Describe(Call("ds_priority_find_priority", {q, Str("none")})), "undefined");
    EXPECT_EQ(Ds_Describe(Call("ds_priority_delete_max", {q})), "\"low\"");
    RValue text = Call("ds_priority_write", {q});
    RValue back = Call("ds_priority_create", {});
    Call("ds_priority_read", {back, text, RValue_MakeBool(false)});
    // Only "high" was left when the text was written, so it is the minimum as well.
    EXPECT_EQ(Ds_Describe(Call("ds_priority_find_min", {back})), "\"high\"");
}
