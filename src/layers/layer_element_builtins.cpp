/*
 * Lets scripts create, find, change, read and destroy the background and sprite elements of a
 * layer. Each F_ function is a thin wrapper: it names its built-in, its element type and often a
 * field or reader, and shared helpers do the count check, the lookup and the access. The element
 * records belong to the room layers that Layer_Target gives; nothing is kept here between calls,
 * so no pointer to an element outlives the call that found it. The result is preset before a
 * lookup can fail, so an early return leaves a defined value. Two row tables bind the script names
 * to the functions.
 */
#include "layers/layer_element_builtins.h"

#include <strings.h>

#include "draw/sprite_table.h"
#include "layers/layer_builtin_support.h"
#include "layers/room_draw.h"
#include "value/arg_readers.h"
#include "value/rvalue.h"
#include "value/runtime_error.h"

namespace {

constexpr int32_t kBackground = kLayerElementBackground, kSprite = kLayerElementSprite;

// The element of the type that argument 0 names, after the preset and count check.
LayerElement* ElementFor(RValue* result, int32_t argc, int32_t want, const char* name, const RValue* args,
                         int32_t type, double preset = -1) {
    // Null stands for two cases, a wrong count and no element of this type under the id, so
    // callers need a single test. Layer_Begin has to come first: it checks the count before
    // Layer_ElementArg reads argument 0, and it stores the preset that the script gets when the
    // lookup fails.
    return Layer_Begin(result, argc, want, name, preset) ? Layer_ElementArg(args, type) : nullptr;
}

// The field comes in as a member pointer, so one body serves visible, htiled, vtiled and stretch.
// Argument 1 is read only once the element is found; with a stale id it is not converted at all
// and the script just gets the preset.
void SetBool(RValue* r, int32_t argc, RValue* a, const char* name, int32_t type, bool LayerElement::*field) {
    if (LayerElement* e = ElementFor(r, argc, 2, name, a, type)) e->*field = Arg_ReadBool(a, 1);
}
// Serves scale, angle, alpha, speed and position. No range is enforced: an alpha of 2 or a scale
// of -1 is stored as it is, and the code that uses the element has to cope with it. The value is
// narrowed to a float, so 0.1 reads back through the getter as about 0.10000000149.
void SetFloat(RValue* r, int32_t argc, RValue* a, const char* name, int32_t type, float LayerElement::*field) {
    if (LayerElement* e = ElementFor(r, argc, 2, name, a, type)) e->*field = Arg_ReadFloat(a, 1);
}
// The colour is read as a signed integer and the cast keeps its bits, so -1 is stored as
// 0xFFFFFFFF. The matching getter widens the unsigned value and gives 4294967295, not -1.
void SetBlend(RValue* r, int32_t argc, RValue* a, const char* name, int32_t type) {
    if (LayerElement* e = ElementFor(r, argc, 2, name, a, type)) e->blend = static_cast<uint32_t>(Arg_ReadInt32(a, 1));
}
// index is the sprite and imageIndex the frame within it. Only index changes here: frame and speed
// carry over to the new sprite, and a frame wrapped for the old sprite is not wrapped again.
void SetSprite(RValue* r, int32_t argc, RValue* a, const char* name, int32_t type) {
    if (LayerElement* e = ElementFor(r, argc, 2, name, a, type)) e->index = Arg_ReadInt32(a, 1);
}

// A getter: -1 for a wrong count, else its default until the element is found.
void Get(RValue* r, int32_t argc, RValue* a, const char* name, int32_t type, double fallback,
         double (*read)(const LayerElement&)) {
    // Three results are possible. For layer_sprite_get_xscale a wrong count leaves -1, an id
    // without such an element gives the fallback 1, and a found element gives its own scale. A
    // script cannot tell a missing element from one whose value equals the fallback.
    if (!Layer_Begin(r, argc, 1, name)) return;
    *r = RValue_MakeReal(fallback);
    // read is a plain function pointer, so the lambdas passed in may not capture anything. They
    // spell out the double return type because a lambda returning bool, int or float would not
    // convert to this pointer type.
    if (const LayerElement* e = Layer_ElementArg(a, type)) *r = RValue_MakeReal(read(*e));
}

// Whether the layer of argument 0 holds an element of the id of argument 1, of that type.
void Exists(RValue* r, int32_t argc, RValue* a, const char* name, int32_t type) {
    if (!Layer_Begin(r, argc, 2, name, 0)) return;
    RoomLayers* layers = Layer_Target().layers;
    const RoomLayer* layer = Layer_FindArg(layers, a);
    if (!layer) return;
    const LayerElementRef ref = Layers_FindElement(layers, Arg_ReadInt32(a, 1));
    // The lookup is by id alone and the owner is compared afterwards, so an element on another
    // layer leaves the preset 0. With element 12 a sprite on layer A, asking for a sprite on A
    // gives 1, asking for it on B gives 0, and asking for a background on A gives 0.
    if (ref && ref.layer == layer) *r = RValue_MakeReal(ref.type == type ? 1 : 0);
}

// The first named element of the layer whose name matches, when it is of the type.
void IdByName(RValue* r, const RoomLayer* layer, const char* text, int32_t type) {
    // The text can come straight from a script argument, hence the null test. The result is
    // written only on a match of name and type, so each other way out keeps the caller's preset of
    // -1.
    if (!layer || !text) return;
    for (const LayerElement& e : layer->elements) {
        if (e.name.empty() || strcasecmp(e.name.c_str(), text) != 0) continue;
        if (e.type == type) *r = RValue_MakeReal(e.id);
        // The walk ends at the first matching name even when its type is wrong. With a background
        // named Sky ahead of a sprite named sky, a search for the sprite stops at the background
        // and gives -1.
        return;
    }
}

// Adds a new element to the layer of argument 0; its id is the result.
void Create(RValue* r, const RValue* a, LayerElement element, const char* missing) {
    // The target is fetched once, so the layer is looked up in, and the element added to, the same
    // set of layers.
    const LayerTarget target = Layer_Target();
    RoomLayer* layer = Layer_FindArg(target.layers, a);
    // At this point the element is still a local value, so a missing layer leaves the room
    // unchanged and the result at the preset -1. The text goes through %s, so a percent sign in it
    // would be printed and not read as a format.
    if (!layer) return VM_Error("%s", missing);
    *r = RValue_MakeReal(Layers_AddElement(target.layers, layer, std::move(element)));
}

// Takes an id with no layer and no type, so the background and sprite rows differ only in the name
// handed to the count check. The result is -1 whether or not an element was removed; a script that
// needs to know has to ask the exists rows first.
void Destroy(RValue* r, int32_t argc, RValue* a, const char* name) {
    if (Layer_Begin(r, argc, 1, name)) Layers_RemoveElement(Layer_Target().layers, Arg_ReadInt32(a, 0), true, false);
}

// ---- background elements -----------------------------------------------------------------------

void F_LayerBackgroundGetId(RValue* r, ScriptObject*, ScriptObject*, int32_t argc, RValue* a) {
    if (!Layer_Begin(r, argc, 1, "layer_background_get_id")) return;
    const RoomLayer* layer = Layer_FindArg(Layer_Target().layers, a);
    // Elements made by layer_background_create get no name, so this search does not find them; a
    // script has to keep the id that the create call gave it. An unnamed layer gives -1 without a
    // walk, and IdByName would find nothing for it either, as it skips unnamed elements.
    if (layer && !layer->name.empty()) IdByName(r, layer, layer->name.c_str(), kBackground);
}
void F_LayerBackgroundExists(RValue* r, ScriptObject*, ScriptObject*, int32_t argc, RValue* a) {
    Exists(r, argc, a, "layer_background_exists", kBackground);
}
void F_LayerBackgroundCreate(RValue* r, ScriptObject*, ScriptObject*, int32_t argc, RValue* a) {
    if (!Layer_Begin(r, argc, 2, "layer_background_create")) return;
    LayerElement e;
    e.type = kBackground;
    e.index = Arg_ReadInt32(a, 1);
    // Only type, sprite and blend are set; tiling, scale, speed and the other fields keep the
    // defaults of LayerElement. Blend starts with all bits set, so its getter gives 4294967295
    // until something changes it.
    e.blend = 0xFFFFFFFF;
    Create(r, a, std::move(e), "layer_background_create() - could not find specified layer in current room");
}
void F_LayerBackgroundDestroy(RValue* r, ScriptObject*, ScriptObject*, int32_t argc, RValue* a) {
    Destroy(r, argc, a, "layer_background_destroy");
}
void F_LayerBackgroundVisible(RValue* r, ScriptObject*, ScriptObject*, int32_t argc, RValue* a) {
    SetBool(r, argc, a, "layer_background_visible", kBackground, &LayerElement::visible);
}
void F_LayerBackgroundHtiled(RValue* r, ScriptObject*, ScriptObject*, int32_t argc, RValue* a) {
    SetBool(r, argc, a, "layer_background_htiled", kBackground, &LayerElement::htiled);
}
void F_LayerBackgroundVtiled(RValue* r, ScriptObject*, ScriptObject*, int32_t argc, RValue* a) {
    SetBool(r, argc, a, "layer_background_vtiled", kBackground, &LayerElement::vtiled);
}
void F_LayerBackgroundXscale(RValue* r, ScriptObject*, ScriptObject*, int32_t argc, RValue* a) {
    SetFloat(r, argc, a, "layer_background_xscale", kBackground, &LayerElement::xscale);
}
void F_LayerBackgroundYscale(RValue* r, ScriptObject*, ScriptObject*, int32_t argc, RValue* a) {
    SetFloat(r, argc, a, "layer_background_yscale", kBackground, &LayerElement::yscale);
}
void F_LayerBackgroundStretch(RValue* r, ScriptObject*, ScriptObject*, int32_t argc, RValue* a) {
    SetBool(r, argc, a, "layer_background_stretch", kBackground, &LayerElement::stretch);
}
void F_LayerBackgroundBlend(RValue* r, ScriptObject*, ScriptObject*, int32_t argc, RValue* a) {
    SetBlend(r, argc, a, "layer_background_blend", kBackground);
}
void F_LayerBackgroundAlpha(RValue* r, ScriptObject*, ScriptObject*, int32_t argc, RValue* a) {
    SetFloat(r, argc, a, "layer_background_alpha", kBackground, &LayerElement::alpha);
}
void F_LayerBackgroundIndex(RValue* r, ScriptObject*, ScriptObject*, int32_t argc, RValue* a) {
    LayerElement* e = ElementFor(r, argc, 2, "layer_background_index", a, kBackground);
    if (!e) return;
    const float index = Arg_ReadFloat(a, 1);
    // The wrap uses the frame count of the sprite the element has now, so set the sprite first and
    // the index after it. With 4 frames, 5.5 becomes 1.5 and 4 becomes 0; the fraction is kept.
    e->imageIndex = Math_FModPositive(index, static_cast<float>(Layer_GetSpriteFrameCount(e->index)));
}
void F_LayerBackgroundSpeed(RValue* r, ScriptObject*, ScriptObject*, int32_t argc, RValue* a) {
    SetFloat(r, argc, a, "layer_background_speed", kBackground, &LayerElement::imageSpeed);
}
void F_LayerBackgroundSprite(RValue* r, ScriptObject*, ScriptObject*, int32_t argc, RValue* a) {
    SetSprite(r, argc, a, "layer_background_sprite", kBackground);
}
// The bool widens to 1 or 0. An id that names no background also reads as 1, so this getter cannot
// serve as a test that the element exists.
void F_LayerBackgroundGetVisible(RValue* r, ScriptObject*, ScriptObject*, int32_t argc, RValue* a) {
    Get(r, argc, a, "layer_background_get_visible", kBackground, 1,
        [](const LayerElement& e) -> double { return e.visible; });
}
void F_LayerBackgroundGetSprite(RValue* r, ScriptObject*, ScriptObject*, int32_t argc, RValue* a) {
    Get(r, argc, a, "layer_background_get_sprite", kBackground, -1,
        [](const LayerElement& e) -> double { return e.index; });
}
void F_LayerBackgroundGetHtiled(RValue* r, ScriptObject*, ScriptObject*, int32_t argc, RValue* a) {
    Get(r, argc, a, "layer_background_get_htiled", kBackground, 0,
        [](const LayerElement& e) -> double { return e.htiled; });
}
void F_LayerBackgroundGetVtiled(RValue* r, ScriptObject*, ScriptObject*, int32_t argc, RValue* a) {
    Get(r, argc, a, "layer_background_get_vtiled", kBackground, 0,
        [](const LayerElement& e) -> double { return e.vtiled; });
}
void F_LayerBackgroundGetXscale(RValue* r, ScriptObject*, ScriptObject*, int32_t argc, RValue* a) {
    Get(r, argc, a, "layer_background_get_xscale", kBackground, 1,
        [](const LayerElement& e) -> double { return e.xscale; });
}
void F_LayerBackgroundGetYscale(RValue* r, ScriptObject*, ScriptObject*, int32_t argc, RValue* a) {
    Get(r, argc, a, "layer_background_get_yscale", kBackground, 1,
        [](const LayerElement& e) -> double { return e.yscale; });
}
void F_LayerBackgroundGetStretch(RValue* r, ScriptObject*, ScriptObject*, int32_t argc, RValue* a) {
    Get(r, argc, a, "layer_background_get_stretch", kBackground, 0,
        [](const LayerElement& e) -> double { return e.stretch; });
}
// A double holds each 32-bit unsigned value exactly, so the blend comes back without rounding.
void F_LayerBackgroundGetBlend(RValue* r, ScriptObject*, ScriptObject*, int32_t argc, RValue* a) {
    Get(r, argc, a, "layer_background_get_blend", kBackground, 0,
        [](const LayerElement& e) -> double { return e.blend; });
}
// The fallback is 0, not the 1 of the scale getters: a missing background reads as fully
// transparent.
void F_LayerBackgroundGetAlpha(RValue* r, ScriptObject*, ScriptObject*, int32_t argc, RValue* a) {
    Get(r, argc, a, "layer_background_get_alpha", kBackground, 0,
        [](const LayerElement& e) -> double { return e.alpha; });
}
// The fallback equals the preset, so -1 covers both a wrong count and a missing element. The
// sprite getter works the same way, and there a stored sprite of -1 looks alike too.
void F_LayerBackgroundGetIndex(RValue* r, ScriptObject*, ScriptObject*, int32_t argc, RValue* a) {
    Get(r, argc, a, "layer_background_get_index", kBackground, -1,
        [](const LayerElement& e) -> double { return e.imageIndex; });
}
void F_LayerBackgroundGetSpeed(RValue* r, ScriptObject*, ScriptObject*, int32_t argc, RValue* a) {
    Get(r, argc, a, "layer_background_get_speed", kBackground, 0,
        [](const LayerElement& e) -> double { return e.imageSpeed; });
}

// The last column repeats the argument count that the function itself checks, so change the two
// together. layer_background_change shares the function of layer_background_sprite, and therefore
// hands the latter's name to the count check.
const BuiltinFunction kBackgroundRows[] = {
    {"layer_background_get_id", F_LayerBackgroundGetId, 1},
    {"layer_background_exists", F_LayerBackgroundExists, 2},
    {"layer_background_create", F_LayerBackgroundCreate, 2},
    {"layer_background_destroy", F_LayerBackgroundDestroy, 1},
    {"layer_background_visible", F_LayerBackgroundVisible, 2},
    {"layer_background_htiled", F_LayerBackgroundHtiled, 2},
    {"layer_background_vtiled", F_LayerBackgroundVtiled, 2},
    {"layer_background_xscale", F_LayerBackgroundXscale, 2},
    {"layer_background_yscale", F_LayerBackgroundYscale, 2},
    {"layer_background_stretch", F_LayerBackgroundStretch, 2},
    {"layer_background_blend", F_LayerBackgroundBlend, 2},
    {"layer_background_alpha", F_LayerBackgroundAlpha, 2},
    {"layer_background_index", F_LayerBackgroundIndex, 2},
    {"layer_background_speed", F_LayerBackgroundSpeed, 2},
    {"layer_background_sprite", F_LayerBackgroundSprite, 2},
    {"layer_background_change", F_LayerBackgroundSprite, 2},
    {"layer_background_get_visible", F_LayerBackgroundGetVisible, 1},
    {"layer_background_get_sprite", F_LayerBackgroundGetSprite, 1},
    {"layer_background_get_htiled", F_LayerBackgroundGetHtiled, 1},
    {"layer_background_get_vtiled", F_LayerBackgroundGetVtiled, 1},
    {"layer_background_get_xscale", F_LayerBackgroundGetXscale, 1},
    {"layer_background_get_yscale", F_LayerBackgroundGetYscale, 1},
    {"layer_background_get_stretch", F_LayerBackgroundGetStretch, 1},
    {"layer_background_get_blend", F_LayerBackgroundGetBlend, 1},
    {"layer_background_get_alpha", F_LayerBackgroundGetAlpha, 1},
    {"layer_background_get_index", F_LayerBackgroundGetIndex, 1},
    {"layer_background_get_speed", F_LayerBackgroundGetSpeed, 1},
};

// ---- sprite elements ---------------------------------------------------------------------------

void F_LayerSpriteGetId(RValue* r, ScriptObject*, ScriptObject*, int32_t argc, RValue* a) {
    if (!Layer_Begin(r, argc, 2, "layer_sprite_get_id")) return;
    const RoomLayer* layer = Layer_FindArg(Layer_Target().layers, a);
    // The name is read only after the layer is found. Where the background row searches by the
    // layer's own name, this one takes it from the script, and an empty name matches nothing
    // because unnamed elements are skipped.
    if (layer) IdByName(r, layer, Arg_ReadString(a, 1), kSprite);
}
void F_LayerSpriteExists(RValue* r, ScriptObject*, ScriptObject*, int32_t argc, RValue* a) {
    Exists(r, argc, a, "layer_sprite_exists", kSprite);
}
void F_LayerSpriteCreate(RValue* r, ScriptObject*, ScriptObject*, int32_t argc, RValue* a) {
    if (!Layer_Begin(r, argc, 4, "layer_sprite_create")) return;
    LayerElement e;
    e.type = kSprite;
    // Arguments 1 and 2 are the position and 3 the sprite, while layer_background_create takes its
    // sprite as argument 1. Fill in the whole element before Create: it is moved from there, so
    // later writes to the local would not reach the layer.
    e.x = Arg_ReadFloat(a, 1);
    e.y = Arg_ReadFloat(a, 2);
    e.index = Arg_ReadInt32(a, 3);
    e.blend = 0xFFFFFFFF;
    Create(r, a, std::move(e), "layer_sprite_create() - could not find specified layer in current room\n");
}
void F_LayerSpriteDestroy(RValue* r, ScriptObject*, ScriptObject*, int32_t argc, RValue* a) {
    Destroy(r, argc, a, "layer_sprite_destroy");
}
void F_LayerSpriteChange(RValue* r, ScriptObject*, ScriptObject*, int32_t argc, RValue* a) {
    SetSprite(r, argc, a, "layer_sprite_change", kSprite);
}
void F_LayerSpriteIndex(RValue* r, ScriptObject*, ScriptObject*, int32_t argc, RValue* a) {
    // A plain sprite's index is stored as given (the frame update wraps it);
    // a sequence-driven sprite's is wrapped into its frame keyframes and moves the head.
    LayerElement* e = ElementFor(r, argc, 2, "layer_sprite_index", a, kSprite, 0);
    // The preset is 0 and nothing writes the result afterwards, so this setter gives 0 on success
    // as well as for a missing element.
    if (!e) return;
    float index = Arg_ReadFloat(a, 1);
    // The service may be unset, and then the index goes in untouched. When set, it receives the
    // index by address and may replace it, so the store to imageIndex has to come after the call.
    if (const auto seek = Layers_GetAssetServices().seekSequenceSprite) seek(e, &index);
    e->imageIndex = index;
}
void F_LayerSpriteSpeed(RValue* r, ScriptObject*, ScriptObject*, int32_t argc, RValue* a) {
    SetFloat(r, argc, a, "layer_sprite_speed", kSprite, &LayerElement::imageSpeed);
}
void F_LayerSpriteXscale(RValue* r, ScriptObject*, ScriptObject*, int32_t argc, RValue* a) {
    SetFloat(r, argc, a, "layer_sprite_xscale", kSprite, &LayerElement::xscale);
}
void F_LayerSpriteYscale(RValue* r, ScriptObject*, ScriptObject*, int32_t argc, RValue* a) {
    SetFloat(r, argc, a, "layer_sprite_yscale", kSprite, &LayerElement::yscale);
}
// The angle is not reduced to one turn: 450 is stored, and read back, as 450.
void F_LayerSpriteAngle(RValue* r, ScriptObject*, ScriptObject*, int32_t argc, RValue* a) {
    SetFloat(r, argc, a, "layer_sprite_angle", kSprite, &LayerElement::angle);
}
void F_LayerSpriteBlend(RValue* r, ScriptObject*, ScriptObject*, int32_t argc, RValue* a) {
    SetBlend(r, argc, a, "layer_sprite_blend", kSprite);
}
void F_LayerSpriteAlpha(RValue* r, ScriptObject*, ScriptObject*, int32_t argc, RValue* a) {
    SetFloat(r, argc, a, "layer_sprite_alpha", kSprite, &LayerElement::alpha);
}
void F_LayerSpriteX(RValue* r, ScriptObject*, ScriptObject*, int32_t argc, RValue* a) {
    SetFloat(r, argc, a, "layer_sprite_x", kSprite, &LayerElement::x);
}
void F_LayerSpriteY(RValue* r, ScriptObject*, ScriptObject*, int32_t argc, RValue* a) {
    SetFloat(r, argc, a, "layer_sprite_y", kSprite, &LayerElement::y);
}
void F_LayerSpriteGetSprite(RValue* r, ScriptObject*, ScriptObject*, int32_t argc, RValue* a) {
    Get(r, argc, a, "layer_sprite_get_sprite", kSprite, -1, [](const LayerElement& e) -> double { return e.index; });
}
void F_LayerSpriteGetIndex(RValue* r, ScriptObject*, ScriptObject*, int32_t argc, RValue* a) {
    Get(r, argc, a, "layer_sprite_get_index", kSprite, -1,
        [](const LayerElement& e) -> double { return e.imageIndex; });
}
void F_LayerSpriteGetSpeed(RValue* r, ScriptObject*, ScriptObject*, int32_t argc, RValue* a) {
    Get(r, argc, a, "layer_sprite_get_speed", kSprite, 0,
        [](const LayerElement& e) -> double { return e.imageSpeed; });
}
void F_LayerSpriteGetXscale(RValue* r, ScriptObject*, ScriptObject*, int32_t argc, RValue* a) {
    Get(r, argc, a, "layer_sprite_get_xscale", kSprite, 1, [](const LayerElement& e) -> double { return e.xscale; });
}
void F_LayerSpriteGetYscale(RValue* r, ScriptObject*, ScriptObject*, int32_t argc, RValue* a) {
    Get(r, argc, a, "layer_sprite_get_yscale", kSprite, 1, [](const LayerElement& e) -> double { return e.yscale; });
}
void F_LayerSpriteGetAngle(RValue* r, ScriptObject*, ScriptObject*, int32_t argc, RValue* a) {
    Get(r, argc, a, "layer_sprite_get_angle", kSprite, 0, [](const LayerElement& e) -> double { return e.angle; });
}
void F_LayerSpriteGetBlend(RValue* r, ScriptObject*, ScriptObject*, int32_t argc, RValue* a) {
    Get(r, argc, a, "layer_sprite_get_blend", kSprite, 0, [](const LayerElement& e) -> double { return e.blend; });
}
void F_LayerSpriteGetAlpha(RValue* r, ScriptObject*, ScriptObject*, int32_t argc, RValue* a) {
    Get(r, argc, a, "layer_sprite_get_alpha", kSprite, 0, [](const LayerElement& e) -> double { return e.alpha; });
}
// Gives the element's own x as stored; the offset of its layer is not added. The same holds for y.
void F_LayerSpriteGetX(RValue* r, ScriptObject*, ScriptObject*, int32_t argc, RValue* a) {
    Get(r, argc, a, "layer_sprite_get_x", kSprite, 0, [](const LayerElement& e) -> double { return e.x; });
}
void F_LayerSpriteGetY(RValue* r, ScriptObject*, ScriptObject*, int32_t argc, RValue* a) {
    Get(r, argc, a, "layer_sprite_get_y", kSprite, 0, [](const LayerElement& e) -> double { return e.y; });
}

// As in the background table, the last column has to agree with the count inside each function: 2
// for the setters, 1 for the getters and destroy, 4 for create.
const BuiltinFunction kSpriteRows[] = {
    {"layer_sprite_get_id", F_LayerSpriteGetId, 2},
    {"layer_sprite_exists", F_LayerSpriteExists, 2},
    {"layer_sprite_create", F_LayerSpriteCreate, 4},
    {"layer_sprite_destroy", F_LayerSpriteDestroy, 1},
    {"layer_sprite_change", F_LayerSpriteChange, 2},
    {"layer_sprite_index", F_LayerSpriteIndex, 2},
    {"layer_sprite_speed", F_LayerSpriteSpeed, 2},
    {"layer_sprite_xscale", F_LayerSpriteXscale, 2},
    {"layer_sprite_yscale", F_LayerSpriteYscale, 2},
    {"layer_sprite_angle", F_LayerSpriteAngle, 2},
    {"layer_sprite_blend", F_LayerSpriteBlend, 2},
    {"layer_sprite_alpha", F_LayerSpriteAlpha, 2},
    {"layer_sprite_x", F_LayerSpriteX, 2},
    {"layer_sprite_y", F_LayerSpriteY, 2},
    {"layer_sprite_get_sprite", F_LayerSpriteGetSprite, 1},
    {"layer_sprite_get_index", F_LayerSpriteGetIndex, 1},
    {"layer_sprite_get_speed", F_LayerSpriteGetSpeed, 1},
    {"layer_sprite_get_xscale", F_LayerSpriteGetXscale, 1},
    {"layer_sprite_get_yscale", F_LayerSpriteGetYscale, 1},
    {"layer_sprite_get_angle", F_LayerSpriteGetAngle, 1},
    {"layer_sprite_get_blend", F_LayerSpriteGetBlend, 1},
    {"layer_sprite_get_alpha", F_LayerSpriteGetAlpha, 1},
    {"layer_sprite_get_x", F_LayerSpriteGetX, 1},
    {"layer_sprite_get_y", F_LayerSpriteGetY, 1},
};

}  // namespace

// The span points at an array with static storage, so it stays valid for the whole run and the
// caller need not copy the rows. The functions themselves sit in an unnamed namespace and are
// reached from outside through these rows.
std::span<const BuiltinFunction> LayerBackground_Rows() { return kBackgroundRows; }
std::span<const BuiltinFunction> LayerSprite_Rows() { return kSpriteRows; }
