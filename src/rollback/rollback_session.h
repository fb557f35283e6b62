// The rollback session library: a game session whose state is saved every
// frame, can be loaded back and simulated again. It knows nothing of the
// engine: the engine hands it one RollbackCallbacks object (save, load, log
// and compare states, free buffers, simulate a frame, take session events)
// and drives it once per frame through the RollbackSession holder.
//
// Two backends: RollbackSinglePlayerBackend (one local player, nothing is
// ever rolled back) and RollbackSyncTestBackend (every player in one process;
// each frame is loaded back and simulated again and the checksums of the two
// runs compared, to show that the game is deterministic). Sessions between
// machines do not exist here.
//
// Operations report result codes (RollbackResult) and never throw. A broken
// invariant of the library (a frame missing from the ring, an input size out
// of range) is fatal: it is logged, written to standard error, and the
// process ends with status 1.
//
// Per frame of a running session: Idle; once started AddLocalInput for the
// local player, SyncInput, the engine's simulation, AdvanceFrame.
//
// Game thread only; nothing is locked.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

// ---- result codes, records and the engine's callbacks ------------------------------------------

enum RollbackResult : int32_t {
    kRollbackOk = 0,
    kRollbackNoSession = 1,
    kRollbackPlayerOutOfRange = 3,
    kRollbackUnsupported = 5,
    kRollbackNotStarted = 6,
    kRollbackNotAllowed = 11,
    kRollbackPayloadTooLarge = 14,
};

// The input bits a GameInput holds: one player's packed input is at most this long.
constexpr int32_t GAMEINPUT_MAX_BYTES = 30;
constexpr int32_t GAMEINPUT_MAX_PLAYERS = 1;
constexpr int32_t kRollbackInputBytes = GAMEINPUT_MAX_BYTES * GAMEINPUT_MAX_PLAYERS;
constexpr int32_t kRollbackMaxPrefsBytes = 800;
constexpr int32_t kRollbackChatBytes = 128;
constexpr int32_t kRollbackRingSize = 22;

// Event codes a backend of this system produces.
constexpr int32_t kRollbackEventRunning = 1003;
constexpr int32_t kRollbackEventChat = 1013;
constexpr int32_t kRollbackEventPrefs = 1014;

// The record handed to AddPlayer: only the number (from 1) is read.
struct RollbackPlayer {
    int32_t kind = 0;  // 0 the first player, 1 any other
    int32_t number = 1;
};

// A session event: the code, then three words (first, second, third) or,
// from the third word on, text or bytes.
struct RollbackEvent {
    int32_t code = 0;
    union {
        struct {
            int32_t first, second, third;
        } words;
        struct {
            int32_t first, second;
            uint8_t bytes[kRollbackMaxPrefsBytes + 8];
        } payload;
    };
    RollbackEvent() : payload{} {}
};

// The engine's side. The library calls SaveState, LoadState, LogState,
// DiffStates, FreeBuffer, AdvanceFrame and OnEvent.
class RollbackCallbacks {
public:
    // A new state buffer and id buffer that the library owns (freed through
    // FreeBuffer); nonzero on success.
    virtual int32_t SaveState(uint8_t** state, int32_t* stateSize, uint8_t** ids, int32_t* idsSize) = 0;
    virtual int32_t CompressState(const uint8_t* source, int32_t size, uint8_t** out, int32_t* outSize) = 0;
    virtual int32_t LoadState(const uint8_t* state, int32_t stateSize, const uint8_t* ids, int32_t idsSize) = 0;
    virtual int32_t DecompressState(const uint8_t* source, int32_t size, uint8_t** out, int32_t* outSize) = 0;
    virtual int32_t LogState(const char* fileName, const uint8_t* state, int32_t size) = 0;
    virtual int32_t DiffStates(const uint8_t* first, int32_t firstSize, const uint8_t* second, int32_t secondSize) = 0;
    virtual uint8_t* AllocBuffer(int32_t size) = 0;
    virtual void FreeBuffer(uint8_t* buffer) = 0;
    // The engine simulates one frame now, calling back for inputs and the advance.
    virtual int32_t AdvanceFrame() = 0;
    virtual int32_t OnEvent(const RollbackEvent& event) = 0;
    virtual bool ReadyCheck() = 0;
    virtual ~RollbackCallbacks() = default;
};

// ---- frames, inputs and the synchroniser --------------------------------------------------------

