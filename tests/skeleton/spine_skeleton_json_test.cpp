// The skeleton reader: the fixture document read at scales 1 and 2 (bones,
// slots with colours, constraint defaults, skins with every attachment kind,
// linked meshes, events), and a table of broken documents with the error each
// must give, hostile indices included.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "skeleton/spine_atlas.h"
#include "skeleton_fixtures.h"
#include "skeleton/spine_animation.h"
#include "skeleton/spine_animation_state.h"
#include "skeleton/spine_attachment_kinds.h"
#include "skeleton/spine_event.h"
#include "skeleton/spine_skeleton_data.h"
#include "skeleton/spine_skeleton_json.h"
#include "skeleton/spine_skeleton.h"
#include "skeleton/spine_skin.h"
#include "skeleton/spine_slot.h"
#include "skeleton/spine_timelines.h"

namespace {

// Holds one atlas and one reader for a test, and the result of the latest read. A test sets the
// reader's scale, calls Read, then looks at data_ or, when Read gave null, at reader_->error.
class SkeletonJson : public ::testing::Test {
protected:
    void SetUp() override {
        // The atlas text is kept as a member so that it lives as long as the atlas made from it.
        // The reader is made last because it is given the atlas, which it uses to find the regions
        // that attachments name.
        atlasText_ = ReadSkeletonFixture("hero.atlas");
        atlas_ = SpineAtlas_Create(atlasText_.data(), static_cast<int32_t>(atlasText_.size()), "", nullptr);
        reader_ = SpineSkeletonJson_Create(atlas_);
    }
    // Things go in the reverse order of their making: the data first, then the reader, then the
    // atlas. data_ is null here when the last read failed or the test read nothing, so the dispose
    // call has to accept null.
    void TearDown() override {
        SpineSkeletonData_Dispose(data_);
        SpineSkeletonJson_Dispose(reader_);
        SpineAtlas_Dispose(atlas_);
    }
    // Frees the result of the earlier read before it starts a new one, so pointers taken from
    // data_ are dead after the next call. On a failed read data_ becomes null, which keeps
    // TearDown from freeing the old result twice.
    SpineSkeletonData* Read(const std::string& text) {
        SpineSkeletonData_Dispose(data_);
        data_ = SpineSkeletonJson_ReadSkeletonData(reader_, text.c_str());
        return data_;
    }
    // Looks up a slot by name and then the attachment by slot index and key, in the main skin
    // alone. The cast to T is not checked, so the caller must name the type that fits the key. An
    // unknown slot gives null; data_ and its main skin must exist.
    template <typename T>
    T* Attachment(const char* slot, const char* key) {
        SpineSlotData* s = SpineSkeletonData_FindSlot(data_, slot);
        return s ? static_cast<T*>(SpineSkin_GetAttachment(data_->mainSkin, s->index, key)) : nullptr;
    }

    std::string atlasText_;
    SpineAtlas* atlas_ = nullptr;
    SpineSkeletonJson* reader_ = nullptr;
    SpineSkeletonData* data_ = nullptr;
};

TEST_F(SkeletonJson, ReadsTheFixtureAtScaleTwo) {
    // The scale is a field of the reader and not an argument of the read, so it must be set before
    // Read is called.
    reader_->scale = 2;
    ASSERT_NE(Read(ReadSkeletonFixture("hero.json")), nullptr) << reader_->error;
    SpineSkeletonData* d = data_;
    EXPECT_STREQ(d->hash, "h1");
    EXPECT_STREQ(d->version, "4.0.64");
    EXPECT_EQ(d->width, 40.0f);  // the header is not scaled
    EXPECT_EQ(d->fps, 24.0f);
    EXPECT_STREQ(d->imageFolder, "./img/");
    EXPECT_EQ(d->audioFile, nullptr);

    // The counts are asserted, not just expected, because the lines below index into the list; a
    // shorter list would otherwise be read past its end.
    ASSERT_EQ(d->boneListLength, 4);
    SpineBoneData* hip = d->bones[1];
    EXPECT_EQ(hip->parent, d->bones[0]);
    EXPECT_EQ(hip->length, 20.0f);
    EXPECT_EQ(hip->x, 3.0f);
    EXPECT_EQ(hip->rotation, 90.0f);
    EXPECT_EQ(hip->scaleX, 2.0f);
    EXPECT_EQ(hip->scaleY, 1.0f);
    EXPECT_EQ(hip->inheritMode, SPINE_TRANSFORM_NO_SCALE);
    EXPECT_EQ(hip->color.r, 1.0f);
    EXPECT_EQ(hip->color.a, -1.0f);  // six digits: a bone keeps alpha -1
    EXPECT_EQ(d->bones[2]->inheritMode, SPINE_TRANSFORM_NORMAL);
    EXPECT_EQ(d->bones[2]->skinOnly, 1);

    ASSERT_EQ(d->slotListCount, 4);
    SpineSlotData* body = d->slots[0];
    EXPECT_EQ(body->color.r, 1.0f);
    EXPECT_EQ(body->color.g, 0.0f);
    // The last two hex digits are the alpha: 80 in hex is 128, and 128 / 255 is about 0.502.
    EXPECT_FLOAT_EQ(body->color.a, 128.0f / 255.0f);
    ASSERT_NE(body->dark, nullptr);
    EXPECT_EQ(body->dark->g, 1.0f);
    EXPECT_EQ(body->dark->a, 0.0f);  // six digits: a slot gets alpha 0
    EXPECT_EQ(body->blend, SPINE_BLEND_ADDITIVE);
    EXPECT_STREQ(body->setupAttachment, "body");
    EXPECT_EQ(d->slots[1]->blend, SPINE_BLEND_NORMAL);
    EXPECT_EQ(d->slots[1]->color.a, 1.0f);
    EXPECT_EQ(d->slots[3]->dark, nullptr);

    ASSERT_EQ(d->ikCount, 1);
    SpineIkConstraintData* ik = d->ikList[0];
    EXPECT_EQ(ik->order, 2);
    EXPECT_EQ(ik->boneListLength, 2);
    EXPECT_EQ(ik->target, d->bones[3]);
    EXPECT_EQ(ik->bendSign, -1);
    EXPECT_EQ(ik->stretch, 1);
    EXPECT_EQ(ik->compress, 0);
    EXPECT_EQ(ik->mix, 1.0f);
    EXPECT_EQ(ik->softness, 6.0f);

    SpineTransformConstraintData* t = d->transformList[0];
    EXPECT_EQ(t->mixX, 0.5f);
    EXPECT_EQ(t->mixY, 0.5f);  // mixY follows mixX
    EXPECT_EQ(t->mixScaleX, 1.0f);
    EXPECT_EQ(t->mixScaleY, 1.0f);
    EXPECT_EQ(t->mixRotate, 1.0f);
    EXPECT_EQ(t->xOffset, 8.0f);
    EXPECT_EQ(t->local, 1);

    SpinePathConstraintData* p = d->pathList[0];
    EXPECT_EQ(p->target, d->slots[2]);
    EXPECT_EQ(p->spacingMode, SPINE_SPACING_PROPORTIONAL);
    EXPECT_EQ(p->spacing, 7.0f);   // proportional spacing is not scaled
    EXPECT_EQ(p->position, 6.0f);  // fixed positions are
    EXPECT_EQ(p->rotateMode, SPINE_ROTATE_CHAIN_SCALE);
    EXPECT_EQ(p->mixY, 1.0f);

    ASSERT_EQ(d->skinCount, 2);
    EXPECT_EQ(d->mainSkin, d->skins[1]);  // the second "default" wins
    EXPECT_EQ(d->skins[1]->bones->size, 1);
    EXPECT_EQ(d->skins[1]->ikList->size, 1);

    auto* region = Attachment<SpineRegionAttachment>("body", "body");
    ASSERT_NE(region, nullptr);
    EXPECT_EQ(region->type, SPINE_ATTACHMENT_REGION);
    EXPECT_STREQ(region->path, "body");
    EXPECT_EQ(region->width, 20.0f);
    EXPECT_EQ(region->x, 2.0f);
    EXPECT_EQ(region->color.a, 0.0f);
    // The helper looks in the main skin, which is the second skin here, so the first one is asked
    // directly. Index 0 is the slot "body".
    auto* first = static_cast<SpineRegionAttachment*>(SpineSkin_GetAttachment(d->skins[0], 0, "body"));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->width, 64.0f);  // 32 by default, times scale
    EXPECT_EQ(first->height, 64.0f);
    // The key in the skin is "body" but the region drawn is "head", so this fails if the reader
    // takes the key for the region name where the document gives another.
    EXPECT_EQ(first->renderHandle, SpineAtlas_FindRegion(atlas_, "head"));

