// The collision queries: which instance of a target touches a point, a
// rectangle, an ellipse, a line or the calling instance moved to a place,
// whether a place is empty or free of solid instances, and the hand-over of
// collected results to a script's ds_list.
//
// Targets: -3 every instance; 0 to 99999 an object with its descendants;
// 100000 and above an instance id; other negatives match nothing. A query
// walks the target's instances directly or searches the collision tree,
// entering the target's instances into the tree on first use (the object's
// query mark, or "all indexed" for -3); tree queries flush the dirty queue
// first. Only instances in play (not destroyed, deactivated or awaiting the
// destruction pass) are found. Without a current room every query answers
// none (place_empty and place_free answer true).
//
// Results: without a list a query gives its first hit (tree order for tree
// searches); with a list it appends every hit ("ptr" values holding the
// instance, typed references for tile-map hits) and goes on.
#pragma once

#include <cstdint>
#include <vector>

#include "value/rvalue.h"

class CDS_List;
class CObject;
class Instance;
class ScriptObject;

using CollisionResults = std::vector<RValue>;

enum CollisionQueryMode : int32_t { COLLISION_QUERY_NONE = -1, COLLISION_QUERY_TREE = 1, COLLISION_QUERY_DIRECT = 2 };

// Decides how a tree-based query answers for a target, entering instances
// into the tree when it chooses the tree for the first time.
int32_t Collision_PrepareTarget(int32_t target, CObject** object);

Instance* Collision_Point(ScriptObject* self, int32_t target, bool precise, bool notme, CollisionResults* list,
                          float x, float y);
Instance* Collision_Rectangle(ScriptObject* self, int32_t target, bool precise, bool notme, CollisionResults* list,
                              float x1, float y1, float x2, float y2);
Instance* Collision_Ellipse(ScriptObject* self, int32_t target, bool precise, bool notme, CollisionResults* list,
                            float x1, float y1, float x2, float y2);
Instance* Collision_Line(ScriptObject* self, int32_t target, bool precise, bool notme, CollisionResults* list,
                         float x1, float y1, float x2, float y2);
// Always precise, never excluding self.
Instance* Instance_AtPosition(int32_t target, CollisionResults* list, float x, float y);

// The instances of the target self would touch standing at (x, y); self is
// moved back before the answer.
Instance* Instance_Place(ScriptObject* self, int32_t target, CollisionResults* list, float x, float y);
bool Instance_PlaceMeeting(ScriptObject* self, int32_t target, float x, float y);
bool Instance_PlaceEmpty(ScriptObject* self, int32_t target, float x, float y);
bool Instance_PlaceFree(ScriptObject* self, float x, float y);
// A target value that may be a number, an object or instance reference, a
// tile-map reference or an array of them: the typed-reference payload of the
// first hit, or -1.
int64_t Collision_PlaceAny(ScriptObject* self, const RValue* target, float x, float y);

// Moves the results into the ds_list as typed references, sorted by squared
// distance from (x, y) when ordered.
void Collision_FillList(const CollisionResults& results, CDS_List* list, bool ordered, float x, float y);

// The tile-map tests: the reference's index is a tile-map element id of the
// target room; a hit appends the reference to the list when given. The
// tests themselves live with the tile maps (above the world) and come in
// through TilemapCollisionServices; while a member is null nothing hits.
// Tilemap_InstancePlace moves the instance to (x, y) for the test and puts
// back its position and box afterwards.
enum TilemapShape : int32_t { TILEMAP_SHAPE_RECT = 0, TILEMAP_SHAPE_ELLIPSE = 1, TILEMAP_SHAPE_LINE = 2 };
struct TilemapCollisionServices {
    bool (*point)(int32_t element, float x, float y);
    bool (*shape)(int32_t element, TilemapShape shape, bool precise, float x1, float y1, float x2, float y2);
    // The instance as it stands (box up to date).
    bool (*instance)(Instance* inst, int32_t element, bool precise);
    // The element's position, for ordered lists; false when it is gone.
    bool (*position)(int32_t element, float* x, float* y);
};
void Collision_SetTilemapServices(const TilemapCollisionServices& services);

bool Tilemap_PointPlace(int64_t reference, CollisionResults* list, float x, float y);
bool Tilemap_InstancePlace(Instance* inst, int64_t reference, CollisionResults* list, bool precise, float x, float y);
bool Tilemap_CollisionRect(int64_t reference, CollisionResults* list, bool precise, float x1, float y1, float x2,
                           float y2);
bool Tilemap_CollisionEllipse(int64_t reference, CollisionResults* list, bool precise, float x1, float y1, float x2,
                              float y2);
bool Tilemap_CollisionLine(int64_t reference, CollisionResults* list, bool precise, float x1, float y1, float x2,
                           float y2);

// The number a target value stands for (a reference gives its index).
int32_t Collision_TargetNumber(const RValue* value);
bool Collision_IsTilemapRef(const RValue* value);
