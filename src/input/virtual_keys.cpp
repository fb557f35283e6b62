/*
 * Holds a heap array of key rectangles and turns the touch list into key and button state by
 * comparing two bit masks, the hits of this update and those of the last one. A touch is mapped to
 * GUI coordinates, tested against the active records and then marked as used. Drawing goes the
 * other way, from GUI to window coordinates, and saving writes the records field by field. Records
 * can be added only after VirtualKeys_Init: before it the count is 0, so the loops do nothing and
 * no free record is found.
 */
#include "input/virtual_keys.h"

#include <bitset>
#include <cmath>
#include <cstring>

#include "data/buffer.h"
#include "input/input_services.h"
#include "input/input_state.h"

namespace {

VirtualKey* s_keys = nullptr;
int32_t s_count = 0;
// Bit i is the result of record i in the last update; press and release edges come from its
// difference with the new hits.
std::bitset<kVirtualKeyCount> s_previousHits;

void Gui(float x, float y, float* gx, float* gy) {
    if (auto map = Input_Services().windowToGui) {
        map(x, y, gx, gy);
    } else {
        *gx = x;
        *gy = y;
    }
}

void Put(IBuffer* b, int32_t type, int64_t v) { b->WriteBytes(type, Buffer_Pack(type, v, 0)); }
bool Get(IBuffer* b, int32_t type, int64_t* v) {
    BufferScalar s;
    if (b->ReadScalar(type, &s) != 0) return false;
    *v = s.kind == BufferScalar::Number ? int64_t(s.number) : s.integer;
    return true;
}

}  // namespace

void VirtualKeys_Init() {
    VirtualKeys_Free();
    // The trailing () zeroes the records, so flags is 0 and each one starts free.
    s_keys = new VirtualKey[kVirtualKeyCount]();
    s_count = kVirtualKeyCount;
    for (int32_t i = 0; i < s_count; ++i) s_keys[i].index = uint16_t(i);
}

void VirtualKeys_Free() {
    delete[] s_keys;
    s_keys = nullptr;
    s_count = 0;
    s_previousHits.reset();
}

VirtualKey* VirtualKeys_Get(int32_t i) { return s_keys && i >= 0 && i < s_count ? &s_keys[i] : nullptr; }

// Free means that the whole flags word is 0: a record with only the visible bit set still counts
// as taken.
int32_t IO_FindFreeVirtualKey() {
    for (int32_t i = 0; i < s_count; ++i)
        if (s_keys[i].flags == 0) return i;
    return -1;
}

int32_t IO_AddVirtualKey(int32_t x, int32_t y, int32_t w, int32_t h, int32_t key) {
    const int32_t i = IO_FindFreeVirtualKey();
    if (i < 0) return -1;
    VirtualKey& k = s_keys[i];
    k.x = x;
    k.y = y;
    k.width = w;
    k.height = h;
    // right and bottom are exclusive: x 10 and width 20 give right 30, and columns 10 to 29 are
    // hit. The sum is made in 64 bits because signed 32-bit overflow is undefined.
    k.right = int32_t(int64_t(x) + w);
    k.bottom = int32_t(int64_t(y) + h);
    k.reserved[0] = k.reserved[1] = 0;
    k.button = 0;
    k.key = key;
    k.flags = 1;
    return i + 1;
}

void IO_DeleteVirtualKey(int32_t i) {
    if (VirtualKey* k = VirtualKeys_Get(i)) k->flags = 0;
}

void IO_ClearVirtualKeys() {
    // A key that a touch holds down lets go with it: no record is left to
    // release it once the touch ends.
    for (int32_t i = 0; i < s_count; ++i) {
        VirtualKey& k = s_keys[i];
        if ((k.flags & 1) && s_previousHits.test(size_t(i)) && k.key > 0 && k.key < kInputKeys)
            g_InputState.keyDown[k.key] = 0;
        k.flags = 0;
    }
    // With the mask empty, a new key put in the same slot under a resting finger gets a fresh
    // press.
    s_previousHits.reset();
}

void VirtualKeys_Update() {
    if (!s_keys) return;
    std::bitset<kVirtualKeyCount> hits;
    for (TouchListEntry& touch : g_InputPlatform.touches) {
        // The top flag bit marks an entry still to be used; clearing flags after the test keeps a
        // second update from counting the entry again.
        if (!(touch.flags & 0x80000000u)) continue;
        float gx = 0, gy = 0;
        Gui(float(touch.x), float(touch.y), &gx, &gy);
        const int32_t X = int32_t(gx), Y = int32_t(gy);
        for (int32_t i = 0; i < s_count; ++i) {
            const VirtualKey& k = s_keys[i];
            if ((k.flags & 1) && k.x <= X && X < k.right && k.y <= Y && Y < k.bottom) hits.set(size_t(i));
        }
        touch.flags = 0;
    }
    const std::bitset<kVirtualKeyCount> changed = hits ^ s_previousHits;
    InputState& s = g_InputState;
    for (int32_t i = 0; i < s_count; ++i) {
        const VirtualKey& k = s_keys[i];
        if (!(k.flags & 1)) continue;
        const bool hit = hits.test(size_t(i)), moved = changed.test(size_t(i));
        if (k.key != 0) {
            if (k.key < 0 || k.key >= kInputKeys) continue;
            if (hit) {
                s.keyDown[k.key] = 1;
                if (moved) s.keyPressed[k.key] = 1;
            } else if (moved) {
                s.keyDown[k.key] = 0;
                s.keyReleased[k.key] = 1;
            }
        } else if (k.button >= 1 && k.button <= kInputButtons) {
            const int32_t b = k.button - 1;
            if (hit && moved) s.buttonPressed[b] = 1;
            if (hit && !moved) s.buttonDown[b] = 1;
            if (!hit && moved) s.buttonReleased[b] = 1;
        }
    }
    s_previousHits = hits;
}

