// The Python loopback peers of tools/net_peer.py as child processes: a test
// starts one with its mode and options, reads the port it printed and waits
// on the lines it prints, each wait bounded by kWaitBound.
#pragma once

#include <sys/types.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A peer process; killed and reaped when the object goes.
class PeerProcess {
public:
    PeerProcess() = default;
    ~PeerProcess();
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    // Starts "net_peer.py <arguments>" and gives its port (0 on failure).
    int Start(const std::vector<std::string>& arguments);
    // Waits until a line with the text was printed (false after kWaitBound).
    bool WaitFor(const std::string& text);
    std::vector<std::string> Lines();
    // A client started with "--hold told" leaves now.
    void TellToLeave();

private:
    pid_t m_pid = -1;
    int m_out = -1;
    int m_in = -1;
    std::thread m_reader;
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
};
