// The single-player and sync-test backends, and the session holder.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "rollback/rollback_platform.h"
#include "rollback/rollback_session.h"

namespace {
// Brings a caller's byte count into 0 to limit. A negative count becomes 0, so the later casts to
// size_t never turn it into a huge one.
int32_t Clamp(int32_t length, int32_t limit) { return std::clamp(length, 0, limit); }
}  // namespace

// ---- shared by both backends ----------------------------------------------------------------------

int32_t RollbackBackendBase::Idle() {
    // Once started_ is set, Idle does nothing more, so the callbacks get the running event once
    // per backend.
    if (started_) return kRollbackOk;
    // A manual start or the use of prefs holds the game back until StartGame raises
    // startRequested_. Without either, the first Idle starts it.
    if ((manualStart_ || usePrefs_) && !startRequested_) return kRollbackOk;
    RollbackEvent event;
    event.code = kRollbackEventRunning;
    callbacks_->OnEvent(event);
    // Set after the callback returns, so a handler of the running event that adds input is still
    // answered with kRollbackNotStarted.
    started_ = true;
    return kRollbackOk;
}

int32_t RollbackBackendBase::StartGame() {
    // With prefs in use the order is PostPrefs, then StartGame, then Idle. This call only records
    // the request; the running event comes from the next Idle.
    if (usePrefs_ && !prefsSet_) return kRollbackNotAllowed;
    startRequested_ = true;
    return kRollbackOk;
}

// Nothing is sent anywhere: the message goes straight back to the local callbacks as a chat event.
// A null text becomes an empty one.
int32_t RollbackBackendBase::SendChat(const char* text, int32_t recipient) {
    RollbackEvent event;
    event.code = kRollbackEventChat;
    event.payload.first = 0;
    event.payload.second = recipient;
    // At most 127 bytes of text, so that the field always ends in a terminator.
    snprintf(reinterpret_cast<char*>(event.payload.bytes), kRollbackChatBytes, "%s", text ? text : "");
    callbacks_->OnEvent(event);
    return kRollbackOk;
}

int32_t RollbackBackendBase::PostPrefs(const uint8_t* bytes, int32_t length, int32_t player) {
    // Prefs are accepted only if the session was made with them, and only until the running event
    // has gone out.
    if (!usePrefs_ || started_) return kRollbackNotAllowed;
    if (length > kRollbackMaxPrefsBytes) return kRollbackPayloadTooLarge;
    // Too large a block was refused above rather than cut, so this only lifts a negative length to
    // 0.
    length = Clamp(length, kRollbackMaxPrefsBytes);
    RollbackEvent event;
    event.code = kRollbackEventPrefs;
    event.payload.first = player;
    event.payload.second = length;
    if (bytes && length > 0) memcpy(event.payload.bytes, bytes, size_t(length));
    callbacks_->OnEvent(event);
    // One accepted post, for whichever player, is enough for StartGame to go ahead.
    prefsSet_ = true;
    return kRollbackOk;
}

// ---- single player --------------------------------------------------------------------------------

int32_t RollbackSinglePlayerBackend::AddPlayer(const RollbackPlayer& player, int32_t* handle) {
    // The one player has number 1 and gets handle 0, the same number-minus-one rule as in the sync
    // test.
    if (player.number != 1) return kRollbackPlayerOutOfRange;
    if (handle) *handle = 0;
    return kRollbackOk;
}

int32_t RollbackSinglePlayerBackend::AddLocalInput(int32_t, const uint8_t* bytes, int32_t length) {
    if (!started_) return kRollbackNotStarted;
    length = Clamp(length, kRollbackInputBytes);
    // Input is merged with OR, so several calls in one frame add up: 0x01 and then 0x04 give 0x05.
    // Null bytes leave the input as it was.
    for (int32_t i = 0; i < length && bytes; ++i) input_[i] |= bytes[i];
    return kRollbackOk;
}

