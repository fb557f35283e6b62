// The state block of a saved frame, little-endian without padding: the
// rollback frame counter (u64), the current room (s32), the instance count
// (s32) and the records of the managed instances (rollback_values.h), the
// previous inputs of all players (the previous buffer's length, not stored),
// then the 72 bytes of the random generator. Beside the block goes the id
// list {count, ids...} of the instances in record order.
//
// Loading with an id list brings the room's managed instances back to the
// saved set: listed instances still there are kept and overwritten, managed
// instances made since are destroyed, listed ones gone are made anew. Without
// a list the saved room is entered and every record makes a new instance.
#include <cstring>
#include <unordered_map>
#include <vector>

#include "core/console.h"
#include "core/memory_manager.h"
#include "core/random.h"
#include "data/buffer.h"
#include "data/buffer_table.h"
#include "rollback/rollback_game.h"
#include "rollback/rollback_input.h"
#include "runner/frame_loop.h"
#include "rollback/rollback_values.h"
#include "value/instance.h"
#include "world/instance_lifecycle.h"
#include "world/object_table.h"
#include "world/room.h"
#include "world/room_layers.h"
#include "world/room_switch.h"

namespace {
constexpr int32_t kHeaderBytes = 16;  // frame, room, instance count
constexpr int32_t kBufferFixed = 0;

template <typename T>
void Put(std::vector<uint8_t>& out, T value) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(&value);
    out.insert(out.end(), bytes, bytes + sizeof value);
}

template <typename T>
T Get(const uint8_t* at) {
    T value;
    memcpy(&value, at, sizeof value);
    return value;
}

uint8_t* Hand(RollbackCallbacks* callbacks, const std::vector<uint8_t>& bytes) {
    uint8_t* copy = callbacks->AllocBuffer(int32_t(bytes.size()));
    if (!bytes.empty()) memcpy(copy, bytes.data(), bytes.size());
    return copy;
}

constexpr uint32_t kSavedMask = INSTFLAG_MANAGED | INSTFLAG_DESTROYED | INSTFLAG_AWAITING_DESTROY | INSTFLAG_DEACTIVATED;

}  // namespace

std::vector<Instance*> RollbackState_ManagedInstances() {
    std::vector<Instance*> list;
    if (!g_RunRoom) return list;
    for (Instance* inst = g_RunRoom->active.head; inst; inst = Room_NextInList(inst))
        if ((inst->m_Instflags & kSavedMask) == INSTFLAG_MANAGED) list.push_back(inst);
    return list;
}

