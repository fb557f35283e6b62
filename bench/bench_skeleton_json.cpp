// Parsing a 5 MB skeleton document with the skeleton runtime's JSON parser
// (tree built and freed), beside json-c parsing the same bytes (object tree
// built and released). The document is generated here: 400 bones, 300 slots
// with mesh attachments (uvs, triangles, weighted and unweighted vertices),
// IK and transform constraints, events and animations whose bone, slot and
// deform timelines hold most of the numbers, as an editor export does. Each
// row times both parsers in the same iterations and reports both rates and
// the ratio of the parser's time to json-c's (below 1: faster), in wall time
// and in the thread's processor time (the steadier figure on a loaded
// machine, where the wall time is mostly the scheduler's). Arg 0 runs
// the runtime's allocation on the C library's allocator (json-c's own);
// arg 1 on the engine's memory manager, as the engine installs it.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include <json-c/json.h>

#include "core/memory_manager.h"
#include "skeleton/spine_alloc.h"
#include "skeleton/spine_json.h"

namespace {

// A floor, not an exact size: the animation loop tests it before each animation, so the document
// ends a little past 5 MB with its last animation whole.
constexpr size_t kDocumentBytes = 5u << 20;

// Collects the JSON in one string and draws its numbers from a generator with a fixed seed, so
// each build of the document gives the same bytes. Adding, removing or reordering a draw changes
// the numbers after it. Commas between members are left to the caller.
class Writer {
public:
    std::string text;

