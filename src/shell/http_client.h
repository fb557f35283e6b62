// The platform's HTTP client: one libcurl multi handle driven by a worker
// thread, started on the first request and stopped by HttpClient_Shutdown.
//
// Contract: HttpClient_Install puts the client in g_HttpPlatform (process
// start). Requests are started from the main thread and never wait for the
// network. The worker only collects progress and results; HttpClient_Poll
// (g_HttpPlatform.poll, once a frame on the main thread) hands them to the
// request records (LoadSave_HttpReceivedBytes, LoadSave_HttpCompleted).
//
// Safety: only http and https, for the request and for every redirect, and at
// most `maxRedirects` of them; TLS peers and host names are always verified
// against the system's trust store (plus `caFile` when set); a connection not
// made within `connectTimeoutMs`, or a transfer that receives nothing for
// `stallTimeoutMs`, fails; a body larger than a record can count fails.
// A failed request completes once with its reason as the body and the status
// of the response, 0 when none came (a 200 becomes 500).
#pragma once

#include <cstdint>
#include <string>

struct HttpClientSettings {
    std::string caFile;  // a PEM file of extra trusted certificates ("" none)
    int64_t connectTimeoutMs = 30000;
    int64_t stallTimeoutMs = 60000;
    int32_t maxRedirects = 10;
};

void HttpClient_SetSettings(const HttpClientSettings& settings);
HttpClientSettings HttpClient_Settings();

void HttpClient_Install();
// Main thread: hands what the worker collected to the request records.
void HttpClient_Poll();
// Stops the worker and drops every request in flight and every result not
// yet handed over; the next request starts it again.
void HttpClient_Shutdown();

void HttpClient_Get(const char* url, int32_t id);
void HttpClient_Post(const char* url, const char* body, int32_t id);
void HttpClient_Request(const char* url, const char* method, const char* headers, const void* body, int32_t id,
                        int32_t bodyLength);
