/*
 * Drives the connecting end of a WebSocket as a state machine that callers step by polling. A
 * stream object hides whether bytes go straight to the socket or through OpenSSL first. Each step
 * finishes the transport handshake, writes the upgrade request once, then gathers the reply up to
 * its blank line; bytes behind that line seed the frame reader. After that, outgoing frames share
 * one string queue with the reader's pongs and closes, and incoming chunks go through the reader.
 * TLS streams share one context, kept alive by a plain count without locking, so their creation
 * and destruction must not overlap between threads.
 */
#include "net/websocket_client.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>

#include <cerrno>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/console.h"
#include "core/hashes.h"
#include "core/timing.h"
#include "net/socket.h"

std::string g_network_tls_ca_file;
uint32_t g_network_ws_max_reply_header = 16384;
uint32_t g_network_ws_max_error_body = 65536;
uint64_t g_network_ws_max_unsent = 16u << 20;

namespace {
constexpr int32_t kReadChunk = 65536;
// Used twice per direction: as the capacity of the BIO pair and as the cap on the string held
// beside it. One direction can therefore hold up to 128 KiB of encrypted bytes.
constexpr size_t kBioSize = 65536;

// The text comes with a length, hence the precision in the format. Returning 1 lets OpenSSL go on
// to the next queued error; 0 would stop the listing.
int PrintSslError(const char* text, size_t length, void*) {
    g_DebugConsole->Output("%.*s\n", static_cast<int>(length), text);
    return 1;
}

// ---- plain ----------------------------------------------------------------------------------

class PlainStream : public WebSocketStream {
public:
    explicit PlainStream(qbSocket* socket) : m_Socket(socket) {}
    int32_t Handshake() override { return 1; }
    int32_t Read(uint8_t* buffer, int32_t size) override { return m_Socket->Receive(buffer, size, MSG_DONTWAIT); }
    bool HasData() override {
        // A closed peer shows as readable with nothing waiting: report it so
        // that the read sees the end of the stream.
        if (m_Socket->BytesAvailable() > 0) return true;
        // The zero time-out makes poll return at once. POLLHUP and POLLERR are reported without
        // being asked for, so a reset connection also counts as readable and the next read meets
        // it.
        pollfd p{m_Socket->m_Descriptor, POLLIN, 0};
        return m_Socket->m_Descriptor >= 0 && poll(&p, 1, 0) == 1 && (p.revents & (POLLIN | POLLHUP | POLLERR));
    }
    int32_t Write(const uint8_t* data, int32_t length) override {
        const int32_t sent = m_Socket->Send(data, length);
        // A full socket buffer becomes 0, which Flush takes as "keep the rest for later". Other
        // errors stay negative.
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
        return sent;
    }

private:
    qbSocket* m_Socket;
};

// ---- TLS ------------------------------------------------------------------------------------

SSL_CTX* s_context = nullptr;
int32_t s_liveTls = 0;

// A CA file that fails to load is only logged, and the context then relies on the default paths.
// The setting is read just here, so a changed file name takes effect only once the last TLS stream
// is gone and a new context is made.
SSL_CTX* CreateContext() {
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    if (!context) {
        g_DebugConsole->Output("Unable to create SSL_CTX.\n");
        ERR_print_errors_cb(PrintSslError, nullptr);
        return nullptr;
    }
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    SSL_CTX_set_default_verify_paths(context);
    if (!g_network_tls_ca_file.empty() &&
        SSL_CTX_load_verify_locations(context, g_network_tls_ca_file.c_str(), nullptr) != 1) {
        g_DebugConsole->Output("Unable to load the CA file '%s'.\n", g_network_tls_ca_file.c_str());
        ERR_print_errors_cb(PrintSslError, nullptr);
    }
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    return context;
}

class TlsStream : public WebSocketStream {
public:
    TlsStream(qbSocket* socket, const std::string& host) : m_Socket(socket), m_Host(host) {
        // A failure leaves the context null and is reported by Setup at the first Handshake. The
        // count still goes up, because the destructor lowers it regardless.
        if (!s_context) s_context = CreateContext();
        ++s_liveTls;
    }
    ~TlsStream() override {
        if (m_Ssl) SSL_free(m_Ssl);  // frees the internal BIO
        // This half of the pair was never handed to the SSL object, so it is freed separately. It
        // is null when Setup stopped early.
        if (m_Network) BIO_free(m_Network);
        if (--s_liveTls == 0 && s_context) {
            SSL_CTX_free(s_context);
            s_context = nullptr;
        }
    }

