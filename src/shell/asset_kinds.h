// Hands every asset kind's table to the runner's asset lookup: objects,
// rooms and timelines (world), sprites, backgrounds and fonts (draw), sounds
// (audio), paths (world), shaders (graphics), sequences and animation curves
// (sequence) and particle-system assets (particles).
#pragma once

void Shell_InstallAssetKinds();
