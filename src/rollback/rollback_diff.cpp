// The sync test's report on two states of one frame that should have been
// equal: both blocks are read back into detached instances (outside any
// room) and every built-in field, variable, array element, struct member and
// curve value that differs gets one console line naming its path
// (varMap.score, varMap.bag.varMap.list[2] ...). Each value slot is compared
// once, which stops the walk at cycles and shows where the sharing of objects
// differs between the two graphs.
#include <cmath>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/console.h"
#include "data/buffer.h"
#include "rollback/rollback_game.h"
#include "rollback/rollback_values.h"
#include "sequence/animation_curve.h"
#include "value/instance.h"
#include "value/runtime_error.h"
#include "value/script_method.h"
#include "value/shared_array.h"
#include "value/shared_string.h"
#include "value/var_map.h"
#include "value/variable_names.h"
#include "world/object_table.h"

namespace {

// Walks two graphs in step and prints where they differ. Instances starts a pair, and Values picks
// the comparison for each kind and calls itself again through arrays, objects and curves. One
// object serves all pairs of a report, so a struct shared by several instances is walked only
// once.
class RollbackDiff {
public:
    void Instances(int32_t position, Instance* a, Instance* b);

private:
    // The format must start with conversions for position, object name and path, which Line puts
    // in front, and then have two that fit T. A mismatch would be undefined behaviour in the
    // printing.
    template <typename T>
    void Field(const char* name, T x, T y, const char* format) {
        if (x == y) return;
        Line(name, format, x, y);
    }
    // The comparison is exact, without a tolerance, since two runs of one frame should agree to
    // the bit. NaN is reported even against NaN, while 0.0 and -0.0 count as equal. A tiny
    // difference can print as two equal numbers, because %f shows six decimals.
    void Float(const char* name, float x, float y) {
        if (x == y) return;
        Line(name, "Instance %d (%s) diff in %s: %f %f\n", double(x), double(y));
    }
    // Puts the instance's position, its object name and the path before the caller's values;
    // formats that do not start with these three must go to the console directly.
    template <typename... Args>
    void Line(const std::string& path, const char* format, Args... args) {
        g_DebugConsole->Output(format, m_Position, m_Name, path.c_str(), args...);
    }
    void VarMaps(const std::string& path, const VarMap* a, const VarMap* b);
    void Values(const std::string& path, const RValue* a, const RValue* b);
    void Arrays(const std::string& path, const SharedArray* a, const SharedArray* b);
    void Objects(const std::string& path, const RValue* a, const RValue* b);
    void Curves(const std::string& path, const AnimationCurve* a, const AnimationCurve* b);
    void Channels(const std::string& path, const AnimationCurveChannel* a, const AnimationCurveChannel* b);
    void Points(const std::string& path, const CurvePoint* a, const CurvePoint* b);

