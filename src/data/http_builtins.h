// The http_* built-ins: start asynchronous HTTP requests through the request
// records (data/async_request.h) and turn each finished request into the HTTP
// event (62) with a text, buffer or file result.
//
// Only URLs beginning "http://" or "https://" are started (-1 otherwise). A
// header entry of http_request whose key or value holds CR or LF is left out
// with a console line, so no script text can add header lines of its own.
// http_get_file writes only inside the save area.
#pragma once

void Http_InitFunctions();
