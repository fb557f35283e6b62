// Joints between the bodies of two instances (CPhysicsJoint): the joint
// table, the creations of the nine kinds (CPhysicsWorld::Create...Joint,
// physics_world.h), motors and the numeric value selectors.
//
// Records: one per library joint, under an id from a counter that starts at
// 0, is increased before each creation (the first joint is 1) and is never
// reset or reused. The library joint's user data points at its record. A
// record and its library joint always go together: by PhysicsJoint_Destroy
// (the script's delete), with either body (PhysicsJoints_DestroyOfBody, run
// by the world before it destroys a body) and with the world
// (PhysicsJoints_DestroyAll). A gear holds pointers to its two joints, so
// whichever way a joint goes, the gears over it go first.
//
// Kinds keep the engine's numbers: 1 revolute, 2 prismatic, 3 distance,
// 4 pulley, 6 gear, 7 wheel, 8 weld, 9 friction, 10 rope (a library distance
// joint from the linear slop to its maximum length, without a spring).
//
// Springs: distance, wheel and weld joints keep a frequency (Hz) and a
// damping ratio; before every library step the world gives the library the
// stiffness and damping these make with the mass the spring moves as the
// bodies are now: the constraint's effective mass with the bodies' turning
// about their centres of mass (PhysicsJoints_DeriveSprings). A
// distance joint of frequency 0 is rigid (its bounds at its length); above
// 0 it is a spring about its rest length (bounds from the linear slop to
// unbounded).
//
// Values that the library would assert on are refused through the
// validation layer (physics_validation.h): a refused creation makes nothing
// (-1), a refused write changes nothing.
//
// Main thread only.
#pragma once

#include <box2d/box2d.h>

#include <cstdint>

class CPhysicsWorld;

enum PhysicsJointKind : int32_t {
    kPhysicsJointRevolute = 1,
    kPhysicsJointPrismatic = 2,
    kPhysicsJointDistance = 3,
    kPhysicsJointPulley = 4,
    kPhysicsJointGear = 6,
    kPhysicsJointWheel = 7,
    kPhysicsJointWeld = 8,
    kPhysicsJointFriction = 9,
    kPhysicsJointRope = 10,
};

struct CPhysicsJoint {
    CPhysicsWorld* world;
    b2Joint* joint;  // owned by the library world
    int32_t id;
    int32_t kind;
    float frequency = 0;     // distance, wheel, weld
    float dampingRatio = 0;  // distance, wheel, weld
    // Metres, as made or written: a distance joint's rest length, a rope's
    // maximum length (the library keeps either at least the linear slop).
    float length = 0;
};

// Creates the library joint (the definition already checked), gives it the
// next id and enters it in the table.
CPhysicsJoint* PhysicsJoint_Create(CPhysicsWorld* world, const b2JointDef& def, int32_t kind);
// Destroys the joint of that id (gears over it first) through the world
// that made it; false for an unknown id or a world inside its step.
bool PhysicsJoint_Destroy(int32_t id);
CPhysicsJoint* PhysicsJoint_Find(int32_t id);
CPhysicsJoint* PhysicsJoint_FindByLibraryJoint(const b2Joint* joint);
int32_t PhysicsJoint_Count();

// Destroys the records (and library joints) of every joint on the body.
void PhysicsJoints_DestroyOfBody(CPhysicsWorld* world, b2Body* body);
// Destroys every joint record of the world.
void PhysicsJoints_DestroyAll(CPhysicsWorld* world);
// Hands the library the springs' stiffness and damping (see above).
void PhysicsJoints_DeriveSprings(CPhysicsWorld* world);

// Revolute, prismatic and wheel joints: wakes both bodies, then switches
// the motor; other kinds are left alone.
void PhysicsJoint_EnableMotor(CPhysicsJoint* joint, bool on);

// The selectors: 0..3 anchors (pixels), 4..6 reaction force and torque,
// 7 motor speed, 8 angle (radians), 9 motor torque, 10 maximum motor
// torque, 11 translation (pixels), 12 joint speed, 13 motor force,
// 14 maximum motor force, 15 length 1, 16 length 2 (pixels), 17 damping
// ratio, 18 frequency, 19 and 20 angle limits (degrees), 21 limit on,
// 22 maximum length (pixels), 23 maximum torque, 24 maximum force. A
// selector a kind lacks reads 0 and writes nothing; the writes of 15 and 22
// take metres. A revolute joint's reaction torque (6) is its limit's alone,
// without the motor's (9); a wheel's joint speed (12) is its spin, body B's
// angular speed less body A's (radians a second); writing a maximum motor
// torque or force (10, 14) wakes both bodies, as enabling a motor does.
// Time arguments are one step's length (1 / update speed) and pixels use
// the scale of `world` (the current room's).
float PhysicsJoint_GetValue(const CPhysicsJoint* joint, int32_t selector, const CPhysicsWorld* world);
void PhysicsJoint_SetValue(CPhysicsJoint* joint, int32_t selector, float value);
