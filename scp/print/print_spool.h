// Films a printer did not take, kept in the spool and printed once their
// printer takes them: the library's side of the spool (what goes in, the
// retries, their events).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pvx {

// Keeps a film's job in the spool and wakes the retries; false (the
// reason in `error`) when it could not be kept, or when there is no spool.
bool SpoolFilm(const std::string& printer, const std::string& document, const std::vector<uint8_t>& pdf,
               std::string& error);

// Whether films for this printer are kept in the spool.
bool SpoolHolds(const std::string& printer);

}  // namespace pvx
