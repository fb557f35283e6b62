// Seeded emission against the Python model of the generator, of the
// emitter's draws and of a new particle's set-up
// (tools/make_particle_emission_fixture.py): the same records for every
// region shape and distribution, fractional and negative numbers; and the
// gaussian and inverse-gaussian spreads against numpy's histograms.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/random.h"
#include "particles/particle_systems.h"
#include "particles/particle_types.h"
#include "particles/particle_update.h"
#include "support/test_env.h"

namespace {

// Systems, types and the particle cap outlive a test, so the fixture frees the tables and restores
// the default cap after each one. A test calls Make itself, once for each fixture case, and reads
// the result through Em.
class ParticleEmission : public ::testing::Test {
protected:
    void TearDown() override {
        ParticleSystem_FreeAll();
        Particle_SetCap(kParticleDefaultCap);
    }
    // A system with one emitter and the model's particle type.
    void Make() {
        // Freeing first lets one test call Make repeatedly: no particles of an earlier case remain
        // in the emitter or count against the cap.
        ParticleSystem_FreeAll();
        m_ps = ParticleSystem_Create(-1, true);
        m_em = ParticleEmitter_Create(m_ps);
        m_type = ParticleType_Create();
        ParticleType_SetSpeed(m_type, 1, 3, 0, 0);
        ParticleType_SetDirection(m_type, 0, 360, 0, 0);
        ParticleType_SetOrientation(m_type, 10, 20, 0, 0, false);
        ParticleType_SetLife(m_type, 20, 40);
        ParticleType_SetColourRGB(m_type, 10, 200, 0, 0, 50, 60);
        ParticleType_SetSizeX(m_type, 0.5f, 1.5f, 0, 0);
        // The Y bounds come larger first, 2 then 1, so the records cover a reversed range as well
        // as the ordinary X one.
        ParticleType_SetSizeY(m_type, 2, 1, 0, 0);
        ParticleType_SetSprite(m_type, -1, true, false, true);
    }
    // Looks the emitter up on every call because Make replaces it; a pointer kept across Make
    // would dangle.
    ParticleEmitter* Em() { return ParticleEmitter_Get(m_ps, m_em); }
    int32_t m_ps = -1, m_em = -1, m_type = -1;
};

// A case line holds seed, shape, distribution and number; one line per particle follows, in
// emission order, up to "end".
TEST_F(ParticleEmission, SeededEmissionMatchesThePythonModel) {
    std::ifstream in(Test_DataPath("particle_emission_records.txt"));
    ASSERT_TRUE(in) << "fixture missing";
    int cases = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("case ", 0) != 0) continue;
        std::istringstream head(line.substr(5));
        uint32_t seed = 0;
        int32_t shape = 0, distribution = 0;
        float number = 0;
        head >> seed >> shape >> distribution >> number;
        Make();
        // Seeding comes after Make and straight before the emission, since a draw in between would
        // shift every value that follows.
        Random_Seed(seed);
        ParticleEmitter_Emit(m_ps, m_em, shape, distribution, m_type, 10, 20, 100, 50, number);
        const std::string what = line;
        int32_t i = 0;
        // The condition also consumes the "end" line, so the outer loop resumes at the next case
        // and i is left as the number of records read.
        for (std::string rec; std::getline(in, rec) && rec != "end"; ++i) {
            ASSERT_LT(i, Em()->count) << what << ": fewer particles than the model";
            const Particle& p = *Em()->particles[static_cast<size_t>(i)];
            std::istringstream f(rec);
            std::string x, y, speed, direction, orientation, sx, sy, colour;
            int32_t life = 0, sub = 0, pseed = 0;
            f >> x >> y >> speed >> direction >> orientation >> life >> colour >> sx >> sy >> sub >> pseed;
            const std::string at = what + " particle " + std::to_string(i);
            // Floats are read as text and converted by strtof, then compared exactly; a tolerance
            // would hide a draw taken in the wrong order or precision.
            EXPECT_EQ(p.x, std::strtof(x.c_str(), nullptr)) << at;
            EXPECT_EQ(p.y, std::strtof(y.c_str(), nullptr)) << at;
            EXPECT_EQ(p.speed, std::strtof(speed.c_str(), nullptr)) << at;
            EXPECT_EQ(p.direction, std::strtof(direction.c_str(), nullptr)) << at;
            EXPECT_EQ(p.orientation, std::strtof(orientation.c_str(), nullptr)) << at;
            EXPECT_EQ(p.life, life) << at;
            EXPECT_EQ(p.colour, std::strtoul(colour.c_str(), nullptr, 16)) << at;
            EXPECT_EQ(p.xSize, std::strtof(sx.c_str(), nullptr)) << at;
            EXPECT_EQ(p.ySize, std::strtof(sy.c_str(), nullptr)) << at;
            EXPECT_EQ(p.firstSubimage, sub) << at;
            EXPECT_EQ(p.seed, pseed) << at;
            EXPECT_TRUE(p.alive);
            EXPECT_EQ(p.age, 0);
        }
        // The assertion in the loop catches too few particles, this one too many. A case without
        // records must emit nothing.
        EXPECT_EQ(i, Em()->count) << what << ": the particle count";
        ++cases;
    }
    // Keeps a truncated fixture, or one whose case lines no longer parse, from passing with little
    // or nothing compared.
    EXPECT_EQ(cases, 16);
}

TEST_F(ParticleEmission, GaussianSpreadsMatchNumpysHistograms) {
    std::ifstream in(Test_DataPath("particle_distribution_histograms.txt"));
    ASSERT_TRUE(in) << "fixture missing";
    Random_Seed(31);
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream f(line);
        int32_t distribution = 0;
        f >> distribution;
        Make();
        constexpr int32_t kDraws = 20000;
        // The cap covers all emitters together, so exactly 20,000 is enough only because Make has
        // just freed the previous line's particles.
        Particle_SetCap(kDraws);
        // A line region: each particle's x is its unit value.
        ParticleEmitter_Emit(m_ps, m_em, 3, distribution, m_type, 0, 0, 1, 1, kDraws);
        ASSERT_EQ(Em()->count, kDraws);
        std::vector<int32_t> bins(10, 0);
        for (int32_t i = 0; i < kDraws; ++i) {
            const float x = Em()->particles[static_cast<size_t>(i)]->x;
            ASSERT_TRUE(x >= 0 && x <= 1) << x;
            // An x of 0.37 falls in bin 3; an x of exactly 1 would give 10, which the minimum
            // keeps in bin 9.
            ++bins[std::min(9, static_cast<int32_t>(x * 10))];
        }
        for (int b = 0; b < 10; ++b) {
            double expected = 0;
            f >> expected;
            // With 20,000 draws a bin's share has a standard deviation of at most about 0.0035, so
            // 0.012 allows over three of them.
            EXPECT_NEAR(bins[static_cast<size_t>(b)] / double(kDraws), expected, 0.012)
                << "distribution " << distribution << " bin " << b;
        }
    }
}

}  // namespace
