/*
 * Script built-ins that query, load, flush and list textures and texture groups. Those that accept
 * both a texture and a group look at the kind of the first argument: a string is looked up as a
 * group name, anything else is resolved to a texture slot. Most store a failure value in the
 * result first and overwrite it on success, so an early return already carries the right answer.
 * The work itself goes to the texture table, the group functions, the Graphics calls and the
 * shared g_TextureLoadManager, whose settings texturegroup_set_mode changes for later loads.
 */
#include "draw/texture_group_builtins.h"

#include "core/console.h"
#include "draw/draw_builtins.h"
#include "draw/sprite_table.h"
#include "graphics/texture_groups.h"
#include "graphics/texture_load_manager.h"
#include "graphics/texture_object.h"
#include "graphics/texture_table.h"
#include "graphics/texture_upload.h"
#include "runner/command_line.h"
#include "value/arg_readers.h"
#include "value/builtin_registry.h"
#include "value/runtime_error.h"
#include "value/rvalue.h"
#include "value/shared_array.h"
#include "value/shared_string.h"

namespace {

// The texture overlay's bits of the debug overlay's window mask.
constexpr uint32_t kOverlayTextureShown = 0x40000080u;
// One of the two bits in kOverlayTextureShown. Switching debug on sets both, switching it off
// clears this one and leaves 0x40000000 as it is.
constexpr uint32_t kOverlayTextureBit = 0x80u;

void Number(RValue* result, double value) { *result = RValue_MakeReal(value); }

bool IsText(const RValue& v) { return RValue_Kind(&v) == RVK_STRING; }

// The group a name argument names, or null after "<builtin>(): Texture group
// <name> not found" (quoted when `quoted`).
TextureGroup* NamedGroup(const RValue* args, const char* builtin, bool quoted, int32_t* index) {
    // A caller that needs no index may pass null for it, as texture_is_ready does. On a null
    // return the message is already printed, so callers just return.
    const char* name = Arg_ReadString(args, 0);
    TextureGroup* g = TextureGroup_FindByName(name, index);
    if (!g)
        g_DebugConsole->Output(quoted ? "%s(): Texture group \"%s\" not found\n" : "%s(): Texture group %s not found\n",
                               builtin, name ? name : "");
    return g;
}

// A texture argument: a slot number or a texture value handed to scripts;
// -1 when it names no slot.
int32_t TextureArg(const RValue* args) {
    const TexturePageEntry* entry = nullptr;
    int32_t slot = -1;
    return GR_Texture_ResolveScriptValue(Arg_ReadPtrOrNumber(args, 0), &entry, &slot) ? slot : -1;
}

// True for a slot that holds a texture object of its own. Flushing and restoring go through this
// test so that a borrowed texture is left alone.
bool OwnObject(const TextureSlot* s) { return s && s->texture && !s->borrowed; }
// OwnObject comes first because it proves the texture pointer is set before its flags are read.
bool Uploaded(const TextureSlot* s) { return OwnObject(s) && (s->texture->flags & kTexUploaded); }

void Flush(int32_t slot) {
    TextureSlot* s = GR_Texture_GetEntry(slot);
    if (OwnObject(s)) Graphics::FlushTexture(s->texture);
}

void Prefetch(int32_t slot) {
    GR_Texture_Get(slot);
    // The entry is read after GR_Texture_Get so that the checks see the state that call leaves
    // behind.
    TextureSlot* s = GR_Texture_GetEntry(slot);
    if (!s || s->borrowed) return;
    if (s->texture) Graphics::RestoreTexture(s->texture);
    // Prefetching one texture also prefetches the whole group it belongs to; a borrowed slot has
    // returned before this.
    TextureGroup_Prefetch(s->group);
}

// Goes through doubles because script numbers are reals; each int32 fits a double exactly. An
// empty list gives an array of length 0.
void Numbers(RValue* result, const std::vector<int32_t>& values) {
    const std::vector<double> reals(values.begin(), values.end());
    Array_CreateReals(result, static_cast<int32_t>(reals.size()), reals.data());
}

// texturegroup_get_textures, _sprites, _fonts, _tilesets: a list of the group.
void GroupList(RValue* result, int32_t argc, const RValue* args, const char* builtin,
               std::vector<int32_t> TextureGroup::*list) {
    // The -1 remains when the argument count is wrong. A name that is unknown or not a string
    // gives an empty array instead, without a console line, since this does not use NamedGroup.
    Number(result, -1);
    if (argc != 1) {
        VM_Error("%s() - needs the name of the texture group", builtin);
        return;
    }
    const TextureGroup* g = IsText(args[0]) ? TextureGroup_FindByName(Arg_ReadString(args, 0), nullptr) : nullptr;
    Numbers(result, g ? g->*list : std::vector<int32_t>{});
}

}  // namespace

