/*
 * Turns script values and instance records into rollback bytes and rebuilds them. Writing runs
 * from WriteInstance through WriteVariableList to WriteValue, which recurses into structs and
 * arrays; the reader mirrors that path field by field, so an order or width changed on one side
 * must change on the other. The writer numbers objects as it meets them, and the reader keeps a
 * table of those numbers to join shared objects again. Instances not found while reading are
 * queued until ResolvePendingInstances is called after the last record. A separate checker warns
 * about references outside the managed list.
 */
#include "rollback/rollback_values.h"

#include <algorithm>
#include <cstring>

#include "core/console.h"
#include "core/memory_manager.h"
#include "data/buffer.h"
#include "sequence/animation_curve.h"
#include "value/gc_barrier.h"
#include "value/instance.h"
#include "value/language_builtins.h"
#include "value/runtime_error.h"
#include "value/script_method.h"
#include "value/script_object.h"
#include "value/shared_array.h"
#include "value/shared_string.h"
#include "value/var_map.h"
#include "value/variable_names.h"
#include "vm/type_builtins.h"
#include "world/instance_iterator.h"
#include "world/room.h"
#include "world/object_table.h"

namespace {

// These values are compared with m_Kind and also written into the state by WriteStruct, so they
// must agree with the OBJKIND_ constants used for the same field, and renumbering one makes
// existing states unreadable.
constexpr int32_t kObjectStruct = 0, kObjectInstance = 1, kObjectMethod = 3, kObjectArray = 5, kObjectCurve = 11,
                  kObjectChannel = 12, kObjectPoint = 13;

// ---- fields ---------------------------------------------------------------------------

template <typename T>
void Put(IBuffer* b, T value) {
    // The type given at the call sets the field width: Put<int32_t> makes four bytes and
    // Put<uint8_t> one. The matching Get must point at a variable of the same size, or the fields
    // after it are read shifted.
    b->WriteData(&value, int32_t(sizeof value), 1);
}

// The outer max turns a position past the end into 0 instead of a negative count: size 10 with
// position 12 gives 0, so the size checks built on this fail as they should.
int32_t BytesLeft(const IBuffer* b) { return std::max(b->m_Size - std::max(b->m_Position, 0), 0); }

void Truncated() { VM_Error("Rollback state ends early (malformed input?)."); }

template <typename T>
bool Get(IBuffer* b, T* out) {
    // On a short buffer neither the target nor the position changes, so a caller that set a
    // default before the call still has it afterwards.
    if (BytesLeft(b) < int32_t(sizeof(T))) {
        Truncated();
        return false;
    }
    // Copied rather than read through a typed pointer because fields are packed: after a one-byte
    // reference header, the four-byte RefID can start at an odd offset.
    memcpy(out, b->m_pData + b->m_Position, sizeof(T));
    b->m_Position += int32_t(sizeof(T));
    return true;
}

// A zero-terminated text wholly inside the bytes left; owned (MemoryManager).
char* GetString(IBuffer* b) {
    const int32_t left = BytesLeft(b);
    const uint8_t* at = b->m_pData + b->m_Position;
    // The search is limited to the bytes left, so a text without a terminator is reported as
    // truncated instead of running past the buffer.
    const void* end = left > 0 ? memchr(at, 0, size_t(left)) : nullptr;
    if (!end) {
        Truncated();
        return nullptr;
    }
    const auto length = int32_t(static_cast<const uint8_t*>(end) - at);
    auto* text = static_cast<char*>(MEM_ALLOC(uint64_t(length) + 1));
    // The terminator is copied too. For "ab" the length is 2, three bytes are copied, and the
    // position moves on by three to the next field.
    memcpy(text, at, size_t(length) + 1);
    b->m_Position += length + 1;
    return text;
}

// A count or length that must be non-negative and, each entry taking at
// least minBytes, fit in the bytes left.
bool GetCount(IBuffer* b, int32_t minBytes, int32_t* out) {
    if (!Get(b, out)) return false;
    // The product is taken in 64 bits: a count of 0x40000000 times 4 would wrap to 0 in 32 bits
    // and pass. Checking before use keeps a huge count from causing a huge allocation or loop.
    if (*out < 0 || int64_t(*out) * minBytes > BytesLeft(b)) {
        VM_Error("Invalid length %d (malformed input?)", *out);
        return false;
    }
    return true;
}

// Counts nesting for as long as the scope lives. The destructor takes the level back on each early
// return, so the recursive functions need no bookkeeping of their own.
struct DepthScope {
    explicit DepthScope(int32_t* depth) : depth_(depth) { ++*depth_; }
    ~DepthScope() { --*depth_; }
    bool TooDeep() const {
        // The level just entered is already counted, so exactly VALUE_MAX_NESTING levels pass and
        // the next one is reported.
        if (*depth_ <= VALUE_MAX_NESTING) return false;
        VM_Error("%s: values nested deeper than %d levels", "rollback state", VALUE_MAX_NESTING);
        return true;
    }
    int32_t* depth_;
};

// Null means either that the value is not a struct or that it is a struct value without an object;
// callers that must tell these apart test the kind themselves.
ScriptObject* ValueObject(const RValue* v) { return RValue_Kind(v) == RVK_STRUCT ? v->obj : nullptr; }

// The default behind findInstance. The iterator is started on the given id and its current entry
// is the answer; callers treat null as "not found yet" or as an error.
Instance* FindRoomInstance(int32_t id) {
    InstanceIterator it;
    it.Begin(id, nullptr, nullptr, true);
    return it.Current();
}

// For objects that already have a holder: the copy gives the target a reference of its own. Newly
// made objects are stored by plain assignment instead, because they arrive with a reference that
// is handed over.
void SetObjectValue(RValue* out, ScriptObject* object) {
    RValue v;
    v.obj = object;
    v.flags = 0;
    v.kind = RVK_STRUCT;
    ObjectModel_CopyValueRef(out, &v);
}

}  // namespace

