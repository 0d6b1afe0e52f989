// The directory of the running program, where its configuration lives by default.
#pragma once

#include <filesystem>
#include <string>

namespace vx {

inline std::string ProgramDirectory() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string(".") : exe.parent_path().string();
}

}  // namespace vx
