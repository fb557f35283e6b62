// The byte form of values in a rollback state: exact bytes of the scalar kinds,
// sharing and cycles kept through RefIDs, byte-identical output whatever the
// member slot order, instance references through the managed list, and the
// refusal of malformed bytes with a runtime error (never a crash).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "data/buffer.h"
#include "rollback/rollback_values.h"
#include "support/capture_console.h"
#include "support/error_capture.h"
#include "value/builtin_registry.h"
#include "value/script_method.h"
#include "vm/type_builtins.h"
#include "value/instance.h"
#include "value/object_fixture.h"
#include "value/var_map.h"

namespace {

using RollbackValuesBytes = std::vector<uint8_t>;

// Helpers that put a single value record through the writer or the reader without a room around
// it. Expected and malformed records are built by hand with Add and AddText, so the tests pin the
// byte format itself and not just agreement between writer and reader.
class RollbackValues : public ObjectTest {
protected:
    // The bytes of one value record written by a writer over `managed`.
    static RollbackValuesBytes Write(const RValue& v, const std::vector<Instance*>& managed = {}) {
        // The buffer starts at 16 bytes and grows, so only the used part is copied out below.
        IBuffer buffer(16, BUFFER_GROW, 1);
        RollbackWriter writer(managed);
        EXPECT_TRUE(writer.WriteValue(&buffer, nullptr, &v));
        return RollbackValuesBytes(buffer.m_pData, buffer.m_pData + buffer.m_UsedSize);
    }
    // Reads one value record; the buffer must be used up exactly.
    static RValue Read(RollbackValuesBytes bytes, std::vector<int32_t> mapping = {}) {
        IBuffer buffer;
        // The buffer reads from the vector's own memory. The vector is taken by value and lives
        // until the function ends, so the reader has valid bytes throughout.
        buffer.InitFromMemory(bytes.data(), int32_t(bytes.size()), BUFFER_FIXED, 1, false);
        RollbackReader reader(std::move(mapping));
        // No instance is ever found here, so the records given to Read must not need a live one.
        reader.findInstance = [](int32_t) -> Instance* { return nullptr; };
        RValue out = RValue_MakeUndefined();
        EXPECT_TRUE(reader.ReadValue(&buffer, nullptr, nullptr, &out));
        // Bytes left over would mean that reader and writer disagree about the record's length.
        EXPECT_EQ(buffer.m_Position, int32_t(bytes.size()));
        return out;
    }
    // Returns the message of the error that reading raises. The free is reached only when the
    // bytes are accepted.
    static std::string ReadError(RollbackValuesBytes bytes, std::vector<int32_t> mapping = {}) {
        return ThrownMessage([&] {
            IBuffer buffer;
            buffer.InitFromMemory(bytes.data(), int32_t(bytes.size()), BUFFER_FIXED, 1, false);
            RollbackReader reader(std::move(mapping));
            RValue out = RValue_MakeUndefined();
            reader.ReadValue(&buffer, nullptr, nullptr, &out);
            RValue_Free(&out);
        });
    }
    template <typename T>
    static void Add(RollbackValuesBytes& b, T v) {
        // Takes the value's bytes as they lie in memory, so the type of the argument sets the
        // field's width. That is why calls name it, as in Add<uint8_t> for a one-byte field.
        const auto* p = reinterpret_cast<const uint8_t*>(&v);
        b.insert(b.end(), p, p + sizeof v);
    }
    // The + 1 includes the terminating zero, which ends a text in the record.
    static void AddText(RollbackValuesBytes& b, const char* text) { b.insert(b.end(), text, text + strlen(text) + 1); }
    static RValue Member(ScriptObject* obj, const char* name) {
        RValue* cell = ScriptObject_FindMemberByName(obj, name);
        // A missing member gives the unset value, so a test that looks for it fails on the
        // comparison instead of reading through a null cell.
        return cell ? *cell : Value_MakeUnset();
    }
    static void Set(ScriptObject* obj, const char* name, RValue v) { ScriptObject_AddMemberValue(obj, name, &v, RVF_MEMBER_DEFAULT); }
};

TEST_F(RollbackValues, ScalarKindsHaveExactBytesAndReadBack) {
    struct Case {
        RValue value;
        RollbackValuesBytes bytes;
    };
    // A scalar record is the 4-byte kind followed by its payload, so an int32 takes 8 bytes and a
    // real 12.
    auto bytesOf = [](uint32_t kind, auto body) {
        RollbackValuesBytes b;
        Add<uint32_t>(b, kind);
        Add(b, body);
        return b;
    };
    RollbackValuesBytes undefinedBytes, nullBytes, stringBytes, missingText;
    Add<uint32_t>(undefinedBytes, RVK_UNDEFINED);
    Add<uint32_t>(nullBytes, RVK_NULL);
    Add<uint32_t>(stringBytes, RVK_STRING);
    AddText(stringBytes, "hi");
    Add<uint32_t>(missingText, RVK_STRING);
    // A string value without text is written as the one-character text "\x04", which keeps it
    // apart from an empty string. It reads back as that text, not as a missing one.
    AddText(missingText, "\x04");
    RValue nullValue = RValue_MakeUndefined();
    nullValue.kind = RVK_NULL;
    RValue noText = RValue_MakeUndefined();
    noText.kind = RVK_STRING;
    noText.str = nullptr;
    // The bool's payload is the real 1.0, not a single byte. Keep the order of the entries: the
    // cleanup after the loop picks "hi" by its index 7.
    const Case cases[] = {
        {RValue_MakeReal(2.5), bytesOf(RVK_NUMBER, 2.5)},
        {RValue_MakeBool(true), bytesOf(RVK_BOOL, 1.0)},
        {RValue_MakeInt32(-7), bytesOf(RVK_INT32, int32_t(-7))},
        {RValue_MakeInt64(int64_t(1) << 40), bytesOf(RVK_INT64, int64_t(1) << 40)},
        {RValue_MakePtr(reinterpret_cast<void*>(0x1234)), bytesOf(RVK_PTR, uint64_t(0x1234))},
        {RValue_MakeUndefined(), undefinedBytes},
        {nullValue, nullBytes},
        {Str("hi"), stringBytes},
        {noText, missingText},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(RValue_KindName(&c.value));
        EXPECT_EQ(Write(c.value), c.bytes);
        RValue back = Read(c.bytes);
        EXPECT_EQ(back.kind, c.value.kind);
        if (RValue_Kind(&back) == RVK_STRING) {
            EXPECT_STREQ(TextOf(&back), c.value.str ? TextOf(&c.value) : "\x04");
        } else if (RValue_Kind(&back) != RVK_UNDEFINED && RValue_Kind(&back) != RVK_NULL) {
            // Comparing the 64-bit payload checks the bits for the numeric kinds and the pointer
            // alike. Undefined and null are left out because their records are only a kind.
            EXPECT_EQ(back.i64, c.value.i64);
        }
        RValue_Free(&back);
    }
    // The loop frees what was read back, and this frees the string that the table itself holds. A
    // copy is used because the table is const.
    RValue text = cases[7].value;
    RValue_Free(&text);
}

TEST_F(RollbackValues, SharedAndCyclicStructsAndArraysKeepTheirShape) {
    // The graph has sharing (inner under "a" and "b", the list under "x" and "y") and three
    // cycles: outer to itself, outer to inner and back, and the list to itself. A writer without
    // RefIDs would never finish.
    ScriptObject* outer = NewStruct();
    ScriptObject* inner = NewStruct();
    RValue list = RValue_MakeUndefined();
    list.kind = RVK_ARRAY;
    list.array = Array_Create();
    Array_SetLength(list.array, 2);
    list.array->elements[0] = RValue_MakeReal(1);
    ObjectModel_CopyValueRef(&list.array->elements[1], &list);  // the array holds itself
    Set(outer, "a", StructOf(inner));
    Set(outer, "b", StructOf(inner));
    Set(outer, "me", StructOf(outer));
    Set(outer, "x", list);
    Set(outer, "y", list);
    Set(inner, "back", StructOf(outer));

    const RollbackValuesBytes bytes = Write(StructOf(outer));
    RValue back = Read(bytes);
    ASSERT_EQ(RValue_Kind(&back), RVK_STRUCT);
    ScriptObject* o = back.obj;
    // The reader must build a new struct. Getting the old pointer back would make the checks below
    // pass without proving anything.
    EXPECT_NE(o, outer);
    EXPECT_STREQ(o->m_pClassName, "___struct___");
    // Two members naming one struct must still name one struct, so a change made through "a" shows
    // under "b" after a load.
    EXPECT_EQ(Member(o, "a").obj, Member(o, "b").obj);
    EXPECT_EQ(Member(o, "me").obj, o);
    EXPECT_EQ(Member(Member(o, "a").obj, "back").obj, o);
    RValue x = Member(o, "x");
    ASSERT_EQ(RValue_Kind(&x), RVK_ARRAY);
    EXPECT_EQ(x.array, Member(o, "y").array);
    ASSERT_EQ(x.array->length, 2);
    // The array holds itself, so it must be known under its RefID before its elements are read.
    EXPECT_EQ(x.array->elements[1].array, x.array);
    // Writing what was read gives the same bytes.
    EXPECT_EQ(Write(back), bytes);
}

TEST_F(RollbackValues, MemberOrderDoesNotChangeTheBytes) {
    ScriptObject* first = NewStruct();
    ScriptObject* second = NewStruct();
    const char* names[] = {"zeta", "alpha", "mid", "omega", "beta"};
    // Both structs end up with the same pairs, such as zeta 0 and beta 4. Only the order of adding
    // is reversed, which is what could change the slot order.
    for (int i = 0; i < 5; ++i) Set(first, names[i], RValue_MakeReal(i));
    for (int i = 4; i >= 0; --i) Set(second, names[i], RValue_MakeReal(i));
    // An unset member is not written.
    *ScriptObject_GetMemberByName(second, "unset") = Value_MakeUnset();
    EXPECT_EQ(Write(StructOf(first)), Write(StructOf(second)));
}

TEST_F(RollbackValues, MissingArrayIsWrittenUnrecordedAndReadsBackEmpty) {
    RValue none = RValue_MakeUndefined();
    none.kind = RVK_ARRAY;
    none.array = nullptr;
    RollbackValuesBytes expected;
    Add<uint32_t>(expected, RVK_ARRAY);
    // Reference kind 3 has no RefID behind it: the length follows directly, so this record is 4 +
    // 1 + 4 = 9 bytes. Kind 0 introduces a new object with its RefID, and kind 1 points back to
    // one already read.
    Add<uint8_t>(expected, 3);
    Add<int32_t>(expected, 0);
    EXPECT_EQ(Write(none), expected);
    RValue back = Read(expected);
    ASSERT_EQ(RValue_Kind(&back), RVK_ARRAY);
    // The missing array comes back as a real one of length 0, so the value read differs from the
    // one written, and code after a load finds an array to work with.
    ASSERT_NE(back.array, nullptr);
    EXPECT_EQ(back.array->length, 0);
    RValue_Free(&back);
}

TEST_F(RollbackValues, UnserialisableKindsAreRefused) {
    // The kind is set by hand on an undefined value. The writer must refuse on the kind alone,
    // before it looks at a payload.
    for (uint32_t kind : {uint32_t(RVK_VEC3), uint32_t(RVK_ITERATOR)}) {
        RValue v = RValue_MakeUndefined();
        v.kind = kind;
        const std::string message = ThrownMessage([&] {
            IBuffer buffer(16, BUFFER_GROW, 1);
            RollbackWriter writer({});
            writer.WriteValue(&buffer, nullptr, &v);
        });
        EXPECT_NE(message.find("Can't serialize RValue with kind=" + std::to_string(kind) + " ("), std::string::npos)
            << message;
    }
}

TEST_F(RollbackValues, InstanceReferencesGoThroughTheManagedList) {
    auto* kept = new Instance(100005, 0, false, 0, 0);
    // The managed list below holds one instance, so id 100005 has position 0 and id 100009 has
    // none.
    RValue inList = RValue_MakeRef(REFID_INSTANCE, 100005);
    RValue outside = RValue_MakeRef(REFID_INSTANCE, 100009);
    RValue otherType = RValue_MakeRef(REFID_SPRITE, 100005);

    RollbackValuesBytes position;
    Add<uint32_t>(position, RVK_REF);
    Add<int32_t>(position, 0);
    EXPECT_EQ(Write(inList, {kept}), position);
    // The writer looks up the id without the reference's type. A sprite reference with the number
    // 100005 gives the same bytes, and would read back as an instance reference.
    EXPECT_EQ(Write(otherType, {kept}), position);
    RollbackValuesBytes undefinedOnly;
    // A reference outside the list shrinks to the bare undefined kind, 4 bytes with no position,
    // so it is lost when the state is loaded.
    Add<int32_t>(undefinedOnly, RVK_UNDEFINED);
    EXPECT_EQ(Write(outside, {kept}), undefinedOnly);
    RValue dropped = Read(undefinedOnly);
    EXPECT_EQ(RValue_Kind(&dropped), RVK_UNDEFINED);

    // Mapping on: position 0 names the instance mapped there; mapping off: the id itself.
    RValue mapped = Read(position, {100042});
    EXPECT_EQ(mapped.i64, Ref_MakePayload(REFID_INSTANCE, 100042));
    RollbackValuesBytes raw;
    Add<uint32_t>(raw, RVK_REF);
    Add<int32_t>(raw, 100009);
    // With an empty mapping the same field is taken as an id, so 100009 comes through unchanged.
    EXPECT_EQ(Read(raw).i64, Ref_MakePayload(REFID_INSTANCE, 100009));
    // With a mapping of one entry, 100009 is a position far past the end and must be refused, not
    // used as an index.
    EXPECT_NE(ReadError(raw, {100042}).find("100009 is not in [0, 1]."), std::string::npos);
}

TEST_F(RollbackValues, MalformedBytesAreRefusedWithAnError) {
    auto header = [](uint32_t kind) {
        RollbackValuesBytes b;
        Add<uint32_t>(b, kind);
        return b;
    };
    RollbackValuesBytes truncated = header(RVK_NUMBER);
    // A number needs 8 payload bytes, and this gives it one.
    truncated.push_back(0);
    RollbackValuesBytes badKind = header(RVK_VEC3);
    RollbackValuesBytes badRef = header(RVK_ARRAY);
    Add<uint8_t>(badRef, 7);
    RollbackValuesBytes unknownRef = header(RVK_ARRAY);
    Add<uint8_t>(unknownRef, 1);
    // A back-reference to RefID 3 in a record that has introduced no object yet.
    Add<int32_t>(unknownRef, 3);
    RollbackValuesBytes negative = header(RVK_ARRAY);
    Add<uint8_t>(negative, 0);
    Add<int32_t>(negative, 0);
    // Kind 0, RefID 0, then the length: the record is well formed up to the -2.
    Add<int32_t>(negative, -2);
    RollbackValuesBytes oversized = header(RVK_ARRAY);
    Add<uint8_t>(oversized, 0);
    Add<int32_t>(oversized, 0);
    // A length of 1 << 30 with no elements behind it must be refused as a length, before an array
    // of that size is made.
    Add<int32_t>(oversized, 1 << 30);
    RollbackValuesBytes unknownObject = header(RVK_STRUCT);
    Add<int32_t>(unknownObject, 0);
    // After the struct kind come a null flag, the object kind and the reference header. Here 9
    // stands where the object kind belongs.
    Add<int32_t>(unknownObject, 9);
    Add<uint8_t>(unknownObject, 0);
    Add<int32_t>(unknownObject, 0);
    RollbackValuesBytes noTerminator = header(RVK_STRING);
    // The text has its letter but no terminating zero, so the search for its end must stop at the
    // end of the buffer.
    noTerminator.push_back('a');
    // A struct whose back-reference names an array.
    RollbackValuesBytes arrayAsStruct = header(RVK_ARRAY);
    Add<uint8_t>(arrayAsStruct, 0);
    Add<int32_t>(arrayAsStruct, 0);
    Add<int32_t>(arrayAsStruct, 1);
    Add<uint32_t>(arrayAsStruct, RVK_STRUCT);
    Add<int32_t>(arrayAsStruct, 0);
    Add<int32_t>(arrayAsStruct, 0);
    // RefID 0 was given to the enclosing array, so the number is known but names the wrong sort of
    // object. Accepting it would let an array be used as a struct.
    Add<uint8_t>(arrayAsStruct, 1);
    Add<int32_t>(arrayAsStruct, 0);
    // Arrays nested past the limit.
    RollbackValuesBytes deep;
    // Each turn adds an unrecorded array whose single element is the next one. That makes 1026
    // levels for a limit of 1024. The innermost element is absent, so the depth must be refused
    // before the reader gets to the end of the bytes.
    for (int i = 0; i <= VALUE_MAX_NESTING + 1; ++i) {
        Add<uint32_t>(deep, RVK_ARRAY);
        Add<uint8_t>(deep, 3);
        Add<int32_t>(deep, 1);
    }
    const std::pair<RollbackValuesBytes, const char*> cases[] = {
        {truncated, "ends early"},
        {badKind, "Invalid RValue in deserialisation."},
        {badRef, "Invalid ReferenceKind 7 (malformed input?)."},
        {unknownRef, "RefID 3 has no object (malformed input?)."},
        {negative, "Invalid length -2 (malformed input?)"},
        {oversized, "Invalid length 1073741824 (malformed input?)"},
        {unknownObject, "No idea how to create OBJECT_KIND=9."},
        {noTerminator, "ends early"},
        {arrayAsStruct, "RefID 0 has no object (malformed input?)."},
        {deep, "nested deeper than 1024 levels"},
    };
    for (const auto& [bytes, message] : cases) {
        // ReadError gives the reader no instance lookup and no mapping, so these refusals rest on
        // the bytes alone.
        const std::string got = ReadError(bytes);
        EXPECT_NE(got.find(message), std::string::npos) << message << " / " << got;
    }
}

void RollbackValuesNothing(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue*) {
    *result = RValue_MakeUndefined();
}

TEST_F(RollbackValues, MethodsKeepTheirFunctionAndBoundSelfEvenWhenTheSelfHoldsThem) {
    Function_Register("rollback_test_nothing", RollbackValuesNothing, 0);
    // The function just registered is the last one, so its index is the count less one.
    const int32_t index = Function_Count() - 1;
    ScriptObject* holder = NewStruct();
    RValue args[2] = {StructOf(holder), RValue_MakeReal(index)};
    RValue bound = RValue_MakeUndefined();
    F_Method(&bound, nullptr, nullptr, 2, args);
    ASSERT_EQ(RValue_Kind(&bound), RVK_STRUCT);
    // This closes the cycle: writing the method writes its bound self, whose member "m" is the
    // method again.
    Set(holder, "m", bound);  // the bound self holds the method

    RValue back = Read(Write(bound));
    ASSERT_EQ(RValue_Kind(&back), RVK_STRUCT);
    ASSERT_EQ(back.obj->m_Kind, OBJKIND_METHOD);
    auto* method = static_cast<ScriptMethod*>(back.obj);
    EXPECT_EQ(Method_GetIndex(method), index);
    ASSERT_TRUE(method->IsBound());
    ScriptObject* self = method->m_BoundSelf.obj;
    ASSERT_NE(self, nullptr);
    EXPECT_NE(self, holder);
    // The member must be the very method being read, not a second copy. The method therefore has
    // to be known under its RefID before its bound self is read.
    EXPECT_EQ(Member(self, "m").obj, method);

    // A method without a bound self reads back the same; a function index naming nothing is refused.
    RValue unboundArgs[2] = {RValue_MakeUndefined(), RValue_MakeReal(index)};
    RValue unbound = RValue_MakeUndefined();
    F_Method(&unbound, nullptr, nullptr, 2, unboundArgs);
    RValue plain = Read(Write(unbound));
    ASSERT_EQ(RValue_Kind(&plain), RVK_STRUCT);
    EXPECT_NE(plain.obj, unbound.obj);
    // Compared with the original instead of a fixed answer, so the test asks only that the round
    // trip leaves the bound state alone.
    EXPECT_EQ(static_cast<ScriptMethod*>(plain.obj)->IsBound(), static_cast<ScriptMethod*>(unbound.obj)->IsBound());
    RollbackValuesBytes bad = Write(unbound);
    const int32_t missing = 99999;
    // The function index starts at byte 17, behind the fields listed here. If the layout of a
    // method record changes, this offset must follow.
    memcpy(bad.data() + 4 + 4 + 4 + 1 + 4, &missing, 4);  // kind, null flag, object kind, header, RefID
    EXPECT_NE(ReadError(bad).find("Invalid function index 99999"), std::string::npos) << ReadError(bad);
    // A method bound to anything but a struct or an instance is refused.
    RollbackValuesBytes boundToText;
    Add<uint32_t>(boundToText, RVK_STRUCT);
    Add<int32_t>(boundToText, 0);
    Add<int32_t>(boundToText, OBJKIND_METHOD);
    Add<uint8_t>(boundToText, 0);
    Add<int32_t>(boundToText, 0);
    Add<int32_t>(boundToText, index);
    // The 1 after the function index announces a bound self, which follows as an ordinary value
    // record. A text is a valid record, so the refusal has to come from its kind.
    Add<int32_t>(boundToText, 1);
    Add<uint32_t>(boundToText, RVK_STRING);
    AddText(boundToText, "a");
    EXPECT_NE(ReadError(boundToText).find("Invalid bound self of kind 1 (malformed input?)."), std::string::npos)
        << ReadError(boundToText);
}

TEST_F(RollbackValues, TheReferenceCheckWarnsOnceForEachReferenceOutsideTheManagedSet) {
    auto* managed = new Instance(100001, 0, false, 0, 0);
    ScriptObject* shared = NewStruct();
    // Of the two references in the shared struct, only "target" leaves the managed set; "mine"
    // names the managed instance and must stay silent.
    Set(shared, "target", RValue_MakeRef(REFID_INSTANCE, 100002));
    Set(shared, "mine", RValue_MakeRef(REFID_INSTANCE, 100001));
    Set(managed, "a", StructOf(shared));
    // If the struct were walked once for each member holding it, "target" would be reported twice
    // and the count below would be 3.
    Set(managed, "b", StructOf(shared));  // visited once
    Set(managed, "lost", RValue_MakeRef(REFID_SPRITE, 100003));  // any type: the low 32 bits count
    CaptureConsole console;
    // The set of managed instances is fixed when the check is made, and CheckInstance then follows
    // the members from one of them.
    RollbackRefCheck check({managed});
    check.CheckInstance(managed);
    const std::string text = console.Text();
    EXPECT_NE(text.find("Warning! Object referenced in variable 'target' does not exist in the current room."),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("variable 'lost'"), std::string::npos) << text;
    EXPECT_EQ(text.find("'mine'"), std::string::npos) << text;
    size_t warnings = 0;
    // Searching on from at + 1 finds the next warning instead of the same one again.
    for (size_t at = text.find("Warning!"); at != std::string::npos; at = text.find("Warning!", at + 1)) ++warnings;
    EXPECT_EQ(warnings, 2u) << text;
}

}  // namespace
