/*
 * Gives scripts access to surfaces: arguments are unpacked, ids and sizes checked, and the work
 * handed to the GR_Surface functions. The built-ins write their result through the first
 * parameter, often as a default set before checks that can leave early. Drawing, saving, pixel
 * reading and copying share one check that reports a missing surface and makes the caller stop,
 * and built-ins that come in pairs share a helper steered by a flag or by extra arguments. A table
 * ties script names to functions and argument counts, and registration walks it.
 */
#include "draw/surface_builtins.h"

#include <iterator>

#include "core/debug_events.h"
#include "core/memory_manager.h"
#include "data/file_access.h"
#include "draw/draw_builtins.h"
#include "draw/surfaces.h"
#include "graphics/graphics_backend.h"
#include "graphics/image_codecs.h"
#include "graphics/primitives.h"
#include "graphics/render_states.h"
#include "graphics/texture_table.h"
#include "value/arg_readers.h"
#include "value/builtin_registry.h"
#include "value/runtime_error.h"
#include "value/shared_array.h"
#include "world/room.h"

namespace {

// Stands in for the tint in built-ins that take no colour argument.
constexpr uint32_t kWhite = 0xFFFFFF;
// Bounds F_SurfaceResize alone; F_SurfaceCreate asks the device for its limit instead.
constexpr int32_t kMaxSurfaceSide = 8192;

void Number(RValue* result, double value) { *result = RValue_MakeReal(value); }
float F(const RValue* args, int32_t i) { return Arg_ReadFloat(args, i); }
uint32_t C(const RValue* args, int32_t i) { return Arg_ReadUInt32(args, i); }
int32_t I(const RValue* args, int32_t i) { return Arg_ReadInt32(args, i); }
// Yields a bare id without looking it up; built-ins that need a live surface go through Existing.
int32_t SurfaceArg(const RValue* args, int32_t i) { return int32_t(Arg_ReadRef(args, i, REFID_SURFACE, 0)); }

// The surface of argument i, or -1 after "Trying to use non-existing surface.".
int32_t Existing(const RValue* args, int32_t i) {
    const int32_t id = SurfaceArg(args, i);
    if (GR_Surface_Exists(id)) return id;
    // Control can come back from the error, so callers must test for a negative id before they go
    // on.
    VM_Error("Trying to use non-existing surface.");
    return -1;
}

// The format is an optional third argument, hence the look at argc. A failed check leaves the
// reference to -1 as the result.
WF_BUILTIN(F_SurfaceCreate) {
    *result = RValue_MakeRef(REFID_SURFACE, -1);
    const int32_t w = I(args, 0), h = I(args, 1);
    if (w < 1 || h < 1)
        return VM_Error("Can't create a surface with either a width or height with a value less than or equal to zero");
    int32_t format = kSurfaceFormatRGBA8;
    if (argc > 2) {
        format = I(args, 2);
        // Two separate conditions: the format must be one that surfaces know (6, or 9 to 15), and
        // the device must support it too.
        if (!GR_Surface_IsFormatSupported(format)) return VM_Error("Surface can't be created with format %d\n", format);
        if (!GR_D3D_IsFormatSupported(format))
            return VM_Error("Platform doesn't support surface created with format %d\n", format);
    }
    const int32_t limit = GR_Texture_MaxTargetSize();
    if (w > limit || h > limit)
        return VM_Error("Can't create a surface of %dx%d: the device allows at most %d in either direction", w, h,
                        limit);
    // Passing -1 as the id asks for a fresh one. If creation fails, -1 comes back and goes into
    // the reference, for which surface_exists answers false.
    const int32_t id = GR_Surface_Create(w, h, -1, format);
    *result = RValue_MakeRef(REFID_SURFACE, id);
    Debug_AddEventMessage(kDebugEventGraphics, "Create %ix%i surface (id %i)", w, h, id);
}

// Keeps the name callable but creates nothing: whatever the arguments, the result is -1 and an
// error is raised.
WF_BUILTIN(F_SurfaceCreateExt) {
    (void)argc, (void)args;
    Number(result, -1);
    VM_Error("surface_create_ext() not supported");
}

WF_BUILTIN(F_SurfaceFormatIsSupported) {
    (void)argc;
    const int32_t format = I(args, 0);
    *result = RValue_MakeBool(GR_Surface_IsFormatSupported(format) && GR_D3D_IsFormatSupported(format));
}

// An unknown id gives 0 without an error; 0 is not among the supported format codes.
WF_BUILTIN(F_SurfaceGetFormat) {
    (void)argc;
    Number(result, GR_Surface_GetFormat(SurfaceArg(args, 0)));
}

WF_BUILTIN(F_SurfaceResize) {
    (void)argc;
    *result = RValue_MakeBool(false);
    const int32_t id = SurfaceArg(args, 0), w = I(args, 1), h = I(args, 2);
    // Checked ahead of both paths below, so a stored application resize is held to the same range,
    // 1 to 8192, as an immediate one.
    if (w < 1 || h < 1 || w > kMaxSurfaceSide || h > kMaxSurfaceSide) return VM_Error("Invalid surface dimensions");
    if (id == GR_Surface_ApplicationSurface()) {
        // The application surface is not resized on the spot. The size waits until
        // GR_Surface_TakeApplicationResize collects it, so true means accepted, and a width query
        // straight afterwards can still give the old value.
        GR_Surface_RequestApplicationResize(w, h);
        *result = RValue_MakeBool(true);
        return;
    }
    if (!GR_Surface_Exists(id)) return VM_Error("Surface does not exist");
    // Raises its own error and fails while the surface is bound or saved on the target stack. If
    // the new texture can't be made, the surface itself is gone afterwards.
    const bool resized = GR_Surface_Resize(id, w, h);
    *result = RValue_MakeBool(resized);
    if (resized) Debug_AddEventMessage(kDebugEventGraphics, "Resize surface to %ix%i (id %i)", w, h, id);
}

WF_BUILTIN(F_SurfaceFree) {
    (void)argc;
    *result = RValue_MakeUndefined();
    const int32_t id = SurfaceArg(args, 0);
    // Must come before the stack test: unused target slots hold -1, so an id of -1 would be taken
    // for a surface in use.
    if (id < 0) return;
    // Covers surfaces saved in stack entries as well as those bound now, because a later pop makes
    // the saved ones current again.
    if (GR_Surface_IsOnTargetStack(id))
        return VM_Error("Surface in use via surface_set_target(). It can not be freed until it has been removed from "
                        "the surface stack.");
    // Without force the application surface is left alone.
    GR_Surface_Free(id, false);
    Debug_AddEventMessage(kDebugEventGraphics, "Free surface (id %i)", id);
}

WF_BUILTIN(F_SurfaceExists) {
    (void)argc;
    // The sign is tested on the 64-bit payload, before it is narrowed to an id for the lookup.
    const int64_t payload = Arg_ReadRef(args, 0, REFID_SURFACE, 1);
    *result = RValue_MakeBool(payload >= 0 && GR_Surface_Exists(int32_t(payload)));
}

WF_BUILTIN(F_SurfaceGetWidth) {
    (void)argc;
    Number(result, GR_Surface_GetWidth(SurfaceArg(args, 0)));
}
WF_BUILTIN(F_SurfaceGetHeight) {
    (void)argc;
    Number(result, GR_Surface_GetHeight(SurfaceArg(args, 0)));
}
WF_BUILTIN(F_SurfaceGetTexture) {
    (void)argc;
    *result = RValue_MakeInt64(GR_Surface_GetTexture(SurfaceArg(args, 0)));
}
// Gives -1 while no surface is bound in slot 0.
WF_BUILTIN(F_SurfaceGetTarget) {
    (void)argc, (void)args;
    Number(result, GR_Surface_GetTarget());
}
// Slot 0 is the one with a stack: a successful call needs one surface_reset_target to match it,
// even if the surface was the target already.
WF_BUILTIN(F_SurfaceSetTarget) {
    (void)argc;
    *result = RValue_MakeBool(GR_Surface_SetTarget(0, SurfaceArg(args, 0)));
}
WF_BUILTIN(F_SurfaceGetTargetExt) {
    (void)argc;
    Number(result, GR_Surface_GetTargetExt(I(args, 0)));
}
// Slots 1 to 3 are bound without a stack entry, so they need no reset of their own; a slot outside
// 0 to 3 gives false.
WF_BUILTIN(F_SurfaceSetTargetExt) {
    (void)argc;
    *result = RValue_MakeBool(GR_Surface_SetTarget(I(args, 0), SurfaceArg(args, 1)));
}
WF_BUILTIN(F_SurfaceResetTarget) {
    (void)argc, (void)args;
    *result = RValue_MakeBool(GR_Surface_PopTarget());
}
WF_BUILTIN(F_SurfaceDepthDisable) {
    (void)argc;
    *result = RValue_MakeUndefined();
    g_SurfaceDepthDisabled = Arg_ReadBool(args, 0);
}
WF_BUILTIN(F_SurfaceGetDepthDisable) {
    (void)argc, (void)args;
    *result = RValue_MakeBool(g_SurfaceDepthDisabled);
}

// ---- drawing ----

WF_BUILTIN(F_DrawSurface) {
    (void)argc;
    *result = RValue_MakeUndefined();
    const int32_t id = Existing(args, 0);
    if (id >= 0) GR_Surface_Draw(id, F(args, 1), F(args, 2));
}
// The tint is argument 6 but goes in straight after the id, so the indices do not run in order.
// Argument 5 is the angle in degrees.
WF_BUILTIN(F_DrawSurfaceExt) {
    (void)argc;
    *result = RValue_MakeUndefined();
    const int32_t id = Existing(args, 0);
    if (id >= 0)
        GR_Surface_DrawExt(id, C(args, 6), F(args, 1), F(args, 2), F(args, 3), F(args, 4), F(args, 5), F(args, 7));
}
// Arguments 3 and 4 are the final size, not scales; the alpha comes from the current draw setting.
WF_BUILTIN(F_DrawSurfaceStretched) {
    (void)argc;
    *result = RValue_MakeUndefined();
    const int32_t id = Existing(args, 0);
    if (id >= 0) GR_Surface_DrawStretched(id, kWhite, F(args, 1), F(args, 2), F(args, 3), F(args, 4), GR_Draw_GetAlpha());
}
WF_BUILTIN(F_DrawSurfaceStretchedExt) {
    (void)argc;
    *result = RValue_MakeUndefined();
    const int32_t id = Existing(args, 0);
    if (id >= 0) GR_Surface_DrawStretched(id, C(args, 5), F(args, 1), F(args, 2), F(args, 3), F(args, 4), F(args, 6));
}
// Arguments 1 to 4 choose the rectangle within the surface, 5 and 6 say where it lands.
WF_BUILTIN(F_DrawSurfacePart) {
    (void)argc;
    *result = RValue_MakeUndefined();
    const int32_t id = Existing(args, 0);
    if (id >= 0)
        GR_Surface_DrawPart(id, kWhite, F(args, 1), F(args, 2), F(args, 3), F(args, 4), F(args, 5), F(args, 6), 1, 1,
                            GR_Draw_GetAlpha());
}
WF_BUILTIN(F_DrawSurfacePartExt) {
    (void)argc;
    *result = RValue_MakeUndefined();
    const int32_t id = Existing(args, 0);
    if (id >= 0)
        GR_Surface_DrawPart(id, C(args, 9), F(args, 1), F(args, 2), F(args, 3), F(args, 4), F(args, 5), F(args, 6),
                            F(args, 7), F(args, 8), F(args, 10));
}
WF_BUILTIN(F_DrawSurfaceGeneral) {
    (void)argc;
    *result = RValue_MakeUndefined();
    const int32_t id = Existing(args, 0);
    if (id >= 0)
        GR_Surface_DrawGeneral(id, F(args, 1), F(args, 2), F(args, 3), F(args, 4), F(args, 5), F(args, 6), F(args, 7),
                               F(args, 8), F(args, 9), C(args, 10), C(args, 11), C(args, 12), C(args, 13), F(args, 14));
}
// Shared by both tiled built-ins. The tiles repeat in both directions over an area the size of the
// running room, so nothing is drawn when no room is running.
void DrawTiled(RValue* result, RValue* args, float xScale, float yScale, uint32_t colour, float alpha) {
    *result = RValue_MakeUndefined();
    const int32_t id = Existing(args, 0);
    if (id < 0 || !g_RunRoom) return;
    GR_Surface_DrawTiled(id, true, true, colour, F(args, 1), F(args, 2), xScale, yScale,
                         float(g_RunRoom->fields.width), float(g_RunRoom->fields.height), alpha);
}
WF_BUILTIN(F_DrawSurfaceTiled) {
    (void)argc;
    DrawTiled(result, args, 1, 1, kWhite, GR_Draw_GetAlpha());
}
WF_BUILTIN(F_DrawSurfaceTiledExt) {
    (void)argc;
    DrawTiled(result, args, F(args, 3), F(args, 4), C(args, 5), F(args, 6));
}

// ---- saving, pixels, copies ----

void Save(RValue* result, RValue* args, bool part, const char* name) {
    *result = RValue_MakeUndefined();
    const int32_t id = Existing(args, 0);
    if (id < 0) return;
    const int32_t format = GR_Surface_GetFormat(id);
    // write_png_file gets no format, only bytes and a size, so other pixel layouts have to be
    // turned away here.
    if (format != kSurfaceFormatRGBA8)
        return VM_Error("%s: surface format is %s but must be %s", name, GR_Surface_FormatName(format),
                        GR_Surface_FormatName(kSurfaceFormatRGBA8));
    const char* file = Arg_ReadString(args, 1);
    if (!file) return;
    // The whole-surface form is the part form with its corner at 0, 0 and the surface's own size.
    const int32_t x = part ? I(args, 2) : 0, y = part ? I(args, 3) : 0;
    const int32_t w = part ? I(args, 4) : GR_Surface_GetWidth(id), h = part ? I(args, 5) : GR_Surface_GetHeight(id);
    // The name is a script path: it must resolve inside the save area.
    char path[kLoadSavePathMax];
    if (LoadSave_MakeSavePath(path, file) != 0) return;
    // A rectangle reaching past the surface still gives a buffer of the full w by h, so the
    // picture keeps the requested size.
    uint8_t* pixels = GR_Surface_ReadRect(id, x, y, w, h);
    if (!pixels) return;
    // Done only once the pixels are in hand, so a failed read leaves no new directories behind.
    File_CreateParentDirectories(path);
    write_png_file(path, pixels, w, h);
    MemoryManager::Free(pixels);
}
WF_BUILTIN(F_SurfaceSave) {
    (void)argc;
    Save(result, args, false, "F_SurfaceSave");
}
WF_BUILTIN(F_SurfaceSavePart) {
    (void)argc;
    Save(result, args, true, "F_SurfaceSavePart");
}

// Reads the pixel as a 1 by 1 rectangle. The result stays 0 if the surface is missing or the read
// fails.
void GetPixelExt(RValue* result, RValue* args) {
    Number(result, 0);
    const int32_t id = Existing(args, 0);
    if (id < 0) return;
    uint8_t* pixel = GR_Surface_ReadRect(id, I(args, 1), I(args, 2), 1, 1);
    if (!pixel) return;
    const int32_t format = GR_Surface_GetFormat(id);
    if (Surface_PixelToValue(result, pixel, format) < 0)
        VM_Error("F_SurfaceGetPixelExt trying to get pixel from surface with unsupported format %s",
                 GR_Surface_FormatName(format));
    MemoryManager::Free(pixel);
}
WF_BUILTIN(F_SurfaceGetPixelExt) {
    (void)argc;
    GetPixelExt(result, args);
}
// Builds on GetPixelExt and drops the fourth component from whichever form of result it left.
WF_BUILTIN(F_SurfaceGetPixel) {
    (void)argc;
    GetPixelExt(result, args);
    if (RValue_Kind(result) == RVK_NUMBER) {
        // Keeps the low 24 bits: 0xFF112233 becomes 0x112233.
        Number(result, double(uint32_t(result->real) & 0xFFFFFFu));
    } else if (RValue_Kind(result) == RVK_ARRAY && result->array) {
        // The three values are copied out first, because freeing the result gives up its hold on
        // the array they are read from.
        double rgb[3];
        for (int32_t k = 0; k < 3; ++k) rgb[k] = SharedArray_GetElement(result->array, k)->real;
        RValue_Free(result);
        Array_CreateReals(result, 3, rgb);
    }
}

void Copy(RValue* result, RValue* args, bool part) {
    *result = RValue_MakeUndefined();
    // Argument order is destination, its corner, then source; the part form adds the source
    // rectangle after that. Both surfaces must exist before anything is copied.
    const int32_t dest = Existing(args, 0);
    if (dest < 0) return;
    const int32_t source = Existing(args, 3);
    if (source < 0) return;
    const int32_t sx = part ? I(args, 4) : 0, sy = part ? I(args, 5) : 0;
    const int32_t w = part ? I(args, 6) : GR_Surface_GetWidth(source);
    const int32_t h = part ? I(args, 7) : GR_Surface_GetHeight(source);
    GR_Surface_CopyPart(dest, I(args, 1), I(args, 2), source, sx, sy, w, h);
}
WF_BUILTIN(F_SurfaceCopy) {
    (void)argc;
    Copy(result, args, false);
}
WF_BUILTIN(F_SurfaceCopyPart) {
    (void)argc;
    Copy(result, args, true);
}

// Functions other than surface_create ignore argc and index args directly, so a count here must
// cover the highest index read: draw_surface_general reads args[14] and is listed with 15.
// surface_create has -1 because it looks at argc itself.
const BuiltinFunction kBuiltins[] = {
    {"surface_create", F_SurfaceCreate, -1},
    {"surface_create_ext", F_SurfaceCreateExt, 3},
    {"surface_format_is_supported", F_SurfaceFormatIsSupported, 1},
    {"surface_get_format", F_SurfaceGetFormat, 1},
    {"surface_resize", F_SurfaceResize, 3},
    {"surface_free", F_SurfaceFree, 1},
    {"surface_exists", F_SurfaceExists, 1},
    {"surface_get_width", F_SurfaceGetWidth, 1},
    {"surface_get_height", F_SurfaceGetHeight, 1},
    {"surface_get_texture", F_SurfaceGetTexture, 1},
    {"surface_get_target", F_SurfaceGetTarget, 0},
    {"surface_set_target", F_SurfaceSetTarget, 1},
    {"surface_get_target_ext", F_SurfaceGetTargetExt, 1},
    {"surface_set_target_ext", F_SurfaceSetTargetExt, 2},
    {"surface_reset_target", F_SurfaceResetTarget, 0},
    {"surface_depth_disable", F_SurfaceDepthDisable, 1},
    {"surface_get_depth_disable", F_SurfaceGetDepthDisable, 0},
    {"draw_surface", F_DrawSurface, 3},
    {"draw_surface_ext", F_DrawSurfaceExt, 8},
    {"draw_surface_stretched", F_DrawSurfaceStretched, 5},
    {"draw_surface_stretched_ext", F_DrawSurfaceStretchedExt, 7},
    {"draw_surface_part", F_DrawSurfacePart, 7},
    {"draw_surface_part_ext", F_DrawSurfacePartExt, 11},
    {"draw_surface_general", F_DrawSurfaceGeneral, 15},
    {"draw_surface_tiled", F_DrawSurfaceTiled, 3},
    {"draw_surface_tiled_ext", F_DrawSurfaceTiledExt, 7},
    {"surface_save", F_SurfaceSave, 2},
    {"surface_save_part", F_SurfaceSavePart, 6},
    {"surface_getpixel", F_SurfaceGetPixel, 3},
    {"surface_getpixel_ext", F_SurfaceGetPixelExt, 3},
    {"surface_copy", F_SurfaceCopy, 4},
    {"surface_copy_part", F_SurfaceCopyPart, 8},
};
}  // namespace

// The pointer refers to static storage, so the caller must not free it.
const BuiltinFunction* SurfaceBuiltins_Table(int32_t* count) {
    *count = static_cast<int32_t>(std::size(kBuiltins));
    return kBuiltins;
}

void SurfaceBuiltins_Register() {
    for (const BuiltinFunction& f : kBuiltins) Function_Register(f.name, f.function, f.argCount);
}