namespace {

// A buffer reading the block in place (it does not own the bytes).
struct BlockReader {
    BlockReader(const uint8_t* block, int32_t size) {
        buffer.InitFromMemory(const_cast<uint8_t*>(block), size, BUFFER_FIXED, 1, false);
    }
    IBuffer buffer;
};

bool WriteInstances(IBuffer* buffer, std::vector<int32_t>* ids) {
    const std::vector<Instance*> managed = RollbackState_ManagedInstances();
    ids->assign(1, int32_t(managed.size()));
    for (Instance* inst : managed) ids->push_back(inst->m_ID);
    RollbackWriter writer(managed);
    const int32_t count = int32_t(managed.size());
    buffer->WriteData(&count, 4, 1);
    for (Instance* inst : managed)
        if (!writer.WriteInstance(buffer, inst)) return false;
    return true;
}

Instance* NewInternalInstance() { return Room_CreateInstance(g_RunRoom, g_InternalObjectIndex, 0, 0); }

// The kept instance goes back on its own layer when something moved it off.
void RepairLayer(Instance* inst) {
    RoomLayers& layers = g_RunRoom->layers;
    const int32_t wanted = inst->m_LayerID;
    if (wanted == -1) return;
    RoomLayer* layer = Layers_FindById(&layers, wanted);
    if (!layer) return;
    const int32_t holding = Layers_LayerIdOfInstance(layers, inst->m_ID);
    if (holding == wanted) return;
    inst->m_LayerID = holding;
    // The depth read back stands.
    const float depth = inst->i_depth;
    Layers_AddInstanceToLayer(&layers, layer, inst);
    inst->i_depth = depth;
}

bool ReadInstances(IBuffer* buffer, const int32_t* ids, int32_t idCount) {
    std::vector<int32_t> mapping(ids ? ids : nullptr, ids ? ids + idCount : nullptr);
    // The listed ids, each with the room's instance kept for it (null until
    // found): one probe an instance, so a load costs a step an instance.
    std::unordered_map<int32_t, Instance*> kept;
    kept.reserve(mapping.size());
    for (int32_t id : mapping) kept.emplace(id, nullptr);
    if (g_RunRoom) {
        std::vector<Instance*> gone;
        for (Instance* inst = g_RunRoom->active.head; inst; inst = Room_NextInList(inst)) {
            if (!(inst->m_Instflags & INSTFLAG_MANAGED)) continue;
            auto listed = kept.find(inst->m_ID);
            if (listed != kept.end()) {
                if (!listed->second) listed->second = inst;
            } else if (!((inst->m_Instflags & INSTFLAG_AWAITING_DESTROY) &&
                         Room_DestructionFrame(inst) <= Run_GetRollbackFrame())) {
                gone.push_back(inst);
            }
        }
        for (Instance* inst : gone) Instance_DestroyTarget(inst, inst, -1, false, true);
    }
    RollbackReader reader(mapping);
    int32_t count = 0;
    if (buffer->m_Size - buffer->m_Position < 4) return false;
    buffer->ReadData(&count, 4, 1);
    if (ids || count == 0) {
        for (int32_t id : mapping) {
            Instance* found = kept[id];
            if (found) {
                if (!reader.ReadInstance(buffer, found, false)) return false;
                RepairLayer(found);
            } else {
                Instance* made = NewInternalInstance();
                if (!made || !reader.ReadInstance(buffer, made, true)) return false;
            }
        }
    } else {
        for (int32_t i = 0; i < count; ++i) {
            Instance* made = NewInternalInstance();
            if (!made || !reader.ReadInstance(buffer, made, true)) return false;
        }
    }
    reader.ResolvePendingInstances();
    return true;
}

int32_t CurrentRoomIndex() { return g_RunRoom ? g_RunRoom->fields.index : -1; }

void LogSummary(const uint8_t* block, int32_t size) {
    Console& out = *g_DebugConsole;
    out.Output("** state summary **\n");
    if (size < kHeaderBytes) return;
    out.Output("current frame: %d, current room: %d\n", int32_t(Get<uint64_t>(block)), Get<int32_t>(block + 8));
    out.Output("size: %d bytes\n\n", size);
    std::vector<Instance*> instances;
    struct Cleanup {
        std::vector<Instance*>* list;
        ~Cleanup() {
            for (Instance* inst : *list) delete inst;
        }
    } cleanup{&instances};
    RollbackState_ReadDetached(block, size, &instances);
    out.Output("number of instances: %d\n", int32_t(instances.size()));
    for (Instance* inst : instances) {
        const char* name = Object_GetName(inst->i_objectindex);
        out.Output("- %s, x: %4f, y: %4f\n", name ? name : "<undefined>", double(inst->i_x), double(inst->i_y));
    }
    out.Output("\n");
    const int32_t inputs = RollbackInput_GetPrevious().Length();
    const int32_t tail = inputs + int32_t(sizeof(RandomState));
    if (kHeaderBytes + tail > size) return;
    out.Output("\ninput data:\n");
    for (int32_t i = 0; i < inputs; ++i) out.Output("%02x ", block[size - tail + i]);
    out.Output("\n");
    const RandomState random = Get<RandomState>(block + size - int32_t(sizeof(RandomState)));
    out.Output("random state:\n");
    out.Output("seed: %d\n", int32_t(random.seed));
    out.Output("index: %d\n", int32_t(random.index));
    out.Output("state: ");
    for (uint32_t word : random.state) out.Output("%04x ", word);
    out.Output("\n");
}

// The buffer every save writes into, kept from frame to frame: a state is
// saved every frame at much the same size, so after the first the writes find
// their room already there.
IBuffer& SaveBuffer() {
    static IBuffer* buffer = new IBuffer(128, BUFFER_GROW, 1);
    buffer->m_Position = 0;
    buffer->m_UsedSize = 0;
    return *buffer;
}
}  // namespace

int32_t RollbackState_Save(uint8_t** state, int32_t* stateSize, uint8_t** ids, int32_t* idsSize) {
    RollbackGameState& st = Rollback_State();
    st.logNextSave = false;
    IBuffer& buffer = SaveBuffer();
    const uint64_t frame = uint64_t(st.frameCounter);
    const int32_t room = CurrentRoomIndex();
    buffer.WriteData(&frame, 8, 1);
    buffer.WriteData(&room, 4, 1);
    std::vector<int32_t> idList;
    if (!WriteInstances(&buffer, &idList)) return 0;
    if (st.session) {
        st.session->lastSavedInstanceBytes = buffer.m_Position - kHeaderBytes + 4;
        st.session->lastSavedInstanceCount = idList[0];
    }
    RollbackByteBuffer& previous = RollbackInput_GetPrevious();
    buffer.WriteData(previous.Data(), 1, previous.Length());
    RandomState random;
    Random_SaveState(&random);
    buffer.WriteData(&random, int32_t(sizeof random), 1);

    RollbackCallbacks* callbacks = Rollback_GetCallbacks();
    const std::vector<uint8_t> block(buffer.m_pData, buffer.m_pData + buffer.m_Position);
    *state = Hand(callbacks, block);
    *stateSize = int32_t(block.size());
    const auto* idBytes = reinterpret_cast<const uint8_t*>(idList.data());
    *ids = Hand(callbacks, std::vector<uint8_t>(idBytes, idBytes + idList.size() * 4));
    *idsSize = int32_t(idList.size() * 4);
    return 1;
}