// ---- writer ---------------------------------------------------------------------------------

RollbackWriter::RollbackWriter(const std::vector<Instance*>& managed) {
    // An instance's place in the list becomes its number in the state: ids 100004 and 100009 give
    // 100004 -> 0 and 100009 -> 1. The reader's mapping must list the same instances in the same
    // order. If an id is listed twice, the first position stays.
    for (size_t i = 0; i < managed.size(); ++i) m_Positions.emplace(managed[i]->m_ID, int32_t(i));
}

// Writes a kind word, then the payload that kind calls for. False means an error was reported, and
// the bytes written up to then stay in the buffer, so the caller must discard the state.
bool RollbackWriter::WriteValue(IBuffer* buffer, Instance* self, const RValue* value) {
    DepthScope depth(&m_Depth);
    if (depth.TooDeep()) return false;
    const uint32_t kind = RValue_Kind(value);
    // Handled before the kind word goes out, because a reference to an unlisted instance changes
    // the kind word itself.
    if (kind == RVK_REF) {
        int32_t id = Ref_PayloadIndex(value->i64);
        // With ids 100004 and 100009 listed, a reference to 100009 is written as 1, while one to
        // 100020 becomes a bare undefined without payload. With no list the id goes out unchanged,
        // and the reader must then run without a mapping too.
        if (!m_Positions.empty()) {
            auto found = m_Positions.find(id);
            if (found == m_Positions.end()) {
                Put<int32_t>(buffer, RVK_UNDEFINED);
                return true;
            }
            id = found->second;
        }
        Put<uint32_t>(buffer, value->kind);
        Put<int32_t>(buffer, id);
        return true;
    }
    // The whole kind word is stored, including bits outside the mask; ReadValue masks it to choose
    // a case but puts the full word back for plain values.
    Put<uint32_t>(buffer, value->kind);
    switch (kind) {
    case RVK_NUMBER:
    case RVK_BOOL:
        Put<double>(buffer, value->real);
        return true;
    case RVK_STRING:
        buffer->WriteString(value->str ? SharedString_Text(value->str) : nullptr);
        return true;
    case RVK_PTR:
    case RVK_INT64:
        Put<uint64_t>(buffer, uint64_t(value->i64));
        return true;
    case RVK_UNDEFINED:
    case RVK_NULL:
        return true;
    case RVK_INT32:
        Put<int32_t>(buffer, value->i32);
        return true;
    case RVK_STRUCT:
        return WriteStruct(buffer, self, value);
    case RVK_ARRAY: {
        SharedArray* array = value->array;
        // A value without an array gets a header without RefID and length 0. It reads back as a
        // new empty array, and the numbering of other objects is not disturbed.
        if (!array) {
            Put<uint8_t>(buffer, kRollbackRefUnrecorded);
            Put<int32_t>(buffer, 0);
            return true;
        }
        // True means the array is already in the state, so its length and elements must not follow
        // the header.
        if (WriteObjectRef(buffer, self, static_cast<ScriptObject*>(array->object))) return true;
        Put<int32_t>(buffer, array->length);
        for (int32_t i = 0; i < array->length; ++i)
            if (!WriteValue(buffer, self, &array->elements[i])) return false;
        return true;
    }
    // Unset cells end up here as well, which is why WriteVariables filters them out before
    // calling.
    default:
        VM_Error("Can't serialize RValue with kind=%d (%s).", int32_t(value->kind), RValue_KindName(value));
        return false;
    }
}