    auto* mesh = Attachment<SpineMeshAttachment>("body", "mesh");
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(mesh->bones, nullptr);  // as many vertices as uvs: unweighted
    EXPECT_EQ(mesh->worldFloatCount, 6);
    EXPECT_EQ(mesh->vertices[2], 10.0f);
    EXPECT_EQ(mesh->triangleIndexCount, 3);
    EXPECT_EQ(mesh->hullSize, 3);
    EXPECT_EQ(mesh->edgeIndexCount, 4);
    auto* linked = Attachment<SpineMeshAttachment>("body", "linked");
    ASSERT_NE(linked, nullptr);
    // A linked mesh points at its source mesh and shares that mesh's vertex array, as the pointer
    // comparison below shows, while it keeps a region of its own. With deform off it is its own
    // deform source instead of following the source mesh.
    EXPECT_EQ(linked->sourceMesh, mesh);
    EXPECT_EQ(linked->deformSource, linked);  // "deform": 0
    EXPECT_EQ(linked->vertices, mesh->vertices);
    EXPECT_EQ(linked->renderHandle, SpineAtlas_FindRegion(atlas_, "head"));

    auto* weighted = Attachment<SpineMeshAttachment>("arm", "arm");
    ASSERT_NE(weighted, nullptr);
    // A weighted mesh stores, for each vertex, a bone count and then that many bone indices. The
    // five numbers are 1, 2, 2 and two more: one bone (index 2) for the first vertex, then a count
    // of two and its two indices for the second.
    ASSERT_EQ(weighted->boneListLength, 5);
    EXPECT_EQ(weighted->bones[0], 1);
    EXPECT_EQ(weighted->bones[1], 2);
    EXPECT_EQ(weighted->bones[2], 2);
    // Each bone influence takes three floats: x, y and weight. One influence plus two makes three,
    // so nine floats; entry 2 is the weight of the first influence and entry 8 that of the third.
    ASSERT_EQ(weighted->vertexDataCount, 9);
    EXPECT_EQ(weighted->vertices[0], 6.0f);  // x times scale
    EXPECT_EQ(weighted->vertices[2], 1.0f);  // weights are not scaled
    EXPECT_EQ(weighted->vertices[8], 0.75f);

    auto* box = Attachment<SpineBoundingBoxAttachment>("arm", "box");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->worldFloatCount, 4);
    auto* point = Attachment<SpinePointAttachment>("arm", "tip");
    ASSERT_NE(point, nullptr);
    EXPECT_EQ(point->y, 8.0f);
    EXPECT_EQ(point->rotation, 45.0f);
    EXPECT_EQ(point->color.b, 1.0f);
    EXPECT_EQ(point->color.a, 0.0f);
    auto* rail = Attachment<SpinePathAttachment>("rail", "rail");
    ASSERT_NE(rail, nullptr);
    EXPECT_EQ(rail->closed, 1);
    EXPECT_EQ(rail->constantSpeed, 1);
    ASSERT_EQ(rail->lengthCount, 2);
    EXPECT_EQ(rail->lengths[1], 198.0f);
    auto* clip = Attachment<SpineClippingAttachment>("clip", "clip");
    ASSERT_NE(clip, nullptr);
    EXPECT_EQ(clip->stopSlot, d->slots[2]);

    ASSERT_EQ(d->eventCount, 2);
    SpineEventData* step = SpineSkeletonData_FindEvent(d, "step");
    ASSERT_NE(step, nullptr);
    EXPECT_EQ(step->intValue, 3);
    EXPECT_STREQ(step->audioPath, "step.ogg");
    EXPECT_EQ(step->volume, 0.5f);
    SpineEventData* mark = SpineSkeletonData_FindEvent(d, "mark");
    EXPECT_EQ(mark->audioPath, nullptr);
    EXPECT_EQ(mark->balance, 0.0f);  // read only with audio
    EXPECT_EQ(mark->volume, 0.0f);
}

