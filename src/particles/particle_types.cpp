/*
 * Keeps the global table of particle types and the calls that create, edit, clear and free them by
 * index. The index-taking calls look a type up through ParticleType_Get, which gives null for a
 * bad index or an empty slot, so setters on such an index do nothing. Setters store values
 * unchecked, and ranges are resolved only when a particle is born, through Particle_DrawRange and
 * ParticleType_BirthColour. Because particles refer to types by index, the table may leave holes
 * but must not shift its entries while particles exist.
 */
#include "particles/particle_types.h"

#include <initializer_list>
#include <vector>

#include "core/colours.h"
#include "core/random.h"
#include "particles/slot_table.h"

namespace {

// Slots are never removed: an index stays meaningful while the game runs.
auto& s_types = *new std::vector<ParticleType*>();

// A channel of modes 3 and 4: drawn in its range (parameters read unsigned),
// truncated, then held to 0..255.
uint32_t DrawChannel(uint32_t min, uint32_t max) {
    // With max at or below min this yields min and uses up no random number.
    const double v = Particle_DrawRange(static_cast<double>(min), static_cast<double>(max));
    const float f = static_cast<float>(v);
    // Written as a negated test so that a NaN also ends at 0. The bounds are tested before the
    // cast because converting an out-of-range float to an integer is undefined; a drawn 300.7
    // gives 255, and 12.9 gives 12.
    if (!(f > 0)) return 0;
    return f >= 255 ? 255u : static_cast<uint32_t>(f);
}

}  // namespace

int32_t ParticleType_Create() { return SlotTable_Put(s_types, new ParticleType()); }

// The pointer goes stale when a creation makes the vector reallocate or the table is released, so
// fetch it again after either.
ParticleType* const* ParticleType_Slots() { return s_types.data(); }

ParticleType* ParticleType_Get(int32_t index) {
    return index >= 0 && index < static_cast<int32_t>(s_types.size()) ? s_types[index] : nullptr;
}

// Resets the type in place: the object and its index stay the same, so live particles of the type
// take on the defaults at their next update.
void ParticleType_Clear(int32_t index) {
    ParticleType* type = ParticleType_Get(index);
    if (!type) return;
    ParticleType fresh;
    // The last three colour parameters and the blend flag are carried over into the fresh object
    // before it overwrites the old one.
    for (int i = 3; i < 6; ++i) fresh.colour[i] = type->colour[i];
    fresh.additive = type->additive;
    *type = fresh;
}

void ParticleType_Destroy(int32_t index) {
    if (!ParticleType_Get(index)) return;
    delete s_types[index];
    // The null marks the slot as empty for lookups and for reuse. Live particles still hold this
    // index, and would follow whichever type is next created in it.
    s_types[index] = nullptr;
}

bool ParticleType_Exists(int32_t index) { return ParticleType_Get(index) != nullptr; }
int32_t ParticleType_TableSize() { return static_cast<int32_t>(s_types.size()); }

int32_t ParticleType_DebugCount(int32_t* highestIndex, int32_t* slotCount) {
    return SlotTable_DebugCount(s_types, highestIndex, slotCount);
}

// Empty slots need no test, since deleting null does nothing. Afterwards the size is 0, every old
// index is invalid and numbering starts again from 0.
void ParticleType_ReleaseTable() {
    for (ParticleType* type : s_types) delete type;
    s_types.clear();
    s_types.shrink_to_fit();
}

void ParticleType_SetShape(int32_t index, int32_t shape) {
    if (ParticleType* t = ParticleType_Get(index)) {
        t->shape = shape;
        t->sprite = -1;
    }
}

// Leaves the stored shape and subimage alone, so a later SetShape is what returns the type to a
// built-in shape.
void ParticleType_SetSprite(int32_t index, int32_t sprite, bool animate, bool stretch, bool random) {
    if (ParticleType* t = ParticleType_Get(index)) {
        t->sprite = sprite;
        t->animate = animate;
        t->stretch = stretch;
        t->randomSubimage = random;
    }
}

