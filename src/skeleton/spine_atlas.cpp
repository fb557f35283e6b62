/*
 * Parses atlas text in one forward pass into two linked lists, pages and regions. Lines hands out
 * one line at a time, ReadEntry splits "key: values" lines, and SpineAtlas_Create decides from its
 * current page whether any other line names a page or a region. ReadPageKey and ReadRegionKey
 * store the values, and PlaceRegion turns pixel rectangles into texture coordinates once a
 * region's entries are read. Spans point into the caller's text, so whatever outlives the parse is
 * copied. The two texture hooks are shared by all atlases and must be installed before an atlas is
 * created for its pages to get textures.
 */
#include "skeleton/spine_atlas.h"

#include <climits>
#include <cstring>
#include <string>

#include "skeleton/spine_alloc.h"

namespace {

// The hooks are looked up at each call, not stored per atlas, so a page is disposed through
// whichever hook is installed at that moment.
SpineTextureCreateHook g_createPage = nullptr;
SpineTextureDisposeHook g_disposePage = nullptr;

// A span of the text; never NUL-terminated.
struct Span {
    const char* begin;
    const char* end;
    bool Empty() const { return begin == end; }
    // The length is compared first, so "size" does not match "sizes" and memcmp stays inside the
    // span. Case matters.
    bool Equals(const char* word) const {
        size_t n = strlen(word);
        return static_cast<size_t>(end - begin) == n && memcmp(begin, word, n) == 0;
    }
    bool Contains(char c) const { return memchr(begin, c, static_cast<size_t>(end - begin)) != nullptr; }
    std::string Text() const { return std::string(begin, end); }
};

// A fixed set keeps parsing independent of the process locale, and comparing plain chars avoids
// isspace's undefined behaviour for negative values.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Leading spaces of the C locale's class go; trailing carriage returns only.
Span Trim(Span s) {
    while (s.begin < s.end && IsSpace(*s.begin)) ++s.begin;
    while (s.end > s.begin && s.end[-1] == '\r') --s.end;
    // A blank line ending in CR LF also trims to nothing, so it still separates pages. A trailing
    // space or tab stays part of the text.
    return s;
}

// Walks the text by length, so no terminating NUL is needed.
class Lines {
public:
    Lines(const char* text, int32_t length) : cursor_(text), end_(text + length) {}
    // The next line without its line feed; false at the end of the text.
    bool Next(Span* line) {
        if (cursor_ >= end_) return false;
        const char* feed = static_cast<const char*>(memchr(cursor_, '\n', static_cast<size_t>(end_ - cursor_)));
        const char* stop = feed ? feed : end_;
        *line = Span{cursor_, stop};
        // A feed at the very end of the text yields no extra empty line: "a\n" gives only "a".
        cursor_ = feed ? feed + 1 : end_;
        return true;
    }

private:
    const char* cursor_;
    const char* end_;
};

// One split line. The spans stay valid only as long as the atlas text; count is the number of
// values present, from 1 to 4 after a successful read.
struct Entry {
    Span key;
    Span values[4];
    int32_t count;
};

// "key: a, b, c, d": false for a blank line or one without ":". Missing
// values are empty spans (which read as 0 and match no name).
bool ReadEntry(Span line, Entry* entry) {
    line = Trim(line);
    if (line.Empty()) return false;
    // The first colon splits the line, so any later colon belongs to the values.
    const char* colon = static_cast<const char*>(memchr(line.begin, ':', static_cast<size_t>(line.end - line.begin)));
    if (!colon) return false;
    entry->key = Trim(Span{line.begin, colon});
    // Missing values get real pointers at the line's end rather than null, so readers can scan
    // them like any other span. "xy: 2, 4" leaves values 2 and 3 empty and count at 2.
    for (Span& value : entry->values) value = Span{line.end, line.end};
    const char* cursor = colon + 1;
    entry->count = 0;
    // Stops after four values and drops the rest of the line. "key:" alone still counts as one
    // value, an empty one.
    while (entry->count < 4) {
        const char* comma =
            static_cast<const char*>(memchr(cursor, ',', static_cast<size_t>(line.end - cursor)));
        const char* stop = comma ? comma : line.end;
        entry->values[entry->count++] = Trim(Span{cursor, stop});
        if (!comma) break;
        cursor = comma + 1;
    }
    return true;
}

// A decimal integer from the start of the value, saturated to int32.
int32_t ReadInt(Span value) {
    const char* p = value.begin;
    bool negative = false;
    if (p < value.end && (*p == '-' || *p == '+')) negative = *p++ == '-';
    int64_t result = 0;
    // Stops at the first character that is not a digit: "12.5" reads as 12, and "abc" or an empty
    // value as 0.
    for (; p < value.end && *p >= '0' && *p <= '9'; ++p) {
        result = result * 10 + (*p - '0');
        // Clamping at every digit keeps a long run of digits from overflowing 64 bits. The limit
        // is one above INT32_MAX so that -2147483648 can still be reached; the positive case is
        // cut back below.
        if (result > static_cast<int64_t>(INT32_MAX) + 1) result = static_cast<int64_t>(INT32_MAX) + 1;
    }
    if (negative) result = -result;
    if (result > INT32_MAX) return INT32_MAX;
    if (result < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(result);
}

// Returns the position counted from 1, leaving 0 for an unknown name, which is how the enums
// number their values.
int32_t IndexOf(Span value, const char* const* names, int32_t count) {
    for (int32_t i = 0; i < count; ++i)
        if (value.Equals(names[i])) return i + 1;
    return 0;
}

SpineAtlasFormat ReadFormat(Span value) {
    // The order must follow SpineAtlasFormat: "RGBA4444" at index 4 gives 5. A new name also needs
    // the count passed below raised.
    static const char* const kNames[] = {"Alpha", "Intensity", "LuminanceAlpha", "RGB565",
                                         "RGBA4444", "RGB888", "RGBA8888"};
    return static_cast<SpineAtlasFormat>(IndexOf(value, kNames, 7));
}

SpineAtlasFilter ReadFilter(Span value) {
    // Same rule as for the formats, here against SpineAtlasFilter: "Linear" at index 1 gives 2.
    static const char* const kNames[] = {"Nearest", "Linear", "MipMap", "MipMapNearestNearest",
                                         "MipMapLinearNearest", "MipMapNearestLinear", "MipMapLinearLinear"};
    return static_cast<SpineAtlasFilter>(IndexOf(value, kNames, 7));
}

// Keys not listed here are ignored, and a repeated key overwrites the earlier value.
void ReadPageKey(SpineAtlasPage* page, const Entry& e) {
    if (e.key.Equals("size")) {
        page->width = ReadInt(e.values[0]);
        page->height = ReadInt(e.values[1]);
    } else if (e.key.Equals("format")) {
        page->format = ReadFormat(e.values[0]);
    } else if (e.key.Equals("filter")) {
        page->minifyFilter = ReadFilter(e.values[0]);
        page->magnifyFilter = ReadFilter(e.values[1]);
    } else if (e.key.Equals("repeat")) {
        // Looks for the letters anywhere in the value: "xy" repeats both ways, "x" only across,
        // and "none" clamps both. Once the line is present, neither wrap stays unset.
        page->wrapU = e.values[0].Contains('x') ? SPINE_ATLAS_REPEAT : SPINE_ATLAS_CLAMP;
        page->wrapV = e.values[0].Contains('y') ? SPINE_ATLAS_REPEAT : SPINE_ATLAS_CLAMP;
    } else if (e.key.Equals("pma")) {
        page->pma = e.values[0].Equals("true");
    }
}

void AddKeyValue(SpineKeyValueArray* list, const Entry& e) {
    if (list->size == list->capacity) {
        // The same growth as the typed arrays: the starting capacity of 2 gives 3, raised to 8,
        // then 14.
        int32_t capacity = static_cast<int32_t>(static_cast<float>(list->size) * 1.75f);
        if (capacity < 9) capacity = 8;
        list->items = SPINE_REALLOC(SpineKeyValue, list->items, capacity);
        list->capacity = capacity;
    }
    SpineKeyValue& kv = list->items[list->size++];
    std::string key = e.key.Text();
    kv.name = SPINE_COPY_TEXT(key.c_str());
    // An entry holds at most four values, so the fifth is always 0, and testing count first keeps
    // the loop from reading past e.values. The slot may come from a reallocation, so every number
    // is written.
    for (int32_t i = 0; i < 5; ++i) kv.values[i] = i < e.count ? static_cast<float>(ReadInt(e.values[i])) : 0.0f;
}

// "bounds" does the work of "xy" plus "size", and "offsets" that of "offset" plus "orig". When
// both forms appear, the later line wins.
void ReadRegionKey(SpineAtlasRegion* r, const Entry& e) {
    const Span* v = e.values;
    if (e.key.Equals("xy")) {
        r->x = ReadInt(v[0]);
        r->y = ReadInt(v[1]);
    } else if (e.key.Equals("size")) {
        r->width = ReadInt(v[0]);
        r->height = ReadInt(v[1]);
    } else if (e.key.Equals("bounds")) {
        r->x = ReadInt(v[0]);
        r->y = ReadInt(v[1]);
        r->width = ReadInt(v[2]);
        r->height = ReadInt(v[3]);
    } else if (e.key.Equals("offset")) {
        r->xOffset = ReadInt(v[0]);
        r->yOffset = ReadInt(v[1]);
    } else if (e.key.Equals("offsets")) {
        r->xOffset = ReadInt(v[0]);
        r->yOffset = ReadInt(v[1]);
        r->fullWidth = ReadInt(v[2]);
        r->fullHeight = ReadInt(v[3]);
    } else if (e.key.Equals("orig")) {
        r->fullWidth = ReadInt(v[0]);
        r->fullHeight = ReadInt(v[1]);
    } else if (e.key.Equals("index")) {
        r->index = ReadInt(v[0]);
    } else if (e.key.Equals("rotate")) {
        // "true" means 90 and "false" leaves degrees as it was; anything else is read as a number,
        // so "180" gives 180.
        if (v[0].Equals("true")) r->degrees = 90;
        else if (!v[0].Equals("false")) r->degrees = ReadInt(v[0]);
    } else {
        AddKeyValue(r->extraValues, e);
    }
}

// Sums in 64 bits so saturated coordinates cannot overflow; 0 on an empty page.
float Coordinate(int64_t position, int32_t extent) {
    return extent == 0 ? 0.0f : static_cast<float>(position) / static_cast<float>(extent);
}

// Must run after the region's entries and the page's size are final, since it reads both.
void PlaceRegion(SpineAtlasRegion* r) {
    // Without a full size the region counts as untrimmed, so its full image is the packed
    // rectangle.
    if (r->fullWidth == 0 && r->fullHeight == 0) {
        r->fullWidth = r->width;
        r->fullHeight = r->height;
    }
    const int32_t pw = r->page->width, ph = r->page->height;
    r->u = Coordinate(r->x, pw);
    r->v = Coordinate(r->y, ph);
    // At 90 degrees the sides swap on the page. A 30 by 20 region at x = 10 on a page 100 wide
    // covers 20 pixels across, so u is 0.1 and u2 is 0.3.
    const bool quarter = r->degrees == 90;
    r->u2 = Coordinate(static_cast<int64_t>(r->x) + (quarter ? r->height : r->width), pw);
    r->v2 = Coordinate(static_cast<int64_t>(r->y) + (quarter ? r->width : r->height), ph);
}

std::string PagePath(const char* dir, Span name) {
    std::string path = dir ? dir : "";
    if (!path.empty() && path.back() != '/' && path.back() != '\\') path += '/';
    path.append(name.begin, name.end);
    return path;
}

}  // namespace

void SpineTexture_SetHooks(SpineTextureCreateHook create, SpineTextureDisposeHook dispose) {
    g_createPage = create;
    g_disposePage = dispose;
}

void SpineTexture_CreatePage(SpineAtlasPage* page, const char* path) {
    if (g_createPage) g_createPage(page, path);
}

void SpineTexture_DisposePage(SpineAtlasPage* page) {
    if (g_disposePage) g_disposePage(page);
}

SpineAtlasPage* SpineAtlasPage_Create(SpineAtlas* atlas, const char* name) {
    SpineAtlasPage* page = SPINE_NEW(SpineAtlasPage);
    // A hook receives only the page; this link lets it reach the atlas and its renderHandle.
    page->atlas = atlas;
    page->name = SPINE_COPY_TEXT(name);
    return page;
}

SpineAtlasRegion* SpineAtlasRegion_Create() {
    SpineAtlasRegion* region = SPINE_NEW(SpineAtlasRegion);
    region->extraValues = SPINE_NEW(SpineKeyValueArray);
    region->extraValues->capacity = 2;
    region->extraValues->items = SPINE_CALLOC(SpineKeyValue, 2);
    return region;
}

// Frees the region alone: it does not unlink it from an atlas list or touch its page. The names go
// before the array that holds them.
void SpineAtlasRegion_Dispose(SpineAtlasRegion* region) {
    Spine_Free(region->name);
    for (int32_t i = 0; i < region->extraValues->size; ++i) Spine_Free(region->extraValues->items[i].name);
    Spine_Free(region->extraValues->items);
    Spine_Free(region->extraValues);
    Spine_Free(region);
}

SpineAtlas* SpineAtlas_Create(const char* text, int32_t length, const char* dir, void* renderHandle) {
    SpineAtlas* atlas = SPINE_NEW(SpineAtlas);
    atlas->renderHandle = renderHandle;
    if (length <= 0 || !text) return atlas;
    Lines lines(text, length);
    Span line{};
    Entry entry{};
    // Blank lines, then the header's entry lines.
    bool more;
    while ((more = lines.Next(&line)) && Trim(line).Empty()) {}
    while (more && ReadEntry(line, &entry)) more = lines.Next(&line);
    SpineAtlasPage* page = nullptr;
    // Each tail points at the link to fill next, first the list head and then the last record's
    // next, so appending keeps file order without walking the list.
    SpineAtlasPage** pageTail = &atlas->pages;
    SpineAtlasRegion** regionTail = &atlas->regions;
    // On each turn line holds a line not yet handled. The entry loops below stop at the first line
    // that is not an entry, and the next turn takes it as a blank line or a name.
    while (more) {
        Span trimmed = Trim(line);
        if (trimmed.Empty()) {
            // A blank line closes the page, so the next name starts a new page instead of a
            // region.
            page = nullptr;
            more = lines.Next(&line);
            continue;
        }
        std::string name = trimmed.Text();
        if (!page) {
            page = SpineAtlasPage_Create(atlas, name.c_str());
            *pageTail = page;
            pageTail = &page->next;
            while ((more = lines.Next(&line)) && ReadEntry(line, &entry)) ReadPageKey(page, entry);
            // The path is a temporary that dies when this call ends, so a hook that needs it
            // longer must copy it.
            SpineTexture_CreatePage(page, PagePath(dir, trimmed).c_str());
            continue;
        }
        SpineAtlasRegion* region = SpineAtlasRegion_Create();
        region->name = SPINE_COPY_TEXT(name.c_str());
        region->page = page;
        *regionTail = region;
        regionTail = &region->next;
        while ((more = lines.Next(&line)) && ReadEntry(line, &entry)) ReadRegionKey(region, entry);
        PlaceRegion(region);
    }
    return atlas;
}

void SpineAtlas_Dispose(SpineAtlas* atlas) {
    if (!atlas) return;
    for (SpineAtlasPage* page = atlas->pages; page;) {
        SpineAtlasPage* next = page->next;
        // Runs while the page's name, handle and atlas link are still valid.
        SpineTexture_DisposePage(page);
        Spine_Free(page->name);
        Spine_Free(page);
        page = next;
    }
    // The pages are already gone here, which is fine because disposing a region never reads its
    // page.
    for (SpineAtlasRegion* region = atlas->regions; region;) {
        SpineAtlasRegion* next = region->next;
        SpineAtlasRegion_Dispose(region);
        region = next;
    }
    Spine_Free(atlas);
}

// Scans the whole list, so callers looking up a name often may want to keep the result. It belongs
// to the atlas and dies with it.
SpineAtlasRegion* SpineAtlas_FindRegion(const SpineAtlas* atlas, const char* name) {
    for (SpineAtlasRegion* region = atlas->regions; region; region = region->next)
        if (strcmp(region->name, name) == 0) return region;
    return nullptr;
}
