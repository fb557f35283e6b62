// Rollback inputs: which device inputs a session carries (the definition the
// game gives with rollback_define_input, or the default one), how they are
// packed bit by bit into a few bytes per player, the buffers that carry them
// per player and per frame, and their decoding back into named values with
// pressed and released edges. Mock inputs let a sync test drive another
// player from the local devices.
//
// Packing: the definitions, sorted by code, take consecutive bits, each its
// width; bit k of the packed string is bit (k mod 8), counted from the least
// significant, of byte k div 8; a value is written most significant bit
// first and keeps only its low width bits.
//
// Definition errors are script runtime errors (VM_Error). Game thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class ScriptObject;
struct RValue;

struct RollbackInputDef {
    std::string label;
    int32_t code;
};

// A byte array; resizing to a new length gives that many zero bytes, to the
// same length keeps the bytes.
class RollbackByteBuffer {
public:
    void Resize(int32_t length);
    uint8_t* Data() { return bytes_.data(); }
    int32_t Length() const { return int32_t(bytes_.size()); }

private:
    std::vector<uint8_t> bytes_;
};

// The codes of this layer beside the engine's key, mouse and pad constants.
constexpr int32_t kRollbackMouseRoomX = 0xA000;
constexpr int32_t kRollbackMouseRoomY = 0xA001;
constexpr int32_t kRollbackMouseWindowX = 0xA002;
constexpr int32_t kRollbackMouseWindowY = 0xA003;
constexpr int32_t kRollbackWheelUp = 0xA004;
constexpr int32_t kRollbackWheelDown = 0xA005;

// The bits a code takes in the packed input, and the value packed for it
// from the local devices now.
int32_t RollbackInput_Width(int32_t code);
uint32_t RollbackInput_PackedValue(int32_t code);

void RollbackInput_Define(ScriptObject* definition);
void RollbackInput_DefineMock(int32_t player, ScriptObject* definition);
void RollbackInput_DefineDefault();
const std::vector<RollbackInputDef>& RollbackInput_Definitions();
int32_t RollbackInput_GetSize();

void RollbackInput_Allocate(int32_t players);
RollbackByteBuffer& RollbackInput_GatherLocal();
RollbackByteBuffer& RollbackInput_GetSynced();
RollbackByteBuffer& RollbackInput_GetPrevious();
void RollbackInput_Distribute();
// The struct of rollback_get_input for the player into out.
void RollbackInput_Decode(int32_t player, bool syncTest, RValue* out);
// The per-player buffers and the mock inputs go; the definition stays.
void RollbackInput_Clear();
// Everything goes, the definition too (start-up of a new game).
void RollbackInput_Reset();
