/*
 * Makes ready-made effects by setting up particle types and then creating particles of them in a
 * given system. Effect_Create first makes sure that the two shared systems and the 35 types exist,
 * then bundles system, size class, colour and speed factor into an Effect and runs the method for
 * the kind. The types are reused, so each method writes its settings again before it creates
 * anything. Speeds are multiplied by the factor and lifetimes divided by it, so an effect covers
 * about the same distance at a higher frame rate.
 */
#include "particles/particle_effects.h"

#include <cmath>

#include "core/random.h"
#include "core/timing.h"
#include "particles/particle_systems.h"
#include "particles/particle_types.h"
#include "particles/particle_update.h"
#include "runner/run_globals.h"
#include "vm/builtin_variables_services.h"
#include "world/room.h"

namespace {

// -1 means not made yet. EnsureSystem also replaces an index whose system has since gone.
int32_t s_below = -1, s_above = -1;
bool s_typesMade = false;
// Meaningful only while s_typesMade is true, which is why Effect_Type tests the flag before
// reading.
int32_t s_types[kEffectTypeCount];

// Where each kind's types start among the 35.
enum EffectTypeBase : int32_t {
    kExplosion = 0,  // main and centre per size: 2 * size, 2 * size + 1
    // From here to kCloud each base owns three types, one per size class, so the large flare is 27
    // + 2 = 29. Rain and snow have a single type each, shared by all sizes.
    kRing = 6,
    kEllipse = 9,
    kFirework = 12,  // only the middle one is used
    kSmoke = 15,
    kRisingSmoke = 18,
    kStar = 21,
    kSpark = 24,
    kFlare = 27,
    kCloud = 30,
    kRain = 33,
    kSnow = 34,
};

// Values per size class, small / medium / large.
struct BySize {
    double small, medium, large;
    // Anything other than 0 or 2 reads as medium.
    double operator[](int32_t size) const { return size == 0 ? small : size == 2 ? large : medium; }
};

// Builds one effect: the factor, the size class, the system and colour.
struct Effect {
    int32_t system;
    int32_t size;
    uint32_t colour;
    // The speed factor, above 0 and at most 1. At 0.5 a speed of 4 becomes 2 and a life of 10
    // becomes 20, so the path stays 40 long.
    double h;

    float Scaled(double v) const { return static_cast<float>(v * h); }
    // Rounded half to even, held to the int range (a huge game speed makes h tiny).
    int32_t Life(double v) const {
        const double life = std::nearbyint(v / h);
        return life >= 2147483647.0 ? 2147483647 : life <= -2147483648.0 ? -2147483647 - 1 : static_cast<int32_t>(life);
    }
    void Life(int32_t type, double min, double max) const { ParticleType_SetLife(type, Life(min), Life(max)); }
    void Create(int32_t type, int32_t count, float x, float y) const {
        ParticleSystem_CreateParticlesColour(system, type, colour, count, x, y);
    }

    // Two layers: 20 coloured particles flying outwards and one that marks the centre. The large
    // size uses types 4 and 5.
    void Explosion(float x, float y) const {
        const int32_t main = s_types[kExplosion + 2 * size], centre = main + 1;
        ParticleType_SetShape(main, 10);
        ParticleType_SetSize(main, BySize{0.1, 0.3, 0.4}[size], BySize{0.1, 0.3, 0.4}[size],
                             Scaled(BySize{0.05, 0.1, 0.2}[size]), 0);
        ParticleType_SetOrientation(main, 0, 360, 0, 0, false);
        ParticleType_SetDirection(main, 0, 360, 0, 0);
        const float speed = Scaled(BySize{2, 4, 7}[size]);
        ParticleType_SetSpeed(main, speed, speed, Scaled(BySize{-0.1, -0.18, -0.2}[size]), 0);
        ParticleType_SetAlpha2(main, 0.6f, 0);
        // The medium size lives 12 to 17 steps at factor 1 and 24 to 34 at factor 0.5.
        Life(main, BySize{10, 12, 15}[size], BySize{15, 17, 20}[size]);
        Create(main, 20, x, y);

        ParticleType_SetShape(centre, 10);
        ParticleType_SetSize(centre, BySize{0.1, 0.3, 0.4}[size], BySize{0.1, 0.3, 0.4}[size],
                             Scaled(BySize{0.1, 0.2, 0.4}[size]), 0);
        ParticleType_SetOrientation(centre, 0, 360, 0, 0, false);
        ParticleType_SetAlpha2(centre, 0.8f, 0);
        Life(centre, BySize{15, 17, 20}[size], BySize{15, 17, 20}[size]);
        // Bypasses Create because the centre is black whatever colour the effect has. No speed is
        // set for its type here.
        ParticleSystem_CreateParticlesColour(system, centre, 0, 1, x, y);
    }