int32_t VirtualKeys_WindowRects(float* out) {
    const InputServices& io = Input_Services();
    int32_t ww = 0, wh = 0, gw = -1, gh = -1, ox = 0, oy = 0;
    if (io.windowSize) io.windowSize(&ww, &wh);
    if (io.guiSize) io.guiSize(&gw, &gh);
    if (io.letterbox) io.letterbox(&ox, &oy);
    if (gw <= 0) gw = ww;  // unset (or 0): the window's size; never divided by 0
    if (gh <= 0) gh = wh;
    if (gw <= 0 || gh <= 0) return 0;
    // The bands come off both sides: window width 1920 and band 240 leave 1440, so with a GUI 320
    // wide, x 32 lands at 32 / 320 x 1440 + 240 = 384.
    const float sw = float(ww - 2 * ox), sh = float(wh - 2 * oy);
    int32_t n = 0;
    for (int32_t i = 0; i < s_count; ++i) {
        const VirtualKey& k = s_keys[i];
        if (!(k.flags & 2)) continue;
        // The output is packed, so a rectangle's place in it is not its record index.
        float* r = out + 4 * n++;
        r[0] = float(k.x) / float(gw) * sw + float(ox);
        r[1] = float(k.y) / float(gh) * sh + float(oy);
        r[2] = float(k.right) / float(gw) * sw + float(ox);
        r[3] = float(k.bottom) / float(gh) * sh + float(oy);
    }
    return n;
}

void IO_DrawVirtualKeys() {
    if (!s_keys || !Input_Services().drawRectangles) return;
    float rects[4 * kVirtualKeyCount];
    const int32_t n = VirtualKeys_WindowRects(rects);
    if (n > 0) Input_Services().drawRectangles(rects, n);
}

void IO_SaveState(IBuffer* b) {
    Put(b, BUFFER_S32, kVirtualKeyBlockTag);
    Put(b, BUFFER_S32, s_count);
    for (int32_t i = 0; i < s_count; ++i) {
        const VirtualKey& k = s_keys[i];
        Put(b, BUFFER_S16, int16_t(k.flags));
        Put(b, BUFFER_S16, int16_t(k.index));
        // IO_LoadState reads these in the same order as v[2] to v[11]; a change here must also be
        // made there and in the record size of IO_CheckState.
        for (int32_t v : {k.x, k.y, k.right, k.bottom, k.width, k.height, k.reserved[0], k.reserved[1], k.key,
                          k.button})
            Put(b, BUFFER_S32, v);
    }
}

bool IO_CheckState(IBuffer* b) {
    int64_t tag = 0, count = 0;
    if (!Get(b, BUFFER_S32, &tag) || tag != kVirtualKeyBlockTag) return false;
    if (!Get(b, BUFFER_S32, &count) || count < 0) return false;
    constexpr int64_t kRecordBytes = 2 + 2 + 10 * 4;
    // A record takes 44 bytes, so 128 of them need 5632. The product is made in 64 bits, and the
    // test keeps the new position within m_Size.
    if (count * kRecordBytes > int64_t(b->m_Size) - b->m_Position) return false;
    b->m_Position += int32_t(count * kRecordBytes);
    return true;
}

bool IO_LoadState(IBuffer* b) {
    int64_t tag = 0, count = 0;
    if (!Get(b, BUFFER_S32, &tag) || tag != kVirtualKeyBlockTag) return false;
    if (!Get(b, BUFFER_S32, &count)) return false;
    if (!s_keys) VirtualKeys_Init();
    IO_ClearVirtualKeys();
    const int64_t kept = count < 0 ? 0 : count > s_count ? s_count : count;
    // Runs over the saved count, not the kept one, so the position ends past the block even when
    // it holds more records than the array.
    for (int64_t n = 0; n < count; ++n) {
        int64_t v[12] = {};
        for (int f = 0; f < 12; ++f)
            if (!Get(b, f < 2 ? BUFFER_S16 : BUFFER_S32, &v[f])) return true;
        if (n >= kept) continue;  // past the array: absent
        VirtualKey& k = s_keys[n];
        k.flags = uint16_t(v[0]);
        k.index = uint16_t(n);
        k.x = int32_t(v[2]);
        k.y = int32_t(v[3]);
        k.right = int32_t(v[4]);
        k.bottom = int32_t(v[5]);
        k.width = int32_t(v[6]);
        k.height = int32_t(v[7]);
        k.reserved[0] = int32_t(v[8]);
        k.reserved[1] = int32_t(v[9]);
        k.key = int32_t(v[10]);
        k.button = int32_t(v[11]);
    }
    return true;
}