    int32_t Handshake() override {
        // The first call only builds the SSL objects and starts the clock; bytes begin to move
        // with the second call.
        if (!m_Ssl) return Setup() ? 0 : 2;
        // Timing_Time is compared in microseconds: a time-out of 5000 ms becomes 5000000. Widening
        // comes before the multiplication, as a signed 32-bit product would overflow beyond
        // 2147483 ms.
        if (Timing_Time() - m_Start > int64_t{g_network_connect_timeout_ms} * 1000) {
            g_DebugConsole->Output("Socket(%d): SSL handshake expired (start=%lld, now=%lld).\n", m_Socket->m_Id,
                                   static_cast<long long>(m_Start), static_cast<long long>(Timing_Time()));
            return 2;
        }
        PumpIn();
        // SSL_get_error also looks at the thread's error queue, so an old entry from another
        // operation could turn a plain "want read" into a failure.
        ERR_clear_error();
        const int done = SSL_do_handshake(m_Ssl);
        if (done == 1) {
            // The last handshake message may still sit in the BIO pair. Without this push the peer
            // could wait for it indefinitely.
            PumpOut();
            return 1;
        }
        const int error = SSL_get_error(m_Ssl, done);
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
            // "Want read" often means that OpenSSL has just written its own message, such as the
            // opening hello, and now waits for the answer. That message has to leave first.
            PumpOut();
            return 0;
        }
        const long verify = SSL_get_verify_result(m_Ssl);
        if (verify == X509_V_ERR_HOSTNAME_MISMATCH || verify == X509_V_ERR_IP_ADDRESS_MISMATCH)
            g_DebugConsole->Output("Socket(%d): Certificate trusted, but ID check failed\n", m_Socket->m_Id);
        else if (verify != X509_V_OK)
            g_DebugConsole->Output("Socket(%d): Certificate not trusted (%s)\n", m_Socket->m_Id,
                                   X509_verify_cert_error_string(verify));
        g_DebugConsole->Output("Socket(%d): SSL handshake failed.\n", m_Socket->m_Id);
        ERR_print_errors_cb(PrintSslError, nullptr);
        return 2;
    }

    int32_t Read(uint8_t* buffer, int32_t size) override {
        if (!m_Ssl) {
            g_DebugConsole->Output("RawWebSocketClientSSLStream::Read() called with null m_ssl - connection not ready?\n");
            return -1;
        }
        PumpIn();
        const int got = SSL_read(m_Ssl, buffer, size);
        // Reading can also produce outgoing records, such as alerts, so the other direction is
        // drained as well.
        PumpOut();
        if (got > 0) return got;
        const int error = SSL_get_error(m_Ssl, got);
        // Nothing decrypted yet is not the end of the stream.
        if (error == SSL_ERROR_WANT_READ && !m_PeerClosed) return -2;
        // Both results that reach the callers from here, 0 and negative, mean the end of the
        // stream; only -2 above means "try again".
        return got < 0 ? got : 0;
    }

    bool HasData() override {
        if (!m_Ssl) return false;
        PumpIn();
        if (SSL_pending(m_Ssl) > 0 || m_PeerClosed) return true;
        uint8_t peek[4];
        // SSL_pending counts only bytes of records already decrypted. The peek makes OpenSSL
        // process the next record while leaving its bytes for Read.
        SSL_peek(m_Ssl, peek, sizeof peek);
        return SSL_pending(m_Ssl) > 0 || (SSL_get_shutdown(m_Ssl) & SSL_RECEIVED_SHUTDOWN) != 0;
    }