    // Rings and ellipses: a ring shape growing from nothing.
    void Ring(float x, float y, bool ellipse) const {
        // Ellipses have types of their own, so the flattened scale set below never reaches the
        // rings.
        const int32_t t = s_types[(ellipse ? kEllipse : kRing) + size];
        ParticleType_SetShape(t, 6);
        ParticleType_SetAlpha2(t, 1, 0);
        const double grow = ellipse ? BySize{0.2, 0.35, 0.6}[size] : BySize{0.15, 0.25, 0.4}[size];
        // Growth shrinks with the factor while life lengthens, so the final size holds: a medium
        // ring grows 0.25 over 13 steps, or 0.125 over 26 at factor 0.5, and reaches 3.25 either
        // way.
        ParticleType_SetSize(t, 0, 0, Scaled(grow), 0);
        if (ellipse) ParticleType_SetScale(t, 1, 0.5f);
        Life(t, BySize{10, 13, 18}[size], BySize{12, 15, 20}[size]);
        Create(t, 1, x, y);
    }

    void Firework(float x, float y) const {
        // All three sizes share this type, so each call overwrites the speed, life and gravity
        // that the previous size left in it.
        const int32_t t = s_types[kFirework + 1];
        ParticleType_SetShape(t, 8);
        ParticleType_SetSize(t, 0.1f, 0.2f, 0, 0);
        // The wide range of speeds fills the burst; with a single speed the particles would form a
        // ring.
        ParticleType_SetSpeed(t, Scaled(0.5), Scaled(BySize{3, 6, 8}[size]), 0, 0);
        ParticleType_SetDirection(t, 0, 360, 0, 0);
        ParticleType_SetAlpha2(t, 1, 0.4f);
        Life(t, BySize{15, 20, 30}[size], BySize{25, 30, 40}[size]);
        ParticleType_SetGravity(t, Scaled(BySize{0.1, 0.15, 0.17}[size]), 270);
        Create(t, static_cast<int32_t>(BySize{75, 150, 250}[size]), x, y);
    }

    void Smoke(float x, float y, bool rising) const {
        const int32_t t = s_types[(rising ? kRisingSmoke : kSmoke) + size];
        ParticleType_SetShape(t, 10);
        ParticleType_SetSize(t, BySize{0.2, 0.4, 0.4}[size], BySize{0.4, 0.7, 1.0}[size], Scaled(-0.01), 0);
        ParticleType_SetAlpha2(t, 0.4f, 0);
        // Plain smoke gets no speed or direction here. Rising smoke has separate types, so its
        // upward motion does not carry over.
        if (rising) {
            ParticleType_SetSpeed(t, Scaled(BySize{3, 5, 6}[size]), Scaled(BySize{4, 6, 7}[size]), 0, 0);
            ParticleType_SetDirection(t, 90, 90, 0, 0);
        }
        Life(t, BySize{25, 30, 50}[size], BySize{25, 30, 50}[size]);
        const auto d = static_cast<int32_t>(BySize{5, 15, 30}[size]);
        const auto count = static_cast<int32_t>(BySize{6, 11, 16}[size]);
        // Each puff is created alone because each needs its own random position. For the small
        // size d is 5, so a puff starts at x - 5 plus a draw from Random_Int(10), and y is
        // scattered the same way.
        for (int32_t i = 0; i < count; ++i) {
            const float px = x - static_cast<float>(d) + static_cast<float>(Random_Int(2 * d));
            const float py = y - static_cast<float>(d) + static_cast<float>(Random_Int(2 * d));
            Create(t, 1, px, py);
        }
    }

