// The animation half of the skeleton reader: one member of a document's
// "animations" object becomes an animation with its timelines.
//
// Every timeline is added to the animation's list as soon as it is made, so
// a failure part way frees whatever was built with one sweep of the list.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "skeleton/spine_alloc.h"
#include "skeleton/spine_animation.h"
#include "skeleton/spine_attachment.h"
#include "skeleton/spine_event.h"
#include "skeleton/spine_json.h"
#include "skeleton/spine_skeleton_data.h"
#include "skeleton/spine_skeleton_json.h"
#include "skeleton/spine_skeleton_json_internal.h"
#include "skeleton/spine_skin.h"
#include "skeleton/spine_timelines.h"

namespace {

using namespace spine_json_read;

// The widest frame in use is rgba2 with seven floats, light rgba then dark rgb, so eight leaves
// one spare. The size bounds both the value array in ReadFrames and, at four numbers per curved
// value, the control point array in ReadCurves. A timeline kind with wider frames needs this
// raised first, and kUnscaled extended to match.
constexpr int32_t kMaxValues = 8;  // the widest frame the reader fills (IK: five values)

// The reader's failure reporting, with the list of the animation's timelines.
struct AnimationRead : Read {
    // Created and, on failure, released by SpineSkeletonJson_ReadAnimation. The section readers
    // only append to it, and none of them disposes a timeline on its own error path.
    SpineTimelineArray* timelines;