int32_t RollbackSinglePlayerBackend::SyncInput(uint8_t* out, int32_t length, int32_t* disconnectFlags) {
    length = std::max(length, 0);
    // A caller may ask for more bytes than the backend keeps. The rest of the buffer is zeroed, so
    // nothing in it is left uninitialised.
    const int32_t copied = std::min(length, kRollbackInputBytes);
    if (out) {
        memcpy(out, input_, size_t(copied));
        memset(out + copied, 0, size_t(length - copied));
    }
    if (disconnectFlags) *disconnectFlags = 0;
    return kRollbackOk;
}

int32_t RollbackSinglePlayerBackend::AdvanceFrame() {
    ++frame_;
    // AddLocalInput can only set bits, so without this a button once pressed would stay pressed.
    // The input must therefore be added again for each frame.
    memset(input_, 0, sizeof input_);
    return kRollbackOk;
}

// ---- sync test ------------------------------------------------------------------------------------

RollbackSyncTestBackend::RollbackSyncTestBackend(RollbackCallbacks* callbacks, int32_t players, int32_t inputSize,
                                                 bool manualStart, bool usePrefs)
    : RollbackBackendBase(callbacks, manualStart, usePrefs), players_(std::max(players, 0)),
      inputSize_(std::max(inputSize, 0)) {
    ROLLBACK_CHECK(inputSize_ <= kRollbackInputBytes, "new_size <= GAMEINPUT_MAX_BYTES * GAMEINPUT_MAX_PLAYERS");
    sync_.Init({callbacks, 8, 0, 0});
    // One zeroed buffer of inputSize_ bytes per player. last_ and saved_ get the same shape,
    // because SyncInput copies up to inputSize_ bytes from each entry without looking at its
    // length.
    current_.assign(size_t(players_), Input(size_t(inputSize_), 0));
    last_ = saved_ = current_;
}

int32_t RollbackSyncTestBackend::AddPlayer(const RollbackPlayer& player, int32_t* handle) {
    // Numbers count from 1 and handles from 0: number 3 gets handle 2, which is the index into
    // current_.
    if (player.number < 1 || player.number > players_) return kRollbackPlayerOutOfRange;
    if (handle) *handle = player.number - 1;
    return kRollbackOk;
}

int32_t RollbackSyncTestBackend::AddLocalInput(int32_t handle, const uint8_t* bytes, int32_t length) {
    if (!started_) return kRollbackNotStarted;
    if (handle < 0 || handle >= players_) return kRollbackPlayerOutOfRange;
    Input& input = current_[size_t(handle)];
    length = Clamp(length, inputSize_);
    for (int32_t i = 0; i < length && bytes; ++i) input[size_t(i)] |= bytes[i];
    return kRollbackOk;
}

int32_t RollbackSyncTestBackend::SyncInput(uint8_t* out, int32_t length, int32_t* disconnectFlags) {
    // The second run of a frame must see exactly the input of the first. With saved_ replayed, a
    // difference in the result comes from the simulation and not from the input.
    if (rollingBack_) {
        last_ = saved_;
    } else {
        // Frame 0 enters the ring before the first simulation.
        if (sync_.FrameCount() == 0) sync_.SaveCurrentFrame();
        // Random bytes replace whatever was added for the players after the first; player 0 keeps
        // the real input. They are drawn in the first run only, and the replay takes them from
        // saved_.
        if (randomInput_ && players_ >= 2 && inputSize_ >= 1)
            for (size_t p = 1; p < current_.size(); ++p)
                for (uint8_t& byte : current_[p]) byte = uint8_t(rand() & 0xFF);
        last_ = current_;
    }
    // Player i's input at byte i x size, never past the caller's length.
    for (int32_t i = 0; out && i < players_; ++i) {
        const int32_t at = i * inputSize_;
        // With 4 bytes per player and a buffer of 6, player 0 gets 4 bytes at offset 0 and player
        // 1 gets 2 at offset 4. A further player gets none.
        const int32_t n = std::min(inputSize_, std::max(length - at, 0));
        if (n > 0) memcpy(out + at, last_[size_t(i)].data(), size_t(n));
    }
    if (disconnectFlags) *disconnectFlags = 0;
    return kRollbackOk;
}