bool RollbackWriter::WriteStruct(IBuffer* buffer, Instance* self, const RValue* value) {
    ScriptObject* object = ValueObject(value);
    // The word answers "is it null": 0 means an object follows, 1 ends the value here.
    Put<int32_t>(buffer, object ? 0 : 1);
    if (!object) return true;
    Put<int32_t>(buffer, object->m_Kind);
    // Instances are written by id and not by content, so the walk does not leave the current
    // record through them. The id -1 stands for the instance being written. The object index
    // serves the message when the instance cannot be found on reading.
    if (object->m_Kind == kObjectInstance) {
        auto* inst = static_cast<Instance*>(object);
        Put<int32_t>(buffer, inst == self ? -1 : inst->m_ID);
        Put<int32_t>(buffer, inst->i_objectindex);
        return true;
    }
    if (WriteObjectRef(buffer, self, object)) return true;
    switch (object->m_Kind) {
    case kObjectMethod: {
        auto* method = static_cast<ScriptMethod*>(object);
        Put<int32_t>(buffer, Method_GetIndex(method));
        // ReadObjectRef reads the index, this flag and the bound self in the same order, because
        // it needs the index to create the method at all. The member list after them is read like
        // a struct's.
        const bool bound = method->IsBound();
        Put<int32_t>(buffer, bound ? 1 : 0);
        if (bound && !WriteValue(buffer, self, &method->m_BoundSelf)) return false;
        break;
    }
    case kObjectCurve: {
        auto* curve = static_cast<AnimationCurve*>(object);
        buffer->WriteString(curve->m_pName ? curve->m_pName : "");
        Put<int32_t>(buffer, curve->m_ChannelCount);
        Put<int32_t>(buffer, curve->m_FromData ? 1 : 0);
        // Channels inside a curve go inline, without a header, RefID or member list. A channel
        // held directly by a value does get a header and a member list.
        for (int32_t i = 0; i < curve->m_ChannelCount; ++i)
            if (!WriteCurveChannel(buffer, self, curve->m_ppChannels[i])) return false;
        break;
    }
    case kObjectChannel:
        if (!WriteCurveChannel(buffer, self, static_cast<AnimationCurveChannel*>(object))) return false;
        break;
    case kObjectPoint: {
        auto* p = static_cast<CurvePoint*>(object);
        for (float f : {p->m_PosX, p->m_Value, p->m_InX, p->m_InY, p->m_OutX, p->m_OutY}) Put<float>(buffer, f);
        break;
    }
    default:
        break;
    }
    // The kinds that get this far end with a member list, even when it is empty, so the reader can
    // finish them in one common place.
    return WriteVariableList(buffer, self, object->m_pMembers);
}

bool RollbackWriter::WriteObjectRef(IBuffer* buffer, Instance* self, ScriptObject* object) {
    // Tested before the table, so the instance being written does not take up a RefID.
    if (self && object == self) {
        Put<uint8_t>(buffer, kRollbackRefSelf);
        return true;
    }
    // Two objects in a row are written as new 0 and new 1; meeting the first one again gives a
    // back-reference to 0.
    auto found = m_Objects.find(object);
    if (found != m_Objects.end()) {
        Put<uint8_t>(buffer, kRollbackRefBack);
        Put<int32_t>(buffer, found->second);
        return true;
    }
    Put<uint8_t>(buffer, kRollbackRefNew);
    Put<int32_t>(buffer, m_NextRefId);
    // Recorded before the caller writes the body. A struct that holds itself then finds its own
    // entry and becomes a back-reference, where otherwise the recursion would run until the depth
    // limit.
    m_Objects.emplace(object, m_NextRefId++);
    return false;
}

bool RollbackWriter::WriteVariables(IBuffer* buffer, Instance* self, const VarMap* map, int32_t* count) {
    std::vector<std::pair<int32_t, const RValue*>> entries;
    if (map)
        map->ForEach([&entries](int32_t id, const RValue* cell) {
            // An unset cell counts as absent: it has no byte form, and leaving it out keeps the
            // count equal to the entries written.
            if (cell && RValue_Kind(cell) != RVK_UNSET) entries.emplace_back(id, cell);
        });
    // The map's own order can depend on how it was filled, so sorting gives equal variables equal
    // bytes.
    std::sort(entries.begin(), entries.end(), CompareVarIds);
    *count = int32_t(entries.size());
    for (const auto& [id, cell] : entries) {
        // The name is stored rather than the id, and the reader looks the id up again from it. The
        // id decides only the order.
        const char* name = Variable_GetName(0, id);
        buffer->WriteString(name ? name : "");
        if (!WriteValue(buffer, self, cell)) return false;
    }
    return true;
}

bool RollbackWriter::WriteVariableList(IBuffer* buffer, Instance* self, const VarMap* map) {
    // Kept as an offset, since the entries written next may make the buffer move its storage; the
    // address is formed from m_pData only when the count is patched in.
    const int32_t at = buffer->m_Position;
    Put<int32_t>(buffer, 0);
    int32_t count = 0;
    if (!WriteVariables(buffer, self, map, &count)) return false;
    // Written straight into the bytes so that the position stays behind the last entry, ready for
    // the next field.
    memcpy(buffer->m_pData + at, &count, sizeof count);
    return true;
}

bool RollbackWriter::WriteCurveChannel(IBuffer* buffer, Instance*, AnimationCurveChannel* channel) {
    if (!channel) {
        // A curve slot without a channel is written as an empty one.
        buffer->WriteString("");
        // Three zeros stand for type, iterations and point count. With the name's terminator that
        // makes 13 bytes, the minimum per channel that ReadObjectBody checks for. Such a slot
        // comes back as an empty channel, not as a missing one.
        for (int32_t i = 0; i < 3; ++i) Put<int32_t>(buffer, 0);
        return true;
    }
    buffer->WriteString(channel->m_pName ? channel->m_pName : "");
    Put<int32_t>(buffer, channel->m_Type);
    Put<int32_t>(buffer, channel->m_Iterations);
    Put<int32_t>(buffer, channel->m_PointCount);
    // Points have no header of their own: six floats, 24 bytes each, which is the entry size
    // ReadCurveChannel uses to check the count.
    for (int32_t i = 0; i < channel->m_PointCount; ++i) {
        const CurvePoint* p = channel->m_ppPoints[i];
        for (float f : {p->m_PosX, p->m_Value, p->m_InX, p->m_InY, p->m_OutX, p->m_OutY}) Put<float>(buffer, f);
    }
    return true;
}

