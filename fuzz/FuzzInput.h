// Takes typed values off the front of a fuzz input; past its end every value
// is zero and every byte run empty, so a target never reads outside it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace kbofuzz {

class FuzzInput {
public:
    FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    template <class T>
    T Take() {
        T value{};
        const size_t n = std::min(sizeof(T), size_ - pos_);
        std::memcpy(&value, data_ + pos_, n);
        pos_ += n;
        return value;
    }
    // Up to n bytes.
    std::string Bytes(size_t n) {
        n = std::min(n, size_ - pos_);
        std::string out(reinterpret_cast<const char*>(data_ + pos_), n);
        pos_ += n;
        return out;
    }
    // A run whose length is the next byte.
    std::string ShortBytes() { return Bytes(Take<uint8_t>()); }
    std::string Rest() { return Bytes(size_ - pos_); }
    // Wide text of the next run, two bytes per character.
    std::u16string Wide(size_t bytes) {
        const std::string b = Bytes(bytes);
        std::u16string out(b.size() / 2, u'\0');
        std::memcpy(out.data(), b.data(), out.size() * 2);
        return out;
    }
    bool Empty() const { return pos_ >= size_; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

// The input cut at every occurrence of sep.
inline std::vector<std::string> Split(const uint8_t* data, size_t size, const std::string& sep) {
    std::vector<std::string> out;
    const std::string all(reinterpret_cast<const char*>(data), size);
    size_t start = 0;
    for (;;) {
        const size_t at = all.find(sep, start);
        if (at == std::string::npos) break;
        out.push_back(all.substr(start, at - start));
        start = at + sep.size();
    }
    out.push_back(all.substr(start));
    return out;
}

}  // namespace kbofuzz
