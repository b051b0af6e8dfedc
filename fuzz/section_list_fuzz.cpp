// Fuzzes the section list reader against a model of its line rules.
//
// The model: the list is the text before the first Ctrl-Z, cut at every LF;
// a final LF starts no further line; every CR is dropped (a CR before LF is
// the line break, any other CR is dropped from its name).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "../tests/memory_input_file.h"
#include "tool/section_list.h"

namespace {

std::vector<std::string> Model(std::string text) {
    text = text.substr(0, text.find('\x1A'));
    std::vector<std::string> names;
    if (text.empty()) return names;
    std::size_t start = 0;
    for (;;) {
        std::size_t lf = text.find('\n', start);
        std::string piece = text.substr(start, lf == std::string::npos ? std::string::npos : lf - start);
        std::string name;
        for (char c : piece) if (c != '\r') name += c;
        names.push_back(name);
        if (lf == std::string::npos || lf + 1 == text.size()) break;
        start = lf + 1;
    }
    return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The first byte sets how many bytes each read returns, so that line
    // breaks fall on every side of a refill.
    const std::size_t piece = data[0] % 130 + 1;
    const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

    vantorel::SectionList list(std::make_unique<vantorel::test::MemoryInputFile>(bytes, nullptr, piece));
    list.Open("sections.ini");
    std::vector<std::string> names;
    std::string name;
    while (!list.AtEnd()) {
        list.ReadLine(name);
        names.push_back(name);
        if (names.size() > bytes.size() + 1) __builtin_trap();  // must end
    }
    list.Close();
    if (list.Failed() || names != Model(bytes)) __builtin_trap();
    return 0;
}