bool RollbackWriter::WriteInstance(IBuffer* buffer, Instance* inst) {
    // The four box edges are part of the record, so a stale box is recomputed before anything is
    // written.
    if (inst->m_Instflags & INSTFLAG_BBOX_DIRTY) inst->ComputeBoundingBox(true);
    // These two bits are left out of the record; for the layer bit, ReadInstance keeps what the
    // live instance has.
    Put<uint32_t>(buffer, inst->m_Instflags & ~(INSTFLAG_ON_LAYER | INSTFLAG_IN_COLLISION_TREE));
    Put<int32_t>(buffer, inst->i_objectindex);
    Put<int32_t>(buffer, inst->i_spriteindex);
    for (float f : {inst->i_sequencePos, inst->i_lastSequencePos, inst->i_sequenceDir, inst->i_imageindex,
                    inst->i_imagespeed, inst->i_imagescalex, inst->i_imagescaley, inst->i_imageangle,
                    inst->i_imagealpha})
        Put<float>(buffer, f);
    Put<uint32_t>(buffer, inst->i_imageblend);
    Put<int32_t>(buffer, inst->i_maskindex);
    for (float f : {inst->i_depth, inst->i_x, inst->i_y, inst->i_xstart, inst->i_ystart, inst->i_xprevious,
                    inst->i_yprevious, inst->i_direction, inst->i_speed, inst->i_friction, inst->i_gravitydir,
                    inst->i_gravity, inst->i_hspeed, inst->i_vspeed, inst->i_bbox[BBOX_LEFT],
                    inst->i_bbox[BBOX_RIGHT], inst->i_bbox[BBOX_TOP], inst->i_bbox[BBOX_BOTTOM]})
        Put<float>(buffer, f);
    Put<int32_t>(buffer, (inst->m_Instflags & INSTFLAG_PERSISTENT) ? 1 : 0);
    for (int32_t t : inst->timer) Put<int32_t>(buffer, t);
    const InstancePathState* path = inst->pPath;
    // Tells the reader whether the 52 bytes of path and timeline fields follow.
    Put<int32_t>(buffer, path ? 1 : 0);
    if (path) {
        Put<int32_t>(buffer, path->i_pathindex);
        for (float f : {path->i_pathposition, path->i_pathpositionprevious, path->i_pathspeed, path->i_pathscale,
                        path->i_pathorientation})
            Put<float>(buffer, f);
        Put<int32_t>(buffer, path->i_pathend);
        Put<float>(buffer, path->i_pathxstart);
        Put<float>(buffer, path->i_pathystart);
        Put<int32_t>(buffer, path->i_timelineindex);
        for (float f : {path->i_timelineprevposition, path->i_timelineposition, path->i_timelinespeed})
            Put<float>(buffer, f);
    }
    Put<int16_t>(buffer, inst->m_nMouseOver);
    Put<float>(buffer, inst->i_lastImageNumber);
    // The instance is passed as self, so a variable that holds the instance itself is written as
    // -1 and comes back to whichever instance the record is read into.
    return WriteVariableList(buffer, inst, inst->m_pMembers);
}

// ---- reader ---------------------------------------------------------------------------------

RollbackReader::RollbackReader(std::vector<int32_t> mapping) : findInstance(FindRoomInstance), m_Mapping(std::move(mapping)) {}

// The target must hold a valid value on entry, because it is freed first. The owner is the object
// that will contain the result; it is passed down so that objects made on the way can be reported
// to the collector as its references.
bool RollbackReader::ReadValue(IBuffer* buffer, Instance* self, ScriptObject* owner, RValue* out) {
    DepthScope depth(&m_Depth);
    RValue_Free(out);
    out->i64 = 0;
    out->flags = 0;
    // Reset before the first check, so a read that fails early leaves undefined in the cell rather
    // than a freed value.
    out->kind = RVK_UNDEFINED;
    if (depth.TooDeep()) return false;
    int32_t kindWord = 0;
    if (!Get(buffer, &kindWord)) return false;
    switch (uint32_t(kindWord) & RVK_MASK) {
    case RVK_NUMBER:
    case RVK_BOOL:
        out->kind = uint32_t(kindWord);
        return Get(buffer, &out->real);
    case RVK_STRING: {
        char* text = GetString(buffer);
        if (!text) return false;
        RValue_SetString(out, text);
        MEM_FREE(text);
        return true;
    }
    case RVK_PTR:
    case RVK_INT64:
        out->kind = uint32_t(kindWord);
        return Get(buffer, &out->i64);
    case RVK_UNDEFINED:
    case RVK_NULL:
        out->kind = uint32_t(kindWord);
        return true;
    case RVK_INT32:
        out->kind = uint32_t(kindWord);
        return Get(buffer, &out->i32);
    case RVK_STRUCT:
        return ReadStruct(buffer, self, owner, out);
    case RVK_ARRAY: {
        ScriptObject* object = nullptr;
        const bool resolved = ReadObjectRef(buffer, self, owner, &object, kObjectArray);
        // An error is the one case that leaves no object, whichever result ReadObjectRef returned,
        // so this test comes before looking at the result.
        if (!object) return false;
        RValue v;
        v.array = static_cast<ArrayObject*>(object)->m_pArray;
        v.flags = 0;
        v.kind = RVK_ARRAY;
        // A back-reference: the array is already filled or is being filled further up the call
        // chain, so the value takes a further reference and no length or elements follow.
        if (resolved) {
            ObjectModel_CopyValueRef(out, &v);
            return true;
        }
        *out = v;  // the new array's own reference
        int32_t length = 0;
        // Every element takes at least its four-byte kind word.
        if (!GetCount(buffer, 4, &length)) return false;
        // Sized once, before the elements are read, because a queued instance reference keeps a
        // pointer to its element and a later resize could move it.
        Array_SetLength(v.array, length);
        for (int32_t i = 0; i < length; ++i)
            if (!ReadValue(buffer, self, object, &v.array->elements[i])) return false;
        return true;
    }
    case RVK_REF: {
        int32_t n = 0;
        if (!Get(buffer, &n)) return false;
        int32_t id = n;
        // Undoes the writer's numbering: with a mapping of two ids, 1 gives the second id and 2 is
        // an error. Without a mapping the number is the id itself.
        if (!m_Mapping.empty()) {
            if (n < 0 || n >= int32_t(m_Mapping.size())) {
                VM_Error(
                    "Instance mapping is enabled but we tried to deserialise an out of range index. %d is not in "
                    "[0, %d].",
                    n, int32_t(m_Mapping.size()));
                return false;
            }
            id = m_Mapping[size_t(n)];
        }
        *out = RValue_MakeRef(REFID_INSTANCE, id);
        return true;
    }
    default:
        VM_Error("Invalid RValue in deserialisation.");
        return false;
    }
}

