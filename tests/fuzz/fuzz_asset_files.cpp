// Fuzzes the readers of the high-score file and of the TAGS chunk: the input
// is a hiscore.dat image, or (first byte odd) a game file image whose TAGS
// body starts at the offset given by the second byte. Neither may read past
// the bytes; a table that loads must answer its queries.
#include <cstdint>
#include <cstring>
#include <vector>

#include "runner/asset_tags.h"
#include "runner/game_file.h"
#include "runner/high_score.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    if ((data[0] & 1) == 0) {
        std::vector<uint8_t> file(data + 1, data + size);  // exact size: overreads are caught
        HighScore_Init();
        if (HighScore_Decode(file.data(), file.size())) {
            for (int32_t place = 1; place <= kHighScoreEntries; ++place) {
                if (const char* name = HighScore_Name(place)) (void)strlen(name);
            }
            (void)HighScore_Encode();
        }
        return 0;
    }
    std::vector<uint8_t> file(data + 2, data + size);
    const size_t bodyAt = file.empty() ? 0 : data[1] % file.size();
    g_GameFileBase = file.data();
    g_GameFileSize = static_cast<uint32_t>(file.size());
    if (TagManager_LoadChunk(file.data() + bodyAt, static_cast<uint32_t>(file.size() - bodyAt))) {
        const auto found = TagManager_FindAssets({"a", "b"}, -1);
        for (const auto& [type, index] : found) {
            std::vector<const char*> tags;
            TagManager_GetTags(index, type, &tags);
            for (const char* t : tags) (void)strlen(t);
        }
    }
    TagManager_Reset();
    g_GameFileBase = nullptr;
    g_GameFileSize = 0;
    return 0;
}
