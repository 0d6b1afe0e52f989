// Bounded reading and writing of byte buffers: every wire and file format of
// the system goes through these two, so no offset arithmetic leaks elsewhere.
// A read or write that would cross the end fails, sets the failed flag and
// changes nothing; reads then give zero.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace vx {

class ByteReader {
public:
    ByteReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    explicit ByteReader(std::span<const uint8_t> bytes) : ByteReader(bytes.data(), bytes.size()) {}

    bool ok() const { return !failed_; }
    size_t offset() const { return pos_; }
    size_t size() const { return size_; }
    size_t remaining() const { return size_ - pos_; }

    bool seek(size_t offset) {
        if (offset > size_) return fail();
        pos_ = offset;
        return true;
    }
    bool skip(size_t n) {
        if (n > remaining()) return fail();
        pos_ += n;
        return true;
    }

    uint8_t u8() { return static_cast<uint8_t>(take(1, false)); }
    uint16_t u16le() { return static_cast<uint16_t>(take(2, false)); }
    uint32_t u32le() { return static_cast<uint32_t>(take(4, false)); }
    int32_t i32le() { return static_cast<int32_t>(u32le()); }
    uint16_t u16be() { return static_cast<uint16_t>(take(2, true)); }
    uint32_t u32be() { return static_cast<uint32_t>(take(4, true)); }

    // The next n bytes, or an empty span when fewer remain.
    std::span<const uint8_t> bytes(size_t n) {
        if (n > remaining()) {
            fail();
            return {};
        }
        std::span<const uint8_t> out(data_ + pos_, n);
        pos_ += n;
        return out;
    }

private:
    bool fail() {
        failed_ = true;
        return false;
    }
    uint64_t take(size_t n, bool bigEndian) {
        if (n > remaining()) {
            fail();
            return 0;
        }
        uint64_t v = 0;
        for (size_t i = 0; i < n; ++i) {
            uint64_t b = data_[pos_ + i];
            v |= bigEndian ? b << (8 * (n - 1 - i)) : b << (8 * i);
        }
        pos_ += n;
        return v;
    }

    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
    bool failed_ = false;
};

class ByteWriter {
public:
    ByteWriter(uint8_t* data, size_t size) : data_(data), size_(size) {}
    explicit ByteWriter(std::span<uint8_t> bytes) : ByteWriter(bytes.data(), bytes.size()) {}
    // Appends to the vector, which grows as needed; it is emptied first.
    explicit ByteWriter(std::vector<uint8_t>& grow) : grow_(&grow) { grow.clear(); }

    bool ok() const { return !failed_; }
    size_t offset() const { return pos_; }
    size_t remaining() const { return size_ - pos_; }

    bool u8(uint8_t v) { return put(v, 1, false); }
    bool u16le(uint16_t v) { return put(v, 2, false); }
    bool u32le(uint32_t v) { return put(v, 4, false); }
    bool i32le(int32_t v) { return put(static_cast<uint32_t>(v), 4, false); }
    bool u16be(uint16_t v) { return put(v, 2, true); }
    bool u32be(uint32_t v) { return put(v, 4, true); }

    bool bytes(std::span<const uint8_t> src) {
        if (!room(src.size())) return fail();
        if (!src.empty()) std::memcpy(data_ + pos_, src.data(), src.size());
        pos_ += src.size();
        return true;
    }
    bool text(const char* s, size_t n) { return bytes({reinterpret_cast<const uint8_t*>(s), n}); }
    bool zeros(size_t n) {
        if (!room(n)) return fail();
        std::memset(data_ + pos_, 0, n);
        pos_ += n;
        return true;
    }

    // Fills in a length field written earlier, once the size is known.
    bool u32beAt(size_t offset, uint32_t v) { return putAt(offset, v, 4, true); }
    bool u32leAt(size_t offset, uint32_t v) { return putAt(offset, v, 4, false); }

private:
    bool fail() {
        failed_ = true;
        return false;
    }
    // Whether n more bytes fit at the current position, growing the vector if there is one.
    bool room(size_t n) {
        if (grow_ && n > remaining()) {
            grow_->resize(pos_ + n);
            data_ = grow_->data();
            size_ = grow_->size();
        }
        return n <= remaining();
    }
    bool putAt(size_t offset, uint64_t v, size_t n, bool bigEndian) {
        if (offset > size_ || n > size_ - offset) return fail();
        for (size_t i = 0; i < n; ++i)
            data_[offset + i] = static_cast<uint8_t>(bigEndian ? v >> (8 * (n - 1 - i)) : v >> (8 * i));
        return true;
    }
    bool put(uint64_t v, size_t n, bool bigEndian) {
        if (!room(n) || !putAt(pos_, v, n, bigEndian)) return false;
        pos_ += n;
        return true;
    }

    uint8_t* data_ = nullptr;
    size_t size_ = 0;
    size_t pos_ = 0;
    bool failed_ = false;
    std::vector<uint8_t>* grow_ = nullptr;
};

}  // namespace vx
