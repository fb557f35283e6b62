// The world's liquid-particle operations: pixels to metres and back, the
// group definition and table, exports into buffers and sprite drawing.
#include <algorithm>
#include <climits>
#include <cmath>

#include "data/buffer.h"
#include "draw/sprite_table.h"
#include "graphics/matrix_set.h"
#include "graphics/texture_table.h"
#include "graphics/vertex_batch.h"
#include "physics/physics_validation.h"
#include "physics/physics_world.h"
#include "value/rvalue.h"

namespace {

constexpr int32_t kMaxGroupPoints = b2_maxPolygonVertices;
constexpr float kDrawAngleThreshold = 0.001f;

// Export field bits.
constexpr uint32_t kExportFlags = 0x1, kExportPosition = 0x2, kExportVelocity = 0x4, kExportColour = 0x8,
                   kExportCategory = 0x10;

bool Finite(float v) { return std::isfinite(v); }
bool Finite(const b2Vec2& v) { return std::isfinite(v.x) && std::isfinite(v.y); }

// int(alpha x 255) kept to its low 8 bits; what cannot be an int gives 0.
uint8_t AlphaByte(float alpha) {
    const float a = alpha * 255.0f;
    if (!(a > static_cast<float>(INT_MIN) && a < static_cast<float>(INT_MAX))) return 0;
    return static_cast<uint8_t>(static_cast<int32_t>(a) & 0xFF);
}

LiquidColour MakeColour(uint32_t colour, float alpha) {
    return LiquidColour{static_cast<uint8_t>(colour & 0xFF), static_cast<uint8_t>((colour >> 8) & 0xFF),
                        static_cast<uint8_t>((colour >> 16) & 0xFF), AlphaByte(alpha)};
}

void WriteNumber(IBuffer* buffer, int32_t type, double value) {
    const RValue v = RValue_MakeReal(value);
    buffer->Write(type, &v);
}

// The drawn frame: its texture and rectangle, or false when there is none.
struct DrawFrame {
    TextureObject* texture = nullptr;
    TexturePageEntry entry{};
    float u0 = 0, v0 = 0, u1 = 0, v1 = 0;
    float originX = 0, originY = 0;
};

bool FindFrame(int32_t spriteIndex, int32_t subImage, DrawFrame* out) {
    const CSprite* sprite = Sprite_Data(spriteIndex);
    if (!sprite || sprite->frameCount <= 0) return false;
    int32_t frame = subImage % sprite->frameCount;
    if (frame < 0) frame += sprite->frameCount;
    TextureSlot* slot = nullptr;
    if (const TexturePageEntry* entry = sprite->PageEntry(frame)) {
        slot = GR_Texture_Get(entry->page);
        out->entry = *entry;
    } else {
        // A sprite made at run time: its frame is a whole texture.
        const int32_t index = sprite->TextureSlot(frame);
        slot = index >= 0 ? GR_Texture_Get(index) : nullptr;
        if (slot) {
            const auto w = static_cast<int16_t>(slot->width), h = static_cast<int16_t>(slot->height);
            out->entry = TexturePageEntry{0, 0, w, h, 0, 0, w, h, w, h, static_cast<int16_t>(index)};
        }
    }
    if (!slot || !slot->texture) return false;
    TexturePageEntry& e = out->entry;
    if (e.targetWidth == 0) e.targetWidth = 1;
    if (e.targetHeight == 0) e.targetHeight = 1;
    out->texture = slot->texture;
    out->u0 = static_cast<float>(e.sourceX) * slot->texelWidth;
    out->v0 = static_cast<float>(e.sourceY) * slot->texelHeight;
    out->u1 = static_cast<float>(e.sourceX + e.sourceWidth) * slot->texelWidth;
    out->v1 = static_cast<float>(e.sourceY + e.sourceHeight) * slot->texelHeight;
    out->originX = static_cast<float>(sprite->originX);
    out->originY = static_cast<float>(sprite->originY);
    return true;
}

// Two triangles over a quad: (x0 y0) (x1 y0) (x1 y1), (x1 y1) (x0 y1) (x0 y0),
// corners given as top-left, top-right, bottom-right, bottom-left.
void WriteQuad(TexturedVertex* v, const float* cx, const float* cy, float z, uint32_t colour, const DrawFrame& f) {
    const float u[4] = {f.u0, f.u1, f.u1, f.u0}, vv[4] = {f.v0, f.v0, f.v1, f.v1};
    constexpr int kCorner[6] = {0, 1, 2, 2, 3, 0};
    for (int k = 0; k < 6; ++k) {
        const int i = kCorner[k];
        v[k] = TexturedVertex{cx[i], cy[i], z, colour, u[i], vv[i]};
    }
}

}  // namespace

