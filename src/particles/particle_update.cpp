/*
 * Creates particles and advances them each update. New particles from emitters, direct calls, and
 * step or death spawns share one path: Room limits the number to the global cap, Reserve makes
 * space, NextRecord hands out a record, Particle_Init fills it, and the count then goes up.
 * ParticleSystem_Update takes each active emitter through ageing, movement, fading and countdowns,
 * in that order. Records at the front of an emitter's array, up to its count, are in use, and
 * those behind are kept for reuse. Particles read their type afresh in each pass, and do without
 * one if it has been destroyed.
 */
#include "particles/particle_update.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/colours.h"
#include "core/console.h"
#include "core/profiler.h"
#include "core/random.h"
#include "particles/particle_systems.h"
#include "particles/particle_types.h"
#include "value/runtime_error.h"
#include "vm/builtin_variables_services.h"

namespace {

constexpr float kPi = 3.1415927f;
constexpr float kDegToRad = kPi / 180.0f;
constexpr float kRadToDeg = 180.0f / kPi;
// Scales relative emission by area: a 100 by 100 region with number 10 gives 100000 * 0.00003,
// about 3 particles.
constexpr float kRelativeScale = 0.00003f;
constexpr int32_t kSpareRecords = 100;
constexpr int32_t kBurstMode = 1;

int32_t s_cap = kParticleDefaultCap;
// Limits the console notice to one until Particle_ResetCapNotice is called.
bool s_capNoticed = false;

// Per particle of the emitter being aged: how many spawns deep it was made
// in this pass (0: it was there before). Main thread only, reused.
auto& s_generations = *new std::vector<uint8_t>();

// How many of `wanted` new particles of the emitter fit under the cap on
// the particles of all systems together.
int32_t Room(ParticleEmitter* em, int64_t wanted) {
    // Callers change em->count directly, so the emitter is recounted before the total of live
    // particles is read.
    ParticleEmitter_Recount(em);
    // The floor of 0 matters when the cap was lowered below the number already alive. With a cap
    // of 1000 and 990 alive, a request for 25 is granted 10.
    const int64_t room = std::max<int64_t>(0, int64_t{s_cap} - ParticleSystem_LiveParticles());
    if (wanted <= room) return static_cast<int32_t>(wanted);
    if (!s_capNoticed) {
        s_capNoticed = true;
        g_DebugConsole->Output("particles are at their limit (%d alive): emission stopped\n", s_cap);
    }
    return static_cast<int32_t>(room);
}

// Room for n more records: the array grows with spare entries once the
// count would reach its end.
void Reserve(ParticleEmitter* em, int32_t n) {
    const int64_t needed = int64_t{em->count} + n;
    // Growing can move the array of pointers but not the records, so a Particle pointer held by a
    // caller stays valid. With 95 in use and 5 wanted, an array of 100 grows to 200.
    if (needed >= static_cast<int64_t>(em->particles.size()))
        em->particles.resize(static_cast<size_t>(needed + kSpareRecords), nullptr);
}

// The record after the live ones, made on first use.
Particle* NextRecord(ParticleEmitter* em) {
    // Needs a Reserve beforehand and does not advance the count: the caller does that after
    // filling the record, or the next call returns the same one. A reused record still holds a
    // dead particle's values.
    Particle*& slot = em->particles[static_cast<size_t>(em->count)];
    if (!slot) slot = new Particle();
    return slot;
}

// The spawn count of a type's death or step number: a negative number
// spawns one particle with probability 1/|n|.
int32_t SpawnCount(int32_t number) {
    if (number >= 0) return number;
    // For -4 the draw truncates to 0, 1, 2 or 3, and only 0 spawns. The conversion to double comes
    // before the minus sign because the lowest int32 has no positive counterpart. Zero and
    // positive numbers use no draw.
    const double draw = std::trunc(Random_Real(1) * -static_cast<double>(number));
    return draw == 0 ? 1 : 0;
}

// The gaussian's raw value in [-3, 3): rejection from a uniform proposal.
double GaussianRaw() {
    for (;;) {
        const double u = (Random_Real(1) - 0.5) * 6;
        // Keeps u with probability exp(-u*u/2): about 0.61 at 1 and 0.14 at 2. Each try takes two
        // draws, so the number of random values used varies.
        if (Random_Real(1) < std::exp(-u * u / 2)) return u;
    }
}
double Gaussian() { return (GaussianRaw() + 3) / 6; }
double InverseGaussian() {
    const double u = GaussianRaw();
    // Swaps the two halves of the curve so that the peak falls on both ends of 0..1: -0.3 becomes
    // 0.95 and 0.3 becomes 0.05.
    return u < 0 ? (u + 6) / 6 : u / 6;
}

// One position inside the unit square of the region: (r, o).
void DrawUnitPair(int32_t shape, int32_t distribution, double* r, double* o) {
    for (;;) {
        if (distribution == 1) {
            *r = Gaussian();
            *o = Gaussian();
        } else if (distribution == 2) {
            *r = InverseGaussian();
            *o = InverseGaussian();
            if (shape != 3) {
                // One coordinate goes back to the whole range, so that the
                // particles gather along the edges rather than the corners.
                const double which = Random_Real(1), value = Random_Real(1);
                (which < 0.5 ? *r : *o) = value;
            }
        } else {
            *r = Random_Real(1);
            *o = Random_Real(1);
        }
        const double dr = *r - 0.5, dov = *o - 0.5;
        // The shape tests work on the unit square before scaling, so shape 1 becomes an ellipse
        // when width and height differ. A rejected pair is drawn again whole: (0.9, 0.9) gives
        // 0.32 and is refused.
        if (shape == 1 && dr * dr + dov * dov > 0.25) continue;
        // Shape 2 keeps the diamond touching the middle of each side: (0.9, 0.7) sums to 0.6 and
        // is refused.
        if (shape == 2 && std::fabs(dr) + std::fabs(dov) > 0.5) continue;
        return;
    }
}

// Turns a possibly fractional or negative number into a whole count, cuts it to the cap, then
// places that many particles in the region. It does not check whether the emitter is enabled;
// callers that care do so first.
void EmitInto(int32_t system, ParticleEmitter* em, int32_t shape, int32_t distribution, int32_t type, float x, float y,
              float width, float height, float number) {
    if (!ParticleType_Exists(type)) return;
    float n = em->relative ? width * height * number * kRelativeScale : number;
    // Infinity and NaN have no integer value, so they must stop here, before the conversions
    // below.
    if (!std::isfinite(n)) return;
    if (n < 0) {
        // A negative number means at most one particle, made only when the draw hits 0. The limit
        // keeps the odds within int32 for the cast.
        const double odds = std::min(-std::trunc(static_cast<double>(n)), 2147483647.0);
        if (Random_Int(static_cast<int32_t>(odds)) != 0) return;
        n = 1;
    }
    const float whole = std::trunc(n);
    // The count is 64 bits wide so that the extra particle below cannot overflow it.
    int64_t count = whole >= 2147483647.0f ? int64_t{2147483647} : static_cast<int64_t>(whole);
    const float fraction = n - whole;
    // The fraction is the chance of one more: 2.3 gives 2 particles, and a third about three times
    // in ten.
    if (fraction > 0 && Random_Real(1) <= fraction) ++count;
    if (count < 1) return;
    const int32_t emitted = Room(em, count);
    if (emitted < 1) return;
    Reserve(em, emitted);

    // The region's frame: its first corner and its two sides.
    float px = x, py = y, ux = width, uy = 0, vx = 0, vy = height;
    const ParticleSystem* ps = ParticleSystem_Get(system);
    // In global space the corner gets the system's offset and the full matrix, while the sides get
    // only its linear part: adding the translation to them would shift the particles again.
    if (ps && ps->globalSpace) {
        const float* m = ps->matrix;
        const float x0 = ps->x + x, y0 = ps->y + y;
        px = m[0] * x0 + m[4] * y0 + m[12];
        py = m[1] * x0 + m[5] * y0 + m[13];
        ux = m[0] * width;
        uy = m[1] * width;
        vx = m[4] * height;
        vy = m[5] * height;
    }
    for (int32_t i = 0; i < emitted; ++i) {
        double r = 0, o = 0;
        DrawUnitPair(shape, distribution, &r, &o);
        const double v = shape == 3 ? r : o;  // a line lies on the region's diagonal
        Particle* p = NextRecord(em);
        Particle_Init(system, type, p, static_cast<float>(px + ux * r + vx * v),
                      static_cast<float>(py + uy * r + vy * v));
        // The count rises only once the record is filled; the next turn then takes the following
        // one.
        ++em->count;
    }
    ParticleEmitter_Recount(em);
}

// The emitter's own emission, when the system is there and the emitter in
// use and enabled.
void EmitFromRegion(int32_t system, ParticleEmitter* em) {
    if (!ParticleSystem_Exists(system) || !em->inUse || !em->enabled) return;
    EmitInto(system, em, em->shape, em->distribution, em->type, em->xMin, em->yMin, em->xMax - em->xMin,
             em->yMax - em->yMin, em->number);
}

// n particles of the type at (x, y), made at the given spawn depth.
void Spawn(int32_t system, ParticleEmitter* em, int32_t type, int32_t n, float x, float y, uint8_t generation) {
    // Ends chains in which a particle's death spawns another that dies in the same pass, as with a
    // type of life 1 whose death type is itself.
    if (generation > kParticleSpawnGenerations || !ParticleType_Exists(type)) return;
    n = Room(em, n);
    if (n < 1) return;
    Reserve(em, n);
    for (int32_t k = 0; k < n; ++k) {
        Particle_Init(system, type, NextRecord(em), x, y);
        ++em->count;
        // Keeps the depth list in step with the particle array: the age pass looks up the new
        // particle's depth under the same index.
        s_generations.push_back(generation);
    }
    ParticleEmitter_Recount(em);
}

// The live particles moved down in order (their records swap places with
// the dead, which stay for reuse).
void Compact(ParticleEmitter* em) {
    int32_t live = 0;
    for (int32_t j = 0; j < em->count; ++j)
        if (em->particles[static_cast<size_t>(j)]->alive) {
            // With A dead and B and C alive, the order A, B, C becomes B, C, A and the count 2.
            // A's record is then the next to be reused.
            std::swap(em->particles[static_cast<size_t>(live)], em->particles[static_cast<size_t>(j)]);
            ++live;
        }
    em->count = live;
    ParticleEmitter_Recount(em);
}

// Compacts when the age pass ends, also when a runtime error leaves it.
struct CompactOnExit {
    ParticleEmitter* em;
    ~CompactOnExit() { Compact(em); }
};

// Ages each particle, ends those at their life and makes the spawns. Spawned particles go to the
// end of the same array, so this loop reaches them too and they are aged once in the pass that
// made them.
void AgePass(int32_t system, ParticleEmitter* em) {
    CompactOnExit compact{em};
    s_generations.assign(static_cast<size_t>(em->count), 0);
    // The bound is read again on each turn, since Spawn raises it.
    for (int32_t j = 0; j < em->count; ++j) {
        Particle* p = em->particles[static_cast<size_t>(j)];
        if (!p->alive) continue;  // left dead by an interrupted pass
        const uint8_t next = static_cast<uint8_t>(s_generations[static_cast<size_t>(j)] + 1);
        ++p->age;
        const ParticleType* t = ParticleType_Get(p->type);
        // A life of 1 or less ends on the first pass, and a life of 100 on the hundredth. Death
        // only clears the flag; the record keeps its place until the compaction, so indices hold
        // during the loop.
        if (p->age >= p->life) {
            p->alive = false;
            if (t) {
                const int32_t deathType = t->deathType;
                Spawn(system, em, deathType, SpawnCount(t->deathNumber), p->x, p->y, next);
            }
            continue;
        }
        if (!t) continue;
        // Drawn again in every pass the particle survives, so a step number of -4 spawns about
        // once in four updates.
        const int32_t n = SpawnCount(t->stepNumber);
        if (n < 1) continue;
        if (t->stepType == p->type) {
            // Raised as a script error; when the reporter returns, the pass goes on.
            VM_Error("Error: a particle cannot spawn another of the same type");
            continue;
        }
        Spawn(system, em, t->stepType, n, p->x, p->y, next);
    }
}

// A triangle wave in -1..1 of period `period` (k counts through it).
float Wiggle(int64_t k, int32_t period) {
    // The period has to be a multiple of 4 and k not negative. With period 24 the result is -1 at
    // 0, 0 at 6, 1 at 12 and 0 again at 18.
    float w = static_cast<float>(k % period) / static_cast<float>(period / 4);
    if (w > 2) w = 4 - w;
    return w - 1;
}

void MovePass(ParticleEmitter* em) {
    for (int32_t j = 0; j < em->count; ++j) {
        Particle* p = em->particles[static_cast<size_t>(j)];
        const ParticleType* t = ParticleType_Get(p->type);
        if (!t) continue;
        p->previousX = p->x;
        p->previousY = p->y;
        // Speed stops at 0, so a negative increment brings a particle to rest instead of sending
        // it backwards.
        p->speed = std::max(0.0f, p->speed + t->speed.increment);
        p->direction += t->direction.increment;
        p->orientation += t->orientation.increment;
        // Adds gravity to the velocity as vectors, then turns the sum back into speed and
        // direction. Angles run counter-clockwise while y grows downwards, hence the negated
        // sines.
        if (const float g = t->gravityAmount; g != 0) {
            const float d = p->direction * kDegToRad, gd = t->gravityDirection * kDegToRad;
            const float vx = p->speed * std::cos(d) + g * std::cos(gd);
            const float vy = -g * std::sin(gd) - p->speed * std::sin(d);
            if (vx == 0) {
                // Straight down is 270 and straight up 90; a velocity of zero also gives 90.
                p->direction = vy > 0 ? 270.0f : 90.0f;
            } else {
                const float a = std::atan2(vy, vx) * kRadToDeg;
                // Flips the angle back from the downward y axis: vx 1 and vy 1 give 45, stored as
                // 315, while vy -1 gives -45, stored as 45.
                p->direction = a > 0 ? 360 - a : -a;
            }
            p->direction -= 360 * std::floor(p->direction / 360);
            p->speed = std::sqrt(vx * vx + vy * vy);
        }
        // The seed shifts each particle's phase so that they do not sway together, and the
        // different factors and periods keep direction and speed out of step. The 64-bit sums
        // cannot overflow.
        const float w1 = Wiggle(int64_t{p->age} + 3 * int64_t{p->seed}, 24);
        const float w2 = Wiggle(int64_t{p->age} + 4 * int64_t{p->seed}, 20);
        // The wiggle goes into this step's movement only. Stored direction and speed stay free of
        // it, so it does not build up.
        const float d = (p->direction + w1 * t->direction.wiggle) * kDegToRad;
        const float s = p->speed + w2 * t->speed.wiggle;
        p->x += s * std::cos(d);
        p->y -= s * std::sin(d);
    }
}

void FadePass(ParticleEmitter* em) {
    for (int32_t j = 0; j < em->count; ++j) {
        Particle* p = em->particles[static_cast<size_t>(j)];
        const ParticleType* t = ParticleType_Get(p->type);
        if (!t) continue;
        p->xSize = std::max(0.0f, p->xSize + t->sizeX.increment);
        p->ySize = std::max(0.0f, p->ySize + t->sizeY.increment);
        Particle_UpdateColour(p);
        // Avoids a division by zero in the age ratio below.
        if (p->life < 1) {
            p->alpha = t->alpha2;
            continue;
        }
        // s runs from 0 to 2 over the life, with alpha2 at 1. At age 25 of 100, s is 0.5, halfway
        // from alpha1 to alpha2; at 75 it is 1.5, halfway from alpha2 to alpha3.
        const float s = 2.0f * static_cast<float>(p->age) / static_cast<float>(p->life);
        p->alpha = s < 1 ? t->alpha1 * (1 - s) + t->alpha2 * s : t->alpha2 * (2 - s) + t->alpha3 * (s - 1);
    }
}

void Countdowns(int32_t system, ParticleEmitter* em) {
    // The frame time is in microseconds: 16667 becomes about 0.0167 seconds.
    const double seconds = static_cast<float>(static_cast<double>(g_GameInfo.deltaTime) * 1e-6);
    auto step = [seconds](int32_t unit) { return unit == kParticleUnitFrames ? 1.0 : seconds; };
    // The interval stands still while a delay runs. The end of the delay emits once, and the
    // interval starts counting at the next update.
    if (em->delayRemaining > 0) {
        em->delayRemaining -= step(em->delayUnit);
        if (em->delayRemaining <= 0) EmitFromRegion(system, em);
        return;
    }
    // Burst emitters have no interval; here they emit only when a delay ends.
    if (em->mode == kBurstMode) return;
    em->intervalRemaining -= step(em->intervalUnit);
    if (em->intervalRemaining <= 0) {
        EmitFromRegion(system, em);
        // The new interval replaces the remainder, so any overshoot is dropped and a long frame
        // still emits only once.
        em->intervalRemaining = ParticleEmitter_DrawTime(em->intervalMin, em->intervalMax, em->intervalUnit);
    }
}

void CreateAt(int32_t system, int32_t type, const uint32_t* colour, int32_t count, float x, float y) {
    ParticleSystem* ps = ParticleSystem_Get(system);
    if (!ps) {
        g_DebugConsole->Output("part_particles_create :: particle system does not exist!\n");
        return;
    }
    if (!ParticleType_Exists(type)) {
        g_DebugConsole->Output("part_particles_create :: particle type does not exist!\n");
        return;
    }
    auto it = std::find_if(ps->emitters.begin(), ps->emitters.end(),
                           [](const ParticleEmitter* em) { return em->inUse && em->enabled; });
    // Without an emitter that is in use and enabled, a new one is made to hold the particles, even
    // when the count turns out to be below 1.
    ParticleEmitter* em = it != ps->emitters.end() ? *it : ParticleEmitter_Get(system, ParticleEmitter_Create(system));
    if (!em || count < 1) return;
    const int32_t n = Room(em, count);
    if (n < 1) return;
    Reserve(em, n);
    for (int32_t k = 0; k < n; ++k) {
        Particle* p = NextRecord(em);
        Particle_Init(system, type, p, x, y);
        // Has to follow Particle_Init, which sets the birth colour. In the two- and three-colour
        // modes the fade pass later replaces it with the type's own colours.
        if (colour) p->colour = *colour & 0xFFFFFF;
        ++em->count;
    }
    ParticleEmitter_Recount(em);
}

}  // namespace

