/*
 * Writes the running game into a buffer as one untagged sequence of fields and serves the script
 * functions for saving and loading. Run_SaveStateTo does the work for both a script's buffer and a
 * file; Run_SaveGameFile gives it a temporary buffer and stores the bytes. The write helpers and
 * the read functions in game_load.cpp form pairs, so any change of order or type has to be made on
 * both sides. Loading is only passed on to the queue there.
 */
#include "world/game_save.h"

#include <vector>

#include "core/debug_events.h"
#include "core/memory_manager.h"
#include "data/buffer.h"
#include "data/buffer_table.h"
#include "data/file_access.h"
#include "data/global_save.h"
#include "runner/run_globals.h"
#include "value/arg_readers.h"
#include "value/instance.h"
#include "value/runtime_error.h"
#include "value/shared_string.h"
#include "vm/builtin_variables_services.h"
#include "world/game_load.h"
#include "world/room.h"
#include "world/room_layers_save.h"
#include "world/room_table.h"
#include "world/save_stream.h"

namespace {

// Starts with null pointers, and each is tested before use, so saving works before the shell has
// set anything.
GameSaveServices s_services{};

// A starting size of 128 KiB. The buffer is of the growing kind, so larger games still fit.
constexpr int32_t kSaveBufferStart = 131072;

// A caption that was never set is saved as an empty text, so the reader always finds one.
const char* CaptionText(const SharedString* s) { return s ? SharedString_Text(s) : ""; }

void WriteBackground(SaveWriter& out, const RoomBackgroundSlot& b) {
    out.Bool(b.visible);
    out.Bool(b.foreground);
    out.S32(b.index);
    out.F32(b.x);
    out.F32(b.y);
    out.Bool(b.htiled);
    out.Bool(b.vtiled);
    out.F32(b.hspeed);
    out.F32(b.vspeed);
    out.F32(b.xscale);
    out.F32(b.yscale);
    out.S32(b.blend);
    out.F32(b.alpha);
}

void WriteView(SaveWriter& out, const RoomViewSlot& v) {
    out.Bool(v.visible);
    // The cast cuts towards zero: 100.9 is saved as 100 and -0.5 as 0. ReadView turns the numbers
    // back into floats.
    for (float f : {v.xview, v.yview, v.wview, v.hview}) out.S32(int32_t(f));
    for (int32_t n : {v.xport, v.yport, v.wport, v.hport}) out.S32(n);
    out.F32(v.angle);
    for (int32_t n : {v.hborder, v.vborder, v.hspeed, v.vspeed, v.object, v.surfaceId, v.cameraId}) out.S32(n);
}

void WriteTile(SaveWriter& out, const RoomTile& t) {
    out.F32(t.x);
    out.F32(t.y);
    for (int32_t n : {t.backgroundIndex, t.left, t.top, t.width, t.height}) out.S32(n);
    out.F32(t.depth);
    out.S32(t.id);
    out.F32(t.xscale);
    out.F32(t.yscale);
    out.S32(t.blend);
    out.F32(t.alpha);
    out.Bool(t.visible);
}

// The collision-tree bit is run-time state that a load rebuilds; it is
// written clear so that two saves of one world match.
void WriteInstance(IBuffer* buffer, Instance* inst) {
    // Remembered because the flags can only be patched after the whole record has been written.
    const int32_t at = buffer->m_Position;
    inst->Serialise(buffer);
    // The flags are the record's second u32; bit 15 lies in its second byte.
    static_assert(INSTFLAG_IN_COLLISION_TREE == 0x8000);
    // The flags fill bytes 4 to 7 of the record, low byte first, so bit 15 is the top bit of byte
    // 5; 0x81 there becomes 0x01. The tests make sure that something was written and that the
    // bytes lie inside the buffer. The data pointer is read only now, as writing may have made the
    // buffer grow and move.
    if (at >= 0 && int64_t(at) + 8 <= buffer->m_Size && buffer->m_Position != at) buffer->m_pData[at + 5] &= 0x7F;
}

// The count must equal the number of linked instances, because the reader trusts it to know where
// the list ends.
void WriteList(SaveWriter& out, const RoomInstanceList& list) {
    out.S32(list.count);
    for (Instance* inst = list.head; inst; inst = Room_NextInList(inst)) WriteInstance(out.Buffer(), inst);
}

// The counterpart of ReadRoom. Every list is preceded by its count, and both instance lists come
// last, active first.
void WriteRoom(SaveWriter& out, CRoom* room) {
    const RoomScriptFields& f = room->fields;
    out.Text(f.caption ? f.caption : "");
    out.S32(f.width);
    out.S32(f.height);
    out.S32(room->speed);
    out.Bool(f.persistent);
    out.U32(uint32_t(f.colour));
    out.Bool(f.showColour);
    out.Text("");  // the creation code's text is not kept
    for (const RoomBackgroundSlot& b : f.backgrounds) WriteBackground(out, b);
    out.Bool(f.viewsEnabled);
    for (const RoomViewSlot& v : f.views) WriteView(out, v);
    out.S32(int32_t(room->tiles.size()));
    for (const RoomTile& t : room->tiles) WriteTile(out, t);
    out.S32(int32_t(room->layers.layers.size()));
    for (const RoomLayer& l : room->layers.layers) Layers_WriteSaved(out, l);
    WriteList(out, room->active);
    WriteList(out, room->deactivated);
}

}  // namespace

