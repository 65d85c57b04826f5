// Small text helpers every layer uses: lines, lists split on a separator,
// blanks trimmed, items joined.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The lines of `text`, without their newlines; a last line with no newline
// counts, an empty text has none.
inline std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// The parts of `text` between separators: "a,,b" gives "a", "" and "b";
// "a," gives "a" and "".
inline std::vector<std::string> split_on(std::string_view text, char separator) {
    std::vector<std::string> parts;
    for (std::size_t start = 0;;) {
        const std::size_t at = text.find(separator, start);
        parts.emplace_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) return parts;
        start = at + 1;
    }
}

// A list joined by commas, as XKB joins layouts and options.
inline std::vector<std::string> split_commas(std::string_view text) { return split_on(text, ','); }

// `text` without the blanks (spaces, tabs, line ends) at either end.
inline std::string_view trim(std::string_view text) {
    constexpr std::string_view blanks = " \t\r\n";
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// Adds `item` to the list in `list`, after `separator` unless it is the first.
inline void append_item(std::string& list, std::string_view item, std::string_view separator = ", ") {
    if (!list.empty()) list += separator;
    list += item;
}

// The items joined by `separator`.
template <typename Items>
std::string join(const Items& items, std::string_view separator = ", ") {
    std::string list;
    for (const auto& item : items) append_item(list, item, separator);
    return list;
}