// A document and the error it must give. The two tests that use it read the fields differently:
// the first takes whole documents and compares the start of the message, the animation test takes
// the inside of one animation and compares the whole message.
struct BrokenCase {
    const char* document;
    const char* error;
};

// Runs two tables. The first breaks the document at the level of bones, slots, constraints and
// skins; the second starts from a sound bone and slot and breaks one attachment at a time.
TEST_F(SkeletonJson, BrokenDocumentsGiveTheirErrors) {
    // A mesh body that lacks its vertices: six uv numbers make three vertices, and the triangle
    // uses all three. The cases that use it add a bad vertex list or none, so the vertices are the
    // one thing wrong with them.
    const std::string mesh = R"("type":"mesh","uvs":[0,0,1,0,1,1],"triangles":[0,1,2])";
    const BrokenCase cases[] = {
        {"[1, 2", "Invalid skeleton JSON: "},
        {"{}", "Missing key: bones"},
        {"[]", "Missing key: bones"},
        {R"({"bones":[{"x":1}]})", "Missing key: name"},
        {R"({"bones":[{"name":"a","parent":"b"},{"name":"b"}]})", "Parent bone not found: b"},
        {R"({"bones":[{"name":"a"}],"slots":[{"name":"s"}]})", "Missing key: bone"},
        {R"({"bones":[{"name":"a"}],"slots":[{"name":"s","bone":"x"}]})", "Slot bone not found: x"},
        {R"({"bones":[{"name":"a"}],"ik":[{"name":"k","target":"a"}]})", "Missing key: bones"},
        {R"({"bones":[{"name":"a"}],"ik":[{"name":"k","bones":["z"],"target":"a"}]})", "IK bone not found: z"},
        {R"({"bones":[{"name":"a"}],"ik":[{"name":"k","bones":["a"],"target":"q"}]})", "Target bone not found: q"},
        {R"({"bones":[{"name":"a"}],"transform":[{"name":"k","bones":["z"],"target":"a"}]})",
         "Transform bone not found: z"},
        {R"({"bones":[{"name":"a"}],"path":[{"name":"k","bones":["z"]}]})", "Path bone not found: z"},
        {R"({"bones":[{"name":"a"}],"path":[{"name":"k","bones":["a"],"target":"s"}]})", "Target slot not found: s"},
        {R"({"bones":[{"name":"a"}],"skins":[{"bones":["z"]}]})", "Skin bone constraint not found: z"},
        {R"({"bones":[{"name":"a"}],"skins":[{"ik":["z"]}]})", "Skin IK constraint not found: z"},
        {R"({"bones":[{"name":"a"}],"skins":[{"path":["z"]}]})", "Skin path constraint not found: z"},
        {R"({"bones":[{"name":"a"}],"skins":[{"transform":["z"]}]})", "Skin transform constraint not found: z"},
        {R"({"bones":[{"name":"a"}],"skins":[{"attachments":{"nope":{}}}]})", "Slot not found: nope"},
    };
    // Every document here must fail, so each read must give null and leave a message. The message
    // is asserted before it is made into a string, as a null there would crash the test.
    for (const BrokenCase& c : cases) {
        EXPECT_EQ(Read(c.document), nullptr) << c.document;
        ASSERT_NE(reader_->error, nullptr) << c.document;
        // rfind with position 0 can match at the start alone, so a result of 0 means that the
        // message begins with the expected text. The syntax error needs this, since the table
        // gives just the fixed beginning of its message.
        EXPECT_EQ(std::string(reader_->error).rfind(c.error, 0), 0u) << c.document << " gave " << reader_->error;
    }
    // Sound up to the opening bracket of the skins list, which is left open. A case supplies one
    // skin and the closing bracket, and the loop adds the last brace of the document.
    const std::string slotted = R"({"bones":[{"name":"a"}],"slots":[{"name":"s","bone":"a"}],"skins":[)";
    // The document is a std::string and not a pointer as in BrokenCase, because some cases are
    // joined from pieces; a pointer into such a temporary would dangle once the table is built.
    struct AttachmentCase {
        std::string document;
        const char* error;
    };
    // A weighted vertex is a bone count followed by bone, x, y and weight for each bone, so
    // 1,0,1,1,1 is one vertex. Two of them make 10 numbers where the mesh has three vertices. A
    // leading 9 would need 36 more numbers, but 14 follow. In the later mesh cases four uv numbers
    // make two vertices, so triangle index 2, hull 3 and edge 4 are out of range. An empty lengths
    // list and a missing one give different errors.
    const AttachmentCase attachments[] = {
        {R"({"name":"default","attachments":{"s":{"x":{"type":"sprite"}}}}])", "Unknown attachment type: sprite"},
        {R"({"name":"default","attachments":{"s":{"x":{"path":"missing"}}}}])", "Region not found: missing"},
        {R"({"name":"default","attachments":{"s":{"x":{"type":"linkedmesh","path":"body","parent":"m","skin":"other"}}}}])",
         "Skin not found: other"},
        {R"({"name":"default","attachments":{"s":{"x":{"type":"linkedmesh","path":"body","parent":"m"}}}}])",
         "Parent mesh not found: m"},
        {R"({"name":"default","attachments":{"s":{"x":{"type":"mesh","path":"body","triangles":[]}}}}])",
         "Missing key: uvs"},
        {(R"({"attachments":{"s":{"x":{"path":"body",)" + mesh + R"(}}}}])"), "Missing key: vertices"},
        {(R"({"attachments":{"s":{"x":{"path":"body",)" + mesh + R"(,"vertices":[1,0,1,1,1, 1,0,1,1,1]}}}}])"),
         "Invalid vertices: x"},  // three vertices asked, two given
        {(R"({"attachments":{"s":{"x":{"path":"body",)" + mesh + R"(,"vertices":[1,5,1,1,1, 1,0,1,1,1, 1,0,1,1,1]}}}}])"),
         "Invalid vertices: x"},  // bone 5 of 1
        {(R"({"attachments":{"s":{"x":{"path":"body",)" + mesh + R"(,"vertices":[9,0,1,1,1, 1,0,1,1,1, 1,0,1,1,1]}}}}])"),
         "Invalid vertices: x"},  // a count past the numbers
        {R"({"attachments":{"s":{"x":{"type":"mesh","path":"body","uvs":[0,0,1,1],"triangles":[0,1,2],"vertices":[0,0,1,1]}}}}])",
         "Invalid triangles: x"},
        {R"({"attachments":{"s":{"x":{"type":"mesh","path":"body","uvs":[0,0,1,1],"triangles":[],"vertices":[0,0,1,1],"hull":3}}}}])",
         "Invalid hull: x"},
        {R"({"attachments":{"s":{"x":{"type":"mesh","path":"body","uvs":[0,0,1,1],"triangles":[],"vertices":[0,0,1,1],"edges":[4]}}}}])",
         "Invalid edges: x"},
        {R"({"attachments":{"s":{"x":{"type":"path","vertexCount":3,"vertices":[0,0,1,1,2,2],"lengths":[]}}}}])",
         "Invalid lengths: x"},
        {R"({"attachments":{"s":{"x":{"type":"path","vertexCount":3,"vertices":[0,0,1,1,2,2]}}}}])",
         "Missing key: lengths"},
        {R"({"attachments":{"s":{"x":{"type":"boundingbox","vertexCount":-4,"vertices":[]}}}}])",
         "Invalid vertexCount: -4"},
    };
    // These messages are compared whole, unlike those of the first table, so the name or number at
    // their end is checked too.
    for (const AttachmentCase& c : attachments) {
        std::string document = slotted + c.document + "}";
        EXPECT_EQ(Read(document), nullptr) << document;
        ASSERT_NE(reader_->error, nullptr) << document;
        EXPECT_STREQ(reader_->error, c.error) << document;
    }
}

