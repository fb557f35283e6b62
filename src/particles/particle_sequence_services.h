// Fills the sequences' particle record with this subsystem's operations, so
// that particle tracks drive the particle systems made for them.
#pragma once

void ParticleSequence_Install();
