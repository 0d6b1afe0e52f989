/*
 * Reads HTTP/1.0 and 1.1 requests from a socket, one per call, and turns responses into bytes.
 * ReadHttpRequest collects bytes in the caller's carry string until the head is whole, has
 * ParseHead check and split it, then waits for the announced body. What follows that body stays in
 * carry for the next call, so the same string must be passed for the whole connection. Requests
 * that break the rules or the bounds come back as Refused with the status to answer. ParametersOf
 * decodes name and value pairs, and HttpResponseBytes writes the answer.
 */
#include "http_request.h"

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cstdint>
#include <optional>

#include "transport.h"

namespace velmora {
namespace {

bool IsTokenCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

std::string Lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return out;
}

// Where the head ends (just past its empty line), or npos while it has not come whole.
size_t HeadEnd(const std::string& bytes) {
    // Accepts line ends with or without a carriage return. As npos is the largest value, the
    // minimum picks whichever ending was found, or the earlier of two. "GET / HTTP/1.0" with two
    // CRLFs has the first at 14, so the head ends at 18.
    const size_t crlf = bytes.find("\r\n\r\n"), lf = bytes.find("\n\n");
    const size_t a = crlf == std::string::npos ? crlf : crlf + 4, b = lf == std::string::npos ? lf : lf + 2;
    return std::min(a, b);
}

HttpReadResult Refused(int status) { return {HttpReadResult::Refused, status}; }

// The request line and headers of a whole head; 0, or the status that refuses it.
int ParseHead(std::string_view head, HttpRequest& request, const HttpBounds& bounds, size_t& bodyLength) {
    std::vector<std::string_view> lines;
    for (size_t at = 0; at < head.size();) {
        size_t end = head.find('\n', at);
        if (end == std::string_view::npos) end = head.size();
        std::string_view line = head.substr(at, end - at);
        // The carriage return is dropped here, so both kinds of line end give the same lines.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) break;
        lines.push_back(line);
        at = end + 1;
    }
    if (lines.empty()) return 400;
    // The request line is not counted among the header lines.
    if (lines.size() - 1 > bounds.headerLines) return 431;
    // METHOD SP target SP HTTP-version
    const std::string_view line = lines[0];
    // The first and last spaces split the line. In "GET /films?id=7 HTTP/1.1" they are at 3 and
    // 15, which gives the target "/films?id=7", then the path "/films" and the query "id=7". A
    // single space makes a and b equal and is refused; a further space ends up in the target,
    // which the check below refuses.
    const size_t a = line.find(' '), b = line.rfind(' ');
    if (a == std::string_view::npos || a == b || a == 0 || a > 16) return 400;
    const std::string_view method = line.substr(0, a), target = line.substr(a + 1, b - a - 1), version = line.substr(b + 1);
    if (!std::all_of(method.begin(), method.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) return 400;
    if (target.empty() || target[0] != '/' ||
        std::any_of(target.begin(), target.end(), [](unsigned char c) { return c <= ' ' || c >= 0x7F; }))
        return 400;
    // Text that does not have the shape of a version is a bad request (400), while a well-formed
    // but unsupported one such as "HTTP/2.0" gets 505.
    if (version.size() != 8 || version.substr(0, 5) != "HTTP/" || version[6] != '.') return 400;
    if (version != "HTTP/1.1" && version != "HTTP/1.0") return 505;
    request.method = std::string(method);
    const size_t question = target.find('?');
    request.path = std::string(target.substr(0, question));
    request.query = question == std::string_view::npos ? "" : std::string(target.substr(question + 1));
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::string_view h = lines[i];
        const size_t colon = h.find(':');
        // No folded lines (obsolete), no space before the colon (RFC 9112 §5.1).
        if (colon == std::string_view::npos || colon == 0 ||
            !std::all_of(h.begin(), h.begin() + long(colon), IsTokenCharacter))
            return 400;
        const std::string_view value = Trimmed(h.substr(colon + 1));
        if (std::any_of(value.begin(), value.end(), [](unsigned char c) { return (c < ' ' && c != '\t') || c == 0x7F; }))
            return 400;
        // Names are stored in lower case, which the comparisons below and HttpRequest::Header rely
        // on.
        request.headers.emplace_back(Lower(h.substr(0, colon)), std::string(value));
    }
    size_t hosts = 0;
    std::optional<size_t> length;
    std::string connection;
    for (const auto& [name, value] : request.headers) {
        if (name == "host") ++hosts;
        // A body whose end only its coding tells is not read: every form of the page has its length.
        if (name == "transfer-encoding") return 411;
        // Several Connection headers are joined into one list, each value with a comma before it,
        // so that the search below finds each token after a comma.
        if (name == "connection") connection += "," + Lower(value);
        if (name != "content-length") continue;
        // At most 18 digits, so that stoull cannot overflow 64 bits and throw.
        if (value.empty() || value.size() > 18 || !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return 400;
        const size_t n = std::stoull(value);
        // A repeated length is accepted only when it is the same number; two different ones would
        // leave the end of the body in doubt.
        if (length && *length != n) return 400;
        length = n;
    }
    if (hosts > 1 || (hosts == 0 && version == "HTTP/1.1")) return 400;
    bodyLength = length.value_or(0);
    // Checked on the announced length, before any of the body is waited for.
    if (bodyLength > bounds.body) return 413;
    const auto says = [&](const char* token) {
        for (size_t at = 0; at < connection.size();) {
            size_t end = connection.find(',', at + 1);
            if (end == std::string::npos) end = connection.size();
            // Compares whole tokens: ",keep-alive, close" yields "keep-alive" and "close", and a
            // longer word that merely contains "close" does not match.
            if (Trimmed(std::string_view(connection).substr(at + 1, end - at - 1)) == token) return true;
            at = end;
        }
        return false;
    };
    // Version 1.1 keeps the connection unless told to close it; 1.0 closes it unless asked to keep
    // it.
    request.keepAlive = version == "HTTP/1.1" ? !says("close") : says("keep-alive");
    return 0;
}

}  // namespace

// The name must be given in lower case, as the stored ones are. The first of several equal headers
// wins. A missing one gives a static empty string, so the returned reference stays valid.
const std::string& HttpRequest::Header(std::string_view name) const {
    static const std::string none;
    for (const auto& [n, value] : headers)
        if (n == name) return value;
    return none;
}

// Splits at '&' and at the first '=' before decoding, so an escaped '&' or '=' stays part of its
// name or value. "a=x%2Fy+z&b" gives a as "x/y z" and b as empty; empty pairs are skipped.
HttpParameters ParametersOf(std::string_view encoded) {
    const auto hex = [](char c) {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    };
    const auto decoded = [&hex](std::string_view text) {
        std::string out;
        for (size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '+') {
                out += ' ';
            } else if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
                out += char(hex(text[i + 1]) * 16 + hex(text[i + 2]));
                i += 2;
            } else {
                out += text[i];  // a '%' that escapes nothing stands for itself
            }
        }
        return out;
    };
    HttpParameters parameters;
    for (size_t at = 0; at <= encoded.size();) {
        size_t end = encoded.find('&', at);
        if (end == std::string_view::npos) end = encoded.size();
        const std::string_view pair = encoded.substr(at, end - at);
        if (!pair.empty()) {
            const size_t equals = pair.find('=');
            parameters.emplace(decoded(pair.substr(0, equals)), equals == std::string_view::npos ? "" : decoded(pair.substr(equals + 1)));
        }
        at = end + 1;
    }
    return parameters;
}