bool RollbackReader::ReadStruct(IBuffer* buffer, Instance* self, ScriptObject* owner, RValue* out) {
    out->kind = RVK_STRUCT;
    // The value is a valid null struct from here on. It stays one for a null object, and also for
    // an instance that is queued until its reference is resolved.
    out->obj = nullptr;
    int32_t isNull = 0, objectKind = 0;
    if (!Get(buffer, &isNull)) return false;
    if (isNull >= 1) return true;
    if (!Get(buffer, &objectKind)) return false;
    if (objectKind == kObjectInstance) {
        int32_t id = 0, objectIndex = 0;
        if (!Get(buffer, &id) || !Get(buffer, &objectIndex)) return false;
        // The id -1 means the instance whose record is being read. Another id may name an instance
        // that does not exist yet, so a miss is not an error here: the cell's address is queued
        // with the id and object index.
        Instance* found = id == -1 ? self : findInstance(id);
        if (found)
            SetObjectValue(out, found);
        else
            m_Pending.push_back({out, id, objectIndex});
        return true;
    }
    ScriptObject* object = nullptr;
    // True covers both a finished reference and a reported error; the slot tells them apart, and
    // no body is read in either case.
    if (ReadObjectRef(buffer, self, owner, &object, objectKind)) {
        if (object) SetObjectValue(out, object);
        return object != nullptr;
    }
    if (!object) return false;
    out->obj = object;  // the new object's reference
    return ReadObjectBody(buffer, self, object, objectKind);
}

// Reads what follows the reference header. Plain structs and methods have only their member list
// left here, since ReadObjectRef has already read a method's index and bound self.
bool RollbackReader::ReadObjectBody(IBuffer* buffer, Instance* self, ScriptObject* object, int32_t objectKind) {
    switch (objectKind) {
    case kObjectCurve: {
        auto* curve = static_cast<AnimationCurve*>(object);
        char* name = GetString(buffer);
        if (!name) return false;
        curve->SetName(name);
        MEM_FREE(name);
        int32_t channels = 0, asset = 0;
        // A channel takes at least its empty name and three counts.
        if (!GetCount(buffer, 13, &channels) || !Get(buffer, &asset)) return false;
        curve->m_FromData = asset >= 1;
        for (int32_t i = 0; i < channels; ++i) {
            auto* channel = new AnimationCurveChannel();
            // Attached before it is read, so a channel cut short by missing bytes still belongs to
            // the curve.
            curve->AppendChannel(channel);
            if (!ReadCurveChannel(buffer, channel)) return false;
        }
        break;
    }
    case kObjectChannel:
        if (!ReadCurveChannel(buffer, static_cast<AnimationCurveChannel*>(object))) return false;
        break;
    case kObjectPoint:
        if (!ReadCurvePoint(buffer, static_cast<CurvePoint*>(object))) return false;
        break;
    default:
        break;
    }
    return ReadVariableList(buffer, self, object);
}