    // A linear congruential step modulo 2^64. The shift by 40 keeps the top 24 bits, the better
    // mixed ones and as many as a float holds exactly, and dividing by 2^24 scales them to below
    // 1. A draw of 2^23 with the range -50 to 50 gives 0.
    float Next(float low, float high) {
        m_state = m_state * 6364136223846793005ull + 1442695040888963407ull;
        return low + (high - low) * static_cast<float>(m_state >> 40) / static_cast<float>(1u << 24);
    }
    // Six significant digits keep the text short, like 0.466667 for 7/15; the longest form, sign
    // and exponent included, fits well inside 32 characters.
    void Number(float value) {
        char buffer[32];
        snprintf(buffer, sizeof buffer, "%.6g", value);
        text += buffer;
    }
    void Int(int64_t value) { text += std::to_string(value); }
    // Neither this nor Text escapes anything, so keys and values must hold no quotes, backslashes
    // or control characters.
    void Key(const std::string& key) { text += "\"" + key + "\":"; }
    void Text(const std::string& key, const std::string& value) { text += "\"" + key + "\":\"" + value + "\""; }
    // Draws count values in sequence; a count of 0 would write an empty array.
    void Numbers(int32_t count, float low, float high) {
        text += '[';
        for (int32_t i = 0; i < count; ++i) {
            if (i) text += ',';
            Number(Next(low, high));
        }
        text += ']';
    }

private:
    uint64_t m_state = 0x5EED;
};

// Appends the whole document in one pass. Names are built from indices, so the ranges of the
// sections have to agree: a slot, constraint or timeline may only name a bone below 400 and a slot
// below 300.
void Skeleton(Writer& w) {
    w.text += "{\n\"skeleton\":{";
    w.Text("hash", "Q9zWfN3s0dE");
    w.text += ',';
    w.Text("spine", "4.0.64");
    w.text += ",\"x\":-212.5,\"y\":-8.75,\"width\":425.25,\"height\":640,\"images\":\"./images/\",\"audio\":\"\"},\n";
    w.text += "\"bones\":[\n";
    for (int32_t i = 0; i < 400; ++i) {
        w.text += i ? ",\n{" : "{";
        w.Text("name", "bone_" + std::to_string(i));
        if (i) {
            w.text += ',';
            // The parent's index is always lower than the bone's own, so parents come first in the
            // array, and each has at most three children: bones 1, 2 and 3 hang from 0, and bone 4
            // from 1.
            w.Text("parent", "bone_" + std::to_string((i - 1) / 3));
            w.text += ",\"length\":";
            w.Number(w.Next(5, 120));
            w.text += ",\"rotation\":";
            w.Number(w.Next(-180, 180));
            w.text += ",\"x\":";
            w.Number(w.Next(-50, 50));
            w.text += ",\"y\":";
            w.Number(w.Next(-50, 50));
        }
        if (i % 7 == 3) w.text += ",\"transform\":\"noScale\",\"color\":\"ff3f00ff\"";
        w.text += '}';
    }
    w.text += "],\n\"slots\":[\n";
    for (int32_t i = 0; i < 300; ++i) {
        w.text += i ? ",\n{" : "{";
        w.Text("name", "slot_" + std::to_string(i));
        w.text += ',';
        // Slots 0 to 299 sit on bones 100 to 399, the last of the 400.
        w.Text("bone", "bone_" + std::to_string(i + 100));
        w.text += ',';
        w.Text("attachment", "mesh_" + std::to_string(i));
        if (i % 5 == 0) w.text += ",\"color\":\"ffffffc0\",\"blend\":\"additive\"";
        w.text += '}';
    }
    w.text += "],\n\"ik\":[";
    for (int32_t i = 0; i < 20; ++i) {
        w.text += i ? ",{" : "{";
        w.Text("name", "ik_" + std::to_string(i));
        w.text += ",\"order\":" + std::to_string(i) + ",\"bones\":[\"bone_" + std::to_string(i * 3 + 10) +
                  "\",\"bone_" + std::to_string(i * 3 + 11) + "\"],\"target\":\"bone_" + std::to_string(i + 300) +
                  "\",\"bendPositive\":false,\"mix\":0.85}";
    }
    w.text += "],\n\"transform\":[";
    for (int32_t i = 0; i < 10; ++i) {
        w.text += i ? ",{" : "{";
        w.Text("name", "tc_" + std::to_string(i));
        // The order continues after the 20 IK constraints, which took 0 to 19.
        w.text += ",\"order\":" + std::to_string(20 + i) + ",\"bones\":[\"bone_" + std::to_string(i + 200) +
                  "\"],\"target\":\"bone_" + std::to_string(i + 250) + "\",\"rotation\":12.5,\"mixX\":0.5}";
    }
    w.text += "],\n\"skins\":[{\"name\":\"default\",\"attachments\":{\n";
    for (int32_t i = 0; i < 300; ++i) {
        // Sizes cycle through 24, 32, 40, 48 and 56 vertices, so the arrays vary in length from
        // mesh to mesh.
        const int32_t vertices = 24 + (i % 5) * 8;
        w.text += i ? ",\n" : "";
        w.Key("slot_" + std::to_string(i));
        w.text += "{";
        w.Key("mesh_" + std::to_string(i));
        w.text += "{\"type\":\"mesh\",\"uvs\":";
        w.Numbers(vertices * 2, 0, 1);
        w.text += ",\"triangles\":[";
        // A mesh of n vertices gets n - 2 triangles: 24 vertices make 66 indices. The remainder
        // keeps each index inside the mesh, though the triangles form no real surface.
        for (int32_t t = 0; t < (vertices - 2) * 3; ++t) {
            if (t) w.text += ',';
            w.Int(t % vertices);
        }
        w.text += "],\"vertices\":";
        // Odd meshes are unweighted, a plain x, y pair for each vertex. Even ones are weighted,
        // and their array is longer than the uvs: 24 vertices take 48 numbers in the first form
        // and 216 in the second.
        if (i % 2) {
            w.Numbers(vertices * 2, -100, 100);
        } else {
            w.text += '[';
            for (int32_t v = 0; v < vertices; ++v) {
                // Each weighted vertex opens with its bone count, 2, followed by bone index, x, y
                // and weight for each bone: nine numbers in all. The trailing comma belongs before
                // the first bone index.
                w.text += v ? ",2," : "2,";
                for (int32_t b = 0; b < 2; ++b) {
                    if (b) w.text += ',';
                    // Stays within bones 100 to 399, and the two bones of a vertex always differ.
                    w.Int(100 + (i + v + b) % 300);
                    w.text += ',';
                    w.Number(w.Next(-80, 80));
                    w.text += ',';
                    w.Number(w.Next(-80, 80));
                    w.text += ',';
                    // The two weights of a vertex add up to 1.
                    w.Number(b ? 0.35f : 0.65f);
                }
            }
            w.text += ']';
        }
        w.text += ",\"hull\":" + std::to_string(vertices / 2) + ",\"width\":128,\"height\":96}}";
    }
    w.text += "}}],\n\"events\":{\"footstep\":{\"int\":1,\"float\":0.5,\"string\":\"left\",\"audio\":\"step.ogg\"},"
              "\"hit\":{}},\n\"animations\":{\n";
    // Grows the document by whole animations until it is large enough; each pass appends text, so
    // the loop ends.
    for (int32_t a = 0; w.text.size() < kDocumentBytes; ++a) {
        w.text += a ? ",\n" : "";
        w.Key("animation_" + std::to_string(a));
        w.text += "{\"bones\":{";
        for (int32_t b = 0; b < 60; ++b) {
            w.text += b ? "," : "";
            // Steps of 5 over 60 bones span 295, less than 400, so no bone key repeats within one
            // animation object. The 37 moves the starting bone for the next animation.
            w.Key("bone_" + std::to_string((a * 37 + b * 5) % 400));
            w.text += "{\"rotate\":[";
            for (int32_t k = 0; k < 8; ++k) {
                w.text += k ? ",{\"time\":" : "{\"time\":";
                // Key times rise in fifteenths of a second, from 0 to 0.466667.
                w.Number(static_cast<float>(k) / 15.0f);
                w.text += ",\"value\":";
                w.Number(w.Next(-90, 90));
                w.text += ",\"curve\":";
                w.Numbers(4, 0, 1);
                w.text += '}';
            }
            w.text += "],\"translate\":[{\"x\":";
            w.Number(w.Next(-20, 20));
            w.text += ",\"y\":";
            w.Number(w.Next(-20, 20));
            w.text += "},{\"time\":0.5333,\"x\":1.25}]}";
        }
        w.text += "},\"slots\":{\"slot_" + std::to_string(a % 300) +
                  "\":{\"rgba\":[{\"color\":\"ffffffff\"},{\"time\":0.25,\"color\":\"ff00007f\"}],"
                  "\"attachment\":[{\"time\":0.5,\"name\":null}]}},\"deform\":{\"default\":{\"slot_" +
                  std::to_string(a % 300) + "\":{\"mesh_" + std::to_string(a % 300) + "\":[{\"vertices\":";
        w.Numbers(64, -5, 5);
        w.text += "},{\"time\":0.3333,\"offset\":8,\"vertices\":";
        w.Numbers(48, -5, 5);
        w.text += "}]}}},\"events\":[{\"time\":0.2667,\"name\":\"footstep\"}]}";
    }
    w.text += "\n}\n}\n";
}

// Built on the first call and kept for the program, so both rows parse identical bytes and
// generation stays outside the timed loop.
const std::string& Document() {
    static const std::string text = [] {
        Writer w;
        Skeleton(w);
        return w.text;
    }();
    return text;
}

void* EngineAlloc(size_t size, const char* file, int line) { return MemoryManager::Alloc(size, file, line, false); }
// The realloc hook is given no caller position, so blocks resized through it carry this file and
// line, unlike those from EngineAlloc.
void* EngineRealloc(void* block, size_t size) { return MemoryManager::ReAlloc(block, size, __FILE__, __LINE__); }
void EngineFree(void* block) { MemoryManager::Free(block); }

// Processor time of the calling thread alone; only the difference of two readings means anything.
double ThreadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

void BM_SkeletonJsonBesideJsonC(benchmark::State& state) {
    const std::string& text = Document();
    const bool engineMemory = state.range(0) != 0;
    // The hooks go in before the first parse, so every tree of this row is allocated and freed
    // through the same functions. The library may call this function several times while it
    // settles the iteration count, so this setup can run repeatedly.
    if (engineMemory) {
        MemoryManager::EnablePools();
        Spine_SetDebugMalloc(EngineAlloc);
        Spine_SetRealloc(EngineRealloc);
        Spine_SetFree(EngineFree);
    }
    // Both must read the document whole.
    SpineJson* check = SpineJson_Create(text.data(), text.size(), nullptr);
    json_object* checkC = json_tokener_parse(text.c_str());
    // The animations come last in the document, so finding at least ten of them shows that the
    // parser got through the sections before them.
    if (!check || !checkC || SpineJson_GetItem(check, "animations")->size < 10) {
        state.SkipWithError("the document does not parse");
        return;
    }
    SpineJson_Dispose(check);
    json_object_put(checkC);

    using Clock = std::chrono::steady_clock;
    double spineSeconds = 0, jsonCSeconds = 0, spineCpu = 0, jsonCCpu = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        const double c0 = ThreadSeconds();
        SpineJson* root = SpineJson_Create(text.data(), text.size(), nullptr);
        SpineJson_Dispose(root);
        // One pair of readings ends the first parser's span and starts the second's, leaving no
        // untimed gap between them.
        const double c1 = ThreadSeconds();
        const auto t1 = Clock::now();
        // Making and freeing the tokener counts towards json-c's time. The returned tree belongs
        // to the caller and outlives the tokener; dropping its only reference then frees it.
        json_tokener* tokener = json_tokener_new();
        json_object* object = json_tokener_parse_ex(tokener, text.data(), static_cast<int>(text.size()));
        json_tokener_free(tokener);
        json_object_put(object);
        const double c2 = ThreadSeconds();
        const auto t2 = Clock::now();
        spineCpu += c1 - c0;
        jsonCCpu += c2 - c1;
        spineSeconds += std::chrono::duration<double>(t1 - t0).count();
        jsonCSeconds += std::chrono::duration<double>(t2 - t1).count();
    }
    const double runs = static_cast<double>(state.iterations());
    const double megabytes = static_cast<double>(text.size()) / (1 << 20);
    state.counters["MB"] = megabytes;
    state.counters["parser_ms"] = 1000 * spineSeconds / runs;
    state.counters["json-c_ms"] = 1000 * jsonCSeconds / runs;
    state.counters["parser_MB/s"] = megabytes * runs / spineSeconds;
    state.counters["json-c_MB/s"] = megabytes * runs / jsonCSeconds;
    // A ratio of the summed times, so long iterations weigh more than in a mean of ratios. With 10
    // runs, 0.1 s against 0.2 s gives 10 ms, 20 ms and 0.5.
    state.counters["ratio"] = spineSeconds / jsonCSeconds;
    state.counters["parser_cpu_ms"] = 1000 * spineCpu / runs;
    state.counters["json-c_cpu_ms"] = 1000 * jsonCCpu / runs;
    state.counters["cpu_ratio"] = spineCpu / jsonCCpu;
    if (engineMemory) {
        Spine_SetDebugMalloc(nullptr);
        Spine_SetRealloc(nullptr);
        Spine_SetFree(nullptr);
    }
}
// The library's own time column covers both parsers together; the counters separate them. Arg 0 is
// registered first, ahead of the row that enables the engine's pools, which nothing here turns off
// again.
BENCHMARK(BM_SkeletonJsonBesideJsonC)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
