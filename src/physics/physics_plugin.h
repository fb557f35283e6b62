// The physics subsystem's plug-in: Physics_Install (run by the shell at
// process entry) hands the lower layers what they call of physics:
// - rooms: a room record that enables physics gets a world (the game's
//   configured speed from the header, the room's scale and gravity), a room
//   started from it a copy, and instances made in or entering a room a body
//   from their object's settings (world/room.h, RoomPhysicsServices);
// - the frame: the motion pass of a room with a world runs the world's
//   Update (world/update_phase.h);
// - instances: instance_change into a physics object builds its body in the
//   current room's world, and a dying instance's body goes through its own
//   world (value/instance.h);
// - the phy_ built-in variables: the current room's world, the body reads,
//   the collision queries and the body setters (vm/builtin_variables_services.h).
// The RunnerPlugin "physics" enters the physics built-ins at the plug-in
// point "physics.functions" (physics_builtins.h) and installs the library's
// assertion hook when the game starts with debugging on ("-debug", or
// "Debug" in the options file).
#pragma once

struct RunnerPlugin;

void Physics_Install();
RunnerPlugin Physics_RunnerPlugin();