int32_t RollbackSyncTestBackend::AdvanceFrame() {
    // Called when the game has simulated one frame. The first run goes on to the check below,
    // which loads the last verified frame and has the game simulate it again; that second run
    // enters this method too and leaves at the rollingBack_ test. Without that early return each
    // check would start another one.
    const int32_t before = sync_.FrameCount();
    sync_.IncrementFrame();
    for (Input& input : current_) std::fill(input.begin(), input.end(), uint8_t(0));
    if (rollingBack_) return kRollbackOk;

    const int32_t frame = sync_.FrameCount();
    checkingFrame_ = frame;
    // current_ has just been cleared, so last_ is the remaining record of the input this frame
    // used. It is kept for the replay.
    saved_ = last_;
    const RollbackSavedFrame& first = sync_.GetLastSavedFrame();
    // A copy is needed because the replay saves the same frame again, while the log and the diff
    // still need the first result. A null state gives an empty copy.
    lastState_.assign(first.state, first.state + (first.state ? first.stateSize : 0));
    checkingChecksum_ = first.checksum;

    // No check around a frame the game asked to synchronise on.
    if (before == syncFrame_ || before == syncFrame_ + 1) {
        // If the count was 10 when SyncOnFrame was called, the advances to 11 and 12 go unchecked.
        // Moving lastVerified_ along makes the next check load frame 12 and not go back across the
        // skipped ones.
        lastVerified_ = frame;
        return kRollbackOk;
    }
    if (frame <= lastVerified_) return kRollbackOk;

    // As lastVerified_ follows each advance, one replayed step is enough: at frame 6 with 5
    // verified, frame 5 is loaded and simulated once to reach 6 again.
    sync_.LoadFrame(lastVerified_);
    rollingBack_ = true;
    callbacks_->AdvanceFrame();

    char line[160];
    // The callback has to advance the session exactly as far as the first run did, or the two
    // checksums would belong to different frames.
    if (sync_.FrameCount() != checkingFrame_) {
        snprintf(line, sizeof line, "Frame number %d does not match saved frame number %d", sync_.FrameCount(),
                 checkingFrame_);
        RollbackPlatform_WriteError(line);
        RollbackPlatform_DebugBreak();
    }
    const RollbackSavedFrame& again = sync_.GetLastSavedFrame();
    if (again.checksum != checkingChecksum_) {
        const int32_t copySize = int32_t(lastState_.size());
        // Both states are logged and compared before the debug break, so the evidence is already
        // written when execution stops there.
        callbacks_->LogState("state-original.log", lastState_.data(), copySize);
        callbacks_->LogState("state-rollback.log", again.state, again.stateSize);
        callbacks_->DiffStates(lastState_.data(), copySize, again.state, again.stateSize);
        snprintf(line, sizeof line, "Checksum for frame %d does not match saved (%d != %d)", frame,
                 int32_t(again.checksum), int32_t(checkingChecksum_));
        RollbackPlatform_WriteError(line);
        RollbackPlatform_DebugBreak();
    }
    // Also reached after a mismatch, so a bad frame is reported once and the next check starts
    // from this one.
    lastVerified_ = frame;
    rollingBack_ = false;
    return kRollbackOk;
}

int32_t RollbackSyncTestBackend::SetRandomInput(bool on) {
    randomInput_ = on;
    return kRollbackOk;
}

int32_t RollbackSyncTestBackend::SyncOnFrame(int32_t) {
    // The argument is not used: the frame to leave unchecked is the current one.
    syncFrame_ = sync_.FrameCount();
    return kRollbackOk;
}

