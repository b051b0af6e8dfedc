// UTF-16 file bytes, with their byte-order mark, from 16-bit text.
#pragma once

#include <string>
#include <string_view>

namespace vantorel::test {

inline std::string Utf16(std::u16string_view text, bool big_endian) {
    std::string out = big_endian ? "\xFE\xFF" : "\xFF\xFE";
    for (char16_t unit : text) {
        char high = static_cast<char>(unit >> 8), low = static_cast<char>(unit & 0xFF);
        out += big_endian ? std::string{high, low} : std::string{low, high};
    }
    return out;
}

}  // namespace vantorel::test
