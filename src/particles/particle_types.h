// Particle types: the templates particles are born from. Types live in one
// global table of pointers and are named by their index; a slot is empty
// (null) or holds a live type. Creation takes the lowest empty slot or grows
// the table by one; slots are never removed, so a destroyed type's index is
// the next one handed out. Every operation ignores an index outside the
// table or naming an empty slot, without a report (the built-ins check
// their arguments first).
//
// A particle keeps only its type's index and reads the type on every update
// and draw, so editing a type changes the particles already alive.
//
// Random draws go through the script generator (core/random.h) in a fixed
// order, so a seeded generator reproduces the same values. Main thread only.
#pragma once

#include <cstdint>

// Colour modes of a type.
enum ParticleColourMode : int32_t {
    kParticleColourOne = 0,
    kParticleColourTwo = 1,
    kParticleColourThree = 2,
    kParticleColourRGB = 3,
    kParticleColourHSV = 4,
    kParticleColourMix = 5,
};

struct ParticleType {
    int32_t sprite = -1;  // -1: the built-in shape
    int32_t subimage = 0;
    bool animate = true, stretch = false, randomSubimage = false;
    int32_t shape = 0;
    float sizeXMin = 1, sizeXMax = 1, sizeYMin = 1, sizeYMax = 1;
    float sizeXIncrement = 0, sizeYIncrement = 0, sizeXWiggle = 0, sizeYWiggle = 0;
    float xScale = 1, yScale = 1;
    int32_t lifeMin = 100, lifeMax = 100;
    int32_t deathType = 0, deathNumber = 0, stepType = 0, stepNumber = 0;
    float speedMin = 0, speedMax = 0, speedIncrement = 0, speedWiggle = 0;
    float directionMin = 0, directionMax = 0, directionIncrement = 0, directionWiggle = 0;
    float gravityAmount = 0, gravityDirection = 270;
    float orientationMin = 0, orientationMax = 0, orientationIncrement = 0, orientationWiggle = 0;
    bool orientationRelative = false;
    int32_t colourMode = kParticleColourOne;
    // Meaning per colour mode; 4 to 6 start at 0 and survive a clear.
    uint32_t colour[6] = {0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0, 0, 0};
    float alpha1 = 1, alpha2 = 1, alpha3 = 1;
    bool additive = false;  // survives a clear
};

int32_t ParticleType_Create();
void ParticleType_Clear(int32_t index);
void ParticleType_Destroy(int32_t index);
bool ParticleType_Exists(int32_t index);
// The slot count, live and empty slots; it bounds "particle type" references.
int32_t ParticleType_TableSize();
// The live types' count, with the highest live index (-1: none) and the slot count.
int32_t ParticleType_DebugCount(int32_t* highestIndex, int32_t* slotCount);
// The slots (null: empty), ParticleType_TableSize() of them.
ParticleType* const* ParticleType_Slots();
// The live type of that index, or null.
ParticleType* ParticleType_Get(int32_t index);
// Frees every type and the table. The particle systems' release calls it.
void ParticleType_ReleaseTable();

// The setters (see ParticleType's fields).
void ParticleType_SetShape(int32_t index, int32_t shape);  // and back to the shape: sprite -1
void ParticleType_SetSprite(int32_t index, int32_t sprite, bool animate, bool stretch, bool random);
void ParticleType_SetSubimage(int32_t index, int32_t subimage);
void ParticleType_SetSize(int32_t index, float min, float max, float increment, float wiggle);
void ParticleType_SetSizeX(int32_t index, float min, float max, float increment, float wiggle);
void ParticleType_SetSizeY(int32_t index, float min, float max, float increment, float wiggle);
void ParticleType_SetScale(int32_t index, float xScale, float yScale);
void ParticleType_SetLife(int32_t index, int32_t min, int32_t max);
void ParticleType_SetStep(int32_t index, int32_t number, int32_t type);
void ParticleType_SetDeath(int32_t index, int32_t number, int32_t type);
void ParticleType_SetSpeed(int32_t index, float min, float max, float increment, float wiggle);
void ParticleType_SetDirection(int32_t index, float min, float max, float increment, float wiggle);
void ParticleType_SetOrientation(int32_t index, float min, float max, float increment, float wiggle, bool relative);
void ParticleType_SetGravity(int32_t index, float amount, float direction);
// Each colour setter sets its mode and the parameters it uses, leaving the others.
void ParticleType_SetColour1(int32_t index, uint32_t colour);
void ParticleType_SetColour2(int32_t index, uint32_t colour1, uint32_t colour2);
void ParticleType_SetColour3(int32_t index, uint32_t colour1, uint32_t colour2, uint32_t colour3);
void ParticleType_SetColourRGB(int32_t index, uint32_t redMin, uint32_t redMax, uint32_t greenMin, uint32_t greenMax,
                               uint32_t blueMin, uint32_t blueMax);
void ParticleType_SetColourHSV(int32_t index, uint32_t hueMin, uint32_t hueMax, uint32_t saturationMin,
                               uint32_t saturationMax, uint32_t valueMin, uint32_t valueMax);
void ParticleType_SetColourMix(int32_t index, uint32_t colour1, uint32_t colour2);
void ParticleType_SetAlpha1(int32_t index, float alpha);
void ParticleType_SetAlpha2(int32_t index, float start, float end);  // the middle alpha is their mean
void ParticleType_SetAlpha3(int32_t index, float alpha1, float alpha2, float alpha3);
void ParticleType_SetBlend(int32_t index, bool additive);

// A range draw: min + r * (max - min) in double precision with r from
// Random_Real(1), and no draw at all (min) unless max - min is above 0.
double Particle_DrawRange(double min, double max);
// The colour a new particle of the type starts with: colour 1 in modes 0
// to 2; in modes 3 and 4 each channel drawn in its range (red or hue first),
// truncated and clamped to 0..255 before packing or conversion, so a channel
// never spills into its neighbour; in mode 5 a mix of colours 1 and 2 by
// one draw.
uint32_t ParticleType_BirthColour(const ParticleType& type);
