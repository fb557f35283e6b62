// Inputs, the ring of saved frames and the state checksum.
#include <algorithm>
#include <cstring>

#include "rollback/rollback_platform.h"
#include "rollback/rollback_session.h"

namespace {
constexpr int32_t kChecksumBlockWords = 360;  // the 32-bit sums cannot overflow within a block of unsigned words
}  // namespace

// The checks run before any field changes; bytes past newSize stay zero, and source must hold at
// least newSize bytes.
void GameInput::Init(int32_t newSize, const uint8_t* source) {
    ROLLBACK_CHECK(newSize, "new_size");
    ROLLBACK_CHECK(newSize <= kRollbackInputBytes, "new_size <= GAMEINPUT_MAX_BYTES * GAMEINPUT_MAX_PLAYERS");
    frame = -1;
    size = newSize;
    memset(bits, 0, sizeof bits);
    if (source && newSize > 0) memcpy(bits, source, size_t(newSize));
}

// The constructor has already run this with size 4; a second call replaces the id and inputs and
// leaves frames, count and the flags alone.
void RollbackInputQueue::Init(int32_t queueId, int32_t inputSize) {
    id = queueId;
    for (GameInput& input : inputs) input.Init(inputSize);
    extra.Init(inputSize);
}

// An empty state reads no data and gives ffffffff.
uint32_t Rollback_Checksum(const uint8_t* data, int32_t size) {
    // Sums wrap as 32-bit two's complement; the folds shift the signed value.
    uint32_t a = 0xFFFF, b = 0xFFFF;
    // Adds the high half to the low half: 0x00012345 becomes 0x2346, and 0xFFFF8000 becomes -1 +
    // 0x8000 = 0x7FFF.
    auto fold = [](uint32_t sum) { return uint32_t(int32_t(sum) >> 16) + (sum & 0xFFFF); };
    int32_t words = size / 2;
    const uint8_t* p = data;
    while (words > 0) {
        const int32_t block = std::min(words, kChecksumBlockWords);
        words -= block;
        for (int32_t i = 0; i < block; ++i, p += 2) {
            a += uint32_t(int32_t(int16_t(uint16_t(p[0] | (p[1] << 8)))));
            b += a;
        }
        a = fold(a);
        b = fold(b);
    }
    // An odd last byte is added unsigned, after the block's fold; p already points at it.
    if (size > 0 && (size & 1)) {
        a += *p;
        b += a;
    }
    a = fold(a);
    // The top half of the sum is b's two halves added together, so this also folds b into the
    // upper 16 bits.
    return ((b + (b << 16)) & 0xFFFF0000u) | a;
}

// The ring owns its buffers, so the callbacks object must outlive this one.
RollbackSync::~RollbackSync() {
    for (RollbackSavedFrame& entry : ring_) {
        if (callbacks_ && entry.state) callbacks_->FreeBuffer(entry.state);
        if (callbacks_ && entry.ids) callbacks_->FreeBuffer(entry.ids);
    }
}

void RollbackSync::Init(const RollbackConfig& config) {
    config_ = config;
    callbacks_ = config.callbacks;
    frameCount_ = 0;
    rollingBack_ = false;
    queues_.clear();
    for (int32_t i = 0; i < config.players; ++i) {
        queues_.push_back(std::make_unique<RollbackInputQueue>());
        queues_.back()->Init(i, config.inputSize);
    }
}

void RollbackSync::SaveCurrentFrame() {
    RollbackSavedFrame& entry = ring_[frameCount_ % kRollbackRingSize];
    if (entry.state) callbacks_->FreeBuffer(entry.state);
    if (entry.ids) callbacks_->FreeBuffer(entry.ids);
    // Cleared before the save so that a failed SaveState cannot leave freed pointers behind.
    entry = RollbackSavedFrame{};
    entry.frame = frameCount_;
    callbacks_->SaveState(&entry.state, &entry.stateSize, &entry.ids, &entry.idsSize);
    entry.checksum = entry.state ? Rollback_Checksum(entry.state, entry.stateSize) : Rollback_Checksum(nullptr, 0);
    Rollback_Log("=== Saved frame info %d (size: %d  checksum: %08x).\n", entry.frame, entry.stateSize, entry.checksum);
    lastSaved_ = frameCount_;
}

// Counting first files the state under the new number; frame 0 needs its own SaveCurrentFrame
// call.
void RollbackSync::IncrementFrame() {
    ++frameCount_;
    SaveCurrentFrame();
}

void RollbackSync::LoadFrame(int32_t frame) {
    // The second modulo keeps the index in range for negative frames: -1 gives 21.
    const RollbackSavedFrame* state = &ring_[((frame % kRollbackRingSize) + kRollbackRingSize) % kRollbackRingSize];
    // Frames 3 and 25 share entry 3, so frame 3 cannot be loaded once 25 is saved.
    ROLLBACK_CHECK(state->frame == frame, "state->frame == frame");
    Rollback_Log("=== Loading frame info %d (size: %d  checksum: %08x).\n", frame, state->stateSize, state->checksum);
    // An unused entry also says frame 0; its null state is caught here.
    ROLLBACK_CHECK(state->state && state->stateSize, "state->state && state->state_size");
    callbacks_->LoadState(state->state, state->stateSize, state->ids, state->idsSize);
    // The next IncrementFrame then saves frame + 1 again over its old entry.
    frameCount_ = lastSaved_ = state->frame;
}

const RollbackSavedFrame& RollbackSync::GetLastSavedFrame() const {
    // Before the first save this is the blank entry 0.
    return ring_[(lastSaved_ < 0 ? 0 : lastSaved_) % kRollbackRingSize];
}
