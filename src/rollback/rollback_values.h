// The byte form of script values inside a rollback state, and the walkers that
// write and rebuild it.
//
// Both walk the object graph depth first. An object (struct, array, method,
// curve, channel, point) is written in full at its first occurrence under the
// next RefID (0, 1, 2 ... per state) and as a back-reference afterwards, so
// shared and cyclic structures come back with their shape. Instance
// references are written as positions in the state's list of managed
// instances when that list is given; variable lists go in ascending variable
// id, so the bytes depend only on the state, never on addresses or slot order.
//
// Fields are little-endian with no padding. Reading treats the bytes as
// untrusted: every field is checked against the bytes left, lengths and counts
// against what is left, nesting stops at VALUE_MAX_NESTING, and every fault is
// a runtime error (VM_Error) naming it. Objects made before a fault stay made;
// the collector takes them.
//
// Main thread only; one writer per state written, one reader per state read.
#pragma once

#include <cstdint>
#include <map>
#include <unordered_map>
#include <vector>

#include "value/rvalue.h"

class IBuffer;
class Instance;
class ScriptObject;
struct VarMap;
class AnimationCurveChannel;
class CurvePoint;

// The header written ahead of every array, struct object, method and curve.
enum RollbackRefKind : uint8_t {
    kRollbackRefNew = 0,         // s32 RefID, then the body
    kRollbackRefBack = 1,        // s32 RefID of an object already written
    kRollbackRefSelf = 2,        // the instance whose record is being written
    kRollbackRefUnrecorded = 3,  // body only: the array of an array value that had none
};

class RollbackWriter {
public:
    // Instance mapping is on when the list is not empty: references to listed
    // instances are written as their position, others as undefined.
    explicit RollbackWriter(const std::vector<Instance*>& managed);

    bool WriteValue(IBuffer* buffer, Instance* self, const RValue* value);
    bool WriteStruct(IBuffer* buffer, Instance* self, const RValue* value);
    // The header of an object; true when no body follows (self, back-reference).
    bool WriteObjectRef(IBuffer* buffer, Instance* self, ScriptObject* object);
    // The entries of a named value list, by ascending id; the caller writes
    // and patches the count.
    bool WriteVariables(IBuffer* buffer, Instance* self, const VarMap* map, int32_t* count);
    // A full named value list: count, then the entries (no map: count 0).
    bool WriteVariableList(IBuffer* buffer, Instance* self, const VarMap* map);
    bool WriteCurveChannel(IBuffer* buffer, Instance* self, AnimationCurveChannel* channel);
    // An instance record: built-in fields, path and timeline state, variables.
    bool WriteInstance(IBuffer* buffer, Instance* instance);
    static bool CompareVarIds(const std::pair<int32_t, const RValue*>& a, const std::pair<int32_t, const RValue*>& b) {
        return a.first < b.first;
    }

private:
    int32_t m_NextRefId = 0;
    std::unordered_map<const ScriptObject*, int32_t> m_Objects;
    std::map<int32_t, int32_t> m_Positions;  // instance id -> position in the managed list
    int32_t m_Depth = 0;
};

class RollbackReader {
public:
    // mapping[n] is the id of the instance at position n; empty: mapping off.
    explicit RollbackReader(std::vector<int32_t> mapping);

    bool ReadValue(IBuffer* buffer, Instance* self, ScriptObject* owner, RValue* out);
    bool ReadStruct(IBuffer* buffer, Instance* self, ScriptObject* owner, RValue* out);
    // Reads the header into *slot; true when the slot was resolved (or an
    // error was reported), false when a new object was made whose body follows.
    bool ReadObjectRef(IBuffer* buffer, Instance* self, ScriptObject* owner, ScriptObject** slot, int32_t objectKind);
    ScriptObject* CreateObject(int32_t objectKind, ScriptObject* owner);
    // A named value list into the object's members (count, then entries).
    bool ReadVariableList(IBuffer* buffer, Instance* self, ScriptObject* object);
    // Reads an instance record into the instance; the object index is set
    // (with what it brings from the object definition) only when applying.
    bool ReadInstance(IBuffer* buffer, Instance* instance, bool applyObjectIndex);
    // Resolves the instance references that named instances not found while
    // reading; called once after all instance records of a state are read.
    void ResolvePendingInstances();

    // How instances are found by id: the room's instances unless replaced.
    Instance* (*findInstance)(int32_t id);

private:
    bool ReadObjectBody(IBuffer* buffer, Instance* self, ScriptObject* object, int32_t objectKind);
    bool ReadCurveChannel(IBuffer* buffer, AnimationCurveChannel* channel);
    bool ReadCurvePoint(IBuffer* buffer, CurvePoint* point);

    struct Pending {
        RValue* slot;  // a member cell, array element or bound self: stable until the state is read
        int32_t id;
        int32_t objectIndex;
    };
    std::vector<int32_t> m_Mapping;
    std::unordered_map<int32_t, ScriptObject*> m_Objects;
    std::vector<Pending> m_Pending;
    int32_t m_Depth = 0;
};

// Warns about instance references that a state cannot carry (instances
// outside the managed set); each struct and array is visited once per check.
class RollbackRefCheck {
public:
    explicit RollbackRefCheck(const std::vector<Instance*>& managed);
    void CheckInstance(Instance* instance);
    void CheckValue(Instance* instance, int32_t variableId, const RValue* value);

private:
    std::vector<int32_t> m_Ids;  // sorted
    std::unordered_map<const ScriptObject*, bool> m_Visited;
    int32_t m_Depth = 0;
};