// ---- set-up ---------------------------------------------------------------------------------------

void CPhysicsWorld::InitParticles() {
    m_groups.clear();
    m_particles = std::make_unique<LiquidParticleSystem>(m_world.get());
    m_particles->SetGroupListener(
        [](void* context, LiquidGroup* group) {
            auto* world = static_cast<CPhysicsWorld*>(context);
            const int32_t slot = group->slot;
            if (slot >= 0 && slot < world->ParticleGroupSlots() && world->m_groups[size_t(slot)] == group)
                world->m_groups[size_t(slot)] = nullptr;
        },
        this);
    m_groupDef = LiquidGroupDef{};
}

void CPhysicsWorld::EmptyParticleGroups() {
    if (!m_particles) return;
    for (LiquidGroup*& group : m_groups) {
        if (!group) continue;
        LiquidGroup* g = group;
        group = nullptr;
        m_particles->DestroyParticlesInGroup(g);
    }
}

LiquidGroup* CPhysicsWorld::GroupAt(int32_t handle) const {
    return handle >= 0 && handle < ParticleGroupSlots() ? m_groups[size_t(handle)] : nullptr;
}

// ---- particles --------------------------------------------------------------------------------------

int32_t CPhysicsWorld::CreateParticle(uint32_t flags, uint32_t colour, int32_t category, float x, float y, float vx,
                                      float vy, float alpha) {
    LiquidParticleDef def;
    def.flags = flags;
    def.position = b2Vec2(x * scale, y * scale);
    def.velocity = b2Vec2(vx * scale, vy * scale);
    def.colour = MakeColour(colour, alpha);
    def.userData = category;
    if (!Finite(def.position) || !Finite(def.velocity)) return -1;
    return m_particles->CreateParticle(def);
}

void CPhysicsWorld::DeleteParticle(int32_t index) { m_particles->DestroyParticle(index); }

void CPhysicsWorld::DeleteParticlesInCircle(float x, float y, float radius) {
    b2CircleShape circle;
    circle.m_radius = radius * scale;
    const b2Vec2 at(x * scale, y * scale);
    if (!Finite(circle.m_radius) || !Finite(at)) return;
    m_particles->DestroyParticlesInShape(circle, b2Transform(at, b2Rot(0)));
}

void CPhysicsWorld::DeleteParticlesInBox(float x, float y, float halfWidth, float halfHeight) {
    const b2Vec2 half(halfWidth * scale, halfHeight * scale), at(x * scale, y * scale);
    if (!Finite(half) || !Finite(at)) return;
    b2PolygonShape box;
    box.SetAsBox(half.x, half.y);
    m_particles->DestroyParticlesInShape(box, b2Transform(at, b2Rot(0)));
}

void CPhysicsWorld::DeleteParticlesInPolygon(const float* xy, int32_t count) {
    b2Vec2 points[kMaxGroupPoints];
    const int32_t n = std::min(count, kMaxGroupPoints);
    for (int32_t i = 0; i < n; ++i) points[i] = b2Vec2(xy[2 * i] * scale, xy[2 * i + 1] * scale);
    if (n < 0 || !PhysicsCheck_PolygonPoints(points, n)) return;
    b2PolygonShape polygon;
    polygon.Set(points, n);
    m_particles->DestroyParticlesInShape(polygon, b2Transform(b2Vec2(0, 0), b2Rot(0)));
}

