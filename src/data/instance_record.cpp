// The instance save record: the binary form of an instance kept in saved
// games and rollback snapshots. Little-endian typed buffer values; the field
// order is the record's own (the bounding box goes left, right, top, bottom).
#include <utility>
#include <vector>

#include "data/buffer.h"
#include "data/value_serialise.h"
#include "value/arg_readers.h"
#include "value/instance.h"
#include "value/runtime_error.h"
#include "value/var_map.h"

namespace {

// ---- writing ------------------------------------------------------------------------

class RecordWriter {
public:
    explicit RecordWriter(IBuffer* buffer) : m_buffer(buffer) {}

    // Integers are widened to int64 before they reach the buffer. For U32 that matters: 0xFFFFFFFF
    // is handed over as 4294967295, not as -1.
    void S32(int32_t v) { Put(BUFFER_S32, RValue_MakeInt64(v)); }
    void U32(uint32_t v) { Put(BUFFER_U32, RValue_MakeInt64(v)); }
    void F32(float v) { Put(BUFFER_F32, RValue_MakeReal(v)); }
    // A member value has no fixed width, so it bypasses Put, but it shares the same latch: after
    // one failure nothing more is written.
    void Value(const RValue* v) { m_ok = m_ok && RValue_Serialise(v, m_buffer); }
    bool Ok() const { return m_ok; }

private:
    // Write reports success as 0. The first failure clears m_ok and the short circuit skips every
    // later write, so Serialise can emit all its fields unchecked and ask Ok() once at the end.
    void Put(int32_t type, RValue v) { m_ok = m_ok && m_buffer->Write(type, &v) == 0; }

    IBuffer* m_buffer;
    bool m_ok = true;
};

// ---- reading ------------------------------------------------------------------------

// Reads typed values while the buffer holds them; the first shortfall stops
// every later read.
class RecordReader {
public:
    explicit RecordReader(IBuffer* buffer) : m_buffer(buffer) {}

    // A wrap buffer reports its whole size wherever the position stands. For other kinds it is the
    // distance to the end, and 0 once the position is at or past it.
    int32_t Remaining() const {
        if (m_buffer->m_Kind == BUFFER_WRAP) return m_buffer->m_Size;
        return m_buffer->m_Position < m_buffer->m_Size ? m_buffer->m_Size - m_buffer->m_Position : 0;
    }
    // The readers treat m_value as a one-element argument list. After a failure they return zero,
    // so a run of fields can be read without checks as long as Ok() is tested before the values
    // are relied on.
    int32_t S32() { return Take(BUFFER_S32) ? Arg_ReadInt32(&m_value, 0) : 0; }
    uint32_t U32() { return Take(BUFFER_U32) ? Arg_ReadUInt32(&m_value, 0) : 0; }
    float F32() { return Take(BUFFER_F32) ? Arg_ReadFloat(&m_value, 0) : 0.0f; }
    void Fail() { m_ok = false; }
    bool Ok() const { return m_ok; }

private:
    // The three types asked for here are each 4 bytes wide, hence the fixed limit: with 3 bytes
    // left the read is refused and the buffer is not touched.
    bool Take(int32_t type) {
        if (!m_ok || Remaining() < 4 || m_buffer->Read(type, &m_value) < 0) m_ok = false;
        return m_ok;
    }