// The two failing reads give messages longer than the limit, and the sound read after them must
// leave no message behind.
TEST_F(SkeletonJson, ErrorsAreCutAt255AndClearedByTheNextRead) {
    std::string longName(400, 'q');
    EXPECT_EQ(Read(R"({"bones":[{"name":"a","parent":")" + longName + R"("}]})"), nullptr);
    // The fixed part is 23 characters long, so 232 of the 400 letters fit within the 255.
    std::string expected = "Parent bone not found: " + longName;
    EXPECT_EQ(reader_->error, expected.substr(0, 255));
    // The list is broken off after its second entry by a long run of letters. The message must
    // fill the limit exactly, which shows that a syntax error is cut in the same way as a missing
    // name.
    EXPECT_EQ(Read("{\"bones\": [1, " + longName), nullptr);
    EXPECT_EQ(strlen(reader_->error), 255u);
    EXPECT_EQ(std::string(reader_->error).rfind("Invalid skeleton JSON: ", 0), 0u);
    EXPECT_NE(Read(R"({"BONES":[{"NAME":"a"}]})"), nullptr);  // member names fold case
    EXPECT_EQ(reader_->error, nullptr);
}

// Colour texts are read by a function that needs no reader or document. Its last argument says
// whether the text's alpha is to be read.
TEST_F(SkeletonJson, ColourTexts) {
    SpineColor c{};
    SpineSkeletonJson_ReadColor(&c, "ff000080", true);
    EXPECT_EQ(c.r, 1.0f);
    EXPECT_FLOAT_EQ(c.a, 128.0f / 255.0f);
    // Text that is not hex gives -1 in a channel, and so does a pair that is missing or half
    // there. The same rule gives the six-digit bone colour in the fixture its alpha of -1.
    SpineSkeletonJson_ReadColor(&c, "zz0", true);
    EXPECT_EQ(c.r, -1.0f);
    EXPECT_EQ(c.g, -1.0f);
    EXPECT_EQ(c.a, -1.0f);
    // With the last argument false the alpha is left as it was, so it is first set to a value that
    // the text could not produce by chance.
    c.a = 0.5f;
    SpineSkeletonJson_ReadColor(&c, "0a0b0c", false);
    EXPECT_FLOAT_EQ(c.b, 12.0f / 255.0f);
    EXPECT_EQ(c.a, 0.5f);
}

// The stored values as JSON, for tools/check_skeleton_json.py.
class Dump {
public:
    // A key is an item of its object, so it takes a comma when something precedes it. It then
    // marks the output as fresh so that its value gets none: Key("a").Number(1).Key("b") writes
    // "a":1,"b": in turn.
    Dump& Key(const char* key) {
        Comma();
        Quoted(key);
        out_ += ':';
        fresh_ = true;
        return *this;
    }
    // A null pointer becomes JSON null and an empty text becomes "", so the script can tell an
    // absent text from an empty one.
    Dump& Text(const char* text) {
        Comma();
        if (!text) {
            out_ += "null";
            return *this;
        }
        Quoted(text);
        return *this;
    }
    // Nine significant digits are enough to carry a float through decimal text and back unchanged,
    // so the script sees the stored value and not a rounded one. Whole numbers go through here
    // too. The value must be finite, since JSON has no form for the others.
    Dump& Number(double value) {
        Comma();
        char number[32];
        snprintf(number, sizeof number, "%.9g", value);
        out_ += number;
        return *this;
    }
    // Writes the channels as a list in the order r, g, b, a. A null colour, as for a slot without
    // a dark colour, becomes null.
    Dump& Colour(const SpineColor* c) {
        if (!c) {
            Comma();
            out_ += "null";
            return *this;
        }
        return Open('[').Number(c->r).Number(c->g).Number(c->b).Number(c->a).Close(']');
    }
    // A bracket starts a value, so it takes a comma like any other value; what comes first inside
    // it takes none.
    Dump& Open(char bracket) {
        Comma();
        out_ += bracket;
        fresh_ = true;
        return *this;
    }
    // A closing bracket takes no comma before it. Clearing the flag matters for empty lists: after
    // Open and Close in a row it would still be set, and the next key would follow the bracket
    // without a comma.
    Dump& Close(char bracket) {
        out_ += bracket;
        fresh_ = false;
        return *this;
    }
    // Works for any list of pointers to things with a name. A reference from one object to others
    // is written by name, so the dump does not depend on addresses.
    template <typename Data>
    Dump& Names(Data** list, int32_t count) {
        Open('[');
        for (int32_t i = 0; i < count; ++i) Text(list[i]->name);
        return Close(']');
    }
    // Gives a reference to the writer's own string, valid as long as the writer lives.
    // DumpSkeleton returns by value and so copies it out before its local writer goes.
    const std::string& Out() const { return out_; }

private:
    // Escapes the quote and the backslash and passes other bytes through unchanged, so the texts
    // must hold no control characters. The pointer must not be null; Text deals with that before
    // it calls here.
    void Quoted(const char* text) {
        out_ += '"';
        for (const char* c = text; *c; ++c) {
            if (*c == '"' || *c == '\\') out_ += '\\';
            out_ += *c;
        }
        out_ += '"';
    }
    // Whatever writes a key or a value calls this first. It puts a comma unless the flag says that
    // nothing precedes the item, and clears the flag, so that the next item gets its comma.
    void Comma() {
        if (!fresh_) out_ += ',';
        fresh_ = false;
    }
    std::string out_;
    // True at the very start, just after an opening bracket and just after a key: the places where
    // the next item takes no comma.
    bool fresh_ = true;
};