void CPhysicsWorld::SetParticleFlags(int32_t index, uint32_t flags) {
    m_particles->SetFlags(index, flags);
}

void CPhysicsWorld::SetParticleCategoryFlags(int32_t category, uint32_t flags) {
    const int32_t* categories = m_particles->UserData();
    for (int32_t i = 0; i < m_particles->Count(); ++i)
        if (category == 0 || categories[i] == category) m_particles->SetFlags(i, flags);
}

// ---- groups --------------------------------------------------------------------------------------------

void CPhysicsWorld::ParticleGroupBegin(uint32_t flags, uint32_t groupFlags, uint32_t colour, int32_t category,
                                       float x, float y, float angle, float vx, float vy, float angularVelocity,
                                       float alpha, float strength) {
    m_groupDef.flags = flags;
    m_groupDef.groupFlags = groupFlags;
    m_groupDef.position = b2Vec2(x * scale, y * scale);
    m_groupDef.angle = angle * (-kPhysicsPi / 180.0f);
    m_groupDef.linearVelocity = b2Vec2(vx * scale, vy * scale);
    m_groupDef.angularVelocity = angularVelocity * kPhysicsPi / 180.0f;
    m_groupDef.colour = MakeColour(colour, alpha);
    m_groupDef.strength = strength;
    m_groupDef.destroyAutomatically = true;
    m_groupDef.userData = category;
}

void CPhysicsWorld::ParticleGroupCircle(float radius) {
    m_groupShape.reset();
    const float r = std::fabs(radius * scale);
    if (!Finite(r)) return;  // refused: no shape until the next one
    auto circle = std::make_unique<b2CircleShape>();
    circle->m_radius = r;
    m_groupShape = std::move(circle);
}

void CPhysicsWorld::ParticleGroupBox(float halfWidth, float halfHeight) {
    m_groupShape.reset();
    const float w = halfWidth == 0 ? 1.0f : halfWidth, h = halfHeight == 0 ? 1.0f : halfHeight;
    const b2Vec2 half(w * scale, h * scale);
    if (!Finite(half)) return;
    auto box = std::make_unique<b2PolygonShape>();
    box->SetAsBox(half.x, half.y);
    m_groupShape = std::move(box);
}

void CPhysicsWorld::ParticleGroupPolygon() {
    m_groupShape = std::make_unique<b2PolygonShape>();  // no vertices yet
}

void CPhysicsWorld::ParticleGroupAddPoint(float x, float y) {
    if (!m_groupShape || m_groupShape->GetType() != b2Shape::e_polygon) return;
    auto* polygon = static_cast<b2PolygonShape*>(m_groupShape.get());
    const b2Vec2 p(x * scale, y * scale);
    if (polygon->m_count >= kMaxGroupPoints || !Finite(p)) return;
    polygon->m_vertices[polygon->m_count++] = p;
}

int32_t CPhysicsWorld::ParticleGroupEnd() {
    if (!m_groupShape) return -1;
    if (m_groupShape->GetType() == b2Shape::e_polygon) {
        auto* polygon = static_cast<b2PolygonShape*>(m_groupShape.get());
        // An empty polygon holds no vertices to fill; too few usable points
        // would fail the library's construction.
        if (polygon->m_count < 1) return -1;
        b2Vec2 points[kMaxGroupPoints];
        const int32_t n = polygon->m_count;
        std::copy(polygon->m_vertices, polygon->m_vertices + n, points);
        if (!PhysicsCheck_PolygonPoints(points, n)) return -1;
        polygon->Set(points, n);
    }
    const LiquidGroupDef& d = m_groupDef;
    if (!Finite(d.position) || !Finite(d.angle) || !Finite(d.linearVelocity) || !Finite(d.angularVelocity) ||
        !Finite(d.strength))
        return -1;
    LiquidGroupDef def = d;
    def.shape = m_groupShape.get();
    LiquidGroup* group = m_particles->CreateGroup(def);
    if (!group) return -1;
    auto empty = std::find(m_groups.begin(), m_groups.end(), nullptr);
    int32_t slot;
    if (empty != m_groups.end()) {
        slot = static_cast<int32_t>(empty - m_groups.begin());
    } else {
        slot = ParticleGroupSlots();
        m_groups.resize(size_t(slot == 0 ? 1 : (slot * 3 + 3) / 2), nullptr);
    }
    m_groups[size_t(slot)] = group;
    group->slot = slot;
    return slot;
}