void ParticleType_SetSubimage(int32_t index, int32_t subimage) {
    if (ParticleType* t = ParticleType_Get(index)) t->subimage = subimage;
}

void ParticleType_SetSizeX(int32_t index, float min, float max, float increment, float wiggle) {
    if (ParticleType* t = ParticleType_Get(index)) {
        t->sizeXMin = min;
        t->sizeXMax = max;
        t->sizeXIncrement = increment;
        t->sizeXWiggle = wiggle;
    }
}

void ParticleType_SetSizeY(int32_t index, float min, float max, float increment, float wiggle) {
    if (ParticleType* t = ParticleType_Get(index)) {
        t->sizeYMin = min;
        t->sizeYMax = max;
        t->sizeYIncrement = increment;
        t->sizeYWiggle = wiggle;
    }
}

// Both axes get the same four values; a particle's birth also uses one random factor for both, so
// it starts with equal width and height.
void ParticleType_SetSize(int32_t index, float min, float max, float increment, float wiggle) {
    ParticleType_SetSizeX(index, min, max, increment, wiggle);
    ParticleType_SetSizeY(index, min, max, increment, wiggle);
}

void ParticleType_SetScale(int32_t index, float xScale, float yScale) {
    if (ParticleType* t = ParticleType_Get(index)) {
        t->xScale = xScale;
        t->yScale = yScale;
    }
}

// The order of min and max is not checked: with min 80 and max 50 the range draw gives 80 each
// time.
void ParticleType_SetLife(int32_t index, int32_t min, int32_t max) {
    if (ParticleType* t = ParticleType_Get(index)) {
        t->lifeMin = min;
        t->lifeMax = max;
    }
}

// The number comes before the type here and in SetDeath. A negative number is kept as given and
// read as odds when a particle spawns.
void ParticleType_SetStep(int32_t index, int32_t number, int32_t type) {
    if (ParticleType* t = ParticleType_Get(index)) {
        t->stepNumber = number;
        t->stepType = type;
    }
}

void ParticleType_SetDeath(int32_t index, int32_t number, int32_t type) {
    if (ParticleType* t = ParticleType_Get(index)) {
        t->deathNumber = number;
        t->deathType = type;
    }
}

void ParticleType_SetSpeed(int32_t index, float min, float max, float increment, float wiggle) {
    if (ParticleType* t = ParticleType_Get(index)) {
        t->speedMin = min;
        t->speedMax = max;
        t->speedIncrement = increment;
        t->speedWiggle = wiggle;
    }
}

void ParticleType_SetDirection(int32_t index, float min, float max, float increment, float wiggle) {
    if (ParticleType* t = ParticleType_Get(index)) {
        t->directionMin = min;
        t->directionMax = max;
        t->directionIncrement = increment;
        t->directionWiggle = wiggle;
    }
}

void ParticleType_SetOrientation(int32_t index, float min, float max, float increment, float wiggle, bool relative) {
    if (ParticleType* t = ParticleType_Get(index)) {
        t->orientationMin = min;
        t->orientationMax = max;
        t->orientationIncrement = increment;
        t->orientationWiggle = wiggle;
        t->orientationRelative = relative;
    }
}

void ParticleType_SetGravity(int32_t index, float amount, float direction) {
    if (ParticleType* t = ParticleType_Get(index)) {
        t->gravityAmount = amount;
        t->gravityDirection = direction;
    }
}

namespace {
// Stores the mode and fills the colour array from its start. The list order is the layout that
// ParticleType_BirthColour reads, and a list may hold at most six values, as nothing bounds the
// index.
void SetColours(int32_t index, int32_t mode, std::initializer_list<uint32_t> colours) {
    ParticleType* t = ParticleType_Get(index);
    if (!t) return;
    t->colourMode = mode;
    int i = 0;
    // Entries past the list keep their old values: after an RGB call with 10, 20, 30, 40, 50, 60,
    // setting one colour replaces only the 10.
    for (uint32_t c : colours) t->colour[i++] = c;
}
}  // namespace