// Answers 1 or 0. A group is ready when each of its slots is uploaded: the first one that is not
// returns with the 0 set at the start, and a group without textures counts as ready.
WF_BUILTIN(F_TextureIsReady) {
    (void)self, (void)other, (void)argc;
    Number(result, 0);
    if (!IsText(args[0])) {
        Number(result, Uploaded(GR_Texture_GetEntry(TextureArg(args))) ? 1 : 0);
        return;
    }
    const TextureGroup* g = NamedGroup(args, "texture_is_ready", false, nullptr);
    if (!g) return;
    for (int32_t slot : g->textures)
        if (!Uploaded(GR_Texture_GetEntry(slot))) return;
    Number(result, 1);
}

// The result is -1 on each path, so a script cannot tell from it whether anything was prefetched.
WF_BUILTIN(F_TexturePrefetch) {
    (void)self, (void)other, (void)argc;
    Number(result, -1);
    if (!IsText(args[0])) {
        const int32_t slot = TextureArg(args);
        if (slot >= 0) Prefetch(slot);
        return;
    }
    int32_t index = -1;
    const TextureGroup* g = NamedGroup(args, "texture_prefetch", false, &index);
    if (!g) return;
    // Does not call Prefetch per slot, because that would prefetch the group again for each
    // texture; the group call follows once, after the loop.
    for (int32_t slot : g->textures) {
        TextureSlot* s = GR_Texture_Get(slot);
        if (OwnObject(s)) Graphics::RestoreTexture(s->texture);
    }
    TextureGroup_Prefetch(index);
}

WF_BUILTIN(F_TextureFlush) {
    (void)self, (void)other, (void)argc;
    Number(result, -1);
    if (!IsText(args[0])) {
        const int32_t slot = TextureArg(args);
        if (slot < 0) return;
        // Requests are cancelled before the flush, so none stays queued for a texture that has
        // just been flushed. The group branch keeps the same order.
        g_TextureLoadManager.CancelTextureRequests(slot, true);
        Flush(slot);
        return;
    }
    int32_t index = -1;
    const TextureGroup* g = NamedGroup(args, "texture_flush", false, &index);
    if (!g) return;
    g_TextureLoadManager.CancelGroupRequests(index, true);
    for (int32_t slot : g->textures) Flush(slot);
}

WF_BUILTIN(F_TextureGroupGetTextures) {
    (void)self, (void)other;
    GroupList(result, argc, args, "texturegroup_get_textures", &TextureGroup::textures);
}

WF_BUILTIN(F_TextureGroupGetSprites) {
    (void)self, (void)other;
    GroupList(result, argc, args, "texturegroup_get_sprites", &TextureGroup::sprites);
}

WF_BUILTIN(F_TextureGroupGetFonts) {
    (void)self, (void)other;
    GroupList(result, argc, args, "texturegroup_get_fonts", &TextureGroup::fonts);
}