    int32_t Write(const uint8_t* data, int32_t length) override {
        if (!m_Ssl) return -1;
        // Draining first makes room in the pair for the new record.
        PumpOut();
        const int wrote = SSL_write(m_Ssl, data, length);
        if (wrote <= 0) return SSL_get_error(m_Ssl, wrote) == SSL_ERROR_WANT_WRITE ? 0 : wrote;
        PumpOut();
        return wrote;
    }

private:
    bool Setup() {
        m_Start = Timing_Time();
        const int32_t id = m_Socket->m_Id;
        if (!s_context || !(m_Ssl = SSL_new(s_context))) {
            g_DebugConsole->Output("Socket(%d): Unable to create SSL instance.\n", id);
            return false;
        }
        if (SSL_set_tlsext_host_name(m_Ssl, m_Host.c_str()) != 1) {
            g_DebugConsole->Output("Socket(%d): Unable to set SSL connection hostname.\n", id);
            return Fail();
        }
        SSL_set_verify(m_Ssl, SSL_VERIFY_PEER, nullptr);
        SSL_set_hostflags(m_Ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        // Sets the name the certificate must carry. A mismatch fails the handshake and shows up
        // there as a verify result.
        if (SSL_set1_host(m_Ssl, m_Host.c_str()) != 1) {
            g_DebugConsole->Output("Socket(%d): Unable to set X509 host for cerificate verification.\n", id);
            return Fail();
        }
        BIO* internal = nullptr;
        if (BIO_new_bio_pair(&internal, kBioSize, &m_Network, kBioSize) != 1) {
            g_DebugConsole->Output("Socket(%d): Unable to create BIO pair for SSL connection.\n", id);
            return Fail();
        }
        // The SSL object takes over the internal half here, for reading and writing alike. From
        // now on SSL_free releases it.
        SSL_set_bio(m_Ssl, internal, internal);
        SSL_set_connect_state(m_Ssl);
        return true;
    }

    bool Fail() {
        // A null m_Ssl is what Read, Write and HasData test for "not ready". Setup calls this only
        // before the pair exists, so no BIO is left behind.
        SSL_free(m_Ssl);
        m_Ssl = nullptr;
        return false;
    }

    // Socket to the network BIO, as long as anything moves.
    void PumpIn() {
        // Each round moves held bytes into the pair, then refills the hold from the socket. It
        // stops when neither step moves anything: the socket is dry or both buffers are full. In
        // the latter case further bytes wait in the kernel.
        for (bool moved = true; moved;) {
            moved = false;
            if (m_InHeld) {
                const int took = BIO_write(m_Network, m_In.data(), static_cast<int>(m_InHeld));
                if (took > 0) {
                    m_In.erase(0, static_cast<size_t>(took));
                    // m_InHeld mirrors m_In.size(), so the two must change together.
                    m_InHeld -= static_cast<size_t>(took);
                    moved = true;
                }
            }
            // Being below the cap also keeps the requested size at 1 or more, so a result of 0
            // cannot come from an empty request.
            if (m_InHeld < kBioSize && m_Socket->m_Descriptor >= 0) {
                char chunk[16384];
                const int32_t got =
                    m_Socket->Receive(chunk, static_cast<int32_t>(std::min(sizeof chunk, kBioSize - m_InHeld)),
                                      MSG_DONTWAIT);
                if (got > 0) {
                    m_In.append(chunk, static_cast<size_t>(got));
                    m_InHeld += static_cast<size_t>(got);
                    moved = true;
                } else if (got == 0) {
                    // Lets the SSL side see an end of input instead of asking for more bytes. It
                    // is done once, and moved stays false so that the loop can finish.
                    if (!m_PeerClosed) BIO_shutdown_wr(m_Network);
                    m_PeerClosed = true;
                }
            }
        }
    }

    // The network BIO to the socket, as long as anything moves.
    void PumpOut() {
        // Bytes the socket does not take stay in m_Out until the next Handshake, Read or Write;
        // HasData does not push them.
        for (bool moved = true; moved;) {
            moved = false;
            if (!m_Out.empty()) {
                const int32_t sent = m_Socket->Send(m_Out.data(), static_cast<int32_t>(m_Out.size()));
                if (sent > 0) {
                    m_Out.erase(0, static_cast<size_t>(sent));
                    moved = true;
                }
            }
            if (m_Out.size() < kBioSize) {
                char chunk[16384];
                const int got = BIO_read(m_Network, chunk, static_cast<int>(std::min(sizeof chunk, kBioSize - m_Out.size())));
                if (got > 0) {
                    m_Out.append(chunk, static_cast<size_t>(got));
                    moved = true;
                }
            }
        }
    }

    qbSocket* m_Socket;
    std::string m_Host;
    SSL* m_Ssl = nullptr;
    BIO* m_Network = nullptr;
    // Encrypted bytes on their way between socket and BIO pair, one string per direction.
    std::string m_In, m_Out;
    size_t m_InHeld = 0;
    bool m_PeerClosed = false;
    int64_t m_Start = 0;
};

// The value of a "Content-Length" header, or -1.
long long ContentLength(const std::string& head) {
    std::string value;
    if (!Http_FindHeader(head, "Content-Length", &value) || value.empty()) return -1;
    char* end = nullptr;
    const long long n = strtoll(value.c_str(), &end, 10);
    // The whole value must be a number: "12" gives 12, while "12abc" and "-5" give -1, and the
    // body is then read as one of unknown length.
    return end && *end == 0 && n >= 0 ? n : -1;
}
}  // namespace