    // Takes the timeline into the list (null when its Create refused it).
    void Add(SpineTimeline* timeline) {
        if (timeline) SpineTimelineArray_Add(timelines, timeline);
    }
};

// A timeline's keys as read: each key's time and `width` values for its frame.
struct Keys {
    // Distance in floats between the values of neighbouring keys. It can exceed the number of
    // curved values: IK stores five per key and curves two. Deform leaves it at 0 because its
    // curves never look at values.
    int32_t width = 0;
    std::vector<float> times;
    std::vector<float> values;
    // With a width of 5, key 2 starts at values[10].
    const float* At(size_t key) const { return values.data() + key * static_cast<size_t>(width); }
};

// Sets the stepped marks and Beziers of keys (all but the last). The first
// curveValues of each frame are curved; scales[v] multiplies cy1 and cy2 of
// value v. unit: the Bezier runs from 0 at the key to 1 at the next (deform).
bool ReadCurves(AnimationRead& a, const SpineJson* keyList, SpineCurveTimeline* timeline, const Keys& keys,
                int32_t curveValues, const float* scales, bool unit, const char* name) {
    // Counts only the Beziers really set, across all keys and values, so the indexes stay dense.
    // With two curved values, a curve on key 0, "stepped" on key 1 and a curve on key 2 use
    // indexes 0, 1 and then 2, 3.
    int32_t bezier = 0;
    size_t i = 0;
    // Stops before the last key, since a curve describes the stretch to the following key. That
    // also guarantees that entry i + 1 exists in the times and values read below. The index i
    // advances for keys without a curve too, because the continue statements still run the loop's
    // increment.
    for (const SpineJson* key = keyList->child; key && key->next; key = key->next, ++i) {
        const SpineJson* curve = SpineJson_GetItem(key, "curve");
        if (!curve) continue;
        if (curve->type == SPINE_JSON_STRING && strcmp(curve->asText ? curve->asText : "", "stepped") == 0) {
            SpineCurveTimeline_SetStepped(timeline, static_cast<int32_t>(i));
            continue;
        }
        // Any string other than "stepped" ends here as well, since it is not an array. Four
        // numbers are needed per curved value, so an rgba key needs 16; further entries are
        // ignored.
        if (curve->type != SPINE_JSON_ARRAY || curve->size < 4 * curveValues) return a.Fail("Invalid curve: ", name);
        float c[4 * kMaxValues];
        int32_t n = 0;
        for (const SpineJson* item = curve->child; item && n < 4 * curveValues; item = item->next) {
            if (item->type != SPINE_JSON_NUMBER) return a.Fail("Invalid curve: ", name);
            c[n++] = item->asFloat;
        }
        // The numbers for value v sit at c[4 * v] onward as cx1, cy1, cx2, cy2. Only the two cy
        // entries are scaled: they are in the units of the value, while the cx entries are times.
        // The end values taken from keys were already scaled when the frame was read, so scaling
        // them here would apply it twice.
        const float time1 = keys.times[i], time2 = keys.times[i + 1];
        for (int32_t v = 0; v < curveValues; ++v) {
            const float value1 = unit ? 0.0f : keys.At(i)[v];
            const float value2 = unit ? 1.0f : keys.At(i + 1)[v];
            SpineTimeline_SetCurve(timeline, bezier++, static_cast<int32_t>(i), v, time1, value1, c[4 * v],
                                   c[4 * v + 1] * scales[v], c[4 * v + 2], c[4 * v + 3] * scales[v], time2, value2);
        }
    }
    return true;
}

// Reads every key's time and frame values by fill(key, values) (false: the
// error is set), then stores the frames by set.
template <typename Fill, typename Set>
bool ReadFrames(const SpineJson* keyList, int32_t width, Keys* keys, Fill fill, Set set) {
    // The width must be in place before ReadCurves runs, as Keys::At steps by it. Times and values
    // are recorded here as well as passed to set, so the curves can be built later from plain
    // arrays, whatever layout the timeline uses for its frames.
    keys->width = width;
    int32_t frame = 0;
    for (const SpineJson* key = keyList->child; key; key = key->next, ++frame) {
        // Zeroed for each key, so a value that fill leaves alone reads as 0 and not as the
        // previous key's.
        float values[kMaxValues] = {};
        if (!fill(key, values)) return false;
        const float time = SpineJson_GetFloat(key, "time", 0);
        keys->times.push_back(time);
        keys->values.insert(keys->values.end(), values, values + width);
        set(frame, time, values);
    }
    return true;
}

// A curve timeline whose frames are its values as read: make it, add it, fill
// its frames and curves.
template <typename Fill>
bool ReadCurveTimeline(AnimationRead& a, const SpineJson* keyList, SpineCurveTimeline* timeline, int32_t width,
                       const float* scales, const char* name, Fill fill) {
    // Added before any key is read, so that a bad key later on leaves the timeline in the list,
    // where the caller's sweep finds it. A null timeline is skipped without failing the animation.
    a.Add(timeline);
    if (!timeline) return true;
    Keys keys;
    // All frames come first and the curves second, because a Bezier needs the time and value of
    // the key after its own. The && keeps the curves from being read when a frame has already
    // failed and set the error.
    return ReadFrames(keyList, width, &keys, fill,
                      [&](int32_t frame, float time, const float* values) {
                          SpineTimeline_SetFrameValues(timeline, frame, time, values);
                      }) &&
           ReadCurves(a, keyList, timeline, keys, width, scales, false, name);
}

// For timelines whose values are colours, mixes or the 0 to 1 progress of a deform, which do not
// grow with the reader's scale.
const float kUnscaled[kMaxValues] = {1, 1, 1, 1, 1, 1, 1, 1};

// Reads "x" and "y" when two is set, otherwise the single member "value". The scale goes to the
// frame values here and through scales to the curves, and the two must agree: at scale 0.5, an x
// of 20 becomes 10 and a cy of 30 becomes 15. The default is multiplied too, which changes nothing
// for the present callers, as the only nonzero default, 1 for bone scale, comes with a scale of 1.
bool ReadOneOrTwo(AnimationRead& a, const SpineJson* keyList, SpineCurveTimeline* timeline, bool two,
                  float defaultValue, float scale, const char* name) {
    const float scales[2] = {scale, scale};
    return ReadCurveTimeline(a, keyList, timeline, two ? 2 : 1, scales, name, [&](const SpineJson* key, float* v) {
        if (two) {
            v[0] = SpineJson_GetFloat(key, "x", defaultValue) * scale;
            v[1] = SpineJson_GetFloat(key, "y", defaultValue) * scale;
        } else {
            v[0] = SpineJson_GetFloat(key, "value", defaultValue) * scale;
        }
        return true;
    });
}

// A colour key's text: a failure when the key lacks it.
bool ColourText(AnimationRead& a, const SpineJson* key, const char* member, bool wantAlpha, float* out) {
    const char* text = Text(key, member);
    if (!text) return a.Missing(member);
    SpineColor colour{};
    SpineSkeletonJson_ReadColor(&colour, text, wantAlpha);
    out[0] = colour.r, out[1] = colour.g, out[2] = colour.b;
    // Without alpha only three floats are written, so the caller can place the next colour
    // directly behind them, as "rgb2" does.
    if (wantAlpha) out[3] = colour.a;
    return true;
}

// Keys a change of attachment by name. There is nothing to interpolate, so it has no curves and
// bypasses ReadFrames.
bool ReadAttachmentTimeline(AnimationRead& a, const SpineJson* keyList, int32_t slotIndex) {
    SpineAttachmentTimeline* timeline = SpineAttachmentTimeline_Create(keyList->size, slotIndex);
    a.Add(timeline);
    int32_t frame = 0;
    for (const SpineJson* key = keyList->child; key; key = key->next, ++frame) {
        const SpineJson* name = SpineJson_GetItem(key, "name");
        // A JSON null is a valid name and is passed on as a null pointer, meaning that the slot
        // shows no attachment from this key. Leaving the member out altogether is an error.
        if (!name || (name->type != SPINE_JSON_STRING && name->type != SPINE_JSON_NULL)) return a.Missing("name");
        SpineAttachmentTimeline_SetFrame(timeline, frame, SpineJson_GetFloat(key, "time", 0),
                                         name->type == SPINE_JSON_STRING ? name->asText : nullptr);
    }
    return true;
}

// Each member of "slots" is a slot name holding key lists by timeline name. The slot must exist in
// the skeleton data, and its index is what the timelines store. An unknown timeline name fails the
// read even when its list is empty, while a known name with an empty list or a non-array makes no
// timeline.
bool ReadSlotTimelines(AnimationRead& a, const SpineJson* slots) {
    for (const SpineJson* slotMap = slots->child; slotMap; slotMap = slotMap->next) {
        SpineSlotData* slot = SpineSkeletonData_FindSlot(a.data, slotMap->name);
        if (!slot) return a.Fail("Slot not found: ", slotMap->name);
        for (const SpineJson* keyList = slotMap->child; keyList; keyList = keyList->next) {
            const char* name = keyList->name ? keyList->name : "";
            const int32_t count = keyList->type == SPINE_JSON_ARRAY ? keyList->size : 0;
            bool ok = true;
            if (SpineJson_NameEquals(name, "attachment")) {
                ok = count == 0 || ReadAttachmentTimeline(a, keyList, slot->index);
            } else if (SpineJson_NameEquals(name, "rgba") || SpineJson_NameEquals(name, "rgb")) {
                const bool withAlpha = SpineJson_NameEquals(name, "rgba");
                const int32_t width = withAlpha ? 4 : 3;
                // Room is requested for one Bezier per value per key. ReadCurves sets at most
                // (count - 1) * width of them, since the last key has no curve.
                if (count > 0)
                    ok = ReadCurveTimeline(
                        a, keyList,
                        SpineSlotCurveTimeline_Create(withAlpha ? SPINE_TIMELINE_RGBA : SPINE_TIMELINE_RGB, count,
                                                      count * width, slot->index),
                        width, kUnscaled, name,
                        [&](const SpineJson* key, float* v) { return ColourText(a, key, "color", withAlpha, v); });
            } else if (SpineJson_NameEquals(name, "alpha")) {
                if (count > 0)
                    ok = ReadOneOrTwo(a, keyList,
                                      SpineSlotCurveTimeline_Create(SPINE_TIMELINE_ALPHA, count, count, slot->index),
                                      false, 0, 1, name);
            } else if (SpineJson_NameEquals(name, "rgba2") || SpineJson_NameEquals(name, "rgb2")) {
                // Light then dark; "rgb2" keys no light alpha.
                const bool withAlpha = SpineJson_NameEquals(name, "rgba2");
                // Seven is light rgba plus dark rgb; six is two rgb triples. The dark colour
                // therefore starts at v + 4 or v + 3, and that offset has to change together with
                // the width.
                const int32_t width = withAlpha ? 7 : 6;
                if (count > 0)
                    ok = ReadCurveTimeline(
                        a, keyList,
                        SpineSlotCurveTimeline_Create(withAlpha ? SPINE_TIMELINE_RGBA2 : SPINE_TIMELINE_RGB2, count,
                                                      count * width, slot->index),
                        width, kUnscaled, name, [&](const SpineJson* key, float* v) {
                            return ColourText(a, key, "light", withAlpha, v) &&
                                   ColourText(a, key, "dark", false, v + (withAlpha ? 4 : 3));
                        });
            } else {
                return a.Fail("Invalid timeline type for a slot: ", name);
            }
            if (!ok) return false;
        }
    }
    return true;
}

// One row of the table that drives ReadBoneTimelines. The flag two selects "x" and "y" members
// over a single "value", and scaled marks lengths, which are multiplied by the reader's scale.
// Angles and factors must not be.
struct BoneKind {
    const char* name;
    SpineTimelineType type;
    bool two;
    float defaultValue;
    bool scaled;
};

// Table driven: a new bone timeline needs only a row in kKinds, provided its keys have the shape
// ReadOneOrTwo understands. The defaults are the neutral values, 0 for what is added and 1 for
// scale factors, so a key that omits a member leaves the setup pose alone on that axis.
bool ReadBoneTimelines(AnimationRead& a, const SpineJson* bones) {
    static const BoneKind kKinds[] = {
        {"rotate", SPINE_TIMELINE_ROTATE, false, 0, false},
        {"translate", SPINE_TIMELINE_TRANSLATE, true, 0, true},
        {"translatex", SPINE_TIMELINE_TRANSLATEX, false, 0, true},
        {"translatey", SPINE_TIMELINE_TRANSLATEY, false, 0, true},
        {"scale", SPINE_TIMELINE_SCALE, true, 1, false},
        {"scalex", SPINE_TIMELINE_SCALEX, false, 1, false},
        {"scaley", SPINE_TIMELINE_SCALEY, false, 1, false},
        {"shear", SPINE_TIMELINE_SHEAR, true, 0, false},
        {"shearx", SPINE_TIMELINE_SHEARX, false, 0, false},
        {"sheary", SPINE_TIMELINE_SHEARY, false, 0, false},
    };
    for (const SpineJson* boneMap = bones->child; boneMap; boneMap = boneMap->next) {
        SpineBoneData* bone = SpineSkeletonData_FindBone(a.data, boneMap->name);
        if (!bone) return a.Fail("Bone not found: ", boneMap->name);
        for (const SpineJson* keyList = boneMap->child; keyList; keyList = keyList->next) {
            const char* name = keyList->name ? keyList->name : "";
            const BoneKind* kind = nullptr;
            for (const BoneKind& k : kKinds)
                if (SpineJson_NameEquals(name, k.name)) kind = &k;
            // Checked before the count, so a misspelt name is reported even when its list is
            // empty.
            if (!kind) return a.Fail("Invalid timeline type for a bone: ", name);
            const int32_t count = keyList->type == SPINE_JSON_ARRAY ? keyList->size : 0;
            if (count == 0) continue;
            const int32_t width = kind->two ? 2 : 1;
            if (!ReadOneOrTwo(a, keyList, SpineBoneTimeline_Create(kind->type, count, count * width, bone->index),
                              kind->two, kind->defaultValue, kind->scaled ? a.reader->scale : 1, name))
                return false;
        }
    }
    return true;
}

// Finds a constraint by exact name in any of the three lists, which hold different types that
// share a name member. Null entries, unnamed entries and a null name never match. The result is -1
// when nothing is found, which callers must test before indexing.
template <typename Data>
int32_t IndexOf(Data* const* list, int32_t count, const char* name) {
    for (int32_t i = 0; i < count; ++i)
        if (list[i] && list[i]->name && name && strcmp(list[i]->name, name) == 0) return i;
    return -1;
}

// Each member of "ik" is a constraint name that holds its key list directly, with no level for the
// timeline kind. An empty list is skipped before the lookup, so it may name an unknown constraint
// without failing.
bool ReadIkTimelines(AnimationRead& a, const SpineJson* ik) {
    for (const SpineJson* keyList = ik->child; keyList; keyList = keyList->next) {
        const int32_t count = keyList->type == SPINE_JSON_ARRAY ? keyList->size : 0;
        if (count == 0) continue;
        const int32_t index = IndexOf(a.data->ikList, a.data->ikCount, keyList->name);
        if (index < 0) return a.Fail("IK constraint not found: ", keyList->name);
        // Only mix and softness are curved, hence two Beziers per key. Bend direction, compress
        // and stretch are switches that hold from key to key.
        SpineConstraintTimeline* timeline = SpineConstraintTimeline_Create(SPINE_TIMELINE_IK, count, count * 2, index);
        a.Add(timeline);
        const float scale = a.reader->scale;
        // Softness is a length and mix a fraction, so only the second value's control points are
        // scaled, matching what fill does to the frame values.
        const float scales[2] = {1, scale};
        Keys keys;
        // The frame values: mix, softness, bend direction, compress, stretch.
        auto fill = [&](const SpineJson* key, float* v) {
            v[0] = SpineJson_GetFloat(key, "mix", 1);
            v[1] = SpineJson_GetFloat(key, "softness", 0) * scale;
            // The switches travel as floats so that ReadFrames can carry them with the rest, and
            // set turns them back. Bend direction uses 1 and -1, which is why set tests it against
            // 0 instead of testing for nonzero.
            v[2] = SpineJson_GetInt(key, "bendPositive", 1) ? 1.0f : -1.0f;
            v[3] = SpineJson_GetInt(key, "compress", 0) ? 1.0f : 0.0f;
            v[4] = SpineJson_GetInt(key, "stretch", 0) ? 1.0f : 0.0f;
            return true;
        };
        auto set = [&](int32_t frame, float time, const float* v) {
            SpineIkTimeline_SetFrame(timeline, frame, time, v[0], v[1], v[2] > 0 ? 1 : -1, v[3] != 0, v[4] != 0);
        };
        // Frames are five floats wide but only the first two are curved. Mix and softness must
        // therefore stay at v[0] and v[1].
        if (!ReadFrames(keyList, 5, &keys, fill, set) ||
            !ReadCurves(a, keyList, timeline, keys, 2, scales, false, keyList->name))
            return false;
    }
    return true;
}

// Shaped like the IK section, with all six mixes curved.
bool ReadTransformTimelines(AnimationRead& a, const SpineJson* transform) {
    for (const SpineJson* keyList = transform->child; keyList; keyList = keyList->next) {
        const int32_t count = keyList->type == SPINE_JSON_ARRAY ? keyList->size : 0;
        if (count == 0) continue;
        const int32_t index = IndexOf(a.data->transformList, a.data->transformCount, keyList->name);
        if (index < 0) return a.Fail("Transform constraint not found: ", keyList->name);
        if (!ReadCurveTimeline(a, keyList,
                               SpineConstraintTimeline_Create(SPINE_TIMELINE_TRANSFORM, count, count * 6, index), 6,
                               kUnscaled, keyList->name, [](const SpineJson* key, float* v) {
                                   v[0] = SpineJson_GetFloat(key, "mixRotate", 1);
                                   v[1] = SpineJson_GetFloat(key, "mixX", 1);
                                   // A missing mixY follows the mixX of the same key, not a fixed
                                   // 1: with mixX 0.4 and no mixY, both are 0.4. mixScaleY follows
                                   // mixScaleX in the same way, so the X members have to be read
                                   // first.
                                   v[2] = SpineJson_GetFloat(key, "mixY", v[1]);
                                   v[3] = SpineJson_GetFloat(key, "mixScaleX", 1);
                                   v[4] = SpineJson_GetFloat(key, "mixScaleY", v[3]);
                                   v[5] = SpineJson_GetFloat(key, "mixShearY", 1);
                                   return true;
                               }))
            return false;
    }
    return true;
}

// Unlike IK and transform, a path constraint has a further level, with separate lists for
// position, spacing and mix. The constraint is looked up before any list is examined, so an
// unknown name fails even if nothing is keyed under it.
bool ReadPathTimelines(AnimationRead& a, const SpineJson* paths) {
    for (const SpineJson* pathMap = paths->child; pathMap; pathMap = pathMap->next) {
        const int32_t index = IndexOf(a.data->pathList, a.data->pathCount, pathMap->name);
        if (index < 0) return a.Fail("Path constraint not found: ", pathMap->name);
        const SpinePathConstraintData* path = a.data->pathList[index];
        for (const SpineJson* keyList = pathMap->child; keyList; keyList = keyList->next) {
            const char* name = keyList->name ? keyList->name : "";
            const int32_t count = keyList->type == SPINE_JSON_ARRAY ? keyList->size : 0;
            if (count == 0) continue;
            bool ok = true;
            if (SpineJson_NameEquals(name, "position")) {
                // Whether position is a length depends on the constraint's own mode. At scale 0.5,
                // a fixed position of 200 is stored as 100, while in the other mode a value of 0.3
                // stays 0.3. The constraints must therefore have been read before the animations.
                const float scale = path->positionMode == SPINE_POSITION_FIXED ? a.reader->scale : 1;
                ok = ReadOneOrTwo(a, keyList,
                                  SpineConstraintTimeline_Create(SPINE_TIMELINE_PATH_POSITION, count, count, index),
                                  false, 0, scale, name);
            } else if (SpineJson_NameEquals(name, "spacing")) {
                // Spacing is a length in these two modes only; in the others the value is kept as
                // written.
                const bool scaled =
                    path->spacingMode == SPINE_SPACING_LENGTH || path->spacingMode == SPINE_SPACING_FIXED;
                ok = ReadOneOrTwo(a, keyList,
                                  SpineConstraintTimeline_Create(SPINE_TIMELINE_PATH_SPACING, count, count, index),
                                  false, 0, scaled ? a.reader->scale : 1, name);
            } else if (SpineJson_NameEquals(name, "mix")) {
                ok = ReadCurveTimeline(a, keyList,
                                       SpineConstraintTimeline_Create(SPINE_TIMELINE_PATH_MIX, count, count * 3, index),
                                       3, kUnscaled, name, [](const SpineJson* key, float* v) {
                                           v[0] = SpineJson_GetFloat(key, "mixRotate", 1);
                                           v[1] = SpineJson_GetFloat(key, "mixX", 1);
                                           v[2] = SpineJson_GetFloat(key, "mixY", v[1]);
                                           return true;
                                       });
            }
            // Other path timeline names are not ours to key: left out quietly.
            if (!ok) return false;
        }
    }
    return true;
}

// Each key becomes a full frame of length floats, although the document stores only the run that
// differs. The caller has checked that the list is a non-empty array and that the attachment has
// vertices.
bool ReadDeformTimeline(AnimationRead& a, const SpineJson* keyList, int32_t slotIndex,
                        SpineVertexAttachment* attachment) {
    const bool weighted = attachment->bones != nullptr;
    // Weighted data holds three floats per bone influence, x, y and weight, and a deform moves
    // only x and y. With 12 floats, four influences, a frame has 8. Unweighted data is plain x, y
    // pairs, so the lengths match.
    const int32_t length = weighted ? attachment->vertexDataCount / 3 * 2 : attachment->vertexDataCount;
    const int32_t count = keyList->size;
    SpineDeformTimeline* timeline = SpineDeformTimeline_Create(count, length, count, slotIndex, attachment);
    a.Add(timeline);
    // Holds at least one element, so that data() points at real storage even when the attachment
    // has no vertex floats.
    std::vector<float> frame(static_cast<size_t>(length > 0 ? length : 1));
    Keys keys;
    keys.width = 0;
    int32_t f = 0;
    for (const SpineJson* key = keyList->child; key; key = key->next, ++f) {
        // The buffer is reused from key to key, so it is cleared first; otherwise positions
        // outside this key's run would keep the previous key's offsets.
        std::fill(frame.begin(), frame.end(), 0.0f);
        if (const SpineJson* item = SpineJson_GetItem(key, "vertices")) {
            const SpineJson* vertices = Numbers(key, "vertices");
            // Leaving out "vertices" is legal and means no offsets. Once the member is there, it
            // has to be the very array that Numbers accepted.
            if (!vertices || item != vertices) return a.Missing("vertices");
            const int32_t start = SpineJson_GetInt(key, "offset", 0);
            // Written as a subtraction so that a large offset cannot overflow a sum. With length 8
            // and offset 2, up to 6 numbers fit; four of them fill entries 2 to 5 and the rest
            // stay 0. This check is what keeps the writes below inside the frame.
            if (start < 0 || start > length || vertices->size > length - start)
                return a.Fail("Invalid deform: ", keyList->name);
            const float scale = a.reader->scale;
            int32_t at = start;
            for (const SpineJson* n = vertices->child; n; n = n->next)
                frame[static_cast<size_t>(at++)] = scale == 1 ? n->asFloat : n->asFloat * scale;
        }
        // Unweighted frames store final positions, setup plus offset, so a key without "vertices"
        // is exactly the setup shape. Weighted frames stay pure offsets, since their vertices are
        // relative to several bones. The setup vertices were scaled when read, so they are added
        // after the offsets are scaled.
        if (!weighted)
            for (int32_t i = 0; i < length; ++i) frame[static_cast<size_t>(i)] += attachment->vertices[i];
        const float time = SpineJson_GetFloat(key, "time", 0);
        keys.times.push_back(time);
        SpineDeformTimeline_SetFrame(timeline, f, time, frame.data());
    }
    // The whole frame shares one curve, which describes progress from one key to the next. The
    // unit flag supplies 0 and 1 as end values, so the keys need times but no values.
    return ReadCurves(a, keyList, timeline, keys, 1, kUnscaled, true, keyList->name);
}

// Walks three levels, skin, slot, then attachment, because the same attachment name can stand for
// different vertices in different skins. Empty lists and non-arrays are passed over before the
// attachment is looked up.
bool ReadDeform(AnimationRead& a, const SpineJson* deform) {
    for (const SpineJson* skinMap = deform->child; skinMap; skinMap = skinMap->next) {
        SpineSkin* skin = SpineSkeletonData_FindSkin(a.data, skinMap->name);
        if (!skin) return a.Fail("Skin not found: ", skinMap->name);
        for (const SpineJson* slotMap = skinMap->child; slotMap; slotMap = slotMap->next) {
            SpineSlotData* slot = SpineSkeletonData_FindSlot(a.data, slotMap->name);
            if (!slot) return a.Fail("Slot not found: ", slotMap->name);
            for (const SpineJson* keyList = slotMap->child; keyList; keyList = keyList->next) {
                if (keyList->type != SPINE_JSON_ARRAY || keyList->size == 0) continue;
                SpineAttachment* attachment = SpineSkin_GetAttachment(skin, slot->index, keyList->name);
                // Only attachments with vertices can be deformed.
                if (!attachment || !SpineAttachment_IsVertexAttachment(attachment))
                    return a.Fail("Attachment not found: ", keyList->name);
                if (!ReadDeformTimeline(a, keyList, slot->index, static_cast<SpineVertexAttachment*>(attachment)))
                    return false;
            }
        }
    }
    return true;
}

// One key's order: the moved slots at their offsets, the rest in setup order
// in the places left. Offsets that would move a slot out of the list, onto
// another's place, or name a slot twice or out of order fail the read.
bool DrawOrderFrame(AnimationRead& a, const SpineJson* offsets, int32_t slotCount, std::vector<int32_t>* order) {
    // In the result, position i holds the setup index of the slot drawn there, and -1 marks a
    // place not yet taken. Take four slots and one entry that moves slot 0 by 2: place 2 gets 0,
    // slots 1, 2 and 3 are left over, and the order becomes 1, 2, 0, 3.
    order->assign(static_cast<size_t>(slotCount), -1);
    if (offsets->size > slotCount) return a.Fail("Invalid draw order: ", "too many offsets");
    std::vector<int32_t> unchanged(static_cast<size_t>(slotCount - offsets->size));
    size_t u = 0;
    int32_t next = 0;
    for (const SpineJson* entry = offsets->child; entry; entry = entry->next) {
        const char* name = Text(entry, "slot");
        if (!name) return a.Missing("slot");
        SpineSlotData* slot = SpineSkeletonData_FindSlot(a.data, name);
        if (!slot) return a.Fail("Slot not found: ", name);
        // Entries must ascend by setup index. Since next is already one past the previous entry's
        // slot, this also catches a slot named twice.
        if (slot->index < next) return a.Fail("Invalid draw order offset: ", name);
        // Slots passed over on the way to the named one have no entry, so they are collected as
        // unmoved. Afterwards next equals the named slot's index.
        while (next != slot->index) {
            if (u >= unchanged.size()) return a.Fail("Invalid draw order offset: ", name);
            unchanged[u++] = next++;
        }
        // Summed in 64 bits, because an extreme offset from the document could overflow 32 before
        // the range test sees it.
        const int64_t target = static_cast<int64_t>(next) + SpineJson_GetInt(entry, "offset", 0);
        if (target < 0 || target >= slotCount || (*order)[static_cast<size_t>(target)] != -1)
            return a.Fail("Invalid draw order offset: ", name);
        (*order)[static_cast<size_t>(target)] = next++;
    }
    while (next < slotCount) {
        if (u >= unchanged.size()) return a.Fail("Invalid draw order: ", "too many offsets");
        unchanged[u++] = next++;
    }
    // Fills the free places from the back while taking the unmoved slots from the back, which
    // keeps them in setup order relative to each other.
    for (int32_t i = slotCount - 1; i >= 0; --i) {
        int32_t& entry = (*order)[static_cast<size_t>(i)];
        if (entry != -1) continue;
        if (u == 0) return a.Fail("Invalid draw order: ", "too many offsets");
        entry = unchanged[--u];
    }
    return true;
}

// Every key is worked out from setup order, not from the key before it, so keys are independent
// and the order vector is only reused storage.
bool ReadDrawOrder(AnimationRead& a, const SpineJson* keyList) {
    const int32_t slotCount = a.data->slotListCount;
    SpineDrawOrderTimeline* timeline = SpineDrawOrderTimeline_Create(keyList->size, slotCount);
    a.Add(timeline);
    std::vector<int32_t> order;
    int32_t frame = 0;
    for (const SpineJson* key = keyList->child; key; key = key->next, ++frame) {
        const float time = SpineJson_GetFloat(key, "time", 0);
        const SpineJson* offsets = Member(key, "offsets", SPINE_JSON_ARRAY);
        // A key without an "offsets" array passes null in place of a list. An empty array takes
        // the longer way and gives the setup order 0, 1, 2 and so on.
        if (!offsets) {
            SpineDrawOrderTimeline_SetFrame(timeline, frame, time, nullptr);
            continue;
        }
        if (!DrawOrderFrame(a, offsets, slotCount, &order)) return false;
        SpineDrawOrderTimeline_SetFrame(timeline, frame, time, order.data());
    }
    return true;
}

// Each key makes its own event object, which starts from the values of the event's definition and
// overrides those the key supplies. Event names are resolved against the skeleton data, so the
// definitions must be read first.
bool ReadEventTimeline(AnimationRead& a, const SpineJson* keyList) {
    SpineEventTimeline* timeline = SpineEventTimeline_Create(keyList->size);
    a.Add(timeline);
    int32_t frame = 0;
    for (const SpineJson* key = keyList->child; key; key = key->next, ++frame) {
        const char* name = Text(key, "name");
        if (!name) return a.Missing("name");
        SpineEventData* data = SpineSkeletonData_FindEvent(a.data, name);
        if (!data) return a.Fail("Event not found: ", name);
        SpineEvent* event = SpineEvent_Create(data, SpineJson_GetFloat(key, "time", 0));
        event->intValue = SpineJson_GetInt(key, "int", data->intValue);
        event->floatValue = SpineJson_GetFloat(key, "float", data->floatValue);
        // The text may belong to the parsed document or to the event's definition, so the event
        // gets its own copy and depends on neither.
        if (const char* text = SpineJson_GetString(key, "string", data->stringValue))
            event->stringValue = SPINE_COPY_TEXT(text);
        // Volume and balance are read only for events with an audio path; for others these members
        // are ignored if present.
        if (data->audioPath) {
            event->volume = SpineJson_GetFloat(key, "volume", 1);
            event->balance = SpineJson_GetFloat(key, "balance", 0);
        }
        SpineEventTimeline_SetFrame(timeline, frame, event);
    }
    return true;
}

// Every section is optional, and the first failure stops the rest, so the error reported is that
// of the earliest bad section in this order. The order here is also the order of the timelines in
// the list. The draw order and event readers rely on the size test, as they do not check for an
// empty list themselves.
bool ReadSections(AnimationRead& a, const SpineJson* map) {
    if (const SpineJson* slots = Member(map, "slots", SPINE_JSON_OBJECT))
        if (!ReadSlotTimelines(a, slots)) return false;
    if (const SpineJson* bones = Member(map, "bones", SPINE_JSON_OBJECT))
        if (!ReadBoneTimelines(a, bones)) return false;
    if (const SpineJson* ik = Member(map, "ik", SPINE_JSON_OBJECT))
        if (!ReadIkTimelines(a, ik)) return false;
    if (const SpineJson* transform = Member(map, "transform", SPINE_JSON_OBJECT))
        if (!ReadTransformTimelines(a, transform)) return false;
    if (const SpineJson* path = Member(map, "path", SPINE_JSON_OBJECT))
        if (!ReadPathTimelines(a, path)) return false;
    if (const SpineJson* deform = Member(map, "deform", SPINE_JSON_OBJECT))
        if (!ReadDeform(a, deform)) return false;
    if (const SpineJson* drawOrder = Member(map, "drawOrder", SPINE_JSON_ARRAY))
        if (drawOrder->size > 0 && !ReadDrawOrder(a, drawOrder)) return false;
    if (const SpineJson* events = Member(map, "events", SPINE_JSON_ARRAY))
        if (events->size > 0 && !ReadEventTimeline(a, events)) return false;
    return true;
}

}  // namespace

SpineAnimation* SpineSkeletonJson_ReadAnimation(SpineSkeletonJson* reader, const SpineJson* map,
                                                SpineSkeletonData* skeletonData) {
    AnimationRead a{{reader, skeletonData}, SpineTimelineArray_Create(8)};
    if (!ReadSections(a, map)) {
        // The list and its timelines are freed separately, timelines first, since the list is
        // needed to reach them. The error has been set by whichever reader failed.
        for (int32_t i = 0; i < a.timelines->count; ++i) SpineTimeline_Dispose(a.timelines->items[i]);
        SpineTimelineArray_Dispose(a.timelines);
        return nullptr;
    }
    // The latest last key over all timelines: if a rotation ends at 1.5 and an event falls at 2,
    // the duration is 2. Starting from 0 gives an animation without timelines a duration of 0.
    float duration = 0;
    for (int32_t i = 0; i < a.timelines->count; ++i) {
        const float last = SpineTimeline_LastFrameTime(a.timelines->items[i]);
        if (last > duration) duration = last;
    }
    return SpineAnimation_Create(map->name ? map->name : "", a.timelines, duration);
}