// A timeline's stored frames by kind; curve kinds add each frame's curve:
// "L" linear, "S" stepped, else the index of the Bezier of its value 0.
void DumpTimeline(Dump& j, const SpineTimeline* t) {
    j.Open('{').Key("type").Number(t->type).Key("frames").Open('[');
    // The frames lie flat in one array, with frameStride numbers for each frame; they are written
    // flat as well.
    for (int32_t i = 0; i < t->frameCount * t->frameStride; ++i) j.Number(t->frames[i]);
    j.Close(']');
    // The type decides which struct the pointer is cast to. The three kinds with their own case
    // have no curves; whatever is left is taken for a curve timeline, so a new kind without curves
    // needs its own case.
    switch (t->type) {
        case SPINE_TIMELINE_ATTACHMENT: {
            auto* a = static_cast<const SpineAttachmentTimeline*>(t);
            j.Key("slot").Number(a->slotIndex).Key("names").Open('[');
            // A name may be null; it is written as null, so the list keeps one entry for each
            // frame.
            for (int32_t i = 0; i < t->frameCount; ++i) j.Text(a->frameAttachmentNames[i]);
            j.Close(']');
            break;
        }
        case SPINE_TIMELINE_EVENT: {
            auto* e = static_cast<const SpineEventTimeline*>(t);
            j.Key("events").Open('[');
            for (int32_t i = 0; i < t->frameCount; ++i) {
                // The numbers and the text come from the event of this frame, while the name comes
                // from the event data it points to. This shows which values a key sets itself and
                // which it takes over.
                const SpineEvent* v = e->events[i];
                j.Open('{').Key("name").Text(v->data->name).Key("time").Number(v->time).Key("int").Number(v->intValue);
                j.Key("float").Number(v->floatValue).Key("string").Text(v->stringValue);
                j.Key("volume").Number(v->volume).Key("balance").Number(v->balance).Close('}');
            }
            j.Close(']');
            break;
        }
        case SPINE_TIMELINE_DRAW_ORDER: {
            auto* o = static_cast<const SpineDrawOrderTimeline*>(t);
            j.Key("orders").Open('[');
            for (int32_t i = 0; i < t->frameCount; ++i) {
                // A frame without an order array is written as null and skipped. Without this the
                // inner loop would read through a null pointer.
                if (!o->frameDrawOrders[i]) {
                    j.Text(nullptr);
                    continue;
                }
                j.Open('[');
                for (int32_t k = 0; k < o->slotCount; ++k) j.Number(o->frameDrawOrders[i][k]);
                j.Close(']');
            }
            j.Close(']');
            break;
        }
        default: {
            auto* c = static_cast<const SpineCurveTimeline*>(t);
            j.Key("curves").Open('[');
            for (int32_t i = 0; i < t->frameCount; ++i) {
                // The first frameCount entries hold the kind of each frame, 0 for linear and 1 for
                // stepped. From 2 up the entry is 2 plus the position of the Bezier in the same
                // array. The Beziers follow the kinds and take 18 entries each. With 3 frames, an
                // entry of 23 gives (23 - 2 - 3) / 18 = 1, the second Bezier.
                const float kind = c->curves[i];
                if (kind < 2) j.Text(kind == 0 ? "L" : "S");
                else j.Number((kind - 2 - static_cast<float>(t->frameCount)) / 18);
            }
            j.Close(']');
            // A deform timeline has curves like the others here, but it belongs to a slot and an
            // attachment and keeps its values in one array for each frame, so these are written in
            // place of an index.
            if (t->type == SPINE_TIMELINE_DEFORM) {
                auto* d = static_cast<const SpineDeformTimeline*>(t);
                j.Key("slot").Number(d->slotIndex).Key("attachment").Text(d->attachment->name).Key("vertices").Open('[');
                for (int32_t i = 0; i < t->frameCount; ++i) {
                    j.Open('[');
                    for (int32_t k = 0; k < d->vertexCount; ++k) j.Number(d->frameVertexArrays[i][k]);
                    j.Close(']');
                }
                j.Close(']');
            } else {
                // Picks the struct that holds the index by ranges of the type, so it depends on
                // the order of the enum: rotate to translate must all be bone timelines, and rgb2
                // to rgb all slot timelines. What remains is read as a constraint timeline. A kind
                // put in the wrong place in the enum would be cast to the wrong struct.
                j.Key("index").Number(t->type >= SPINE_TIMELINE_ROTATE && t->type <= SPINE_TIMELINE_TRANSLATE
                                          ? static_cast<const SpineBoneTimeline*>(t)->boneIndex
                                      : t->type == SPINE_TIMELINE_ALPHA ||
                                              (t->type >= SPINE_TIMELINE_RGB2 && t->type <= SPINE_TIMELINE_RGB)
                                          ? static_cast<const SpineSlotCurveTimeline*>(t)->slotIndex
                                          : static_cast<const SpineConstraintTimeline*>(t)->constraintIndex);
            }
        }
    }
    j.Close('}');
}