    // Stars, sparks and flares: one shrinking, turned particle.
    void Shrinking(float x, float y, int32_t base, int32_t shape) const {
        const int32_t t = s_types[base + size];
        ParticleType_SetShape(t, shape);
        // The small star keeps its sizes the wrong way round, as designed: 0.4 down to 0.3.
        const float min = static_cast<float>(BySize{0.4, 0.75, 1.2}[size]);
        const float max = base == kStar && size == 0 ? 0.3f : min;
        // The shrink rate is matched to the life below, so the starting size is used up as the
        // particle ends: medium loses 0.03 for 25 steps, which is 0.75. Scaling both by the factor
        // keeps that balance.
        ParticleType_SetSize(t, min, max, Scaled(BySize{-0.02, -0.03, -0.04}[size]), 0);
        ParticleType_SetOrientation(t, 0, 360, 0, 0, false);
        Life(t, BySize{20, 25, 30}[size], BySize{20, 25, 30}[size]);
        Create(t, 1, x, y);
    }

    void Cloud(float x, float y) const {
        const int32_t t = s_types[kCloud + size];
        ParticleType_SetShape(t, 10);
        const auto s = static_cast<float>(BySize{2, 4, 8}[size]);
        ParticleType_SetSize(t, s, s, 0, 0);
        ParticleType_SetScale(t, 1, 0.5f);
        // Fades in from nothing to 0.3 and out again, so the cloud neither pops up nor vanishes at
        // once.
        ParticleType_SetAlpha3(t, 0, 0.3f, 0);
        Life(t, 100, 100);
        Create(t, 1, x, y);
    }

    // Rain and snow fall from above the current room across its width.
    void Weather(bool snow) const {
        // Without a current room there is no width or height to work from, so nothing is created.
        if (!g_RunRoom) return;
        const double width = g_RunRoom->fields.width, height = g_RunRoom->fields.height;
        const int32_t t = s_types[snow ? kSnow : kRain];
        int32_t count = 0;
        if (snow) {
            ParticleType_SetShape(t, 13);
            ParticleType_SetSize(t, 0.1f, 0.25f, 0, 0);
            ParticleType_SetAlpha1(t, 0.6f);
            ParticleType_SetOrientation(t, 0, 360, 0, 0, false);
            ParticleType_SetSpeed(t, Scaled(2.5), Scaled(3), 0, 0);
            ParticleType_SetDirection(t, 240, 300, 0, 20);
            // Life follows the room's height so that flakes can cross it: at the slowest speed,
            // 2.5 for half the height in steps is 1.25 heights of travel, and about 1.08 of that
            // is downwards at the 240 or 300 degree limit.
            Life(t, height * 0.5, height * 0.5);
            count = static_cast<int32_t>(BySize{1, 3, 7}[size]);
        } else {
            ParticleType_SetShape(t, 3);
            ParticleType_SetSize(t, 0.2f, 0.3f, 0, 0);
            // The last argument turns the line shape with the particle's direction, so the streaks
            // lie along their fall.
            ParticleType_SetOrientation(t, 0, 0, 0, 0, true);
            ParticleType_SetSpeed(t, Scaled(7), Scaled(7), 0, 0);
            ParticleType_SetDirection(t, 260, 260, 0, 0);
            ParticleType_SetAlpha1(t, 0.4f);
            // A speed of 7 over a fifth of the height in steps travels 1.4 room heights, enough to
            // pass the bottom edge from the start above the top.
            Life(t, height * 0.2, height * 0.2);
            count = static_cast<int32_t>(BySize{2, 5, 9}[size]);
        }
        for (int32_t i = 0; i < count; ++i) {
            // The range reaches past the right edge because rain at 260 degrees drifts left. Snow
            // drifts both ways and so also starts 60 further left: in a room 1000 wide it spans
            // -60 to 1140.
            const double px = Random_Real(1) * 1.2 * width - (snow ? 60 : 0);
            // Between 30 and 10 above the top edge, so particles do not appear inside the room.
            const double py = Random_Real(20) - 30;
            Create(t, 1, static_cast<float>(px), static_cast<float>(py));
        }
    }
};

// A shared system that is missing: made persistent, at its depth.
void EnsureSystem(int32_t* system, float depth) {
    // A system that still exists is left alone, including any depth it has been given since.
    if (*system != -1 && ParticleSystem_Exists(*system)) return;
    *system = ParticleSystem_Create(-1, true);
    ParticleSystem_SetDepth(*system, depth);
}

}  // namespace