    // Addresses of the value slots of both graphs, in one set. They remain unique only while both
    // graphs are alive, so no instance may be deleted during the walk.
    std::unordered_set<const RValue*> m_Seen;
    // The position and name are set by Instances and appear in the lines printed below it, however
    // deep the value lies.
    int32_t m_Position = 0;
    const char* m_Name = "";
    // Levels of Values now open; it must be back at 0 when an instance is done, or later ones
    // would be cut short.
    int32_t m_Depth = 0;
};

// Gives an empty string for an id without a name, as the result is appended to a std::string,
// which must not be built from null.
const char* NameOf(int32_t id) {
    const char* name = Variable_GetName(0, id);
    return name ? name : "";
}

void RollbackDiff::Instances(int32_t position, Instance* a, Instance* b) {
    m_Position = position;
    // The name comes from the first state only. If the object index itself differs, the lines
    // still carry the first one's name.
    const char* name = Object_GetName(a->i_objectindex);
    m_Name = name ? name : "<undefined>";
    Field("m_Instflags", a->m_Instflags, b->m_Instflags, "Instance %d (%s) diff in %s: %u %u\n");
    const char* ints = "Instance %d (%s) diff in %s: %d %d\n";
    Field("i_objectindex", a->i_objectindex, b->i_objectindex, ints);
    Field("i_spriteindex", a->i_spriteindex, b->i_spriteindex, ints);
    Float("i_sequencePos", a->i_sequencePos, b->i_sequencePos);
    Float("i_lastSequencePos", a->i_lastSequencePos, b->i_lastSequencePos);
    Float("i_sequenceDir", a->i_sequenceDir, b->i_sequenceDir);
    Float("i_imageindex", a->i_imageindex, b->i_imageindex);
    Float("i_imagespeed", a->i_imagespeed, b->i_imagespeed);
    Float("i_imagescalex", a->i_imagescalex, b->i_imagescalex);
    Float("i_imagescaley", a->i_imagescaley, b->i_imagescaley);
    Float("i_imageangle", a->i_imageangle, b->i_imageangle);
    Float("i_imagealpha", a->i_imagealpha, b->i_imagealpha);
    Field("i_imageblend", a->i_imageblend, b->i_imageblend, "Instance %d (%s) diff in %s: %u %u\n");
    Field("i_maskindex", a->i_maskindex, b->i_maskindex, ints);
    Float("i_depth", a->i_depth, b->i_depth);
    Float("i_x", a->i_x, b->i_x);
    Float("i_y", a->i_y, b->i_y);
    Float("i_xstart", a->i_xstart, b->i_xstart);
    Float("i_ystart", a->i_ystart, b->i_ystart);
    Float("i_xprevious", a->i_xprevious, b->i_xprevious);
    Float("i_yprevious", a->i_yprevious, b->i_yprevious);
    Float("i_direction", a->i_direction, b->i_direction);
    Float("i_speed", a->i_speed, b->i_speed);
    Float("i_friction", a->i_friction, b->i_friction);
    Float("i_gravitydir", a->i_gravitydir, b->i_gravitydir);
    Float("i_gravity", a->i_gravity, b->i_gravity);
    Float("i_hspeed", a->i_hspeed, b->i_hspeed);
    Float("i_vspeed", a->i_vspeed, b->i_vspeed);
    Float("i_bbox.left", a->i_bbox[BBOX_LEFT], b->i_bbox[BBOX_LEFT]);
    Float("i_bbox.right", a->i_bbox[BBOX_RIGHT], b->i_bbox[BBOX_RIGHT]);
    Float("i_bbox.top", a->i_bbox[BBOX_TOP], b->i_bbox[BBOX_TOP]);
    Float("i_bbox.bottom", a->i_bbox[BBOX_BOTTOM], b->i_bbox[BBOX_BOTTOM]);
    // The bit is part of m_Instflags as well, so a change in it prints two lines: the raw flags
    // above and this readable one.
    Field("persistent", int32_t((a->m_Instflags & INSTFLAG_PERSISTENT) != 0),
          int32_t((b->m_Instflags & INSTFLAG_PERSISTENT) != 0), ints);
    // The twelve timers share one label, so the line gives the two values but not which timer it
    // was.
    for (int32_t i = 0; i < 12; ++i) Field("timer[]", a->timer[i], b->timer[i], ints);
    const InstancePathState* pa = a->pPath;
    const InstancePathState* pb = b->pPath;
    // The path block may be absent. If only one side has it, that is the whole finding; its fields
    // are read only when both exist.
    if ((pa != nullptr) != (pb != nullptr)) {
        g_DebugConsole->Output("Diff in paths %d: orig path exists: %d rollback path exists: %d\n", position,
                               pa ? 1 : 0, pb ? 1 : 0);
    } else if (pa) {
        Field("pPath->i_pathindex", pa->i_pathindex, pb->i_pathindex, ints);
        Float("pPath->i_pathposition", pa->i_pathposition, pb->i_pathposition);
        Float("pPath->i_pathpositionprevious", pa->i_pathpositionprevious, pb->i_pathpositionprevious);
        Float("pPath->i_pathspeed", pa->i_pathspeed, pb->i_pathspeed);
        Float("pPath->i_pathscale", pa->i_pathscale, pb->i_pathscale);
        Float("pPath->i_pathorientation", pa->i_pathorientation, pb->i_pathorientation);
        Field("pPath->i_pathend", pa->i_pathend, pb->i_pathend, ints);
        Float("pPath->i_pathxstart", pa->i_pathxstart, pb->i_pathxstart);
        Float("pPath->i_pathystart", pa->i_pathystart, pb->i_pathystart);
        Field("pPath->i_timelineindex", pa->i_timelineindex, pb->i_timelineindex, ints);
        Float("pPath->i_timelineprevposition", pa->i_timelineprevposition, pb->i_timelineprevposition);
        Float("pPath->i_timelineposition", pa->i_timelineposition, pb->i_timelineposition);
        Float("pPath->i_timelinespeed", pa->i_timelinespeed, pb->i_timelinespeed);
    }
    Field("m_nMouseOver", int32_t(a->m_nMouseOver), int32_t(b->m_nMouseOver), ints);
    Float("i_lastImageNumber", a->i_lastImageNumber, b->i_lastImageNumber);
    // The same rule as for paths: variables held on one side only give a single line, and two
    // absent maps are equal.
    if ((a->m_pMembers != nullptr) != (b->m_pMembers != nullptr))
        g_DebugConsole->Output("Diff in varMaps [%d]: orig varMap exists: %u rollback varMap exists: %u\n", position,
                               a->m_pMembers ? 1u : 0u, b->m_pMembers ? 1u : 0u);
    else
        VarMaps("varMap", a->m_pMembers, b->m_pMembers);
}

// The occupied entries of a map in slot order.
std::vector<std::pair<int32_t, const RValue*>> Entries(const VarMap* map) {
    // The pairs point into the map's own storage, so the map must not change while the list is in
    // use.
    std::vector<std::pair<int32_t, const RValue*>> out;
    map->ForEach([&out](int32_t id, const RValue* cell) {
        // Empty cells are left out so that they do not shift the pairing of the entries behind
        // them.
        if (cell) out.emplace_back(id, cell);
    });
    return out;
}

void RollbackDiff::VarMaps(const std::string& path, const VarMap* a, const VarMap* b) {
    if (!a || !b) return;
    const auto ea = Entries(a), eb = Entries(b);
    size_t i = 0;
    // Entries are paired by their place in slot order and not looked up by id. With ids 5, 7 on
    // one side and 7, 5 on the other, both pairs are reported as differing ids and their values
    // are not compared.
    for (; i < ea.size() && i < eb.size(); ++i) {
        const std::string entry = path + "." + NameOf(ea[i].first);
        if (ea[i].first == eb[i].first)
            Values(entry, ea[i].second, eb[i].second);
        else
            Line(entry, "Instance %d (%s) diff in variable ids %s: %d %d\n", ea[i].first, eb[i].first);
    }
    const char* format = "Diff in number of hashmap elements [%d]: orig iter state: %u rollback iter state: %u\n";
    // The loop stopped at the end of the shorter list. With 3 entries against 5 the line shows 0
    // and 1: the first side is used up, the second has more. It does not give the number left
    // over.
    if (i < ea.size())
        g_DebugConsole->Output(format, m_Position, 1u, 0u);
    else if (i > 0 && i < eb.size())
        g_DebugConsole->Output(format, m_Position, 0u, 1u);
}

void RollbackDiff::Values(const std::string& path, const RValue* a, const RValue* b) {
    // Different kinds end the comparison here, since each case below reads the same member of both
    // values.
    if (a->kind != b->kind) {
        Line(path, "Instance %d (%s) diff in kind of rvalues of %s: %d %d\n", int32_t(a->kind), int32_t(b->kind));
        return;
    }
    const char* structure = "Instance %d (%s) diff in graph structure: orig instance seen: %u rollback instance seens: %u\n";
    // A slot seen before is not walked again, which ends cycles such as a struct that holds
    // itself. If the other side's slot is new, the first graph shares something that the second
    // holds as a separate copy, and that is reported.
    if (!m_Seen.insert(a).second) {
        if (m_Seen.insert(b).second) g_DebugConsole->Output(structure, m_Position, m_Name, 1u, 0u);
        return;
    }
    // The reverse case: the first slot is new, but the second graph has come back to one it
    // already visited.
    if (!m_Seen.insert(b).second) {
        g_DebugConsole->Output(structure, m_Position, m_Name, 0u, 1u);
        return;
    }
    // Bounds the recursion for deep but acyclic data. Values below this level are not compared and
    // print nothing.
    if (m_Depth >= VALUE_MAX_NESTING) return;
    ++m_Depth;
    switch (RValue_Kind(a)) {
    case RVK_NUMBER:
        // Both numbers are narrowed to float first, so only differences that a float can hold show
        // up: 16777216 and 16777217 count as equal.
        Float(path.c_str(), float(a->real), float(b->real));
        break;
    case RVK_STRING: {
        const char* ta = a->str ? SharedString_Text(a->str) : nullptr;
        const char* tb = b->str ? SharedString_Text(b->str) : nullptr;
        // A missing text differs from an empty one, although both print as nothing; the null test
        // also keeps strcmp from getting a null pointer.
        if ((ta == nullptr) != (tb == nullptr) || (ta && strcmp(ta, tb) != 0))
            Line(path, "Instance %d (%s) diff in %s: %s %s\n", ta ? ta : "", tb ? tb : "");
        break;
    }
    case RVK_ARRAY:
        Arrays(path, a->array, b->array);
        break;
    case RVK_PTR:
    case RVK_INT64:
    case RVK_REF:
        // These kinds are compared as 64 raw bits. What a pointer or reference leads to is not
        // followed.
        Field(path.c_str(), uint64_t(a->i64), uint64_t(b->i64), "Instance %d (%s) diff in %s: %lu %lu\n");
        break;
    case RVK_STRUCT:
        Objects(path, a, b);
        break;
    case RVK_INT32:
        Field(path.c_str(), a->i32, b->i32, "Instance %d (%s) diff in %s: %d %d\n");
        break;
    case RVK_BOOL:
        Field(path.c_str(), int32_t(a->real), int32_t(b->real), "Instance %d (%s) diff in %s: %d %d\n");
        break;
    // Neither kind carries a value, so equal kinds already mean equal values.
    case RVK_UNDEFINED:
    case RVK_NULL:
        break;
    default:
        // This branch returns early and so has to undo the increment itself.
        --m_Depth;
        VM_Error("Type unknown\n");
        return;
    }
    --m_Depth;
}

void RollbackDiff::Arrays(const std::string& path, const SharedArray* a, const SharedArray* b) {
    if (a && b) {
        // With different lengths the elements are not compared, because one insertion would make
        // every later index look different.
        if (a->length != b->length) {
            Line(path, "Instance %d (%s) diff in %s array lengths: %d %d\n", a->length, b->length);
            return;
        }
        for (int32_t i = 0; i < a->length; ++i)
            Values(path + "[" + std::to_string(i) + "]", &a->elements[i], &b->elements[i]);
    } else if (a || b) {
        Line(path, "Instance %d (%s) diff in %s arrays: %d %d\n", a ? 1 : 0, b ? 1 : 0);
    }
}

void RollbackDiff::Objects(const std::string& path, const RValue* va, const RValue* vb) {
    ScriptObject* a = va->obj;
    ScriptObject* b = vb->obj;
    // Two null objects are equal, and one null is reported; beyond this point both may be
    // dereferenced.
    if (!a || !b) {
        if (a || b) Line(path, "Instance %d (%s) diff in %s ojbs: %d %d\n", a ? 1 : 0, b ? 1 : 0);
        return;
    }
    // The casts below rely on both objects being of the same kind.
    if (a->m_Kind != b->m_Kind) {
        Line(path, "Instance %d (%s) diff in %s kind: %u %u\n", uint32_t(a->m_Kind), uint32_t(b->m_Kind));
        return;
    }
    switch (a->m_Kind) {
    case OBJKIND_METHOD:
        // Only the bound object is compared for the method itself. It goes through Values, so a
        // method bound to a struct that holds it does not loop.
        Values(path, &static_cast<ScriptMethod*>(a)->m_BoundSelf, &static_cast<ScriptMethod*>(b)->m_BoundSelf);
        break;
    // Curves, channels and points are also reachable as ordinary script values, and then enter
    // here instead of through their parent.
    case 11:
        Curves(path, static_cast<AnimationCurve*>(a), static_cast<AnimationCurve*>(b));
        break;
    case 12:
        Channels(path, static_cast<AnimationCurveChannel*>(a), static_cast<AnimationCurveChannel*>(b));
        break;
    case 13:
        Points(path, static_cast<CurvePoint*>(a), static_cast<CurvePoint*>(b));
        break;
    // A plain struct has no fields of its own to compare; its content is in the members below.
    default:
        break;
    }
    // An instance's own fields are compared by position, not through references.
    if (a->m_Kind == OBJKIND_INSTANCE) return;
    // Runs for the special kinds too, so a method or a curve that has script members gets them
    // compared after its own fields.
    if (a->m_pMembers && b->m_pMembers)
        VarMaps(path + ".varMap", a->m_pMembers, b->m_pMembers);
    else if (a->m_pMembers || b->m_pMembers)
        Line(path, "Instance %d (%s) diff in %s obj varmaps: 0x%x 0x%x\n", a->m_pMembers ? 1u : 0u,
             b->m_pMembers ? 1u : 0u);
}

void RollbackDiff::Curves(const std::string& path, const AnimationCurve* a, const AnimationCurve* b) {
    // A missing name counts as empty, so null and "" are equal here, unlike in the string values
    // above.
    const char* na = a->m_pName ? a->m_pName : "";
    const char* nb = b->m_pName ? b->m_pName : "";
    if (strcmp(na, nb) != 0) Line(path, "Instance %d (%s) diff in %s: %s %s\n", na, nb);
    const char* ints = "Instance %d (%s) diff in %s: %d %d\n";
    Field(path.c_str(), a->m_ChannelCount, b->m_ChannelCount, ints);
    Field(path.c_str(), int32_t(a->m_FromData), int32_t(b->m_FromData), ints);
    // The differing count was reported above. Pairing the channels by index would then match
    // unrelated ones or run past the shorter list.
    if (a->m_ChannelCount != b->m_ChannelCount) return;
    for (int32_t i = 0; i < a->m_ChannelCount; ++i) {
        const AnimationCurveChannel* ca = a->GetChannel(i);
        const AnimationCurveChannel* cb = b->GetChannel(i);
        // A channel missing on either side is passed over without a line.
        if (ca && cb) Channels(path + ".channels[" + std::to_string(i) + "]", ca, cb);
    }
}

void RollbackDiff::Channels(const std::string& path, const AnimationCurveChannel* a, const AnimationCurveChannel* b) {
    const char* na = a->m_pName ? a->m_pName : "";
    const char* nb = b->m_pName ? b->m_pName : "";
    if (strcmp(na, nb) != 0) Line(path, "Instance %d (%s) diff in %s: %s %s\n", na, nb);
    const char* ints = "Instance %d (%s) diff in %s: %d %d\n";
    // Type, iterations and point count all print under the channel's path, so lines for one path
    // are told apart by their order alone.
    Field(path.c_str(), a->m_Type, b->m_Type, ints);
    Field(path.c_str(), a->m_Iterations, b->m_Iterations, ints);
    Field(path.c_str(), a->m_PointCount, b->m_PointCount, ints);
    // The same stop as for channels: the loop below indexes both point lists with one count.
    if (a->m_PointCount != b->m_PointCount) return;
    for (int32_t i = 0; i < a->m_PointCount; ++i)
        Points(path + ".points[" + std::to_string(i) + "]", a->m_ppPoints[i], b->m_ppPoints[i]);
}

void RollbackDiff::Points(const std::string& path, const CurvePoint* a, const CurvePoint* b) {
    // The six values print under one path, without a field name, so both lists must keep the same
    // order.
    const float fa[] = {a->m_PosX, a->m_Value, a->m_InX, a->m_InY, a->m_OutX, a->m_OutY};
    const float fb[] = {b->m_PosX, b->m_Value, b->m_InX, b->m_InY, b->m_OutX, b->m_OutY};
    for (int i = 0; i < 6; ++i) Float(path.c_str(), fa[i], fb[i]);
}

}  // namespace

