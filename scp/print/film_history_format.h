// The history's files as every reader and its one writer name them: the
// database in the service's folder, and the kept films' documents and
// pictures in films/ beside it.
#pragma once

#include <cstdint>
#include <string>

namespace pvx {

inline constexpr char kJobHistoryFile[] = "jobs.db";
inline constexpr char kKeptFilmsFolder[] = "films";
// The version of its tables (PRAGMA user_version); a history of an earlier
// version is brought up to this one when it is opened.
inline constexpr int kHistorySchemaVersion = 2;

inline std::string KeptDocumentName(int64_t id) { return std::to_string(id) + ".job"; }
inline std::string KeptPreviewName(int64_t id) { return std::to_string(id) + ".png"; }
inline std::string KeptThumbnailName(int64_t id) { return std::to_string(id) + "-small.png"; }

}  // namespace pvx