// A lower cap removes no particles; it only holds back new ones until enough have died.
void Particle_SetCap(int32_t cap) { s_cap = std::max(1, cap); }
void Particle_ResetCapNotice() { s_capNoticed = false; }

// Fills every field a reused record could carry over. The draws run in a fixed order, from speed
// to seed, and moving one changes what a seeded generator produces. A missing type leaves the
// record untouched, so callers check the type first.
void Particle_Init(int32_t system, int32_t type, Particle* p, float x, float y) {
    const ParticleType* t = ParticleType_Get(type);
    if (!t) return;
    p->alive = true;
    p->type = type;
    p->x = p->previousX = x;
    p->y = p->previousY = y;
    p->speed = static_cast<float>(Particle_DrawRange(t->speed.min, t->speed.max));
    p->direction = static_cast<float>(Particle_DrawRange(t->direction.min, t->direction.max));
    p->orientation = static_cast<float>(Particle_DrawRange(t->orientation.min, t->orientation.max));
    // The bounds pass through float, which may round them just past int32.
    const double life = Particle_DrawRange(static_cast<float>(t->lifeMin), static_cast<float>(t->lifeMax));
    p->life = static_cast<int32_t>(std::clamp(life, -2147483648.0, 2147483647.0));
    p->age = 0;
    // Relies on the type and the zero age set above: age 0 selects the birth colour.
    Particle_UpdateColour(p);
    p->alpha = t->alpha1;
    // One value for both axes, so that they scale together.
    const auto r = static_cast<float>(Random_Real(1));
    // Takes its draw even when min equals max, unlike the ranges above. Sizes 1 to 3 and 2 to 6
    // with r 0.5 give 2 and 4.
    p->xSize = t->sizeX.min + (t->sizeX.max - t->sizeX.min) * r;
    p->ySize = t->sizeY.min + (t->sizeY.max - t->sizeY.min) * r;
    p->firstSubimage = t->randomSubimage ? static_cast<int32_t>(Random_Int(10000)) : t->subimage;
    p->subimage = static_cast<float>(p->firstSubimage);
    // Turns the direction by the angle of the system's matrix, in degrees. The position is taken
    // as given; EmitInto has already transformed it for emitted regions.
    if (const ParticleSystem* ps = ParticleSystem_Get(system); ps && ps->globalSpace)
        p->direction += std::atan2(ps->matrix[4], ps->matrix[0]) * 57.29578f;
    p->seed = static_cast<int32_t>(Random_Int(100000));
}

