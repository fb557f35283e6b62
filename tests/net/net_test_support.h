// Shared by the socket tests: the Python loopback peers of tools/net_peer.py,
// calling the network built-ins by name, and the events they post.
#pragma once

#include <gtest/gtest.h>

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/peer_process.h"
#include "support/wait_until.h"
#include "value/rvalue.h"

// One delivered networking event: its map as (key, value text) pairs in the
// order they were added, and the buffer's bytes for data events.
struct NetEvent {
    std::vector<std::pair<std::string, std::string>> keys;
    std::string bytes;
    std::string Get(const std::string& key) const;
};

// A port free on loopback just now (tests run in parallel: no fixed ports).
int FreePort();

using Keys = std::vector<std::string>;
// The event's keys in the order they were added.
Keys KeysOf(const NetEvent& e);

class NetTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Calls a registered built-in; the result is kept until the end of the test.
    RValue& Call(const char* name, std::vector<RValue> args = {});
    RValue Str(const char* text);
    static RValue Num(double v) { return RValue_MakeReal(v); }
    static RValue BufferRef(int32_t index) { return RValue_MakeRef(REFID_BUFFER, index); }
    // A buffer holding the bytes (freed with the test).
    int32_t MakeBuffer(const std::string& bytes);
    static std::string Text(const RValue& v);

    // Runtime errors and console text since the last look (then cleared).
    std::vector<std::string> Errors();
    std::string Console();

    // Runs the pump and the asynchronous delivery frame by frame until
    // `count` events arrived (or the bound passed); ends as soon as they are there.
    std::vector<NetEvent> PumpUntil(size_t count, std::chrono::seconds bound = kWaitBound);
    // Runs `count` frames of the pump and delivery, 2 ms apart: only to show
    // that nothing more comes, never to wait for something to come.
    void PumpFrames(int count);
    // Pumps likewise until the peer printed a line with the text; false after kWaitBound.
    bool PumpUntilLine(PeerProcess& peer, const std::string& text);
    // Pumps likewise until the condition holds; false after kWaitBound.
    bool PumpUntilTrue(const std::function<bool()>& condition);

    std::vector<NetEvent> m_events;

private:
    std::vector<RValue*> m_held;
};
