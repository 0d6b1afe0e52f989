// The status page's request reader on whatever a client sends: requests
// are read one after the other within their bounds, each refused or taken,
// their parameters decoded, until the stream ends.
#include <cstdint>
#include <span>
#include <string>

#include "http_request.h"
#include "socket_feed.h"
#include "transport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Feed(std::span(data, size), [](int fd) {
        vx::Transport transport(fd);
        vx::SocketReader reader(&transport, 16 * 1024);
        std::string carry;
        velmora::HttpRequest request;
        for (int served = 0; served < 100; ++served) {
            reader.SetTimeouts(1000);
            const velmora::HttpReadResult read = velmora::ReadHttpRequest(reader, carry, request, 1000);
            if (read.kind != velmora::HttpReadResult::Request) break;
            velmora::ParametersOf(request.query);
            velmora::ParametersOf(request.body);
            velmora::HttpResponse response;
            response.SetContent(request.path, "text/plain");
            const std::string answer = velmora::HttpResponseBytes(response, request.keepAlive, request.method != "HEAD");
            transport.Send(std::span(reinterpret_cast<const uint8_t*>(answer.data()), answer.size()));
            if (!request.keepAlive) break;
        }
    });
    return 0;
}