// A true result with an empty slot means that an error was reported, so callers must test the slot
// before using it. False asks the caller to read the body into the object in the slot.
bool RollbackReader::ReadObjectRef(IBuffer* buffer, Instance* self, ScriptObject* owner, ScriptObject** slot,
                                   int32_t objectKind) {
    *slot = nullptr;
    uint8_t refKind = 0;
    if (!Get(buffer, &refKind)) return true;
    switch (refKind) {
    case kRollbackRefNew: {
        int32_t refId = 0;
        if (!Get(buffer, &refId)) return true;
        // A second object under the same number would make later back-references ambiguous, so it
        // is refused before anything is created.
        if (m_Objects.count(refId)) {
            VM_Error("RefID %d is used twice (malformed input?).", refId);
            return true;
        }
        // Other kinds can be made empty and recorded at once, which lets their body refer back to
        // them. A method needs its function index first and is therefore built below.
        if (objectKind != kObjectMethod) {
            ScriptObject* object = CreateObject(objectKind, owner);
            if (!object) return true;
            m_Objects.emplace(refId, object);
            *slot = object;
            return false;
        }
        int32_t index = 0, hasSelf = 0;
        if (!Get(buffer, &index)) return true;
        // Always with a target: without one the built-in hands out a cached
        // method shared by every caller, which this read must not change.
        ScriptObject* target = owner ? owner : self;
        if (!target) target = CreateObject(kObjectStruct, nullptr);
        RValue args[2];
        args[0].obj = target;
        args[0].flags = 0;
        args[0].kind = RVK_STRUCT;
        args[1] = RValue_MakeReal(index);
        RValue made = RValue_MakeUndefined();
        // A negative index skips the call, so the result stays undefined and falls into the same
        // error as a call that gave no method.
        if (index >= 0) F_Method(&made, self, self, 2, args);
        ScriptObject* method = ValueObject(&made);
        if (!method || method->m_Kind != kObjectMethod) {
            VM_Error("Invalid function index %d (malformed input?).", index);
            return true;
        }
        if (owner) GC_WriteBarrier(owner, method);
        auto* m = static_cast<ScriptMethod*>(method);
        // The target was needed only to obtain a separate method. It is dropped here so that the
        // binding comes from the state, and a method written as unbound ends up unbound.
        RValue_Free(&m->m_BoundSelf);
        m->m_BoundSelf = Value_MakeUnset();
        *slot = method;
        // Recorded before its bound self is read, so that a self holding the
        // same method reads back as a back-reference.
        m_Objects.emplace(refId, method);
        if (!Get(buffer, &hasSelf)) return true;
        if (hasSelf >= 1) {
            // Read in place: a bound self naming an instance not made yet is
            // resolved into this cell later.
            if (!ReadValue(buffer, self, method, &m->m_BoundSelf)) {
                *slot = nullptr;
                return true;
            }
            // A method is only ever bound to a struct or an instance; the
            // method's release would not free any other value.
            if (RValue_Kind(&m->m_BoundSelf) != RVK_STRUCT) {
                const int32_t kind = int32_t(m->m_BoundSelf.kind);
                RValue_Free(&m->m_BoundSelf);
                m->m_BoundSelf = Value_MakeUnset();
                *slot = nullptr;
                VM_Error("Invalid bound self of kind %d (malformed input?).", kind);
                return true;
            }
            // The bound self may be an object that existed before, through a back-reference or an
            // instance, so the method's hold on it is reported here. A null or queued self has no
            // object to report yet.
            if (ScriptObject* target = ValueObject(&m->m_BoundSelf)) GC_WriteBarrier(method, target);
        }
        return false;
    }
    case kRollbackRefBack: {
        int32_t refId = 0;
        if (!Get(buffer, &refId)) return true;
        auto found = m_Objects.find(refId);
        // A back-reference must name an object of the kind expected here: an
        // array where an array is read, never an array where a struct is.
        if (found == m_Objects.end() || (found->second->m_Kind == kObjectArray) != (objectKind == kObjectArray)) {
            VM_Error("RefID %d has no object (malformed input?).", refId);
            return true;
        }
        *slot = found->second;
        return true;
    }
    case kRollbackRefSelf:
        // Needs an instance to point at, and an instance cannot stand where an array is expected.
        if (!self || objectKind == kObjectArray) {
            VM_Error("Invalid ReferenceKind %d (malformed input?).", int32_t(refKind));
            return true;
        }
        *slot = self;
        return true;
    case kRollbackRefUnrecorded:
        *slot = CreateObject(objectKind, owner);
        // False when the object was made, so the caller goes on to read its body. It is not
        // entered in the table, as it has no RefID to be found by.
        return *slot == nullptr;
    default:
        VM_Error("Invalid ReferenceKind %d (malformed input?).", int32_t(refKind));
        return true;
    }
}

// Makes an empty object for the reader to fill. Methods and instances are not made here: a method
// needs its index, and an instance is looked up by id. Such a kind, or an unknown one from the
// bytes, gives an error and null.
ScriptObject* RollbackReader::CreateObject(int32_t objectKind, ScriptObject* owner) {
    ScriptObject* object = nullptr;
    switch (objectKind) {
    case kObjectStruct:
        object = ScriptObject_Alloc(0, kDefaultKindUnset, OBJKIND_STRUCT, false);
        Struct_InitPlain(object);
        object->m_pClassName = "___struct___";
        break;
    case kObjectArray:
        object = reinterpret_cast<ScriptObject*>(Array_Create()->object);
        break;
    case kObjectCurve:
        // Kept out of the curve table: a state read every frame would
        // otherwise keep one more curve alive each time.
        object = new AnimationCurve();
        break;
    case kObjectChannel:
        object = new AnimationCurveChannel();
        break;
    case kObjectPoint:
        object = new CurvePoint();
        break;
    default:
        VM_Error("No idea how to create OBJECT_KIND=%d.", objectKind);
        return nullptr;
    }
    // The owner is about to hold the object, so the new reference is reported to the collector.
    // Without an owner there is nothing to report.
    if (owner) GC_WriteBarrier(owner, object);
    return object;
}