// Writes the whole skeleton as one JSON object, with its lists in stored order so that the order
// is checked too. What is not written here is not compared by the script; the hash and the
// version, for example, are checked in the scale 2 test alone.
std::string DumpSkeleton(const SpineSkeletonData* d) {
    Dump j;
    j.Open('{').Key("fps").Number(d->fps).Key("width").Number(d->width).Key("bones").Open('[');
    for (int32_t i = 0; i < d->boneListLength; ++i) {
        const SpineBoneData* b = d->bones[i];
        // A bone without a parent gets null. The check is needed because the parent's name is read
        // through the pointer.
        j.Open('{').Key("name").Text(b->name).Key("parent").Text(b->parent ? b->parent->name : nullptr);
        j.Key("length").Number(b->length).Key("x").Number(b->x).Key("y").Number(b->y);
        j.Key("rotation").Number(b->rotation).Key("scaleX").Number(b->scaleX).Key("scaleY").Number(b->scaleY);
        j.Key("shearX").Number(b->shearX).Key("shearY").Number(b->shearY).Key("inherit").Number(b->inheritMode);
        j.Key("skinOnly").Number(b->skinOnly).Key("color").Colour(&b->color).Close('}');
    }
    j.Close(']').Key("slots").Open('[');
    for (int32_t i = 0; i < d->slotListCount; ++i) {
        const SpineSlotData* s = d->slots[i];
        j.Open('{').Key("name").Text(s->name).Key("bone").Text(s->boneData->name);
        // The setup attachment and the dark colour may both be missing and then come out as null.
        j.Key("attachment").Text(s->setupAttachment).Key("color").Colour(&s->color).Key("dark").Colour(s->dark);
        j.Key("blend").Number(s->blend).Close('}');
    }
    j.Close(']').Key("ik").Open('[');
    for (int32_t i = 0; i < d->ikCount; ++i) {
        const SpineIkConstraintData* c = d->ikList[i];
        j.Open('{').Key("name").Text(c->name).Key("order").Number(c->order);
        j.Key("bones").Names(c->bones, c->boneListLength).Key("target").Text(c->target->name);
        j.Key("bendSign").Number(c->bendSign).Key("mix").Number(c->mix).Key("softness").Number(c->softness);
        j.Close('}');
    }
    j.Close(']').Key("transform").Open('[');
    for (int32_t i = 0; i < d->transformCount; ++i) {
        const SpineTransformConstraintData* c = d->transformList[i];
        j.Open('{').Key("name").Text(c->name).Key("bones").Names(c->bones, c->boneListLength);
        j.Key("target").Text(c->target->name).Key("x").Number(c->xOffset).Key("mixRotate").Number(c->mixRotate);
        j.Key("mixX").Number(c->mixX).Key("mixY").Number(c->mixY).Key("mixScaleX").Number(c->mixScaleX);
        j.Key("mixScaleY").Number(c->mixScaleY).Key("mixShearY").Number(c->mixShearY).Close('}');
    }
    j.Close(']').Key("path").Open('[');
    for (int32_t i = 0; i < d->pathCount; ++i) {
        const SpinePathConstraintData* c = d->pathList[i];
        j.Open('{').Key("name").Text(c->name).Key("bones").Names(c->bones, c->boneListLength);
        // The target of a path constraint is a slot, while that of the two other constraint kinds
        // is a bone; a name is written either way.
        j.Key("target").Text(c->target->name).Key("spacingMode").Number(c->spacingMode);
        j.Key("position").Number(c->position).Key("spacing").Number(c->spacing).Key("mixY").Number(c->mixY);
        j.Close('}');
    }
    j.Close(']').Key("skins").Open('[');
    for (int32_t i = 0; i < d->skinCount; ++i) {
        int32_t count = 0;
        // The attachments of a skin form a linked list, and just their number goes into the dump.
        // Their contents are checked by the scale 2 test instead.
        for (SpineSkinEntry* e = SpineSkin_GetAttachments(d->skins[i]); e; e = e->next) ++count;
        j.Open('{').Key("name").Text(d->skins[i]->name).Key("attachments").Number(count).Close('}');
    }
    j.Close(']').Key("events").Open('[');
    for (int32_t i = 0; i < d->eventCount; ++i) {
        const SpineEventData* e = d->events[i];
        j.Open('{').Key("name").Text(e->name).Key("int").Number(e->intValue).Key("float").Number(e->floatValue);
        j.Key("string").Text(e->stringValue).Key("audio").Text(e->audioPath).Key("volume").Number(e->volume);
        j.Key("balance").Number(e->balance).Close('}');
    }
    j.Close(']').Key("animations").Open('[');
    for (int32_t i = 0; i < d->animationCount; ++i) {
        const SpineAnimation* a = d->animations[i];
        j.Open('{').Key("name").Text(a->name).Key("duration").Number(a->duration).Key("timelines").Open('[');
        // Timelines keep the order in which the reader stored them, and DumpTimeline adds one
        // object for each.
        for (int32_t k = 0; k < a->timelines->count; ++k) DumpTimeline(j, a->timelines->items[k]);
        j.Close(']').Close('}');
    }
    j.Close(']').Close('}');
    return j.Out();
}

// Each fixture at scales 1 and 2, checked by Python's json reading of it.
TEST_F(SkeletonJson, StoredValuesMatchPythonsReading) {
    // Two fixtures at two scales make four rounds. Both scales are needed: at scale 1 a value that
    // was not scaled looks the same as one that was.
    for (const char* fixture : {"hero.json", "moves.json"}) {
        for (float scale : {1.0f, 2.0f}) {
            reader_->scale = scale;
            ASSERT_NE(Read(ReadSkeletonFixture(fixture)), nullptr) << reader_->error;
            // The four rounds share this path, and opening the file empties what an earlier round
            // left there.
            std::string dumpPath = ::testing::TempDir() + "skeleton_dump.json";
            {
                // The stream lives in a block of its own so that it is flushed and closed before
                // Python opens the file.
                std::ofstream out(dumpPath, std::ios::binary);
                out << DumpSkeleton(data_);
            }
            // The script gets the fixture, the dump and the scale, the last as text such as
            // 2.000000, since the dump itself does not say at which scale it was read.
            std::string command = std::string("python3 ") + WF_SOURCE_DIR + "/tools/check_skeleton_json.py " +
                                  WF_FIXTURE_DIR + "/skeleton/" + fixture + " " + dumpPath + " " +
                                  std::to_string(scale);
            // A status other than 0 means that the script found a difference or that it could not
            // be run at all.
            const int status = std::system(command.c_str());
            EXPECT_EQ(status, 0) << fixture << " at scale " << scale << "; the dump is kept at " << dumpPath;
            if (status == 0) std::filesystem::remove(dumpPath);
        }
    }
}

}  // namespace

