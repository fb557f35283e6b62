/*
 * Runs the servers the HTTP tests talk to as child processes. Each start forks, execs the server
 * and finds out whether it can be used: the Python peer reports its port through a pipe, while the
 * TLS server is given a free port and is tried until it accepts a connection. The pid is kept for
 * Stop, which has to run before the same object starts another server.
 */
#include "http_peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "support/wait_until.h"

namespace {
bool Connectable(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}
}  // namespace

// Binding with port 0 makes the kernel choose a free port, which getsockname then reads back.
// Closing the socket releases it for the caller.
int TestPeer_FreePort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t length = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    close(fd);
    return ntohs(a.sin_port);
}

bool TestPeer::StartHttp(const std::string& log) {
    int out[2];
    if (pipe(out) != 0) return false;
    m_pid = fork();
    if (m_pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        // With no log the first null already ends the argument list.
        execlp("python3", "python3", WF_SOURCE_DIR "/tools/http_test_peer.py", log.empty() ? nullptr : log.c_str(),
               static_cast<char*>(nullptr));
        _exit(127);
    }
    // The parent must drop its copy of the write end, or fgets would never see end of file when
    // the child exits without printing a port.
    close(out[1]);
    FILE* in = fdopen(out[0], "r");
    char line[32] = "";
    bool read = fgets(line, sizeof line, in) != nullptr;
    fclose(in);
    // Text that is not a number gives 0, which counts as a failed start like no output at all.
    m_port = read ? atoi(line) : 0;
    return m_port > 0;
}

bool TestPeer::StartTls(const std::string& folder) {
    std::string make = "cd '" + folder +
                       "' && openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 2 "
                       "-subj /CN=localhost -addext subjectAltName=DNS:localhost >/dev/null 2>&1";
    if (system(make.c_str()) != 0) return false;
    m_port = TestPeer_FreePort();
    // Everything the child needs is made before the fork: until it execs it
    // makes only async-signal-safe calls (no allocation in a threaded process).
    const std::string port = std::to_string(m_port);
    m_pid = fork();
    if (m_pid == 0) {
        if (chdir(folder.c_str()) != 0) _exit(127);
        const int quiet = open("/dev/null", O_WRONLY);
        if (quiet >= 0) dup2(quiet, 1), dup2(quiet, 2);
        execlp("openssl", "openssl", "s_server", "-quiet", "-accept", port.c_str(), "-cert", "cert.pem", "-key",
               "key.pem", "-WWW", static_cast<char*>(nullptr));
        _exit(127);
    }
    return WaitUntil([&] { return Connectable(m_port); });
}

// Waiting after the signal reaps the child, and resetting the pid makes a second call, such as the
// destructor's, do nothing. A failed fork leaves -1 and is skipped too.
void TestPeer::Stop() {
    if (m_pid <= 0) return;
    kill(m_pid, SIGTERM);
    waitpid(m_pid, nullptr, 0);
    m_pid = -1;
}