int32_t RollbackSyncTestBackend::CurrentFrame() {
    // Outside a replay the count has already moved past the last simulated frame, so 7 gives 6.
    // During a replay it is taken as it is. A count of 0 gives 0, not -1.
    const int32_t frame = rollingBack_ ? sync_.FrameCount() : sync_.FrameCount() - 1;
    return std::max(frame, 0);
}

// ---- the holder -----------------------------------------------------------------------------------

void RollbackSession::Replace(RollbackBackend* next) {
    // Takes ownership of next. The old backend lives until the end of this function, so its
    // destructor runs when backend_ already points to the new one.
    std::unique_ptr<RollbackBackend> previous = std::move(backend_);
    backend_.reset(next);
}

int32_t RollbackSession::StartSinglePlayer(RollbackCallbacks* callbacks, bool manualStart, bool usePrefs) {
    Replace(new RollbackSinglePlayerBackend(callbacks, manualStart, usePrefs));
    return kRollbackOk;
}

// The second parameter, a name, is not used by this backend.
int32_t RollbackSession::StartSyncTest(RollbackCallbacks* callbacks, const char*, int32_t players, int32_t inputSize,
                                       bool manualStart, bool usePrefs) {
    Replace(new RollbackSyncTestBackend(callbacks, players, inputSize, manualStart, usePrefs));
    return kRollbackOk;
}

int32_t RollbackSession::AddPlayer(const RollbackPlayer& player, int32_t* handle) {
    // Like the other forwarding calls, this one answers kRollbackNoSession until one of the Start
    // functions has made a backend.
    return backend_ ? backend_->AddPlayer(player, handle) : kRollbackNoSession;
}
int32_t RollbackSession::AddLocalInput(int32_t handle, const uint8_t* bytes, int32_t length) {
    return backend_ ? backend_->AddLocalInput(handle, bytes, length) : kRollbackNoSession;
}
int32_t RollbackSession::SyncInput(uint8_t* out, int32_t length, int32_t* disconnectFlags) {
    return backend_ ? backend_->SyncInput(out, length, disconnectFlags) : kRollbackNoSession;
}
int32_t RollbackSession::AdvanceFrame() { return backend_ ? backend_->AdvanceFrame() : kRollbackNoSession; }
int32_t RollbackSession::Idle() {
    if (!backend_) return kRollbackNoSession;
    const int32_t result = backend_->Idle();
    // The wait follows the backend's own work, and its outcome does not change the result
    // returned.
    backend_->IdleWait(idleTime_);
    return result;
}
int32_t RollbackSession::SetFrameDelay(int32_t frames) {
    return backend_ ? backend_->SetFrameDelay(frames) : kRollbackNoSession;
}
int32_t RollbackSession::SetRandomInput(bool on) { return backend_ ? backend_->SetRandomInput(on) : kRollbackNoSession; }
int32_t RollbackSession::SyncOnFrame(int32_t flag) { return backend_ ? backend_->SyncOnFrame(flag) : kRollbackNoSession; }
int32_t RollbackSession::StartGame() { return backend_ ? backend_->StartGame() : kRollbackNoSession; }
int32_t RollbackSession::SetPlayerPrefs(const uint8_t* bytes, int32_t length) {
    return backend_ ? backend_->SetPlayerPrefs(bytes, length) : kRollbackNoSession;
}
int32_t RollbackSession::SetPlayerPrefsFor(const uint8_t* bytes, int32_t length, int32_t player) {
    return backend_ ? backend_->SetPlayerPrefsFor(bytes, length, player) : kRollbackNoSession;
}
int32_t RollbackSession::SetExtraLatency(int32_t milliseconds) {
    return backend_ ? backend_->SetExtraLatency(milliseconds) : kRollbackNoSession;
}
// Here a missing session gives -1, because the return value is a frame number and not a status
// code.
int32_t RollbackSession::CurrentFrame() { return backend_ ? backend_->CurrentFrame() : -1; }
