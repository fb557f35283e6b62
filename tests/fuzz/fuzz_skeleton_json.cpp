// Feeds any bytes to the skeleton runtime's JSON parser: as an exact buffer
// without a terminator (so reading past the length is caught) or as a
// NUL-terminated text. A tree must be well formed (sizes, names only on
// object members, texts only on strings, look-ups finding every member); a
// failure must point inside the text read, with offset and rest adding up to
// its length.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "skeleton/spine_json.h"

namespace {

void Check(bool condition) {
    if (!condition) abort();
}

void CheckTree(const SpineJson* node, int32_t depth) {
    Check(depth <= 1100);
    const bool container = node->type == SPINE_JSON_ARRAY || node->type == SPINE_JSON_OBJECT;
    Check(node->type >= SPINE_JSON_FALSE && node->type <= SPINE_JSON_OBJECT);
    Check((node->asText != nullptr) == (node->type == SPINE_JSON_STRING));
    Check(container || (node->child == nullptr && node->size == 0));
    int32_t count = 0;
    for (const SpineJson* child = node->child; child; child = child->next) {
        Check((child->name != nullptr) == (node->type == SPINE_JSON_OBJECT));
        if (child->name) Check(SpineJson_GetItem(node, child->name) != nullptr);
        Check(SpineJson_GetItemAt(node, count) == child);
        CheckTree(child, depth + 1);
        ++count;
    }
    Check(count == node->size);
    Check(SpineJson_GetItemAt(node, count) == nullptr);
}

void Parse(const char* text, size_t length, size_t readable) {
    SpineJsonError error;
    SpineJson* root = SpineJson_Create(text, length, &error);
    if (root) {
        Check(root->name == nullptr && root->next == nullptr);
        CheckTree(root, 0);
        SpineJson_Dispose(root);
        return;
    }
    Check(error.at >= text && error.at <= text + readable);
    Check(error.offset == static_cast<size_t>(error.at - text));
    Check(error.offset + error.rest == readable);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1 << 20)) return 0;
    const char* bytes = reinterpret_cast<const char*>(data + 1);
    const size_t length = size - 1;
    const void* nul = memchr(bytes, 0, length);
    const size_t readable = nul ? static_cast<size_t>(static_cast<const char*>(nul) - bytes) : length;
    if (data[0] & 1) {
        std::string terminated(bytes, length);
        Parse(terminated.c_str(), SPINE_JSON_TERMINATED, readable);
    } else {
        std::unique_ptr<char[]> exact(new char[length ? length : 1]);
        memcpy(exact.get(), bytes, length);
        Parse(exact.get(), length, readable);
    }
    return 0;
}