void CPhysicsWorld::JoinParticleGroups(int32_t a, int32_t b) {
    LiquidGroup* ga = GroupAt(a);
    LiquidGroup* gb = GroupAt(b);
    if (!ga || !gb || ga == gb) return;
    m_groups[size_t(b)] = nullptr;
    m_particles->JoinGroups(ga, gb);
}

void CPhysicsWorld::DeleteParticleGroup(int32_t handle) {
    LiquidGroup* group = GroupAt(handle);
    if (!group) return;
    m_groups[size_t(handle)] = nullptr;
    m_particles->DestroyParticlesInGroup(group);
}

void CPhysicsWorld::SetParticleGroupFlags(int32_t handle, uint32_t flags) {
    if (LiquidGroup* group = GroupAt(handle)) group->groupFlags = flags;
}

// A read of a group: 0 for a handle out of range or an empty slot.
template <typename Read>
auto GroupRead(const LiquidGroup* group, Read&& read) -> decltype(read(*group)) {
    return group ? read(*group) : decltype(read(*group))(0);
}

uint32_t CPhysicsWorld::GetParticleGroupFlags(int32_t h) const {
    return GroupRead(GroupAt(h), [](const LiquidGroup& g) { return g.groupFlags; });
}
int32_t CPhysicsWorld::GetParticleGroupCount(int32_t h) const {
    return GroupRead(GroupAt(h), [](const LiquidGroup& g) { return g.count; });
}
float CPhysicsWorld::GetParticleGroupMass(int32_t h) const {
    return GroupRead(GroupAt(h), [this](const LiquidGroup& g) { return m_particles->GroupMass(g); });
}
float CPhysicsWorld::GetParticleGroupInertia(int32_t h) const {
    return GroupRead(GroupAt(h), [this](const LiquidGroup& g) { return m_particles->GroupInertia(g); });
}
float CPhysicsWorld::GetParticleGroupCentreX(int32_t h) const {
    return GroupRead(GroupAt(h), [this](const LiquidGroup& g) { return m_particles->GroupCentre(g).x / scale; });
}
float CPhysicsWorld::GetParticleGroupCentreY(int32_t h) const {
    return GroupRead(GroupAt(h), [this](const LiquidGroup& g) { return m_particles->GroupCentre(g).y / scale; });
}
float CPhysicsWorld::GetParticleGroupVelocityX(int32_t h) const {
    return GroupRead(GroupAt(h), [this](const LiquidGroup& g) { return m_particles->GroupVelocity(g).x / scale; });
}
float CPhysicsWorld::GetParticleGroupVelocityY(int32_t h) const {
    return GroupRead(GroupAt(h), [this](const LiquidGroup& g) { return m_particles->GroupVelocity(g).y / scale; });
}
float CPhysicsWorld::GetParticleGroupAngularVelocity(int32_t h) const {
    return GroupRead(GroupAt(h), [this](const LiquidGroup& g) {
        return m_particles->GroupAngularVelocity(g) * 180.0f / kPhysicsPi;
    });
}
float CPhysicsWorld::GetParticleGroupX(int32_t h) const {
    return GroupRead(GroupAt(h), [this](const LiquidGroup& g) { return g.position.x / scale; });
}
float CPhysicsWorld::GetParticleGroupY(int32_t h) const {
    return GroupRead(GroupAt(h), [this](const LiquidGroup& g) { return g.position.y / scale; });
}
float CPhysicsWorld::GetParticleGroupAngle(int32_t h) const {
    return GroupRead(GroupAt(h), [](const LiquidGroup& g) { return g.angle * 180.0f / kPhysicsPi; });
}

