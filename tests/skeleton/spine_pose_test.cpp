// Posing against the float32 numpy model of tools/make_skeleton_pose_fixture.py:
// world transforms in the five transform modes with y-down on and off,
// mirrored parents and skeletons, IK and transform constraints, the applied
// transform recovered from the world one; region and mesh geometry and
// weighted vertices.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "skeleton/spine_attachment_geometry.h"
#include "skeleton/spine_attachment_kinds.h"
#include "skeleton/spine_ik_transform_constraints.h"
#include "skeleton/spine_skeleton.h"
#include "skeleton/spine_slot.h"
#include "skeleton_data_builder.h"

namespace {

// Within float32 rounding of a chain of a few dozen operations.
void ExpectClose(float actual, float expected, const std::string& what) {
    if (std::isnan(expected)) return;  // the model divided by a zero determinant: nothing to compare
    // The tolerance is absolute below 1 and relative above it: an expected 0.01 may be off by
    // 0.0002, an expected 500 by 0.1.
    const float tolerance = 2e-4f * std::max(1.0f, std::fabs(expected));
    EXPECT_NEAR(actual, expected, tolerance) << what;
}

// Angles in degrees come out of atan2 of rounded values: a floor of 0.005
// degrees, and -180 and 180 are one angle.
void ExpectCloseAngle(float actual, float expected, const std::string& what) {
    if (std::isnan(expected)) return;
    // An expected 10 is held to the floor, 2e-4 * 25 = 0.005 degrees, while 180 allows 0.036.
    const float tolerance = 2e-4f * std::max(25.0f, std::fabs(expected));
    // The remainder brings the difference into -180 to 180 before it is compared, so 179.999
    // against -179.999 differs by 359.998, which becomes -0.002 and passes.
    EXPECT_NEAR(std::remainder(actual - expected, 360.0f), 0.0f, tolerance) << what << ": " << actual << " against "
                                                                            << expected;
}

// A fixture that cannot be opened gives an empty list and no failure here, so each test first
// asserts a minimum count of what it read.
std::vector<std::string> ReadLines(const char* name) {
    std::ifstream in(std::string(WF_FIXTURE_DIR) + "/skeleton/" + name);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// One case of the pose fixture: the skeleton's own placement, the setup lines still as text, and
// the expected rows. BuildRecords parses the setup lines later, into a builder that lives only as
// long as the case.
struct PoseCase {
    std::string name;
    int ydown = 0;
    float x = 0, y = 0, scaleX = 1, scaleY = 1;
    std::vector<std::string> records;
    // Both are indexed by bone. A world row holds a, b, c, d, worldX, worldY; an applied row holds
    // x, y, rotation, scale x, scale y, shear x, shear y.
    std::vector<std::vector<float>> world, applied;
};

// A "case" line opens a new entry and each later line goes to the newest one, so a "case" line has
// to come before any other record.
std::vector<PoseCase> ReadPoseCases() {
    std::vector<PoseCase> cases;
    for (const std::string& line : ReadLines("pose_cases.txt")) {
        std::istringstream in(line);
        std::string kind;
        in >> kind;
        if (kind == "case") {
            cases.emplace_back();
            in >> cases.back().name >> cases.back().ydown >> cases.back().x >> cases.back().y >> cases.back().scaleX >>
                cases.back().scaleY;
        } else if (kind == "world" || kind == "applied") {
            // The bone index is read only to step over it. Rows are stored in file order, so the
            // fixture must list the bones in index order for world[i] to belong to bone i.
            int index;
            in >> index;
            std::vector<float> values;
            // The values go through strings because stream extraction into a float does not accept
            // "nan", while std::stof does. The expected rows can contain NaN, which the
            // comparisons skip.
            for (std::string v; in >> v;) values.push_back(std::stof(v));
            (kind == "world" ? cases.back().world : cases.back().applied).push_back(values);
        } else if (kind != "end") {
            // Setup lines are kept whole and in order, since bones and constraints refer to bones
            // by index.
            cases.back().records.push_back(line);
        }
    }
    return cases;
}

// Turns the setup lines of a case into skeleton data. The fields are positional, so the extraction
// order must match the fixture's exactly; lists are preceded by their count, which sizes the
// vector before it is filled.
void BuildRecords(const PoseCase& c, SkeletonDataBuilder& builder) {
    int boneIndex = 0;
    for (const std::string& line : c.records) {
        std::istringstream in(line);
        std::string kind;
        in >> kind;
        if (kind == "bone") {
            int parent, mode;
            float length, x, y, rotation, sx, sy, shx, shy;
            in >> parent >> mode >> length >> x >> y >> rotation >> sx >> sy >> shx >> shy;
            // Names follow the order of the bone records, so the first is "b0" and its index is 0.
            // Parents and constraint targets use these same indices.
            const std::string name = "b" + std::to_string(boneIndex++);
            builder.Bone(name.c_str(), parent, static_cast<SpineTransformMode>(mode), {x, y, rotation, sx, sy, shx, shy},
                         length);
        } else if (kind == "ik") {
            int order, target, bend, compress, stretch, uniform, n;
            float mix, softness;
            in >> order >> target >> mix >> bend >> compress >> stretch >> uniform >> softness >> n;
            std::vector<int32_t> bones(static_cast<size_t>(n));
            for (int32_t& b : bones) in >> b;
            SpineIkConstraintData* ik = builder.Ik("ik", order, bones, target);
            ik->mix = mix;
            ik->bendSign = bend;
            ik->compress = compress;
            ik->stretch = stretch;
            ik->uniform = uniform;
            ik->softness = softness;
        } else if (kind == "tc") {
            int order, target, local, relative, n;
            // The six mixes and the six offsets come in one order: rotate, x, y, scale x, scale y,
            // shear y.
            float m[6], o[6];
            in >> order >> target >> local >> relative;
            for (float& v : m) in >> v;
            for (float& v : o) in >> v;
            in >> n;
            std::vector<int32_t> bones(static_cast<size_t>(n));
            for (int32_t& b : bones) in >> b;
            SpineTransformConstraintData* tc = builder.Transform("tc", order, bones, target);
            tc->local = local;
            tc->relative = relative;
            tc->mixRotate = m[0], tc->mixX = m[1], tc->mixY = m[2], tc->mixScaleX = m[3], tc->mixScaleY = m[4],
            tc->mixShearY = m[5];
            tc->rotationOffset = o[0], tc->xOffset = o[1], tc->yOffset = o[2], tc->scaleXOffset = o[3],
            tc->scaleYOffset = o[4], tc->shearYOffset = o[5];
        } else if (kind == "path") {
            int order, slotBone, positionMode, spacingMode, rotateMode, closed, constant, nv, nl, n;
            float rotationOffset, position, spacing, mix[3];
            in >> order >> slotBone >> positionMode >> spacingMode >> rotateMode >> rotationOffset >> position >>
                spacing >> mix[0] >> mix[1] >> mix[2] >> closed >> constant >> nv;
            SpinePathAttachment* path = SpinePathAttachment_Create("path");
            // The two counts are equal because the path's vertices are unweighted: each is a plain
            // x, y pair, so nv stored floats give nv world floats.
            path->vertexDataCount = path->worldFloatCount = nv;
            path->vertices = SPINE_CALLOC(float, static_cast<size_t>(nv));
            for (int k = 0; k < nv; ++k) in >> path->vertices[k];
            in >> nl;
            path->lengthCount = nl;
            path->lengths = SPINE_CALLOC(float, static_cast<size_t>(nl));
            for (int k = 0; k < nl; ++k) in >> path->lengths[k];
            path->closed = closed;
            path->constantSpeed = constant;
            in >> n;
            std::vector<int32_t> bones(static_cast<size_t>(n));
            for (int32_t& b : bones) in >> b;
            builder.Slot("s", slotBone, "path");
            // The path goes into the default skin at slot 0 under the name the slot was just
            // given. Slot 0 is that slot only if the case has a single path record.
            SpineSkin_SetAttachment(builder.Skin("default"), 0, "path", path);
            // The last argument is the index of the slot carrying the path, whereas the ik and tc
            // records pass a bone index as their target.
            SpinePathConstraintData* pc = builder.Path("p", order, bones, 0);
            pc->positionMode = static_cast<SpinePositionMode>(positionMode);
            pc->spacingMode = static_cast<SpineSpacingMode>(spacingMode);
            pc->rotateMode = static_cast<SpineRotateMode>(rotateMode);
            pc->rotationOffset = rotationOffset, pc->position = position, pc->spacing = spacing;
            pc->mixRotate = mix[0], pc->mixX = mix[1], pc->mixY = mix[2];
        }
    }
}

TEST(SpinePose, WorldTransformsMatchTheModel) {
    YDownGuard guard;
    const std::vector<PoseCase> cases = ReadPoseCases();
    // Without this check a missing or cut-off fixture would leave the loop with nothing to
    // compare, and the test would pass.
    ASSERT_GT(cases.size(), 40u);
    for (const PoseCase& c : cases) {
        SCOPED_TRACE(c.name);
        SkeletonDataBuilder builder;
        BuildRecords(c, builder);
        // The y direction is not stored in a skeleton, so it is set again for each case before
        // posing; otherwise a case would run with the previous one's setting.
        SpineBone_SetYDown(c.ydown);
        SpineSkeleton* skeleton = SpineSkeleton_Create(builder.data());
        // The placement has to be set between creation and the update, because the update works it
        // into the bones' world transforms.
        skeleton->x = c.x, skeleton->y = c.y, skeleton->scaleX = c.scaleX, skeleton->scaleY = c.scaleY;
        SpineSkeleton_UpdateWorldTransform(skeleton);
        // This stops the test before c.world[i] could be read past its end.
        ASSERT_EQ(static_cast<size_t>(skeleton->boneCount), c.world.size());
        for (int32_t i = 0; i < skeleton->boneCount; ++i) {
            const SpineBone* bone = skeleton->bones[i];
            const float actual[6] = {bone->a, bone->b, bone->c, bone->d, bone->worldX, bone->worldY};
            for (int k = 0; k < 6; ++k)
                ExpectClose(actual[k], c.world[i][k], "bone " + std::to_string(i) + " world " + std::to_string(k));
        }
        // The applied transform recovered from the world one (each bone against
        // the untouched pose). Posing a bone again from it lands where it was
        // (world <-> local round trip) for a child without shear in normal
        // mode: the recovery folds shear into a shorter y scale, and a root's
        // does not undo the skeleton's scale. Constraints that turned a
        // parent of unequal scales leave their children sheared, so only
        // unconstrained skeletons go round.
        for (int32_t i = 0; i < skeleton->boneCount; ++i) {
            SpineBone* bone = skeleton->bones[i];
            // The matrix is saved first, because posing the bone again further down overwrites
            // these fields.
            const float before[6] = {bone->a, bone->b, bone->c, bone->d, bone->worldX, bone->worldY};
            SpineBone_UpdateAppliedTransform(bone);
            const float applied[7] = {bone->ax, bone->ay, bone->arotation, bone->ascaleX, bone->ascaleY,
                                      bone->ashearX, bone->ashearY};
            // Indices 2 and 6, rotation and shear y, are compared as angles so that a wrap at 180
            // degrees does not count as a difference; the others are compared as plain numbers.
            for (int k = 0; k < 7; ++k)
                (k == 2 || k == 6 ? ExpectCloseAngle : ExpectClose)(applied[k], c.applied[i][k],
                                                     "bone " + std::to_string(i) + " applied " + std::to_string(k));
            // Equal counts mean that each record is a bone. A constraint adds a record without
            // adding a bone: three bones and one ik give 4 records against 3 bones, and the round
            // trip is skipped.
            if (c.records.size() != static_cast<size_t>(skeleton->boneCount) || !bone->parent || bone->data->inheritMode != SPINE_TRANSFORM_NORMAL || bone->shearX != 0 ||
                bone->shearY != 0 || std::isnan(c.applied[i][0]))
                continue;
            SpineBone_UpdateWorldTransform(bone);
            const float after[6] = {bone->a, bone->b, bone->c, bone->d, bone->worldX, bone->worldY};
            // The bound is five times looser than the one against the model, since the values have
            // been through both the recovery and a second posing.
            for (int k = 0; k < 6; ++k) EXPECT_NEAR(after[k], before[k], 1e-3f * std::max(1.0f, std::fabs(before[k])));
            float lx, ly, wx, wy;
            // An arbitrary point taken into the bone's space and back must return to where it
            // started, which checks the two conversions against each other without the fixture.
            SpineBone_WorldToLocal(bone, 12.5f, -7.25f, &lx, &ly);
            SpineBone_LocalToWorld(bone, lx, ly, &wx, &wy);
            EXPECT_NEAR(wx, 12.5f, 1e-3f);
            EXPECT_NEAR(wy, -7.25f, 1e-3f);
        }
        // The skeleton was created from the builder's data, so it is disposed while the builder is
        // still in scope.
        SpineSkeleton_Dispose(skeleton);
    }
}

// Takes the next count numbers and leaves the stream after them, so successive calls must follow
// the order of the fields. Once an extraction fails, the remaining values are 0.
std::vector<float> Floats(std::istringstream& in, int count) {
    std::vector<float> values(static_cast<size_t>(count));
    for (float& v : values) in >> v;
    return values;
}

TEST(SpineGeometry, RegionsMeshUVsAndWeightedVerticesMatchTheModel) {
    const std::vector<std::string> lines = ReadLines("geometry_cases.txt");
    ASSERT_GT(lines.size(), 20u);
    // Lines come in pairs, the inputs and then the expected values. The bound li + 1 leaves out a
    // last line without a partner.
    for (size_t li = 0; li + 1 < lines.size(); li += 2) {
        SCOPED_TRACE(lines[li]);
        std::istringstream in(lines[li]), exp(lines[li + 1]);
        std::string kind, expectTag;
        in >> kind;
        // The tag is only stepped over, so that what remains of the line is all numbers.
        exp >> expectTag;
        std::vector<float> expected;
        for (std::string v; exp >> v;) expected.push_back(std::stof(v));
        std::vector<float> actual;
        if (kind == "region") {
            SpineRegionAttachment* region = SpineRegionAttachment_Create("r");
            std::vector<float> r = Floats(in, 13);
            region->x = r[0], region->y = r[1], region->scaleX = r[2], region->scaleY = r[3], region->rotation = r[4];
            region->width = r[5], region->height = r[6];
            int32_t* ints[] = {&region->packedOffsetX, &region->packedOffsetY, &region->packedWidth,
                               &region->packedHeight, &region->fullWidth, &region->fullHeight};
            // The six whole numbers follow the seven placement values, so they start at index 7.
            // They are read as floats, which hold integers exactly up to 2^24.
            for (int k = 0; k < 6; ++k) *ints[k] = static_cast<int32_t>(r[7 + static_cast<size_t>(k)]);
            // The initialisers run from left to right, so the six matrix values are taken from the
            // stream before the five UV arguments.
            std::vector<float> m = Floats(in, 6), uv = Floats(in, 5);
            // The bone belongs to no skeleton and gets its matrix straight from the fixture, so a
            // mistake in posing cannot affect the geometry results.
            SpineBone bone{};
            bone.a = m[0], bone.b = m[1], bone.c = m[2], bone.d = m[3], bone.worldX = m[4], bone.worldY = m[5];
            // The corner offsets are derived from the size, scale, rotation and packing fields, so
            // those must be set before this call, and this call must come before the world
            // vertices are computed.
            SpineRegionAttachment_UpdateOffset(region);
            SpineRegionAttachment_SetUVs(region, uv[0], uv[1], uv[2], uv[3], uv[4]);
            // With offset 1 and stride 4 the four corners land at 1-2, 5-6, 9-10 and 13-14, which
            // fits in 16 floats.
            float world[16] = {};
            SpineRegionAttachment_ComputeWorldVertices(region, &bone, world, 1, 4);  // offset and stride
            // The expected line lists 8 local offsets, 8 world coordinates and 8 UVs in this
            // order, 24 values in all.
            actual.assign(region->offset, region->offset + 8);
            for (int k = 0; k < 4; ++k) actual.insert(actual.end(), {world[1 + 4 * k], world[2 + 4 * k]});
            actual.insert(actual.end(), region->uvs, region->uvs + 8);
            SpineRegionAttachment_Dispose(region);
        } else if (kind == "meshuv") {
            SpineMeshAttachment* mesh = SpineMeshAttachment_Create("m");
            in >> mesh->pageRotation >> mesh->pageU0 >> mesh->pageV0 >> mesh->pageU1 >> mesh->pageV1 >>
                mesh->packedOffsetX >> mesh->packedOffsetY >> mesh->packedWidth >> mesh->packedHeight >>
                mesh->fullWidth >> mesh->fullHeight >> mesh->worldFloatCount;
            std::vector<float> local = Floats(in, mesh->worldFloatCount);
            // The count read just above is a number of floats, two per vertex, and it sizes both
            // this array and the copy of the results below.
            mesh->localUVs = SPINE_CALLOC(float, local.size());
            std::copy(local.begin(), local.end(), mesh->localUVs);
            SpineMeshAttachment_UpdateUVs(mesh);
            actual.assign(mesh->uvs, mesh->uvs + mesh->worldFloatCount);
            SpineMeshAttachment_Dispose(mesh);
        } else if (kind == "weighted") {
            int nb;
            in >> nb;
            SkeletonDataBuilder builder;
            // All the bones are roots, because their matrices are overwritten below. No world
            // update may run after that, as it would replace the fixture's matrices.
            for (int b = 0; b < nb; ++b) builder.Bone(("b" + std::to_string(b)).c_str(), -1);
            builder.Slot("s", 0);
            SpineSkeleton* skeleton = SpineSkeleton_Create(builder.data());
            for (int b = 0; b < nb; ++b) {
                std::vector<float> m = Floats(in, 6);
                SpineBone* bone = skeleton->bones[b];
                bone->a = m[0], bone->b = m[1], bone->c = m[2], bone->d = m[3], bone->worldX = m[4],
                bone->worldY = m[5];
            }
            SpineMeshAttachment* mesh = SpineMeshAttachment_Create("w");
            in >> mesh->boneListLength;
            // In Spine's weighted layout this list holds, for each vertex, its number of bones and
            // then their indices, while the vertex data holds x, y and a weight for each of those
            // bones.
            mesh->bones = SPINE_CALLOC(int32_t, static_cast<size_t>(mesh->boneListLength));
            for (int32_t k = 0; k < mesh->boneListLength; ++k) in >> mesh->bones[k];
            in >> mesh->vertexDataCount;
            mesh->vertices = SPINE_CALLOC(float, static_cast<size_t>(mesh->vertexDataCount));
            for (int32_t k = 0; k < mesh->vertexDataCount; ++k) in >> mesh->vertices[k];
            SpineSlot* slot = skeleton->slots[0];
            in >> slot->deformFloatCount;
            // The capacity is set to match the allocation made here, so the slot's record of its
            // buffer stays true.
            slot->deformFloatCapacity = slot->deformFloatCount;
            slot->deform = SPINE_CALLOC(float, static_cast<size_t>(slot->deformFloatCount));
            for (int32_t k = 0; k < slot->deformFloatCount; ++k) in >> slot->deform[k];
            int start, count;
            in >> start >> count;
            // The count is in floats, two per vertex, and a stride of 4 spreads each pair over
            // four, hence twice the size. A count of 8 gives 16 floats, with the last vertex at 14
            // and 15. A position left unwritten keeps -99 and shows up in the comparison.
            std::vector<float> world(static_cast<size_t>(count) * 2, -99.f);
            SpineVertexAttachment_ComputeWorldVertices(mesh, slot, start, count, world.data(), 2, 4);
            for (int k = 0; k < count / 2; ++k) actual.insert(actual.end(), {world[2 + 4 * k], world[3 + 4 * k]});
            SpineMeshAttachment_Dispose(mesh);
            SpineSkeleton_Dispose(skeleton);
        }
        // The sizes must agree before the loop indexes both lists. A line of an unknown kind
        // leaves actual empty, so it fails here if any values were expected.
        ASSERT_EQ(actual.size(), expected.size());
        for (size_t k = 0; k < actual.size(); ++k) ExpectClose(actual[k], expected[k], "value " + std::to_string(k));
    }
}

}  // namespace