HttpReadResult ReadHttpRequest(vx::SocketReader& reader, std::string& carry, HttpRequest& request, int requestMilliseconds,
                               const HttpBounds& bounds) {
    // The peer belongs to the connection, so it outlives the clearing of the previous request's
    // fields.
    const std::string peer = std::move(request.peer);
    request = {};
    request.peer = peer;
    bool begun = false;
    const auto begin = [&] {
        if (begun) return;
        begun = true;
        // Set once per request, at its first bytes, so a client that sends slowly cannot push the
        // deadline back. Until then the reader keeps the timeouts it came with, which govern the
        // wait for a next request.
        reader.SetTimeouts(requestMilliseconds, std::chrono::steady_clock::now() + std::chrono::milliseconds(requestMilliseconds));
    };
    // Empty lines before a request are passed over (RFC 9112 §2.2).
    const auto skipEmptyLines = [&] {
        const size_t first = carry.find_first_not_of("\r\n");
        carry.erase(0, first == std::string::npos ? carry.size() : first);
    };
    uint8_t buffer[4096];
    const auto receive = [&]() -> long {
        const long n = reader.Receive(buffer, sizeof buffer);
        if (n > 0) carry.append(reinterpret_cast<const char*>(buffer), size_t(n));
        return n;
    };
    skipEmptyLines();
    size_t end;
    while ((end = HeadEnd(carry)) == std::string::npos) {
        if (!carry.empty()) begin();
        const size_t newline = carry.find('\n');
        // Without a line break yet, everything received counts as the request line, so an endless
        // one is stopped early.
        if ((newline == std::string::npos ? carry.size() : newline) > bounds.requestLine) return Refused(414);
        if (carry.size() > bounds.head) return Refused(431);
        const long n = receive();
        // Status 408 is given only when part of a request had come and time ran out. A silent or
        // closed connection gives the default result, with no status to answer.
        if (n <= 0) return carry.empty() || !reader.timedOut() ? HttpReadResult{} : Refused(408);
        skipEmptyLines();
    }
    // Needed when the whole head was already in carry or came in one receive, so that the loop
    // never started the clock. The bounds are checked again for the same reason.
    begin();
    const size_t newline = carry.find('\n');
    if (newline > bounds.requestLine) return Refused(414);
    if (end > bounds.head) return Refused(431);
    size_t bodyLength = 0;
    if (const int status = ParseHead(std::string_view(carry).substr(0, end), request, bounds, bodyLength)) return Refused(status);
    // From here carry starts with the body, part or all of which may have come along with the
    // head.
    carry.erase(0, end);
    while (carry.size() < bodyLength) {
        if (receive() <= 0) return reader.timedOut() ? Refused(408) : HttpReadResult{};
    }
    request.body = carry.substr(0, bodyLength);
    carry.erase(0, bodyLength);
    // What a client sends past its request before the answer is bounded too.
    if (carry.size() > bounds.head + bounds.body) return Refused(400);
    return {HttpReadResult::Request, 0};
}

