#include "support/peer_process.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "support/wait_until.h"

PeerProcess::~PeerProcess() {
    if (m_in >= 0) close(m_in);
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
    }
    if (m_reader.joinable()) m_reader.join();
    if (m_out >= 0) close(m_out);
}

int PeerProcess::Start(const std::vector<std::string>& arguments) {
    // Its standard input stays open while it runs: a client holding until
    // told leaves on a line there (TellToLeave), or when it ends. A socket
    // rather than a pipe, so that telling a peer that has gone raises no SIGPIPE.
    int pipeFds[2], inFds[2];
    if (pipe(pipeFds) != 0) return 0;
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, inFds) != 0) {
        close(pipeFds[0]);
        close(pipeFds[1]);
        return 0;
    }
    const std::string script = std::string(WF_SOURCE_DIR) + "/tools/net_peer.py";
    std::vector<std::string> words{"/usr/bin/python3", "-u", script};
    words.insert(words.end(), arguments.begin(), arguments.end());
    // Made before the fork: the child of a threaded process may only make
    // async-signal-safe calls until it execs. An allocation there can find
    // the allocator's lock held by a thread that no longer exists in the
    // child (this process's peer reader threads allocate), and hang for ever.
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    m_pid = fork();
    if (m_pid == 0) {
        dup2(pipeFds[1], 1);
        dup2(inFds[0], 0);
        close(pipeFds[0]);
        close(pipeFds[1]);
        close(inFds[0]);
        close(inFds[1]);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(pipeFds[1]);
    close(inFds[0]);
    m_out = pipeFds[0];
    m_in = inFds[1];
    m_reader = std::thread([this] {
        std::string pending;
        char chunk[4096];
        for (;;) {
            ssize_t n = read(m_out, chunk, sizeof chunk);
            if (n <= 0) return;
            pending.append(chunk, n);
            size_t nl;
            while ((nl = pending.find('\n')) != std::string::npos) {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_lines.push_back(pending.substr(0, nl));
                pending.erase(0, nl + 1);
            }
        }
    });
    if (!WaitFor("PORT ")) return 0;
    for (const std::string& line : Lines())
        if (line.rfind("PORT ", 0) == 0) return atoi(line.c_str() + 5);
    return 0;
}

bool PeerProcess::WaitFor(const std::string& text) {
    return WaitUntil([&] {
        for (const std::string& line : Lines())
            if (line.find(text) != std::string::npos) return true;
        return false;
    });
}

void PeerProcess::TellToLeave() {
    static const char kLine[] = "leave\n";
    EXPECT_EQ(send(m_in, kLine, sizeof kLine - 1, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof kLine - 1));
}

std::vector<std::string> PeerProcess::Lines() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lines;
}