WF_BUILTIN(F_TextureGroupGetTilesets) {
    (void)self, (void)other;
    GroupList(result, argc, args, "texturegroup_get_tilesets", &TextureGroup::tilesets);
}

WF_BUILTIN(F_TextureGroupGetNames) {
    (void)self, (void)other, (void)argc, (void)args;
    const int32_t count = TextureGroup_Count();
    // With no groups the result is left untouched rather than set to an empty array.
    if (count == 0) return;
    SharedArray* array = Array_Create();
    Array_SetLength(array, count);
    // Runs from the last index down, but each name is written at its own index, so the array is in
    // group order.
    for (int32_t i = count - 1; i >= 0; --i) {
        RValue* element = SharedArray_GetElement(array, i);
        element->flags = 0;
        RefString_CreateConst(element, TextureGroup_Name(i));
    }
    RValue value{};
    value.array = array;
    value.flags = 0;
    value.kind = RVK_ARRAY;
    *result = value;
}

WF_BUILTIN(F_TextureGroupLoad) {
    (void)self, (void)other;
    // 0 means success and -1 failure. A first argument that is not a string fails silently, while
    // an unknown name also prints a line.
    Number(result, -1);
    if (argc < 1 || !IsText(args[0])) return;
    int32_t index = -1;
    if (!NamedGroup(args, "texturegroup_load", true, &index)) return;
    const bool prefetch = argc > 1 ? Arg_ReadBool(args, 1) : true;
    // Whether the load runs in the background follows the manager's current setting, not an
    // argument.
    if (g_TextureLoadManager.LoadGroup(index, prefetch, g_TextureLoadManager.AsynchronousLoading())) Number(result, 0);
}

WF_BUILTIN(F_TextureGroupUnload) {
    (void)self, (void)other, (void)argc;
    Number(result, -1);
    if (!IsText(args[0])) return;
    int32_t index = -1;
    if (!NamedGroup(args, "texturegroup_unload", true, &index)) return;
    if (g_TextureLoadManager.UnloadGroup(index)) Number(result, 0);
}

WF_BUILTIN(F_TextureGroupGetStatus) {
    (void)self, (void)other, (void)argc;
    Number(result, -1);
    if (!IsText(args[0])) return;
    int32_t index = -1;
    const TextureGroup* g = NamedGroup(args, "texturegroup_get_status", true, &index);
    if (!g) return;
    const int32_t status = TextureGroup_GetStatus(index);
    // A -1 can thus mean an unknown group or an undetermined status; the console line tells them
    // apart.
    if (status == -1)
        g_DebugConsole->Output("texturegroup_get_status(): the status of texture group \"%s\" cannot be determined\n",
                               g->name);
    Number(result, status);
}

WF_BUILTIN(F_TextureGroupSetMode) {
    (void)self, (void)other;
    Number(result, -1);
    if (argc < 1) return;
    // The argument is inverted: true turns automatic loading off. The second and third arguments
    // are optional, and leaving them out keeps the debug and default sprite settings as they were.
    g_TextureLoadManager.SetAutoLoad(!Arg_ReadBool(args, 0));
    if (argc > 1) {
        const bool debug = Arg_ReadBool(args, 1);
        g_TextureLoadManager.SetDebug(debug ? 1 : 0);
        if (debug)
            g_RunnerSwitches.debugOverlayFlags |= kOverlayTextureShown;
        else
            g_RunnerSwitches.debugOverlayFlags &= ~kOverlayTextureBit;
    }
    if (argc > 2) {
        int32_t sprite = Arg_ReadInt32(args, 2);
        // A sprite that does not exist is replaced by -1 after the message has printed the number
        // given.
        if (!Sprite_Exists(sprite)) {
            g_DebugConsole->Output("texturegroup_mode: Specified sprite %d does not exist, switching back to default\n",
                                   sprite);
            sprite = -1;
        }
        g_TextureLoadManager.SetDefaultSprite(sprite);
    }
}