void ParticleType_SetColour1(int32_t index, uint32_t colour) { SetColours(index, kParticleColourOne, {colour}); }
void ParticleType_SetColour2(int32_t index, uint32_t colour1, uint32_t colour2) {
    SetColours(index, kParticleColourTwo, {colour1, colour2});
}
void ParticleType_SetColour3(int32_t index, uint32_t colour1, uint32_t colour2, uint32_t colour3) {
    SetColours(index, kParticleColourThree, {colour1, colour2, colour3});
}
// The values are stored as min and max pairs: red in entries 0 and 1, green in 2 and 3, blue in 4
// and 5.
void ParticleType_SetColourRGB(int32_t index, uint32_t redMin, uint32_t redMax, uint32_t greenMin, uint32_t greenMax,
                               uint32_t blueMin, uint32_t blueMax) {
    SetColours(index, kParticleColourRGB, {redMin, redMax, greenMin, greenMax, blueMin, blueMax});
}
void ParticleType_SetColourHSV(int32_t index, uint32_t hueMin, uint32_t hueMax, uint32_t saturationMin,
                               uint32_t saturationMax, uint32_t valueMin, uint32_t valueMax) {
    SetColours(index, kParticleColourHSV, {hueMin, hueMax, saturationMin, saturationMax, valueMin, valueMax});
}
// The mix is drawn once, at birth; Particle_UpdateColour has no branch for this mode, so the
// particle keeps that colour.
void ParticleType_SetColourMix(int32_t index, uint32_t colour1, uint32_t colour2) {
    SetColours(index, kParticleColourMix, {colour1, colour2});
}

void ParticleType_SetAlpha3(int32_t index, float alpha1, float alpha2, float alpha3) {
    if (ParticleType* t = ParticleType_Get(index)) {
        t->alpha1 = alpha1;
        t->alpha2 = alpha2;
        t->alpha3 = alpha3;
    }
}
void ParticleType_SetAlpha1(int32_t index, float alpha) { ParticleType_SetAlpha3(index, alpha, alpha, alpha); }
void ParticleType_SetAlpha2(int32_t index, float start, float end) {
    // The mean in the middle makes the two halves of the fade one straight line: from 1 to 0 the
    // middle is 0.5.
    ParticleType_SetAlpha3(index, start, (start + end) * 0.5f, end);
}

void ParticleType_SetBlend(int32_t index, bool additive) {
    if (ParticleType* t = ParticleType_Get(index)) t->additive = additive;
}

// Each range with a positive span costs one draw, so widening a fixed range shifts all later
// values of a seeded sequence. Bounds 2 and 4 with a draw of 0.25 give 2.5; bounds 5 and 3 give 5.
double Particle_DrawRange(double min, double max) {
    const double span = max - min;
    if (!(span > 0)) return min;
    return min + Random_Real(1) * span;
}

uint32_t ParticleType_BirthColour(const ParticleType& type) {
    const uint32_t* p = type.colour;
    switch (type.colourMode) {
    case kParticleColourRGB: {
        // Separate statements fix the order of the draws. Inside one packing expression the
        // compiler could evaluate the calls in another order, and a seed would no longer give the
        // same colour.
        const uint32_t r = DrawChannel(p[0], p[1]);
        const uint32_t g = DrawChannel(p[2], p[3]);
        const uint32_t b = DrawChannel(p[4], p[5]);
        // Red sits in the lowest byte: 255, 128 and 0 pack to 0x0080FF.
        return r | g << 8 | b << 16;
    }
    case kParticleColourHSV: {
        const uint32_t h = DrawChannel(p[0], p[1]);
        const uint32_t s = DrawChannel(p[2], p[3]);
        const uint32_t v = DrawChannel(p[4], p[5]);
        return Colour_HSVToRGB(static_cast<float>(h), static_cast<float>(s), static_cast<float>(v));
    }
    case kParticleColourMix:
        // One draw serves the whole colour, so the result lies on the line between the two colours
        // instead of varying by channel.
        return Colour_Merge(p[0], p[1], static_cast<float>(Random_Real(1)));
    default:
        // Also takes any unknown mode. The mask drops bits above the 24 of the colour.
        return p[0] & 0xFFFFFF;
    }
}