void Particle_UpdateColour(Particle* p) {
    const ParticleType* t = ParticleType_Get(p->type);
    if (!t) return;
    // The birth colour is drawn only while the particle is new or has no life to divide by. Later
    // calls leave modes other than two and three colours as they are, so a random colour does not
    // flicker.
    if (p->age < 1 || p->life < 1) {
        p->colour = ParticleType_BirthColour(*t);
        return;
    }
    const uint32_t* c = t->colour;
    const float age = static_cast<float>(p->age), life = static_cast<float>(p->life);
    if (t->colourMode == kParticleColourTwo) {
        p->colour = Colour_Merge(c[0] & 0xFFFFFF, c[1] & 0xFFFFFF, std::min(age / life, 1.0f));
    } else if (t->colourMode == kParticleColourThree) {
        // k runs from 0 to 2 with the second colour at 1: age 75 of 100 gives 1.5, halfway from
        // the second to the third. The limit covers an age beyond the life.
        const float k = std::min(2 * age / life, 2.0f);
        p->colour = k < 1 ? Colour_Merge(c[0] & 0xFFFFFF, c[1] & 0xFFFFFF, k)
                          : Colour_Merge(c[1] & 0xFFFFFF, c[2] & 0xFFFFFF, k - 1);
    }
}

void ParticleEmitter_Emit(int32_t system, int32_t emitter, int32_t shape, int32_t distribution, int32_t type, float x,
                          float y, float width, float height, float number) {
    if (ParticleEmitter* em = ParticleEmitter_Get(system, emitter))
        EmitInto(system, em, shape, distribution, type, x, y, width, height, number);
}