int32_t RollbackState_Diff(const uint8_t* base, int32_t baseSize, const uint8_t* rollback, int32_t rollbackSize) {
    Console& out = *g_DebugConsole;
    out.Output("============= Diff =============\n");
    // The byte comparison needs no decoding, so it gives a position even where the walk below
    // finds nothing to report.
    const int32_t shorter = std::min(baseSize, rollbackSize);
    int32_t at = 0;
    if (shorter > 0) {
        // The answer if no byte differs in the common part: sizes of 100 and 120 with equal first
        // 100 bytes give 100, which is where the longer one goes on. Two empty blocks give 0.
        at = shorter;
        for (int32_t i = 0; i < shorter; ++i)
            if (base[i] != rollback[i]) {
                at = i;
                break;
            }
    }
    out.Output("Diff at byte position %d\n", at);
    std::vector<Instance*> baseList, rollbackList;
    // The instances read back belong to this function, and the destructor deletes them on every
    // way out, an exception included. It is declared after the two lists and so runs before they
    // are destroyed.
    struct Cleanup {
        std::vector<Instance*>* lists[2];
        ~Cleanup() {
            for (auto* list : lists)
                for (Instance* inst : *list) delete inst;
        }
    } cleanup{{&baseList, &rollbackList}};
    // The size test keeps the two 8-byte reads inside both blocks. The frame number stands first
    // in the state and is copied with memcpy, as the block need not be aligned for it.
    if (baseSize >= 12 && rollbackSize >= 12) {
        uint64_t frameA = 0, frameB = 0;
        memcpy(&frameA, base, 8);
        memcpy(&frameB, rollback, 8);
        if (frameA != frameB)
            out.Output("Diff in current frame: base: %llu rollback: %llu\n", (unsigned long long)frameA,
                       (unsigned long long)frameB);
    }
    if (baseSize != rollbackSize) out.Output("Diff in state len: base: %d rollback: %d\n", baseSize, rollbackSize);
    // Each block is rebuilt into its own set of instances, so no value slot is shared between the
    // two graphs unless they truly refer to the same storage.
    RollbackState_ReadDetached(base, baseSize, &baseList);
    RollbackState_ReadDetached(rollback, rollbackSize, &rollbackList);
    // Instances are paired by index, which has a meaning only if both lists are equally long;
    // otherwise the counts are the last finding.
    if (baseList.size() != rollbackList.size()) {
        out.Output("Diff in number of instances: %d != %d\n", int32_t(baseList.size()), int32_t(rollbackList.size()));
    } else {
        // Made once outside the loop so that its set of visited slots covers all instances. One
        // per pair would walk shared structs again and miss sharing across instances.
        RollbackDiff diff;
        for (size_t i = 0; i < baseList.size(); ++i) diff.Instances(int32_t(i), baseList[i], rollbackList[i]);
    }
    out.Output("=========== End Diff ===========\n");
    // The result does not tell whether a difference was found; the findings are in the console
    // output.
    return 1;
}
