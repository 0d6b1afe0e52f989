// The memory that the pages, images and pixel buffers of all associations
// hold together, bounded so that no group of peers can exhaust the machine:
// past the bound a new page or image is refused, and the service goes on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace pvx {

// 4 GiB, or half the machine's memory when that is less.
uint64_t DefaultImageMemoryLimit();
uint64_t ImageMemoryLimit();
uint64_t ImageMemoryInUse();

// A share of the bound, given back when it is resized down or destroyed.
class ImageMemoryGrant {
public:
    ImageMemoryGrant() = default;
    ~ImageMemoryGrant() { Resize(0); }
    ImageMemoryGrant(const ImageMemoryGrant&) = delete;
    ImageMemoryGrant& operator=(const ImageMemoryGrant&) = delete;
    // The share goes with the memory it stands for.
    ImageMemoryGrant(ImageMemoryGrant&& other) noexcept : bytes_(other.bytes_) { other.bytes_ = 0; }
    ImageMemoryGrant& operator=(ImageMemoryGrant&& other) noexcept {
        std::swap(bytes_, other.bytes_);
        return *this;
    }

    // Takes or gives back the difference; false, and unchanged, when the
    // bound does not leave room for it.
    bool Resize(uint64_t bytes);
    uint64_t bytes() const { return bytes_; }

private:
    uint64_t bytes_ = 0;
};

// Gives `bytes` room for `capacity` bytes (its content kept), the room
// taken from the bound through `memory`; false, with both emptied, when
// neither the bound nor the machine has it.
bool ReserveCounted(std::vector<uint8_t>& bytes, ImageMemoryGrant& memory, size_t capacity);

}  // namespace pvx
