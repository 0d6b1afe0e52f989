// The service events of one association in the order its session gives
// them, while its prints run behind it: an event that follows a print waits
// until the print's job has been handed over (or has failed), so that the
// log reads "打印成功" before the "删除成功" that followed it. Responses never wait.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

namespace pvx {

class OrderedEvents {
public:
    void Post(uint16_t code, uint32_t value, std::string text = {});
    // A print is handed to its worker: events posted from now on wait for it.
    uint64_t BeginPrint();
    // The print has ended; its own event goes first (FilmPrinted, or the
    // failure; code 0 for none), then the events that waited for it.
    void EndPrint(uint64_t print, uint16_t code, uint32_t value, std::string text = {});

private:
    struct Entry {
        bool isPrint;
        uint64_t print;
        bool ended;
        uint16_t code;
        uint32_t value;
        std::string text;
    };
    void Flush();

    std::mutex lock_;
    std::deque<Entry> waiting_;
    uint64_t nextPrint_ = 0;
};

}  // namespace pvx