// Keeps a copy of the table, so the caller's struct needn't live on, but the functions in it must.
void GameSave_SetServices(const GameSaveServices& services) { s_services = services; }
const GameSaveServices& GameSave_Services() { return s_services; }

void Run_SaveStateTo(IBuffer* buffer) {
    std::vector<CRoom*> rooms;
    // The table is indexed by room and can hold null entries, so each pointer is tested before
    // use.
    Room_RunTable(&rooms);
    for (CRoom* room : rooms)
        if (room && room->physicsWorld) VM_Error("ERROR: game_save unavailable for rooms using physics");

    SaveWriter out(buffer);
    out.S32(kSaveFormat);
    out.S32(g_GameInfo.gameId);
    // The room's index is saved, not its position in a list; -1 stands for no current room.
    out.S32(g_RunRoom ? g_RunRoom->fields.index : -1);
    out.S32(g_PendingRoom);
    out.S32(g_GameScore.transitionKind);
    out.S32(g_GameScore.score);
    out.Bool(g_GameScore.showScore);
    out.Bool(g_GameScore.showScoreSet);
    out.Text(CaptionText(g_GameScore.captionScore));
    out.S32(g_GameScore.lives);
    out.Bool(g_GameScore.showLives);
    out.Text(CaptionText(g_GameScore.captionLives));
    out.F64(g_GameScore.health);
    out.Bool(g_GameScore.showHealth);
    out.Text(CaptionText(g_GameScore.captionHealth));
    out.S32(g_GameScore.cursorSprite);
    out.S32(g_DrawFrameCounter);
    out.Bool(g_DrawEnabled);
    // Writes to the buffer directly, at the point the writer has reached, since both share one
    // position.
    Variable_SaveGlobals(buffer);
    if (s_services.writeCameras) s_services.writeCameras(buffer);
    else out.S32(0);
    // Counts empty entries too, so that place and room index agree: rooms 0 and 2 with none at 1
    // give a count of 3 and the flags true, false, true.
    out.S32(int32_t(rooms.size()));
    out.S32(g_RoomLastInstanceId);
    out.S32(g_RoomLastTileId);
    for (CRoom* room : rooms) {
        out.Bool(room != nullptr);
        if (room) WriteRoom(out, room);
    }
    if (s_services.writeInput) {
        s_services.writeInput(buffer);
    } else {
        // The empty input block: the format number and a count of zero virtual keys, which Stage
        // can read without a service.
        out.S32(kSaveFormat);
        out.S32(0);
    }
    Debug_AddEventMessage(kDebugEventGameFlow, "Save game");
}

bool Run_SaveState(int32_t bufferIndex) {
    IBuffer* buffer = Buffer_Get(bufferIndex);
    if (!buffer) return false;
    Run_SaveStateTo(buffer);
    return true;
}

void Run_SaveGameFile(const char* name) {
    const int32_t index = Buffer_Create(kSaveBufferStart, BUFFER_GROW, 1);
    IBuffer* buffer = Buffer_Get(index);
    if (!buffer) return;
    // Frees the temporary buffer however the function ends, including by an exception from the
    // save.
    struct FreeAtEnd {
        int32_t index;
        ~FreeAtEnd() { Buffer_Free(index); }
    } release{index};
    Run_SaveStateTo(buffer);
    // The position is the number of bytes written, while the buffer itself may be larger. With a
    // null name the state is still gathered, but no file is written.
    if (name && !LoadSave_WriteFile(name, buffer->m_pData, buffer->m_Position))
        LoadSave_ReportWriteFailure(name, "game_save");
}

// ---- built-ins -------------------------------------------------------------------------------

namespace {
// The file name argument; null when the argument is not a text.
const char* NameArg(RValue* args) {
    // Other kinds are not converted: a number as the name gives null, which makes a load print its
    // warning.
    return RValue_Kind(&args[0]) == RVK_STRING ? Arg_ReadString(args, 0) : nullptr;
}
}  // namespace

void F_GameSave(RValue*, ScriptObject*, ScriptObject*, int32_t, RValue* args) { Run_SaveGameFile(NameArg(args)); }
void F_GameLoad(RValue*, ScriptObject*, ScriptObject*, int32_t, RValue* args) { Run_QueueLoadFile(NameArg(args)); }
void F_GameSaveBuffer(RValue*, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    Run_SaveState(Arg_ReadInt32(args, 0));
}
void F_GameLoadBuffer(RValue*, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    // The result is dropped, so a script sees no sign of a refused request; only the console
    // warning tells.
    Run_QueueLoadBuffer(Arg_ReadInt32(args, 0));
}
