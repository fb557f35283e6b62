// The parameter block of a track's evaluation: what the track's parameter
// tracks (parameter_tracks.h) and the script last gave its node (position,
// rotation, scale, origin, colours, audio settings, image index and speed,
// text settings), with the sets of parameter ids applied in the last pass
// and held from pass to pass. Every field starts at the value a node has
// before its first evaluation. Layer drawing, audio playback and text
// drawing read the block; it holds no object references.
#pragma once

#include <cstdint>

// The text effects of a text track (parameter ids 24 to 33).
struct TextEffectSettings {
    uint8_t effectsEnabled = 0;
    float thickness = 0;
    uint32_t coreColour = 0xFFFFFFFF;
    float coreAlpha = 1;
    uint8_t glowEnabled = 0;
    float glowStart = 0;
    float glowEnd = 32;
    uint32_t glowColour = 0xFFFFFFFF;
    float glowAlpha = 1;
    uint8_t outlineEnabled = 0;
    float outlineDist = 1;
    uint32_t outlineColour = 0xFFFFFFFF;
    float outlineAlpha = 1;
    uint8_t dropShadowEnabled = 0;
    float shadowSoftness = 0;
    float shadowOffsetX = 0;
    float shadowOffsetY = 0;
    uint32_t shadowColour = 0xFF000000;
    float shadowAlpha = 1;
};

// valueGivenBits: the origin given by a script, the image speed and index
// given by a track or a script.
enum : uint8_t {
    kValueGivenXOrigin = 1,
    kValueGivenYOrigin = 2,
    kValueGivenImageSpeed = 4,
    kValueGivenImageIndex = 8,
};

struct SequenceEvalParams {
    float matrix[16] = {};  // row-major, translation in elements 12 and 13
    float lastHead = -1;    // the head the parameters were last applied at
    uint8_t valueGivenBits = 0;
    uint64_t heldParams = 0;     // bit 1 << id: held from pass to pass
    uint64_t appliedParams = 0;  // bit 1 << id: applied in the last pass
    float posx = 0, posy = 0;
    float rotation = 0;
    float scalex = 1, scaley = 1;
    float colourMultiply[4] = {1, 1, 1, 1};  // red, green, blue, alpha
    float colourAdd[4] = {0, 0, 0, 0};
    float xorigin = 0, yorigin = 0;
    float gain = 1, pitch = 1, falloff = 0;
    float imageIndex = 0;
    float imageSpeed = 1;
    // Frames advanced at the animated image speed since the keyframe under
    // the head began; -1 when no keyframe contains the head.
    float imageTime = 0;
    // Held by value: the block is the record's only owner.
    TextEffectSettings textEffects;
    // Per track type: graphic, audio, instance, sequence, text.
    int32_t spriteIndex = 0;
    int32_t emitterIndex = 0, soundIndex = 0;
    int32_t instanceID = 0;
    int32_t sequenceID = 0;
    float frameSizeX = 0, frameSizeY = 0;
    float characterSpacing = 0, lineSpacing = 0, paragraphSpacing = 0;
};