// ---- exports ------------------------------------------------------------------------------------------

void CPhysicsWorld::WriteParticleData(IBuffer* buffer, uint32_t flags, int32_t first, int32_t end) {
    const int32_t count = m_particles->Count();
    if (!buffer || first < 0 || first > end || first >= count || end > count) return;
    const int32_t position = buffer->m_Position;
    const uint32_t* particleFlags = m_particles->Flags();
    const b2Vec2* positions = m_particles->Positions();
    const b2Vec2* velocities = m_particles->Velocities();
    const LiquidColour* colours = m_particles->Colours();
    const int32_t* categories = m_particles->UserData();
    for (int32_t i = first; i < end; ++i) {
        if (flags & kExportFlags) WriteNumber(buffer, BUFFER_U32, particleFlags[i]);
        if (flags & kExportPosition) {
            WriteNumber(buffer, BUFFER_F32, positions[i].x / scale);
            WriteNumber(buffer, BUFFER_F32, positions[i].y / scale);
        }
        if (flags & kExportVelocity) {
            WriteNumber(buffer, BUFFER_F32, velocities[i].x / scale);
            WriteNumber(buffer, BUFFER_F32, velocities[i].y / scale);
        }
        if (flags & kExportColour) {
            const LiquidColour& c = colours[i];
            WriteNumber(buffer, BUFFER_U32,
                        double(uint32_t(c.a) << 24 | uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | uint32_t(c.b)));
        }
        if (flags & kExportCategory) WriteNumber(buffer, BUFFER_S32, categories[i]);
    }
    buffer->Seek(0, position);
}

void CPhysicsWorld::WriteAllParticleData(IBuffer* buffer, uint32_t flags) {
    WriteParticleData(buffer, flags, 0, m_particles->Count());
}

void CPhysicsWorld::WriteOneParticleData(int32_t index, IBuffer* buffer, uint32_t flags) {
    if (index < 0 || index == INT32_MAX) return;
    WriteParticleData(buffer, flags, index, index + 1);
}

void CPhysicsWorld::WriteParticleGroupData(int32_t handle, IBuffer* buffer, uint32_t flags) {
    const LiquidGroup* group = GroupAt(handle);
    if (group) WriteParticleData(buffer, flags, group->first, group->first + group->count);
}

// ---- drawing ----------------------------------------------------------------------------------------------

namespace {

// Which particles a drawing takes: flags 0 or meeting the type flags, and
// the category asked for (0: any).
struct DrawSelection {
    const uint32_t* flags;
    const int32_t* categories;
    int32_t count;
    uint32_t typeFlags;
    int32_t category;
    bool Drawn(int32_t i) const {
        return (flags[i] == 0 || (flags[i] & typeFlags) != 0) && (category == 0 || categories[i] == category);
    }
    int32_t CountDrawn() const {
        int32_t n = 0;
        for (int32_t i = 0; i < count; ++i) n += Drawn(i);
        return n;
    }
};

// The frame and the particles a drawing takes; false when nothing is drawn.
bool PrepareDraw(LiquidParticleSystem& particles, uint32_t typeFlags, int32_t category, int32_t sprite,
                 int32_t subImage, DrawFrame* frame, DrawSelection* selection, int32_t* drawn) {
    if (!FindFrame(sprite, subImage, frame)) return false;
    *selection = DrawSelection{particles.Flags(), particles.UserData(), particles.Count(), typeFlags, category};
    *drawn = selection->CountDrawn();
    return *drawn > 0;
}

}  // namespace

