// Readers for the files under tests/data: lines, and the JSON string literals
// that the files use to write any text on one line.
#pragma once

#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace pre_processor::testing {

// Writes one byte below 0x80, two below 0x800, three below 0x10000 and four otherwise; each
// continuation byte carries six bits under the 10xxxxxx mark. For example, U+00E9 gives 0xC0 |
// (0xE9 >> 6) = 0xC3, then 0x80 | 0x29 = 0xA9.
inline void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | cp >> 6);
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | cp >> 12);
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | cp >> 18);
    out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Decodes one JSON string literal (with its quotes), as Python's json writes it.
inline std::string parse_json_string(std::string_view literal) {
  // A literal shorter than two bytes or missing either quote throws; the loop bounds below then
  // skip both quotes.
  if (literal.size() < 2 || literal.front() != '"' || literal.back() != '"')
    throw std::runtime_error("not a JSON string: " + std::string(literal));
  std::string out;
  // Reads the four hex digits starting at `at` as one UTF-16 unit; std::stoul throws if they are
  // not hex.
  const auto hex4 = [&](std::size_t at) {
    return static_cast<char32_t>(std::stoul(std::string(literal.substr(at, 4)), nullptr, 16));
  };
  // i stops before the closing quote. Unescaped bytes, raw UTF-8 included, are copied unchanged.
  for (std::size_t i = 1; i + 1 < literal.size(); ++i) {
    const char c = literal[i];
    if (c != '\\') {
      out += c;
      continue;
    }
    const char escape = literal[++i];
    switch (escape) {
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'u': {
        char32_t cp = hex4(i + 1);
        i += 4;
        if (cp >= 0xD800 && cp < 0xDC00 && literal.substr(i + 1, 2) == "\\u") {
          const char32_t low = hex4(i + 3);
          if (low >= 0xDC00 && low < 0xE000) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            // i was on the last hex digit of the first escape; this skips the six characters of
            // the second.
            i += 6;
          }
        }
        append_utf8(out, cp);
        break;
      }
      default: out += escape;  // \" \\ \/
    }
  }
  return out;
}

// Binary mode keeps any '\r' in the lines, since getline splits only on '\n'. A last line without
// a newline is still returned, and a final newline adds no empty line.
inline std::vector<std::string> read_lines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace pre_processor::testing