void Effect_EnsureSystems() {
    EnsureSystem(&s_below, kEffectBelowDepth);
    EnsureSystem(&s_above, kEffectAboveDepth);
    // The types are made once and kept until Effect_Forget, while the systems above are checked on
    // every call.
    if (s_typesMade) return;
    for (int32_t& t : s_types) t = ParticleType_Create();
    s_typesMade = true;
}

int32_t Effect_BelowSystem() { return s_below; }
int32_t Effect_AboveSystem() { return s_above; }
int32_t Effect_Type(int32_t which) { return s_typesMade && which >= 0 && which < kEffectTypeCount ? s_types[which] : -1; }

double Effect_SpeedFactor() {
    const double rate = g_GameTimer.GetFPS();
    // Whole frames only, so 62.5 counts as 62. A rate below 1 or beyond the int range becomes 0,
    // which leads to a factor of 1.
    const double f = rate >= 1 && rate < 2147483647.0 ? std::trunc(rate) : 0;
    const double m = g_GameInfo.fps;
    // A measured rate below 1.2 times the game's own is used itself: 60 against 60 gives 30 / 60 =
    // 0.5. A faster one is ignored in favour of the game's: 144 against 60 is 2.4, so the factor
    // is 30 / 60 again. If either rate is 30 or less, effects are not slowed.
    if (f > 30 && m > 30) return f / m < 1.2 ? 30 / f : 30 / m;
    return 1;
}

void Effect_Create(int32_t system, int32_t kind, int32_t size, uint32_t colour, float x, float y) {
    // The system argument was chosen before this call, so a caller that wants a shared system has
    // to run Effect_EnsureSystems before asking for its index.
    Effect_EnsureSystems();
    // A size outside 0 to 2 becomes medium, which keeps the base + size lookups inside their
    // kind's three types.
    const Effect e{system, size >= 0 && size <= 2 ? size : 1, colour, Effect_SpeedFactor()};
    switch (kind) {
    case 0: e.Explosion(x, y); break;
    case 1: e.Ring(x, y, false); break;
    case 2: e.Ring(x, y, true); break;
    case 3: e.Firework(x, y); break;
    case 4: e.Smoke(x, y, false); break;
    case 5: e.Smoke(x, y, true); break;
    case 6: e.Shrinking(x, y, kStar, 4); break;
    case 7: e.Shrinking(x, y, kSpark, 9); break;
    case 8: e.Shrinking(x, y, kFlare, 8); break;
    case 9: e.Cloud(x, y); break;
    case 10: e.Weather(false); break;
    case 11: e.Weather(true); break;
    // An unknown kind creates no particles, though the shared systems and types have been made by
    // then.
    default: break;
    }
}

void Effect_ClearSystems() {
    // Removes the particles only; both systems and their indices stay in use.
    ParticleSystem_ClearParticles(s_below);
    ParticleSystem_ClearParticles(s_above);
}

void Effect_Forget() {
    // Destroys nothing and only drops the stored numbers, so the next Effect_EnsureSystems makes a
    // new pair of systems and a new set of types.
    s_below = s_above = -1;
    s_typesMade = false;
}