// One frame's input.
struct GameInput {
    int64_t frame = -1;
    int32_t size = 0;
    uint8_t bits[kRollbackInputBytes] = {};
    // Frame -1, the size, cleared bits, then the source bytes when given. A
    // size of 0 or above the bits' length is a broken invariant.
    void Init(int32_t newSize, const uint8_t* source = nullptr);
};

// A per-player queue of inputs (no backend of this system configures one).
struct RollbackInputQueue {
    int32_t id = 0;
    bool firstFrame = true;
    int32_t frames[7] = {-1, -1, -1, -1, -1, -1, -1};
    int32_t count = 0;
    bool flag = false;
    GameInput inputs[128];
    GameInput extra;
    RollbackInputQueue() { Init(0, 4); }
    void Init(int32_t queueId, int32_t inputSize);
};

struct RollbackSavedFrame {
    uint8_t* state = nullptr;  // owned: freed through FreeBuffer
    int32_t stateSize = 0;
    uint8_t* ids = nullptr;  // owned likewise
    int32_t idsSize = 0;
    int32_t frame = 0;
    int32_t reserved = 0;
    uint32_t checksum = 0;
};

struct RollbackConfig {
    RollbackCallbacks* callbacks = nullptr;
    int32_t windowSize = 0;  // kept, no behaviour
    int32_t players = 0;
    int32_t inputSize = 0;
};

// The frame synchroniser: frame f lives in ring entry f mod 22.
class RollbackSync {
public:
    ~RollbackSync();
    void Init(const RollbackConfig& config);
    void SaveCurrentFrame();
    void IncrementFrame();
    void LoadFrame(int32_t frame);
    const RollbackSavedFrame& GetLastSavedFrame() const;
    int32_t FrameCount() const { return frameCount_; }
    int32_t LastSavedFrame() const { return lastSaved_; }

private:
    RollbackCallbacks* callbacks_ = nullptr;
    RollbackSavedFrame ring_[kRollbackRingSize] = {};
    int32_t lastSaved_ = -1;
    RollbackConfig config_{};
    bool rollingBack_ = false;  // kept, no behaviour
    int32_t frameCount_ = 0;
    std::vector<std::unique_ptr<RollbackInputQueue>> queues_;
};

// The Fletcher-32 checksum of a state, its 16-bit words read as signed values.
uint32_t Rollback_Checksum(const uint8_t* data, int32_t size);

// ---- backends -----------------------------------------------------------------------------------

class RollbackBackend {
public:
    virtual ~RollbackBackend() = default;
    virtual int32_t Idle() = 0;
    virtual int32_t AddPlayer(const RollbackPlayer& player, int32_t* handle) = 0;
    virtual int32_t AddLocalInput(int32_t handle, const uint8_t* bytes, int32_t length) = 0;
    virtual int32_t SyncInput(uint8_t* out, int32_t length, int32_t* disconnectFlags) = 0;
    virtual int32_t AdvanceFrame() = 0;
    virtual int32_t SetFrameDelay(int32_t) { return kRollbackUnsupported; }
    virtual int32_t SetRandomInput(bool) { return kRollbackUnsupported; }
    virtual int32_t SyncOnFrame(int32_t flag) = 0;
    virtual int32_t StartGame() = 0;
    virtual int32_t SendChat(const char* text, int32_t recipient) = 0;
    virtual int32_t SetPlayerPrefs(const uint8_t* bytes, int32_t length) = 0;
    virtual int32_t SetPlayerPrefsFor(const uint8_t*, int32_t, int32_t) { return kRollbackUnsupported; }
    virtual int32_t SetExtraLatency(int32_t) { return kRollbackUnsupported; }
    virtual int32_t CurrentFrame() = 0;
    virtual void IdleWait(int32_t) {}
};

// What both backends share: the start event, StartGame, chat and preferences.
class RollbackBackendBase : public RollbackBackend {
public:
    RollbackBackendBase(RollbackCallbacks* callbacks, bool manualStart, bool usePrefs)
        : callbacks_(callbacks), manualStart_(manualStart), usePrefs_(usePrefs) {}
    int32_t Idle() override;
    int32_t StartGame() override;
    int32_t SendChat(const char* text, int32_t recipient) override;
    int32_t SetPlayerPrefs(const uint8_t* bytes, int32_t length) override { return PostPrefs(bytes, length, 0); }
    bool Started() const { return started_; }

protected:
    int32_t PostPrefs(const uint8_t* bytes, int32_t length, int32_t player);
    RollbackCallbacks* callbacks_;
    bool started_ = false;
    bool manualStart_;
    bool usePrefs_;
    bool prefsSet_ = false;
    bool startRequested_ = false;
};