    IBuffer* m_buffer;
    RValue m_value = g_undefinedRV;  // only numbers are read into it
    bool m_ok = true;
};

// Member values read from a record, released unless they are handed over.
struct MemberValues {
    std::vector<std::pair<int32_t, RValue>> items;
    // Runs on every exit, including a read that fails halfway. An item whose value has moved
    // elsewhere must be reset to undefined first, or it would be released twice.
    ~MemberValues() {
        for (auto& item : items) RValue_Free(&item.second);
    }
};

// Every field of the record, read before any is applied.
struct InstanceRecord {
    int32_t id;
    uint32_t flags;
    int32_t objectIndex, spriteIndex;
    float imageIndex, imageSpeed, scaleX, scaleY, angle, alpha;
    uint32_t blend;
    int32_t maskIndex;
    float depth, x, y, xstart, ystart, xprevious, yprevious;
    float direction, speed, friction, gravityDir, gravity, hspeed, vspeed;
    // Indexed by the BBOX_ constants, not by the order in which the sides are stored.
    float bbox[4];
    int32_t persistent;
    int32_t timer[12];
    bool hasPath;
    // Filled only when hasPath is true.
    InstancePathState path;
    int32_t layerId;
    MemberValues members;
};

// Fills r in exactly the order Instance::Serialise writes; a field added, removed or moved in one
// must change in the other. On false, r may be partly filled, and its destructor releases the
// members read so far.
bool ReadRecord(IBuffer* buffer, InstanceRecord* r) {
    RecordReader in(buffer);
    r->id = in.S32();
    r->flags = in.U32();
    r->objectIndex = in.S32();
    r->spriteIndex = in.S32();
    for (float* f : {&r->imageIndex, &r->imageSpeed, &r->scaleX, &r->scaleY, &r->angle, &r->alpha}) *f = in.F32();
    r->blend = in.U32();
    r->maskIndex = in.S32();
    for (float* f : {&r->depth, &r->x, &r->y, &r->xstart, &r->ystart, &r->xprevious, &r->yprevious, &r->direction,
                     &r->speed, &r->friction, &r->gravityDir, &r->gravity, &r->hspeed, &r->vspeed})
        *f = in.F32();
    for (int side : {BBOX_LEFT, BBOX_RIGHT, BBOX_TOP, BBOX_BOTTOM}) r->bbox[side] = in.F32();
    r->persistent = in.S32();
    for (int32_t& t : r->timer) t = in.S32();
    r->hasPath = in.S32() > 0;
    if (r->hasPath) {
        InstancePathState& p = r->path;
        p.i_pathindex = in.S32();
        for (float* f : {&p.i_pathposition, &p.i_pathpositionprevious, &p.i_pathspeed, &p.i_pathscale,
                         &p.i_pathorientation})
            *f = in.F32();
        p.i_pathend = in.S32();
        p.i_pathxstart = in.F32();
        p.i_pathystart = in.F32();
        p.i_timelineindex = in.S32();
        for (float* f : {&p.i_timelineprevposition, &p.i_timelineposition, &p.i_timelinespeed}) *f = in.F32();
    }
    r->layerId = in.S32();
    int32_t count = in.S32();
    // Each member takes at least its id and a value's kind word.
    if (!in.Ok() || count < 0 || count > in.Remaining() / 8) return false;
    // The count is already bounded by the bytes left, so a corrupt one cannot force a huge
    // allocation: with 20 bytes left, at most 20 / 8 = 2 members pass.
    r->members.items.reserve(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
        int32_t id = in.S32();
        // Ids that are negative or hash to 0 reject the whole record, before any member reaches an
        // instance's map.
        if (!in.Ok() || id < 0 || VarMap::HashOf(id) == 0) return false;
        RValue v = g_undefinedRV;
        if (!RValue_Deserialise(&v, buffer)) return false;
        r->members.items.emplace_back(id, v);
    }
    return true;
}

}  // namespace

// A dry run of the full read that needs no instance. The member values are built and released
// again, *objectIndex is set only on success, and the buffer position is not put back.
bool InstanceRecord_Check(IBuffer* buffer, int32_t* objectIndex) {
    InstanceRecord r{};
    if (!ReadRecord(buffer, &r)) return false;
    *objectIndex = r.objectIndex;
    return true;
}

bool Instance::Serialise(IBuffer* buffer) {
    // Must come before the writes, because the box is stored as it stands in i_bbox.
    if (m_Instflags & INSTFLAG_BBOX_DIRTY) ComputeBoundingBox(true);
    RecordWriter out(buffer);
    out.S32(m_ID);
    out.U32(m_Instflags);
    out.S32(i_objectindex);
    out.S32(i_spriteindex);
    for (float f : {i_imageindex, i_imagespeed, i_imagescalex, i_imagescaley, i_imageangle, i_imagealpha}) out.F32(f);
    out.U32(i_imageblend);
    out.S32(i_maskindex);
    for (float f : {i_depth, i_x, i_y, i_xstart, i_ystart, i_xprevious, i_yprevious, i_direction, i_speed, i_friction,
                    i_gravitydir, i_gravity, i_hspeed, i_vspeed})
        out.F32(f);
    for (int side : {BBOX_LEFT, BBOX_RIGHT, BBOX_TOP, BBOX_BOTTOM}) out.F32(i_bbox[side]);
    out.S32((m_Instflags & INSTFLAG_PERSISTENT) ? 1 : 0);
    for (int32_t t : timer) out.S32(t);
    out.S32(pPath ? 1 : 0);
    if (pPath) {
        const InstancePathState& p = *pPath;
        out.S32(p.i_pathindex);
        for (float f : {p.i_pathposition, p.i_pathpositionprevious, p.i_pathspeed, p.i_pathscale, p.i_pathorientation})
            out.F32(f);
        out.S32(p.i_pathend);
        out.F32(p.i_pathxstart);
        out.F32(p.i_pathystart);
        out.S32(p.i_timelineindex);
        for (float f : {p.i_timelineprevposition, p.i_timelineposition, p.i_timelinespeed}) out.F32(f);
    }
    out.S32(m_LayerID);
    // The reader takes exactly this many id and value pairs, so the loop below has to write one
    // pair for each member counted.
    out.S32(m_pMembers ? m_pMembers->count : 0);
    if (m_pMembers) {
        m_pMembers->ForEach([&](int32_t id, RValue* cell) {
            // A member whose id falls within the slots has its current value there, not in the map
            // cell. The unsigned cast turns a negative id into a huge number, which falls back to
            // the cell.
            RValue* value = m_pSlots && static_cast<uint32_t>(id) < m_SlotCount ? &m_pSlots[id] : cell;
            out.S32(id);
            // A missing cell is written as undefined, not skipped, to keep the pairs in step with
            // the count.
            out.Value(value ? value : &g_undefinedRV);
        });
    }
    return out.Ok();
}

