// The status page's wire format, HTTP/1.1 (RFC 9112), read within fixed
// bounds and written whole: the one reader and writer of the page's
// requests and answers. A request that goes past a bound is refused with
// its status as soon as the bound is passed — nothing of a request is
// kept beyond the bounds, so a client's flood costs the page no more
// memory than one bounded request.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vx {
class SocketReader;
}

namespace velmora {

// No request of the page needs more.
struct HttpBounds {
    size_t requestLine = 8 * 1024;  // 414 past it
    size_t head = 16 * 1024;        // the request line and every header: 431 past it
    size_t headerLines = 64;        // 431 past it
    size_t body = 16 * 1024;        // 413 past it (a form's body: a token, a password, a printer)
};

struct HttpRequest {
    std::string method;   // "GET", "HEAD", "POST"…
    std::string path;     // the target up to '?', as sent (not decoded)
    std::string query;    // after '?', as sent
    std::vector<std::pair<std::string, std::string>> headers;  // names in lower case, values trimmed
    std::string body;
    bool keepAlive = true;  // the connection may carry another request
    std::string peer;       // the client's numeric address (without its port)

    // The first header of that name (lower case), empty when there is none.
    const std::string& Header(std::string_view name) const;
};

// Parameters of "a=b&c=d" (application/x-www-form-urlencoded and query
// strings), '+' and %XX decoded; the first of a repeated name is kept.
using HttpParameters = std::map<std::string, std::string>;
HttpParameters ParametersOf(std::string_view encoded);

// What reading a request came to.
struct HttpReadResult {
    enum Kind { Request, Closed, Refused } kind = Closed;
    int status = 0;  // Refused: the status to answer before closing (400, 408, 411, 413, 414, 431, 505)
};

// Reads the next request of a connection through `reader`, with `carry`
// the bytes read past the previous request (a pipelined one). The reader's
// timeouts are the caller's: the wait for a request's first byte, and once
// it has come a deadline for the whole request (SetTimeouts is called here
// with `requestMilliseconds` from the first byte). Closed: the connection
// ended (or timed out) before a request began, nothing to answer.
HttpReadResult ReadHttpRequest(vx::SocketReader& reader, std::string& carry, HttpRequest& request,
                               int requestMilliseconds, const HttpBounds& bounds = {});

struct HttpResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    void SetHeader(const std::string& name, const std::string& value);
    void SetContent(std::string content, const std::string& type);
};

// The answer's bytes: its status line, its headers with the body's length
// and whether the connection stays open, and its body (not for HEAD).
std::string HttpResponseBytes(const HttpResponse& response, bool keepAlive, bool withBody);
// The reason phrase of a status ("Not Found").
const char* HttpReason(int status);

}  // namespace velmora
