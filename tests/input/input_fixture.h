// A fresh input state for each test, with a clock the test moves.
#pragma once

#include <gtest/gtest.h>

#include "input/input_recorder.h"
#include "input/input_services.h"
#include "input/input_state.h"
#include "input/view_input.h"

inline int64_t& TestClock() {
    static int64_t now = 0;
    return now;
}

class InputTest : public ::testing::Test {
protected:
    void SetUp() override {
        TestClock() = 1000000;
        InputServices services{};
        services.clock = [] { return TestClock(); };
        Input_SetServices(services);
        IO_Init(InputFileOptions{});
        View_Reset();
        View_SetContentScale(1.0);
    }
    void TearDown() override {
        IO_End();
        View_Reset();
        Input_SetServices(InputServices{});
    }
    // One frame as the plug-in runs it.
    static void Frame() {
        View_ProcessTouches();
        IO_Update();
    }
    static void Key(int32_t kind, int32_t code, uint32_t character = 0) { IO_QueueKeyEvent(kind, code, character); }
};
