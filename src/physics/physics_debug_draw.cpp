/*
 * Draws the library's debug view of a world with the engine's primitives. DrawDebug makes a drawer
 * for a single call, and the library calls back into its Draw methods for whatever the flags
 * select. Each callback divides metres by the scale to get pixels and holds a ColourScope while it
 * draws.
 */
#include "physics/physics_debug_draw.h"

#include "graphics/primitives.h"
#include "physics/physics_world.h"

namespace {

constexpr float kAxisLength = 0.4f;  // metres
// Red sits in the low byte and blue in the high one.
constexpr uint32_t kRed = 0x0000FF, kBlue = 0xFF0000;

int32_t Channel(float c) { return static_cast<int32_t>(c * 256.0f) & 0xFF; }

// Draws in a colour, leaving the draw colour as it was.
class ColourScope {
public:
    explicit ColourScope(uint32_t colour) : m_saved(GR_Draw_GetColour()) { GR_Draw_SetColour(colour); }
    explicit ColourScope(const b2Color& c) : ColourScope(GR_Colour_MakeRGB(Channel(c.r), Channel(c.g), Channel(c.b))) {}
    ~ColourScope() { GR_Draw_SetColour(m_saved); }
    // A copy would restore the saved colour a second time, at the wrong moment.
    ColourScope(const ColourScope&) = delete;
    ColourScope& operator=(const ColourScope&) = delete;

private:
    uint32_t m_saved;
};

}  // namespace

void PhysicsDebugDraw::DrawPolygon(const b2Vec2* v, int32 count, const b2Color& colour) {
    ColourScope scope(colour);
    for (int32 i = 0; i < count; ++i) {
        // The last vertex joins back to the first: with 4 vertices, i = 3 draws from v[3] to v[0].
        const b2Vec2& next = v[i + 1 < count ? i + 1 : 0];
        GR_Draw_Line(X(v[i]), Y(v[i]), X(next), Y(next));
    }
}

void PhysicsDebugDraw::DrawSolidPolygon(const b2Vec2* v, int32 count, const b2Color& colour) {
    ColourScope scope(colour);
    // A fan around v[0], which suits convex outlines: 5 vertices give 3 triangles, and fewer than
    // 3 give none.
    for (int32 i = 0; i + 2 < count; ++i)
        GR_Draw_Triangle(false, X(v[0]), Y(v[0]), X(v[i + 1]), Y(v[i + 1]), X(v[i + 2]), Y(v[i + 2]));
}

void PhysicsDebugDraw::DrawCircle(const b2Vec2& c, float radius, const b2Color& colour) {
    ColourScope scope(colour);
    // At 0.1 metres per pixel, a radius of 1.6 metres becomes 16 pixels.
    const float r = radius / m_scale;
    GR_Draw_Ellipse(true, X(c) - r, Y(c) - r, X(c) + r, Y(c) + r);
}

void PhysicsDebugDraw::DrawSolidCircle(const b2Vec2& c, float radius, const b2Vec2&, const b2Color& colour) {
    ColourScope scope(colour);
    const float r = radius / m_scale;
    GR_Draw_Ellipse(false, X(c) - r, Y(c) - r, X(c) + r, Y(c) + r);
}

void PhysicsDebugDraw::DrawSegment(const b2Vec2& p1, const b2Vec2& p2, const b2Color& colour) {
    ColourScope scope(colour);
    GR_Draw_Line(X(p1), Y(p1), X(p2), Y(p2));
}

void PhysicsDebugDraw::DrawTransform(const b2Transform& xf) {
    const b2Vec2 xAxis = xf.p + kAxisLength * xf.q.GetXAxis();
    const b2Vec2 yAxis = xf.p + kAxisLength * xf.q.GetYAxis();
    {
        ColourScope scope(kRed);
        GR_Draw_Line(X(xf.p), Y(xf.p), X(xAxis), Y(xAxis));
    }
    // The red scope has ended by now, so this one saves the caller's colour and not red.
    ColourScope scope(kBlue);
    GR_Draw_Line(X(xf.p), Y(xf.p), X(yAxis), Y(yAxis));
}

void PhysicsDebugDraw::DrawPoint(const b2Vec2& p, float size, const b2Color& colour) {
    ColourScope scope(colour);
    // The size is already in pixels, so unlike a radius it isn't divided by the scale.
    const float h = size * 0.5f;
    GR_Draw_Triangle(false, X(p) - h, Y(p) - h, X(p) + h, Y(p) - h, X(p) + h, Y(p) + h);
    GR_Draw_Triangle(false, X(p) - h, Y(p) - h, X(p) + h, Y(p) + h, X(p) - h, Y(p) + h);
}

uint32_t PhysicsDebugDraw_LibraryFlags(uint32_t scriptFlags) {
    uint32_t flags = 0;
    if (scriptFlags & 0x1) flags |= b2Draw::e_shapeBit;
    if (scriptFlags & 0x2) flags |= b2Draw::e_jointBit;
    if (scriptFlags & 0x4) flags |= b2Draw::e_centerOfMassBit;
    if (scriptFlags & 0x8) flags |= b2Draw::e_aabbBit;
    // Bits without a test here, such as 0x10 and 0x20, are ignored; 0x41 gives shapes and pairs.
    if (scriptFlags & 0x40) flags |= b2Draw::e_pairBit;
    return flags;
}

void CPhysicsWorld::DrawDebug(uint32_t flags) {
    PhysicsDebugDraw drawer(scale);
    drawer.SetFlags(PhysicsDebugDraw_LibraryFlags(flags));
    m_world->SetDebugDraw(&drawer);
    m_world->DebugDraw();
    // The drawer is a local, so the world must let go of its address before this returns.
    m_world->SetDebugDraw(nullptr);
}