// The caller owns the result; RawWebSocketClient takes it over and deletes it. The socket must
// outlive it.
WebSocketStream* WebSocketStream_Create(qbSocket* socket, const WebSocketURL& url) {
    if (url.secure) return new TlsStream(socket, url.host);
    return new PlainStream(socket);
}

int32_t WebSocket_LiveTlsStreams() { return s_liveTls; }

// ---- the client -----------------------------------------------------------------------------

RawWebSocketClient::RawWebSocketClient(int32_t socketId, const WebSocketURL& url, WebSocketStream* stream,
                                       const char* protocol)
    : m_SocketId(socketId), m_Url(url), m_Stream(stream), m_Protocol(protocol ? protocol : "") {}

RawWebSocketClient::~RawWebSocketClient() { delete m_Stream; }

// The phases fall through, so one call can finish the handshake, send the request and look for the
// reply. The flags keep finished phases from running again.
int32_t RawWebSocketClient::Process() {
    if (!m_TransportReady) {
        const int32_t shaken = m_Stream->Handshake();
        if (shaken != 1) return shaken;
        m_TransportReady = true;
    }
    if (!m_RequestSent) {
        uint8_t nonce[16];
        if (!WebSocket_RandomBytes(nonce, sizeof nonce)) {
            g_DebugConsole->Output("Socket(%d): no random bytes for the WebSocket key\n", m_SocketId);
            return 2;
        }
        char key[32];
        // 16 bytes encode to 24 characters, which with the terminator fit the 32-byte buffer.
        base64_encode(nonce, sizeof nonce, key, sizeof key);
        m_Key = key;
        std::string request = "GET " + m_Url.path + " HTTP/1.1\r\n";
        request += m_Url.port == 80 ? "Host: " + m_Url.host + "\r\n"
                                    : "Host: " + m_Url.host + ":" + std::to_string(m_Url.port) + "\r\n";
        request += "User-Agent: Wrenforge\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n";
        request += "Sec-WebSocket-Key: " + m_Key + "\r\nSec-WebSocket-Version: 13\r\n";
        if (!m_Protocol.empty()) request += "Sec-WebSocket-Protocol: " + m_Protocol + "\r\n";
        request += "\r\n";
        const int32_t wrote = m_Stream->Write(reinterpret_cast<const uint8_t*>(request.data()),
                                              static_cast<int32_t>(request.size()));
        // No copy of an unsent remainder is kept, so a short write fails the connect.
        if (wrote != static_cast<int32_t>(request.size())) return 2;
        m_RequestSent = true;
    }
    return ReadReply();
}