namespace {

// Every animation error, each on a document that is otherwise sound; the
// reader frees what it made (the sanitizer's leak check sees the rest).
TEST_F(SkeletonJson, BrokenAnimationsGiveTheirErrors) {
    std::string base = ReadSkeletonFixture("moves.json");
    // Keeps the fixture up to the "animations" key, with its bones, slots, skins and the comma
    // before the key. A test then adds its own animations and the last brace. Whatever the fixture
    // has after that key is dropped.
    base = base.substr(0, base.find("\"animations\""));
    // Some cases put a sound timeline before the bad one, so the failure comes with half an
    // animation built. The draw order cases rest on "body" at place 0 and "arm" at place 1: arm
    // moved by -2 lands at -1, body after arm is out of slot order, and body moved by 1 meets arm,
    // whose missing offset counts as 0. The first curve has three numbers, too few for one Bezier,
    // which takes four for each value.
    const BrokenCase cases[] = {
        {R"("slots":{"nope":{"alpha":[{}]}})", "Slot not found: nope"},
        {R"("slots":{"body":{"alpha":[{}],"glow":[{}]}})", "Invalid timeline type for a slot: glow"},
        {R"("slots":{"body":{"attachment":[{"time":1}]}})", "Missing key: name"},
        {R"("slots":{"body":{"rgba":[{"time":1}]}})", "Missing key: color"},
        {R"("slots":{"body":{"rgba2":[{"light":"ffffffff"}]}})", "Missing key: dark"},
        {R"("slots":{"body":{"rgb":[{"color":"ffffff","curve":[0,0,1]},{"time":1,"color":"000000"}]}})",
         "Invalid curve: rgb"},
        {R"("slots":{"body":{"rgb":[{"color":"ffffff","curve":"linear"},{"time":1,"color":"000000"}]}})",
         "Invalid curve: rgb"},
        {R"("bones":{"nope":{"rotate":[{}]}})", "Bone not found: nope"},
        {R"("bones":{"hip":{"rotate":[{}]}, "arm":{"wiggle":[]}})", "Invalid timeline type for a bone: wiggle"},
        {R"("ik":{"nope":[{}]})", "IK constraint not found: nope"},
        {R"("transform":{"nope":[{}]})", "Transform constraint not found: nope"},
        {R"("path":{"nope":{}})", "Path constraint not found: nope"},
        {R"("deform":{"nope":{}})", "Skin not found: nope"},
        {R"("deform":{"default":{"nope":{}}})", "Slot not found: nope"},
        {R"("deform":{"default":{"body":{"gone":[{}]}}})", "Attachment not found: gone"},
        {R"("deform":{"default":{"body":{"body":[{}]}}})", "Attachment not found: body"},  // a region
        {R"("deform":{"default":{"body":{"mesh":[{"offset":5,"vertices":[1,2]}]}}})", "Invalid deform: mesh"},
        {R"("deform":{"default":{"body":{"mesh":[{"offset":-1,"vertices":[1]}]}}})", "Invalid deform: mesh"},
        {R"("deform":{"default":{"body":{"mesh":[{"vertices":[1,"x"]}]}}})", "Missing key: vertices"},
        {R"("drawOrder":[{"offsets":[{"slot":"nope"}]}])", "Slot not found: nope"},
        {R"("drawOrder":[{"offsets":[{"slot":"body","offset":3}]}])", "Invalid draw order offset: body"},
        {R"("drawOrder":[{"offsets":[{"slot":"arm","offset":-2}]}])", "Invalid draw order offset: arm"},
        {R"("drawOrder":[{"offsets":[{"slot":"arm"},{"slot":"body"}]}])", "Invalid draw order offset: body"},
        {R"("drawOrder":[{"offsets":[{"slot":"body","offset":1},{"slot":"arm"}]}])",
         "Invalid draw order offset: arm"},  // two slots on one place
        {R"("events":[{"name":"nope"}])", "Event not found: nope"},
        {R"("events":[{"time":1}])", "Missing key: name"},
    };
    for (const BrokenCase& c : cases) {
        // A sound animation first, so that the failure has something to free.
        std::string document = base + R"("animations":{"ok":{"events":[{"name":"step"}]},"bad":{)" + c.document + "}}}";
        EXPECT_EQ(Read(document), nullptr) << document;
        ASSERT_NE(reader_->error, nullptr) << c.document;
        EXPECT_STREQ(reader_->error, c.error) << c.document;
    }
    // Names too long for the message are cut at 255 characters.
    const std::string longName(300, 'b');
    // The fixed part of the message takes 16 characters, so 239 of the 300 letters are left after
    // the cut.
    EXPECT_EQ(Read(base + R"("animations":{"a":{"bones":{")" + longName + R"(":{}}}}})"), nullptr);
    EXPECT_EQ(reader_->error, ("Bone not found: " + longName).substr(0, 255));
}

TEST_F(SkeletonJson, AnimationEdgeCases) {
    std::string base = ReadSkeletonFixture("moves.json");
    base = base.substr(0, base.find("\"animations\""));
    // Only an empty events list: no timelines, duration 0; unknown path
    // timelines add nothing.
    ASSERT_NE(Read(base + R"("animations":{"idle":{"events":[],"path":{"along":{"wobble":[{"time":4}]}}}}})"), nullptr)
        << reader_->error;
    ASSERT_EQ(data_->animationCount, 1);
    // The animation itself still exists; it is just empty, and must not be refused or left out.
    EXPECT_EQ(data_->animations[0]->timelines->count, 0);
    // The unknown path timeline has a key at time 4, yet the duration stays 0: it comes from the
    // timelines that were made and not from times found in the document.
    EXPECT_EQ(data_->animations[0]->duration, 0.0f);
    // Times before zero leave the duration at 0.
    ASSERT_NE(Read(base + R"("animations":{"early":{"bones":{"hip":{"rotate":[{"time":-2}]}}}}})"), nullptr);
    EXPECT_EQ(data_->animations[0]->duration, 0.0f);
}

// A Bezier's cy1 and cy2 follow the scale of their value: a translate curve
// read at scale 2 gives twice the values of the same curve at scale 1, and a
// rotate curve the same values.
TEST_F(SkeletonJson, CurveValuesFollowTheScale) {
    const std::string text = ReadSkeletonFixture("moves.json");
    // One row for each scale: the x and y of the translate curve, then the rotate curve.
    float values[2][3];
    for (int s = 0; s < 2; ++s) {
        reader_->scale = s == 0 ? 1.0f : 2.0f;
        ASSERT_NE(Read(text), nullptr) << reader_->error;
        SpineAnimation* walk = SpineSkeletonData_FindAnimation(data_, "walk");
        ASSERT_NE(walk, nullptr);
        int found = 0;
        for (int32_t i = 0; i < walk->timelines->count; ++i) {
            // The cast is made before the kind is known. Until one of the two branches has checked
            // it, nothing but the type is read through the pointer, because the list may hold
            // timelines without curves.
            auto* t = static_cast<SpineCurveTimeline*>(walk->timelines->items[i]);
            if (t->type == SPINE_TIMELINE_TRANSLATE) {
                // Asks the curve that starts at frame 0 for x at time 0.3. The next line asks for
                // y at 0.6, so both values of the frame and two places on the curve are covered.
                values[s][0] = SpineCurveTimeline_CurveValue(t, 0, 1, 0.3f);
                values[s][1] = SpineCurveTimeline_CurveValue(t, 0, 2, 0.6f);
                ++found;
            } else if (t->type == SPINE_TIMELINE_ROTATE) {
                values[s][2] = SpineCurveTimeline_CurveValue(t, 0, 1, 0.3f);
                ++found;
            }
        }
        // Both kinds must have been met once; otherwise the comparisons below would use numbers
        // that were not set.
        ASSERT_EQ(found, 2);
    }
    EXPECT_FLOAT_EQ(values[1][0], 2 * values[0][0]);
    EXPECT_FLOAT_EQ(values[1][1], 2 * values[0][1]);
    EXPECT_FLOAT_EQ(values[1][2], values[0][2]);
    // A straight line from 10 to 20 gives 13 at 0.3. This check is needed because a reader that
    // dropped the curves would still pass the three above: a straight line doubles with the scale
    // as well.
    EXPECT_NE(values[0][0], 10 + (20 - 10) * 0.3f);  // the curve is not linear
}

// The read animations pose a skeleton: every timeline kind applies through
// the animation state for a few frames; the "rgb2" keys leave the light alpha.
TEST_F(SkeletonJson, ReadAnimationsPlay) {
    ASSERT_NE(Read(ReadSkeletonFixture("moves.json")), nullptr) << reader_->error;
    // The skeleton and the state data are both made from data_, so both must be freed before the
    // next Read frees it.
    SpineSkeleton* skeleton = SpineSkeleton_Create(data_);
    SpineAnimationStateData* stateData = SpineAnimationStateData_Create(data_);
    SpineAnimationState* state = SpineAnimationState_Create(stateData);
    ASSERT_NE(SpineAnimationState_SetAnimation(state, 0, SpineSkeletonData_FindAnimation(data_, "walk"), true),
              nullptr);
    // 90 steps of 1/30 second make three seconds of a looping animation. The order is that of a
    // game frame: advance the time, apply the timelines to the bones and slots, then work out the
    // world transforms. No pose is compared; the loop is there to run the code on what was read.
    for (int frame = 0; frame < 90; ++frame) {
        SpineAnimationState_Update(state, 1.0f / 30);
        SpineAnimationState_Apply(state, skeleton);
        SpineSkeleton_UpdateWorldTransform(skeleton);
    }
    SpineAnimationState_Dispose(state);
    SpineAnimationStateData_Dispose(stateData);
    SpineSkeleton_Dispose(skeleton);

    std::string base = ReadSkeletonFixture("moves.json");
    base = base.substr(0, base.find("\"animations\""));
    ASSERT_NE(Read(base + R"("animations":{"tint":{"slots":{"body":{"rgb2":[{"light":"ff0000","dark":"00ff00"}]}}}}})"),
              nullptr)
        << reader_->error;
    // The earlier read freed the data behind the first skeleton, so a new one is made from the new
    // data.
    skeleton = SpineSkeleton_Create(data_);
    SpineSlot* body = skeleton->slots[0];
    // Set to a value that is neither the full alpha nor one found in the key, so that a write to
    // it would show.
    body->color.a = 0.25f;
    SpineTimeline* tint = data_->animations[0]->timelines->items[0];
    EXPECT_EQ(tint->type, SPINE_TIMELINE_RGB2);
    // Applies the timeline directly, without a state, at time 1 and full mix. Its one key gives no
    // time and so stands at 0, which means that its colours hold in full here.
    SpineTimeline_Apply(tint, skeleton, 0, 1, nullptr, 1, SPINE_MIX_REPLACE, SPINE_MIX_IN);
    EXPECT_EQ(body->color.r, 1.0f);
    EXPECT_EQ(body->color.g, 0.0f);
    EXPECT_EQ(body->color.a, 0.25f);
    ASSERT_NE(body->dark, nullptr);
    EXPECT_EQ(body->dark->g, 1.0f);
    // At half mix and blending from the setup pose the colour takes a different way through the
    // timeline; the light alpha must stay untouched there too.
    SpineTimeline_Apply(tint, skeleton, 0, 1, nullptr, 0.5f, SPINE_MIX_SETUP, SPINE_MIX_IN);
    EXPECT_EQ(body->color.a, 0.25f);
    // Freed here because TearDown then frees the data that the skeleton was made from.
    SpineSkeleton_Dispose(skeleton);
}

}  // namespace