int32_t RollbackState_Load(const uint8_t* state, int32_t stateSize, const uint8_t* ids, int32_t idsSize) {
    RollbackByteBuffer& previous = RollbackInput_GetPrevious();
    const int32_t tail = previous.Length() + int32_t(sizeof(RandomState));
    if (!state || stateSize < kHeaderBytes + tail) return 0;
    // The id list is {count, ids...}: its count must match its length.
    std::vector<int32_t> idList;
    if (ids) {
        if (idsSize < 4 || idsSize % 4 != 0) return 0;
        idList.resize(size_t(idsSize / 4));
        memcpy(idList.data(), ids, size_t(idsSize));
        if (idList[0] != int32_t(idList.size()) - 1 || Get<int32_t>(state + 12) != idList[0]) return 0;
    }
    // The block holds the input bytes of the current input length and the
    // random state after its records; a block of another length is not ours.
    BlockReader reader(state, stateSize - tail);
    RollbackGameState& st = Rollback_State();
    uint64_t frame = 0;
    int32_t room = 0;
    reader.buffer.ReadData(&frame, 8, 1);
    reader.buffer.ReadData(&room, 4, 1);
    if (!ids) {
        if (room != CurrentRoomIndex()) Run_GotoRoomNow(room);
        if (g_RunRoom) Room_DeleteRollbackInstances(g_RunRoom);
    }
    st.frameCounter = int64_t(frame);
    Run_SetRollbackFrame(st.frameCounter);
    if (!ReadInstances(&reader.buffer, ids ? idList.data() + 1 : nullptr, int32_t(idList.size()) - 1)) return 0;
    if (reader.buffer.m_Position != reader.buffer.m_Size) return 0;
    if (previous.Length() > 0) memcpy(previous.Data(), state + stateSize - tail, size_t(previous.Length()));
    const RandomState random = Get<RandomState>(state + stateSize - sizeof(RandomState));
    Random_RestoreState(&random);
    return 1;
}

void RollbackState_ReadDetached(const uint8_t* state, int32_t stateSize, std::vector<Instance*>* out) {
    const int32_t tail = RollbackInput_GetPrevious().Length() + int32_t(sizeof(RandomState));
    if (!state || stateSize < kHeaderBytes + tail) return;
    BlockReader reader(state, stateSize - tail);
    reader.buffer.m_Position = 12;
    int32_t count = 0;
    reader.buffer.ReadData(&count, 4, 1);
    RollbackReader values({});
    values.findInstance = [](int32_t) -> Instance* { return nullptr; };
    for (int32_t i = 0; i < count; ++i) {
        auto* inst = new Instance(0, g_InternalObjectIndex, true, 0, 0);
        out->push_back(inst);
        if (!values.ReadInstance(&reader.buffer, inst, true)) return;
    }
}

int32_t RollbackState_Log(const char*, const uint8_t* state, int32_t size) {
    Console& out = *g_DebugConsole;
    out.Output("--------------------------\n");
    LogSummary(state, size);
    out.Output("\n");
    for (int32_t i = 0; i < size; ++i) {
        out.Output("%02x ", state[i]);
        if ((i + 1) % 32 == 0) out.Output("\n");
    }
    out.Output("\n--------------------------\n");
    return 0;
}

int32_t RollbackState_Compress(const uint8_t* source, int32_t size, uint8_t** out, int32_t* outSize, bool inflate) {
    if (!source || size <= 0) return 0;
    IBuffer* buffer = Buffer_NewStandard(size, kBufferFixed, 1);
    if (!buffer) return 0;
    memcpy(buffer->m_pData, source, size_t(size));
    buffer->m_UsedSize = size;
    int32_t length = 0;
    uint8_t* produced = inflate ? buffer->Decompress(&length) : buffer->Compress(0, size, &length);
    delete buffer;
    if (!produced || length <= 0) {
        if (produced) MEM_FREE(produced);
        return 0;
    }
    uint8_t* copy = Rollback_GetCallbacks()->AllocBuffer(length);
    memcpy(copy, produced, size_t(length));
    MEM_FREE(produced);
    *out = copy;
    *outSize = length;
    return 1;
}
