// The world's debug drawing: the library's own drawing of shapes, joints,
// bounding boxes and centres of mass, turned into the engine's primitives
// (graphics/primitives.h) in pixels. Each operation saves the draw colour,
// sets the library's colour (each channel int(c x 256) kept to its low 8
// bits; the draw alpha stays) and restores the saved colour afterwards.
// Transforms are a red x axis and a blue y axis of 0.4 metres whatever the
// library's colour.
//
// Main thread only; used for one CPhysicsWorld::DrawDebug at a time.
#pragma once

#include <box2d/box2d.h>

#include <cstdint>

class PhysicsDebugDraw : public b2Draw {
public:
    explicit PhysicsDebugDraw(float scale) : m_scale(scale) {}

    void DrawPolygon(const b2Vec2* vertices, int32 count, const b2Color& colour) override;
    void DrawSolidPolygon(const b2Vec2* vertices, int32 count, const b2Color& colour) override;
    void DrawCircle(const b2Vec2& centre, float radius, const b2Color& colour) override;
    void DrawSolidCircle(const b2Vec2& centre, float radius, const b2Vec2& axis, const b2Color& colour) override;
    void DrawSegment(const b2Vec2& p1, const b2Vec2& p2, const b2Color& colour) override;
    void DrawTransform(const b2Transform& xf) override;
    // A filled square of `size` pixels around the point.
    void DrawPoint(const b2Vec2& p, float size, const b2Color& colour) override;

private:
    float X(const b2Vec2& v) const { return v.x / m_scale; }
    float Y(const b2Vec2& v) const { return v.y / m_scale; }
    float m_scale;  // metres per pixel
};

// The library's draw flags for the script's: 0x1 shapes, 0x2 joints, 0x4
// centres of mass, 0x8 bounding boxes, 0x40 broad-phase pairs.
uint32_t PhysicsDebugDraw_LibraryFlags(uint32_t scriptFlags);