void CPhysicsWorld::DrawParticles(uint32_t typeFlags, int32_t category, int32_t sprite, int32_t subImage) {
    DrawFrame frame;
    DrawSelection selection{};
    int32_t drawn = 0;
    if (!PrepareDraw(*m_particles, typeFlags, category, sprite, subImage, &frame, &selection, &drawn)) return;
    const b2Vec2* positions = m_particles->Positions();
    const LiquidColour* colours = m_particles->Colours();
    const TexturePageEntry& e = frame.entry;
    const float dx = static_cast<float>(e.targetX) - frame.originX, dy = static_cast<float>(e.targetY) - frame.originY;
    const float w = e.targetWidth, h = e.targetHeight;
    const float z = g_MatrixSet.depth;
    const int32_t chunk = std::max(1, GR_Batch_GetMaxVertices() / 6);
    int32_t i = 0;
    while (drawn > 0) {
        const int32_t n = std::min(drawn, chunk);
        auto* v = static_cast<TexturedVertex*>(GR_Batch_AllocVertices(kPrimTriangles, frame.texture, 24, n * 6));
        if (!v) return;
        for (int32_t made = 0; made < n; ++i) {
            if (!selection.Drawn(i)) continue;
            const float x0 = positions[i].x / scale + dx, y0 = positions[i].y / scale + dy;
            const float cx[4] = {x0, x0 + w, x0 + w, x0}, cy[4] = {y0, y0, y0 + h, y0 + h};
            const LiquidColour& c = colours[i];
            const uint32_t colour = uint32_t(c.a) << 24 | uint32_t(c.b) << 16 | uint32_t(c.g) << 8 | uint32_t(c.r);
            WriteQuad(v + 6 * made, cx, cy, z, colour, frame);
            ++made;
        }
        drawn -= n;
    }
}

void CPhysicsWorld::DrawParticlesExt(uint32_t typeFlags, int32_t category, int32_t sprite, int32_t subImage,
                                     uint32_t colour, float xScale, float yScale, float angle, float alpha) {
    DrawFrame frame;
    DrawSelection selection{};
    int32_t drawn = 0;
    if (!PrepareDraw(*m_particles, typeFlags, category, sprite, subImage, &frame, &selection, &drawn)) return;
    const int32_t count = selection.count;
    float a = alpha * 255.0f;
    a = std::isnan(a) ? 0 : std::clamp(a, 0.0f, 255.0f);
    const uint32_t packed = uint32_t(static_cast<int32_t>(a)) << 24 | (colour & 0xFFFFFF);
    const TexturePageEntry& e = frame.entry;
    const float left = -xScale * (frame.originX - e.targetX), right = left + xScale * e.targetWidth;
    const float top = -yScale * (frame.originY - e.targetY), bottom = top + yScale * e.targetHeight;
    float cx[4] = {left, right, right, left}, cy[4] = {top, top, bottom, bottom};
    if (std::fabs(angle) >= kDrawAngleThreshold) {
        const float c = std::cos(angle), s = std::sin(angle);
        for (int k = 0; k < 4; ++k) {
            const float x = cx[k], y = cy[k];
            cx[k] = x * c + y * s;
            cy[k] = -x * s + y * c;
        }
    }
    auto* v = static_cast<TexturedVertex*>(GR_Batch_AllocVertices(kPrimTriangles, frame.texture, 24, drawn * 6));
    if (!v) return;
    const b2Vec2* positions = m_particles->Positions();
    const float z = g_MatrixSet.depth;
    for (int32_t i = 0, made = 0; i < count; ++i) {
        if (!selection.Drawn(i)) continue;
        const float px = positions[i].x / scale, py = positions[i].y / scale;
        const float qx[4] = {px + cx[0], px + cx[1], px + cx[2], px + cx[3]};
        const float qy[4] = {py + cy[0], py + cy[1], py + cy[2], py + cy[3]};
        WriteQuad(v + 6 * made++, qx, qy, z, packed, frame);
    }
}