int32_t RawWebSocketClient::ReadReply() {
    if (!m_Stream->HasData()) return 0;
    bool ended = false;
    const size_t held = m_Reply.size();
    m_Reply.resize(held + kReadChunk);
    const int32_t got = m_Stream->Read(m_Reply.data() + held, kReadChunk);
    // The buffer was grown by a full chunk for the read and is now cut back to what arrived; a
    // negative result adds nothing.
    m_Reply.resize(held + (got > 0 ? static_cast<size_t>(got) : 0));
    if (got == 0 || got == -1) ended = true;
    static const char kBlank[] = "\r\n\r\n";
    // The search covers everything gathered so far, so a blank line split over two reads is still
    // found.
    auto found = std::search(m_Reply.begin(), m_Reply.end(), kBlank, kBlank + 4);
    if (found == m_Reply.end()) {
        if (m_Reply.size() > g_network_ws_max_reply_header) {
            g_DebugConsole->Output("Socket(%d): WebSocket reply headers too large.\n", m_SocketId);
            return 2;
        }
        return ended ? 2 : 0;
    }
    const size_t headSize = static_cast<size_t>(found - m_Reply.begin()) + 4;
    const std::string head(m_Reply.begin(), m_Reply.begin() + static_cast<std::ptrdiff_t>(headSize));
    if (head.compare(0, 12, "HTTP/1.1 101") == 0) {
        std::string upgrade, connection, accept;
        const char* fault = nullptr;
        if (!Http_FindHeader(head, "Upgrade", &upgrade) || !Http_HasToken(upgrade, "websocket"))
            fault = "'Upgrade' is not 'websocket'";
        else if (!Http_FindHeader(head, "Connection", &connection) || !Http_HasToken(connection, "Upgrade"))
            fault = "'Connection' does not contain 'Upgrade'";
        else if (!Http_FindHeader(head, "Sec-WebSocket-Accept", &accept) || accept != WebSocket_AcceptValue(m_Key))
            fault = "wrong 'Sec-WebSocket-Accept'";
        if (fault) {
            g_DebugConsole->Output("Socket(%d): WebSocket upgrade refused (%s).\n", m_SocketId, fault);
            return 2;
        }
        // The server may send frames right behind its headers. They are already in this buffer and
        // must reach the reader before it is released.
        m_Reader.Append(m_Reply.data() + headSize, m_Reply.size() - headSize);
        // Swapping with an empty vector gives the memory back, which clear() would not do.
        std::vector<uint8_t>().swap(m_Reply);
        m_HandshakeCompleted = true;
        return 1;
    }
    // Any other reply is read to its end (within the limit) and logged.
    const long long length = ContentLength(head);
    const size_t body = m_Reply.size() - headSize;
    const size_t cap = g_network_ws_max_error_body;
    // With a length of 100 and 40 body bytes this waits for more, or fails without logging if the
    // stream ended. With no length, only the end of the stream or the cap completes the body.
    if (length >= 0 ? body < static_cast<unsigned long long>(length) && body < cap : !ended && body < cap)
        return ended ? 2 : 0;
    size_t take = length >= 0 ? std::min<size_t>(body, static_cast<size_t>(length)) : body;
    take = std::min(take, cap);
    g_DebugConsole->Output("Socket(%d): %s\n", m_SocketId, head.substr(0, head.find("\r\n")).c_str());
    const std::string text(m_Reply.begin() + static_cast<std::ptrdiff_t>(headSize),
                           m_Reply.begin() + static_cast<std::ptrdiff_t>(headSize + take));
    for (size_t at = 0; at < text.size();) {
        size_t nl = text.find('\n', at);
        if (nl == std::string::npos) nl = text.size();
        g_DebugConsole->Output("Socket(%d): %s\n", m_SocketId, text.substr(at, nl - at).c_str());
        at = nl + 1;
    }
    return 2;
}

