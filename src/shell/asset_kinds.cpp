/*
 * Connects the asset lookup to the subsystems that own the assets by handing it one row of
 * functions for each kind. The lookup can then resolve names and ids through these rows.
 * Installing stores function pointers and reads no assets here, but the lookup can answer for
 * these kinds only afterwards.
 */
#include "shell/asset_kinds.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "audio/audio_interface.h"
#include "audio/sound_manager.h"
#include "audio/sound_tables.h"
#include "draw/background_table.h"
#include "draw/font.h"
#include "draw/sprite_table.h"
#include "graphics/shader_manager.h"
#include "particles/particle_assets.h"
#include "runner/asset_lookup.h"
#include "sequence/curve_table.h"
#include "sequence/sequence_manager.h"
#include "world/object_table.h"
#include "world/path.h"
#include "world/room_table.h"
#include "world/timeline.h"

namespace {

void ListObjects(std::vector<int32_t>* out) { Object_ListIds(out); }
void ListTimelines(std::vector<int32_t>* out) { TimeLine_ListIds(out); }

// Sounds are neither found nor listed while audio is disabled.
void ListSounds(std::vector<int32_t>* out) {
    // Sound ids are indices into the name table. The existence test leaves out the ids that the
    // audio interface does not accept, so the list agrees with what the kind's exists function
    // reports.
    const int32_t count = static_cast<int32_t>(Audio_SoundNames().size());
    for (int32_t i = 0; i < count; ++i)
        if (Audio_Interface_SoundExists(i)) out->push_back(i);
}

}  // namespace

void Shell_InstallAssetKinds() {
    // The four entries go by position: find an id by name, test an id, give the name of an id,
    // list the ids. A new kind needs all four in this order.
    Asset_SetKind(kAssetObject, {Object_FindByName, Object_Exists, Object_GetName, ListObjects});
    Asset_SetKind(kAssetSprite, {Sprite_Find, Sprite_Exists, Sprite_GetName, Sprite_GetIds});
    Asset_SetKind(kAssetSound, {Audio_Interface_FindSound, Audio_Interface_SoundExists, Audio_GetName, ListSounds});
    Asset_SetKind(kAssetRoom, {Room_FindByName, Room_Exists, Room_GetName, Room_ListIds});
    Asset_SetKind(kAssetPath, {Path_FindByName, Path_Exists, Path_GetName, Path_ListIds});
    Asset_SetKind(kAssetFont, {Font_Find, Font_Exists, Font_GetName, Font_GetIds});
    Asset_SetKind(kAssetTimeline, {TimeLine_FindByName, TimeLine_Exists, TimeLine_GetName, ListTimelines});
    // Tile sets have no table of their own here; the background table serves them.
    Asset_SetKind(kAssetTileSet, {Background_Find, Background_Exists, Background_GetName, Background_GetIds});
    Asset_SetKind(kAssetShader, {Shader_FindByName, Shader_Exists, Shader_GetName, Shader_GetIDs});
    Asset_SetKind(kAssetSequence, {Sequence_Find, Sequence_Exists, Sequence_GetName, Sequence_GetIds});
    Asset_SetKind(kAssetAnimCurve, {AnimCurve_Find, AnimCurve_Exists, AnimCurve_GetName, AnimCurve_GetIds});
    Asset_SetKind(kAssetParticleSystem, {ParticleSystemAsset_FindByName, ParticleSystemAsset_Exists,
                                         ParticleSystemAsset_GetName, ParticleSystemAsset_ListIds});
}
