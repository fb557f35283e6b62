// Streams: sounds made at run time from an Ogg Vorbis file of the save area
// or the bundle (audio id 300000 + slot). They play like sounds streamed from
// a file; destroying one stops its voices and marks it removed, and the
// sound manager's tick frees the record once no streaming channel plays it.
//
// Contract: the path given is full and already confined (the facade resolves
// the script's name). Main thread only.
#pragma once

#include <cstdint>

int32_t Audio_CreateStream(const char* fullPath);
// 1 when destroyed, -1 (with a message for an id outside the stream range)
// for a bad or already removed id.
int32_t Audio_DestroyStream(int32_t id);