class RollbackSinglePlayerBackend final : public RollbackBackendBase {
public:
    RollbackSinglePlayerBackend(RollbackCallbacks* callbacks, bool manualStart, bool usePrefs)
        : RollbackBackendBase(callbacks, manualStart, usePrefs) {}
    int32_t AddPlayer(const RollbackPlayer& player, int32_t* handle) override;
    int32_t AddLocalInput(int32_t handle, const uint8_t* bytes, int32_t length) override;
    int32_t SyncInput(uint8_t* out, int32_t length, int32_t* disconnectFlags) override;
    int32_t AdvanceFrame() override;
    int32_t SyncOnFrame(int32_t) override { return kRollbackOk; }
    int32_t CurrentFrame() override { return frame_; }

private:
    int32_t frame_ = -1;
    uint8_t input_[kRollbackInputBytes] = {};
};

class RollbackSyncTestBackend final : public RollbackBackendBase {
public:
    RollbackSyncTestBackend(RollbackCallbacks* callbacks, int32_t players, int32_t inputSize, bool manualStart,
                            bool usePrefs);
    int32_t AddPlayer(const RollbackPlayer& player, int32_t* handle) override;
    int32_t AddLocalInput(int32_t handle, const uint8_t* bytes, int32_t length) override;
    int32_t SyncInput(uint8_t* out, int32_t length, int32_t* disconnectFlags) override;
    int32_t AdvanceFrame() override;
    int32_t SetRandomInput(bool on) override;
    int32_t SyncOnFrame(int32_t flag) override;
    int32_t SetPlayerPrefsFor(const uint8_t* bytes, int32_t length, int32_t player) override {
        return PostPrefs(bytes, length, player);
    }
    int32_t CurrentFrame() override;

private:
    using Input = std::vector<uint8_t>;  // one player's input bits
    RollbackSync sync_;
    int32_t players_;
    int32_t inputSize_;
    int32_t lastVerified_ = 0;
    int32_t syncFrame_ = -1;
    bool rollingBack_ = false;
    bool randomInput_ = true;
    std::vector<Input> current_, last_, saved_;
    int32_t checkingFrame_ = 0;
    uint32_t checkingChecksum_ = 0;
    std::vector<uint8_t> lastState_;  // a private copy of the last saved state
};

// ---- the holder ---------------------------------------------------------------------------------

// Forwards each operation to its backend; without one they give 1 (and
// CurrentFrame -1). Owns the backend: a new one replaces and destroys the old.
class RollbackSession {
public:
    int32_t StartSinglePlayer(RollbackCallbacks* callbacks, bool manualStart, bool usePrefs);
    int32_t StartSyncTest(RollbackCallbacks* callbacks, const char* gameName, int32_t players, int32_t inputSize,
                          bool manualStart, bool usePrefs);
    int32_t AddPlayer(const RollbackPlayer& player, int32_t* handle);
    int32_t AddLocalInput(int32_t handle, const uint8_t* bytes, int32_t length);
    int32_t SyncInput(uint8_t* out, int32_t length, int32_t* disconnectFlags);
    int32_t AdvanceFrame();
    int32_t Idle();
    int32_t SetFrameDelay(int32_t frames);
    int32_t SetRandomInput(bool on);
    int32_t SyncOnFrame(int32_t flag);
    int32_t StartGame();
    int32_t SetPlayerPrefs(const uint8_t* bytes, int32_t length);
    int32_t SetPlayerPrefsFor(const uint8_t* bytes, int32_t length, int32_t player);
    int32_t SetExtraLatency(int32_t milliseconds);
    int32_t CurrentFrame();
    RollbackBackend* Backend() const { return backend_.get(); }

    // Written by every save: the instance part's byte size and instance count.
    int32_t lastSavedInstanceBytes = 0;
    int32_t lastSavedInstanceCount = 0;

private:
    void Replace(RollbackBackend* next);
    std::unique_ptr<RollbackBackend> backend_;
    int32_t idleTime_ = 0;
};
