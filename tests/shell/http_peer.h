// Peers of the HTTP client tests, on 127.0.0.1 only: the Python HTTP peer
// (tools/http_test_peer.py) and an "openssl s_server" serving a folder over
// TLS with a certificate for "localhost" made at test time.
#pragma once

#include <sys/types.h>

#include <string>

class TestPeer {
public:
    TestPeer() = default;
    ~TestPeer() { Stop(); }
    TestPeer(const TestPeer&) = delete;
    TestPeer& operator=(const TestPeer&) = delete;

    // The Python peer; false when it did not start. With `log`, the peer
    // appends the head (request line and header lines, as received) of every
    // request it receives to that file.
    bool StartHttp(const std::string& log = "");
    // openssl s_server -WWW over `folder` (which receives cert.pem and key.pem).
    bool StartTls(const std::string& folder);
    void Stop();

    int Port() const { return m_port; }
    std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(m_port) + path; }

private:
    pid_t m_pid = -1;
    int m_port = 0;
};

// A port on 127.0.0.1 where nothing listens (it was free a moment ago).
int TestPeer_FreePort();