// Sets the members named in the list and leaves other members of the object as they were. Reading
// stops at the first bad entry, and the entries before it stay applied.
bool RollbackReader::ReadVariableList(IBuffer* buffer, Instance* self, ScriptObject* object) {
    int32_t count = 0;
    // An entry takes at least an empty name and a kind word.
    if (!GetCount(buffer, 5, &count)) return false;
    for (int32_t i = 0; i < count; ++i) {
        char* name = GetString(buffer);
        if (!name) return false;
        // Ids are looked up by name here, so the state does not depend on the numbering in use
        // when it was written.
        const int32_t id = Variable_FindOrAdd(0, name);
        MEM_FREE(name);
        RValue* cell = ScriptObject_FindOrAllocVar(object, id);
        if (!cell) {
            VM_Error("Rollback state names a member the object cannot hold (malformed input?).");
            return false;
        }
        const bool ok = ReadValue(buffer, self, object, cell);
        // Set after the read because ReadValue clears the flags, and before the result is tested
        // so that a half-read member has them as well. Instance variables keep the cleared flags.
        if (object->m_Kind != OBJKIND_INSTANCE) cell->flags = RVF_MEMBER_DEFAULT;
        if (!ok) return false;
    }
    return true;
}

bool RollbackReader::ReadInstance(IBuffer* buffer, Instance* inst, bool applyObjectIndex) {
    // The fixed part is read whole before anything changes.
    constexpr int32_t kFixedBytes = 180 + 4;
    // Flags, object and sprite take 12 bytes, nine floats 36, blend and mask 8, eighteen floats 72
    // and persistence 4, together 132. The other 48 of the 180 are for the timers, and the extra 4
    // is the path word. A new fixed field must raise this number, because the reads below ignore
    // the result of Get.
    if (BytesLeft(buffer) < kFixedBytes) {
        Truncated();
        return false;
    }
    uint32_t flags = 0;
    int32_t objectIndex = 0;
    Get(buffer, &flags);
    Get(buffer, &objectIndex);
    const bool wasAwaiting = inst->m_Instflags & INSTFLAG_AWAITING_DESTROY;
    // The layer bit describes where the live instance is now, so it is kept from the instance and
    // not taken from the record.
    inst->m_Instflags = (flags & ~INSTFLAG_ON_LAYER) | (inst->m_Instflags & INSTFLAG_ON_LAYER);
    // Comes before the remaining fields, so the recorded sprite, mask and other values replace
    // what the object definition brings.
    if (applyObjectIndex) inst->SetObjectIndex(objectIndex, (inst->m_Instflags & INSTFLAG_DEACTIVATED) == 0);
    // Tests the flag saved earlier, as the recorded flags have already replaced it. The bit is put
    // back before the call, which thus receives the instance still marked as awaiting destruction.
    if (wasAwaiting && !(flags & INSTFLAG_AWAITING_DESTROY)) {
        // Restored from before its deferred destruction: it is alive again.
        inst->m_Instflags |= INSTFLAG_AWAITING_DESTROY;
        Room_CancelDestruction(inst);
    }
    Get(buffer, &inst->i_spriteindex);
    for (float* f : {&inst->i_sequencePos, &inst->i_lastSequencePos, &inst->i_sequenceDir, &inst->i_imageindex,
                     &inst->i_imagespeed, &inst->i_imagescalex, &inst->i_imagescaley, &inst->i_imageangle,
                     &inst->i_imagealpha})
        Get(buffer, f);
    Get(buffer, &inst->i_imageblend);
    Get(buffer, &inst->i_maskindex);
    for (float* f : {&inst->i_depth, &inst->i_x, &inst->i_y, &inst->i_xstart, &inst->i_ystart, &inst->i_xprevious,
                     &inst->i_yprevious, &inst->i_direction, &inst->i_speed, &inst->i_friction, &inst->i_gravitydir,
                     &inst->i_gravity, &inst->i_hspeed, &inst->i_vspeed, &inst->i_bbox[BBOX_LEFT],
                     &inst->i_bbox[BBOX_RIGHT], &inst->i_bbox[BBOX_TOP], &inst->i_bbox[BBOX_BOTTOM]})
        Get(buffer, f);
    int32_t persistent = 0, hasPath = 0;
    Get(buffer, &persistent);
    // The flags word carries this bit too; the separate word is applied later and so decides.
    if (persistent >= 1)
        inst->m_Instflags |= INSTFLAG_PERSISTENT;
    else
        inst->m_Instflags &= ~INSTFLAG_PERSISTENT;
    for (int32_t& t : inst->timer) Get(buffer, &t);
    Get(buffer, &hasPath);
    if (hasPath >= 1) {
        // Thirteen four-byte fields follow, 52 bytes. One check covers them, so the reads below
        // need none of their own.
        if (BytesLeft(buffer) < 52) {
            Truncated();
            return false;
        }
        InstancePathState* path = inst->PathState();
        float position = 0, previous = 0;
        Get(buffer, &path->i_pathindex);
        Get(buffer, &position);
        Get(buffer, &previous);
        for (float* f : {&path->i_pathspeed, &path->i_pathscale, &path->i_pathorientation}) Get(buffer, f);
        Get(buffer, &path->i_pathend);
        Get(buffer, &path->i_pathxstart);
        Get(buffer, &path->i_pathystart);
        Get(buffer, &path->i_timelineindex);
        for (float* f : {&path->i_timelineprevposition, &path->i_timelineposition, &path->i_timelinespeed})
            Get(buffer, f);
        // Both positions go through setters, so they wait in locals until the path index and the
        // other path fields are in place.
        inst->SetPathPosition(position);
        inst->SetPathPositionPrevious(previous);
    }
    // These six bytes come after the optional path block and lie outside both size checks, so
    // their results are tested here.
    if (!Get(buffer, &inst->m_nMouseOver) || !Get(buffer, &inst->i_lastImageNumber)) return false;
    return ReadVariableList(buffer, inst, inst);
}