// Uses the emitter's own region, shape and distribution with the caller's type and number, and
// skips an emitter that is disabled or not in use. ParticleEmitter_Emit makes no such check.
void ParticleSystem_BurstEmitter(int32_t system, int32_t emitter, int32_t type, float number) {
    ParticleEmitter* em = ParticleEmitter_Get(system, emitter);
    if (em && em->inUse && em->enabled)
        EmitInto(system, em, em->shape, em->distribution, type, em->xMin, em->yMin, em->xMax - em->xMin,
                 em->yMax - em->yMin, number);
}

void ParticleSystem_CreateParticles(int32_t system, int32_t type, int32_t count, float x, float y) {
    CreateAt(system, type, nullptr, count, x, y);
}

void ParticleSystem_CreateParticlesColour(int32_t system, int32_t type, uint32_t colour, int32_t count, float x,
                                          float y) {
    CreateAt(system, type, &colour, count, x, y);
}

void ParticleSystem_Update(int32_t system) {
    for (size_t e = 0;; ++e) {
        // System and emitter are looked up again on each turn, so no pointer or list size is
        // carried over from the previous emitter's passes.
        ParticleSystem* ps = ParticleSystem_Get(system);
        if (!ps || e >= ps->emitters.size()) return;
        ParticleEmitter* em = ps->emitters[e];
        // A disabled emitter's particles freeze. One no longer in use goes on while draining, so
        // that its remaining particles can live out their time.
        if (!em->enabled || (!em->inUse && !em->draining)) continue;
        // Ageing comes first so that the dead are compacted away before the other passes.
        // Countdowns come last, so freshly emitted particles stay at their starting place until
        // the next update.
        AgePass(system, em);
        MovePass(em);
        FadePass(em);
        Countdowns(system, em);
        if (em->count == 0 && em->draining) {
            em->draining = false;
            // The slot is given up only once the last particle is gone, and not if the emitter has
            // been taken into use again meanwhile.
            if (!em->inUse) ParticleEmitter_SlotFreed(system, static_cast<int32_t>(e));
        }
    }
}

void ParticleSystem_UpdateAll() {
    ProfilerScope profiled(kProfilerPhase, kProfParticleSystemUpdateAll);
    for (int32_t i = 0; i < ParticleSystem_TableSize(); ++i) {
        const ParticleSystem* ps = ParticleSystem_Get(i);
        // Systems with automatic update off advance only through direct calls to
        // ParticleSystem_Update.
        if (ps && ps->automaticUpdate) ParticleSystem_Update(i);
    }
}