void HttpResponse::SetHeader(const std::string& name, const std::string& value) {
    // Replaces the value of a header already set, so that it is not sent twice. Names are compared
    // exactly, including case.
    for (auto& [n, v] : headers)
        if (n == name) return void(v = value);
    headers.emplace_back(name, value);
}

void HttpResponse::SetContent(std::string content, const std::string& type) {
    body = std::move(content);
    SetHeader("Content-Type", type);
}

const char* HttpReason(int status) {
    switch (status) {
    case 200: return "OK";
    case 303: return "See Other";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 411: return "Length Required";
    case 413: return "Content Too Large";
    case 414: return "URI Too Long";
    case 421: return "Misdirected Request";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    default: return "Unknown";
    }
}

std::string HttpResponseBytes(const HttpResponse& response, bool keepAlive, bool withBody) {
    std::string out = "HTTP/1.1 " + std::to_string(response.status) + " " + HttpReason(response.status) + "\r\n";
    for (const auto& [name, value] : response.headers) {
        std::string v = value;
        // Line breaks are removed from values, so a value cannot end its line and start another
        // header.
        v.erase(std::remove_if(v.begin(), v.end(), [](char c) { return c == '\r' || c == '\n'; }), v.end());
        out += name + ": " + v + "\r\n";
    }
    // The length is that of the body even when withBody is false, so the head is the same with or
    // without it.
    out += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
    out += keepAlive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
    if (withBody) out += response.body;
    return out;
}

}  // namespace velmora