// Process runs before the clock is checked, so even a time-out of 0 makes one attempt. A time-out
// leaves the client as it was, and waiting can be resumed.
int32_t RawWebSocketClient::WaitConnected(int32_t timeoutMs) {
    const int64_t start = Timing_Time();
    for (;;) {
        const int32_t result = Process();
        if (result != 0) return result;
        Timing_Sleep(50000);
        if (timeoutMs >= 0 && Timing_Time() - start > int64_t{timeoutMs} * 1000) return 0;
    }
}

// Stops at 0 (not now) and at errors alike. The unsent tail stays in front, so frames keep their
// order.
void RawWebSocketClient::Flush() {
    while (!m_Send.empty()) {
        const int32_t wrote =
            m_Stream->Write(reinterpret_cast<const uint8_t*>(m_Send.data()), static_cast<int32_t>(m_Send.size()));
        if (wrote <= 0) break;
        m_Send.erase(0, static_cast<size_t>(wrote));
    }
}

void RawWebSocketClient::End(uint16_t code) {
    m_Send += WebSocket_CloseFrame(code, true);
    Flush();
    m_Closed = true;
}

// True means the message was queued, not that it has left. Process must have returned 1 before,
// because the frame is written at once. A negative length sends an empty message.
bool RawWebSocketClient::SendMessage(const void* data, int32_t length, bool text) {
    if (m_Closed) return false;
    m_Send += WebSocket_Frame(text ? kWsText : kWsBinary, data, length > 0 ? static_cast<size_t>(length) : 0, true);
    Flush();
    // Tested after the flush, so a message above the limit still passes if the stream takes enough
    // of it immediately.
    if (m_Send.size() > g_network_ws_max_unsent) {
        g_DebugConsole->Output("Socket(%d): WebSocket send queue over the limit\n", m_SocketId);
        m_Send.clear();
        End(kWsCloseTooBig);
        return false;
    }
    return true;
}

int32_t RawWebSocketClient::ReceiveMessage(const uint8_t** data, int32_t* length, bool* text) {
    if (!m_HandshakeCompleted) {
        g_DebugConsole->Output("WARNING: RawWebSocketClient::ReceiveMessage() called before handshake completed\n");
        return 0;
    }
    // Comes before the closed check on purpose: a close frame that End could not fully send still
    // goes out through later calls.
    Flush();
    if (m_Closed) return 0;
    for (;;) {
        std::string reply;
        // The reader is asked before the stream, because one earlier chunk may have held several
        // messages that HasData would not reveal.
        const int32_t got = m_Reader.Next(m_SocketId, true, data, length, text, &reply);
        if (!reply.empty()) {
            // Queued and flushed before the result is examined, so that the answering close is
            // tried before the client marks itself closed.
            m_Send += reply;
            Flush();
        }
        if (got < 0) {
            m_Closed = true;
            return 0;
        }
        if (got == 1) return 1;
        if (!m_Stream->HasData()) return 0;
        uint8_t chunk[kReadChunk];
        const int32_t read = m_Stream->Read(chunk, sizeof chunk);
        // TLS bytes arrived but do not yet form a complete record; the connection stays open.
        if (read == -2) return 0;
        if (read <= 0) {
            m_Closed = true;
            return 0;
        }
        m_Reader.Append(chunk, static_cast<size_t>(read));
    }
}
