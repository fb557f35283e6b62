// The fixture of the layer built-in tests: a started room of a game text,
// the built-ins called by name from Layer_BuiltinTable, and results as text.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "draw/background_table.h"
#include "draw/sprite_table.h"
#include "layers/layer_builtins.h"
#include "runner/game_file.h"
#include "support/error_capture.h"
#include "value/rvalue.h"
#include "value/shared_array.h"
#include "value/shared_string.h"
#include "world/room_layers.h"
#include "world/world_game_fixture.h"

// Derived fixtures call Start with their game text from their own SetUp. Call then turns each
// built-in's outcome into text, so results, arrays and errors are all compared as strings.
class LayerBuiltinsFixture : public WorldGameTest {
protected:
    // Starts room 0 of the game text with sprites and backgrounds loaded.
    void Start(const char* game) {
        WorldGameTest::SetUp();
        Sprite_Init();
        // The chunk handlers go in before StartRoomZero, so that sprites and backgrounds are read
        // along with the game.
        GameFile_SetChunkHandler(ChunkTag("SPRT"), Sprite_Load);
        GameFile_SetChunkHandler(ChunkTag("BGND"), Background_Load);
        StartRoomZero(game);
    }
    void TearDown() override {
        for (RValue& v : m_texts) RValue_Free(&v);
        // The tile mask and the target room are globals that outlive a test, so both go back to
        // their defaults here.
        g_TileGlobalMask = kTileDefaultMask;
        Layers_SetTargetRoom(-1);
        WorldGameTest::TearDown();
        Sprite_Free();
        Background_Free();
    }
    static BuiltinFn Fn(const char* name) {
        for (const BuiltinFunction& f : Layer_BuiltinTable())
            if (std::strcmp(f.name, name) == 0) return f.function;
        ADD_FAILURE() << "no built-in " << name;
        return nullptr;
    }
    // A result as text: numbers in full, booleans, arrays of numbers; or
    // "error: <message>" for a runtime error.
    static std::string Text(const RValue& v) {
        char number[40];
        switch (RValue_Kind(&v)) {
        case RVK_NUMBER:
            // Seventeen significant digits tell any two doubles apart, so a value kept as a float
            // shows it: 0.1 reads back as 0.10000000149011612. Whole numbers print bare, as "26".
            std::snprintf(number, sizeof number, "%.17g", v.real);
            return number;
        case RVK_BOOL:
            return v.real != 0 ? "true" : "false";
        case RVK_ARRAY: {
            std::string out = "[";
            for (int32_t i = 0; i < v.array->length; ++i)
                out += (i ? "," : "") + Text(*SharedArray_GetElement(v.array, i));
            return out + "]";
        }
        case RVK_STRING:
            return "\"" + std::string(v.str ? SharedString_Text(v.str) : "") + "\"";
        case RVK_REF:
            return std::string("ref ") + Ref_TypeName(Ref_PayloadType(v.i64)) + " " +
                   std::to_string(Ref_PayloadIndex(v.i64));
        default:
            return "kind " + std::to_string(RValue_Kind(&v));
        }
    }
    template <typename... Args>
    static std::string Call(const char* name, Args... args) {
        // The extra zero keeps the array from being empty when there are no arguments; the count
        // passed on leaves it out.
        RValue argv[] = {args..., RValue_MakeReal(0)};
        RValue result = RValue_MakeUndefined();
        std::string message;
        try {
            Fn(name)(&result, nullptr, nullptr, int32_t(sizeof...(Args)), argv);
        } catch (const QBWFLException& e) {
            return "error: " + e.message;
        }
        // An error may be thrown or only recorded; both ways end in the same "error: " text.
        if (Test_TakeLastError(&message)) return "error: " + message;
        const std::string text = Text(result);
        RValue_Free(&result);
        return text;
    }
    static double Id(const std::string& text) { return std::stod(text); }
    static RValue Num(double d) { return RValue_MakeReal(d); }
    // The fixture frees the string in TearDown, so the caller must not.
    RValue Str(const char* text) {
        RValue v = RValue_MakeUndefined();
        RValue_SetString(&v, text);
        m_texts.push_back(v);
        return v;
    }
    std::vector<RValue> m_texts;
};

struct Case {
    std::string got, want;
};
// The calls in a braced list run from first to last before any comparison, so a case sees the
// effects of those above it.
inline void ExpectAll(const std::vector<Case>& cases) {
    for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(cases[i].got, cases[i].want) << "case " << i;
}