// The whole record is read before the instance is touched, so a malformed one raises the error and
// leaves the instance as it was.
bool Instance::Deserialise(IBuffer* buffer, bool relink) {
    InstanceRecord r{};
    if (!ReadRecord(buffer, &r)) {
        VM_Error("Instance record is truncated or malformed");
        return false;
    }
    // Layer membership belongs to the live instance, so that bit is kept from m_Instflags and the
    // others come from the record. A record saved on a layer, loaded into an instance that is on
    // none, leaves the bit clear.
    uint32_t flags = (r.flags & ~INSTFLAG_ON_LAYER) | (m_Instflags & INSTFLAG_ON_LAYER);
    m_ID = r.id;
    // Relinking is skipped for an instance saved as deactivated. The call precedes the assignments
    // below so that the recorded flags and fields have the last word.
    SetObjectIndex(r.objectIndex, relink && !(r.flags & INSTFLAG_DEACTIVATED));
    m_Instflags = flags;
    i_lastImageNumber = -1;
    i_spriteindex = r.spriteIndex;
    i_imageindex = r.imageIndex;
    i_imagespeed = r.imageSpeed;
    i_imagescalex = r.scaleX;
    i_imagescaley = r.scaleY;
    i_imageangle = r.angle;
    i_imagealpha = r.alpha;
    i_imageblend = r.blend;
    i_maskindex = r.maskIndex;
    i_depth = r.depth;
    i_x = r.x;
    i_y = r.y;
    i_xstart = r.xstart;
    i_ystart = r.ystart;
    i_xprevious = r.xprevious;
    i_yprevious = r.yprevious;
    i_direction = r.direction;
    i_speed = r.speed;
    i_friction = r.friction;
    i_gravitydir = r.gravityDir;
    i_gravity = r.gravity;
    i_hspeed = r.hspeed;
    i_vspeed = r.vspeed;
    for (int32_t i = 0; i < 4; ++i) i_bbox[i] = r.bbox[i];
    // The separate word overrides the bit that came with the flags: flags without the bit plus a
    // word of 1 give a persistent instance.
    if (r.persistent > 0)
        m_Instflags |= INSTFLAG_PERSISTENT;
    else
        m_Instflags &= ~INSTFLAG_PERSISTENT;
    for (int32_t i = 0; i < 12; ++i) timer[i] = r.timer[i];
    if (r.hasPath) {
        InstancePathState* p = PathState();
        *p = r.path;
        SetPathPosition(r.path.i_pathposition);
        SetPathPositionPrevious(r.path.i_pathpositionprevious);
    }
    m_LayerID = r.layerId;
    // Bound by reference so that the reset at the end of the loop reaches the record's own item.
    // Members of the instance that the record does not name are not removed here.
    for (auto& [id, value] : r.members.items) {
        // Same choice of slot or map cell as in Serialise. The old value is released first, then
        // the new one is moved in bitwise without a copy.
        RValue* cell = m_pSlots && static_cast<uint32_t>(id) < m_SlotCount ? &m_pSlots[id] : ScriptObject_FindOrAllocVar(this, id);
        RValue_Free(cell);
        *cell = value;
        value = g_undefinedRV;  // handed over
    }
    return true;
}
