// The text form a ds container writes, as a std::string (tests and fuzzing).
#pragma once

#include <string>

#include "core/memory_manager.h"
#include "core/memory_stream.h"

template <class T>
std::string Ds_Text(const T& container) {
    MemoryStream stream;
    container.Write(&stream);
    char* hex = stream.ToHex();
    std::string text = hex ? hex : "";
    MEM_FREE(hex);
    return text;
}