bool RollbackReader::ReadCurveChannel(IBuffer* buffer, AnimationCurveChannel* channel) {
    char* name = GetString(buffer);
    if (!name) return false;
    channel->SetName(name);
    MEM_FREE(name);
    int32_t points = 0;
    // The reads run in the writer's order: type, iterations, then the point count, checked at six
    // floats or 24 bytes per point.
    if (!Get(buffer, &channel->m_Type) || !Get(buffer, &channel->m_Iterations) || !GetCount(buffer, 24, &points))
        return false;
    for (int32_t i = 0; i < points; ++i) {
        auto* point = new CurvePoint();
        // Attached to the channel before its fields are read, so a point cut short still has an
        // owner.
        channel->AppendPoint(point);
        if (!ReadCurvePoint(buffer, point)) return false;
    }
    return true;
}

bool RollbackReader::ReadCurvePoint(IBuffer* buffer, CurvePoint* point) {
    return Get(buffer, &point->m_PosX) && Get(buffer, &point->m_Value) && Get(buffer, &point->m_InX) &&
           Get(buffer, &point->m_InY) && Get(buffer, &point->m_OutX) && Get(buffer, &point->m_OutY);
}

void RollbackReader::ResolvePendingInstances() {
    std::vector<Pending> pending;
    // The swap empties the queue, so a second call finds nothing left, even after an early return
    // below.
    pending.swap(m_Pending);
    for (const Pending& p : pending) {
        Instance* found = findInstance(p.id);
        if (!found) {
            const char* name = Object_GetName(p.objectIndex);
            VM_Error("Couldn't find instance %d of object %d (%s) referenced in rollback data.", p.id, p.objectIndex,
                     name ? name : "<undefined>");
            // The first missing instance ends the pass; its cell and the ones after it stay null
            // structs.
            return;
        }
        SetObjectValue(p.slot, found);
    }
}

// ---- reference check ------------------------------------------------------------------------

RollbackRefCheck::RollbackRefCheck(const std::vector<Instance*>& managed) {
    for (Instance* inst : managed) m_Ids.push_back(inst->m_ID);
    // CheckValue looks ids up by binary search, which needs this order.
    std::sort(m_Ids.begin(), m_Ids.end());
}

// Goes through the instance's own variables. The visited table is kept between calls, so a struct
// shared by two instances is examined only for the first.
void RollbackRefCheck::CheckInstance(Instance* instance) {
    if (instance->m_pMembers)
        instance->m_pMembers->ForEach([this, instance](int32_t id, const RValue* cell) {
            if (cell && RValue_Kind(cell) != RVK_UNSET) CheckValue(instance, id, cell);
        });
}

// The variable id is there only for the warning text. Inside a struct it becomes the member's id,
// while array elements keep the id of the variable that holds the array.
void RollbackRefCheck::CheckValue(Instance* instance, int32_t variableId, const RValue* value) {
    DepthScope depth(&m_Depth);
    // Ends quietly, unlike the writer and the reader: this pass only warns, and the depth error is
    // raised when such a value is written.
    if (m_Depth > VALUE_MAX_NESTING) return;
    switch (RValue_Kind(value)) {
    case RVK_REF:
        if (!std::binary_search(m_Ids.begin(), m_Ids.end(), Ref_PayloadIndex(value->i64))) {
            const char* name = Variable_GetName(0, variableId);
            g_DebugConsole->Output(
                "Warning! Object referenced in variable '%s' does not exist in the current room. Likely caused by "
                "creating the object in a different room. This reference will be replaced with 'undefined' in "
                "Rollback state.\n",
                name ? name : "");
        }
        break;
    case RVK_STRUCT: {
        ScriptObject* object = value->obj;
        // Marked as visited before its members are followed, so a struct that contains itself ends
        // here the second time. Instances are not entered, since their variables belong to their
        // own check.
        if (!object || object->m_Kind == OBJKIND_INSTANCE || !m_Visited.emplace(object, true).second) break;
        if (object->m_pMembers)
            object->m_pMembers->ForEach([this, instance](int32_t id, const RValue* cell) {
                if (cell && RValue_Kind(cell) != RVK_UNSET) CheckValue(instance, id, cell);
            });
        break;
    }
    case RVK_ARRAY: {
        SharedArray* array = value->array;
        // Arrays share the visited table with structs through their object, so cycles running
        // through both kinds end as well.
        if (!array || !m_Visited.emplace(static_cast<ScriptObject*>(array->object), true).second) break;
        for (int32_t i = 0; i < array->length; ++i) CheckValue(instance, variableId, &array->elements[i]);
        break;
    }
    default:
        break;
    }
}
