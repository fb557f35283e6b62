// Hands every asset kind's table to the runner's asset lookup: objects,
// rooms and timelines (world), sprites, backgrounds and fonts (draw), sounds
// (audio), shaders (graphics). Paths, sequences, animation curves and
// particle systems have no table yet and so have no assets.
#pragma once

void Shell_InstallAssetKinds();
