// What a job asks of its printer besides its document: kept with a film
// that waits in the spool (and with one kept for a reprint), so that it
// prints later as it was asked.
#pragma once

#include <string>

namespace vx {

struct JobSettings {
    int copies = 1;
    std::string media;  // PWG keyword; empty: the printer's default
    bool landscape = false;
};

}  // namespace vx
