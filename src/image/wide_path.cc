/*
 * Converts names between UTF-8 and UTF-16 without ever failing. `wide_path` decodes one sequence
 * at a time and turns each byte that does not decode into an escape character; `utf8_path` joins
 * surrogate pairs, turns escapes back into single bytes and encodes the rest.
 */
#include "image/wide_path.h"

#include <cstdint>

namespace vaultix {

namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr char32_t kEscapeBase = 0xF700;  // plus a byte of 0x80..0xFF

// The length of the well-formed UTF-8 sequence at s[i] (1 to 4) with its
// code point in *cp, or 0 when the bytes there are not one.
size_t decode_utf8(std::string_view s, size_t i, char32_t* cp) {
  auto byte = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  uint8_t b = byte(i);
  if (b < 0x80) {
    *cp = b;
    return 1;
  }
  size_t n;
  // `min` is the smallest code point that needs this length: C0 AF decodes to 0x2F, below 0x80,
  // and is refused as overlong.
  char32_t c, min;
  if ((b & 0xE0) == 0xC0) {
    n = 2, c = b & 0x1Fu, min = 0x80;
  } else if ((b & 0xF0) == 0xE0) {
    n = 3, c = b & 0x0Fu, min = 0x800;
  } else if ((b & 0xF8) == 0xF0) {
    n = 4, c = b & 0x07u, min = 0x10000;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    c = (c << 6) | (byte(i + k) & 0x3Fu);
  }
  // Overlong forms, surrogates and what lies past U+10FFFF are not UTF-8.
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  *cp = c;
  return n;
}

void append_utf8(std::string& out, char32_t c) {
  auto put = [&](char32_t v) { out.push_back(static_cast<char>(v)); };
  if (c < 0x80) {
    put(c);
  } else if (c < 0x800) {
    put(0xC0 | (c >> 6)), put(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    put(0xE0 | (c >> 12)), put(0x80 | ((c >> 6) & 0x3F)), put(0x80 | (c & 0x3F));
  } else {
    put(0xF0 | (c >> 18)), put(0x80 | ((c >> 12) & 0x3F)), put(0x80 | ((c >> 6) & 0x3F)), put(0x80 | (c & 0x3F));
  }
}

void append_utf16(std::wstring& out, char32_t c) {
  if (c < 0x10000) {
    out.push_back(static_cast<wchar_t>(c));
    return;
  }
  // U+1F600 leaves 0xF600 here: the top ten bits, 0x3D, give D83D and the low ten, 0x200, give
  // DE00.
  c -= 0x10000;
  out.push_back(static_cast<wchar_t>(0xD800 + (c >> 10)));
  out.push_back(static_cast<wchar_t>(0xDC00 + (c & 0x3FF)));
}

bool is_high(char32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low(char32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

}  // namespace

std::wstring wide_path(std::string_view utf8) {
  std::wstring out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    char32_t c;
    size_t n = decode_utf8(utf8, i, &c);
    if (n == 0) {
      c = kEscapeBase + static_cast<uint8_t>(utf8[i]);
      // Only the one byte is consumed, so decoding resumes right after it: E2 82 41 becomes
      // U+F7E2, U+F782 and "A". ASCII always decodes, so only bytes from 0x80 up get here.
      n = 1;
    }
    append_utf16(out, c);
    i += n;
  }
  return out;
}

std::string utf8_path(std::wstring_view wide) {
  std::string out;
  out.reserve(wide.size());
  for (size_t i = 0; i < wide.size(); ++i) {
    // The mask keeps one 16-bit unit even where wchar_t is wider or signed.
    auto u = static_cast<char32_t>(wide[i]) & 0xFFFF;
    if (is_high(u) && i + 1 < wide.size() && is_low(static_cast<char32_t>(wide[i + 1]) & 0xFFFF)) {
      // Advancing `i` here consumes the low half, which the loop would otherwise meet again as a
      // lone surrogate.
      char32_t low = static_cast<char32_t>(wide[++i]) & 0xFFFF;
      append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
    } else if (is_high(u) || is_low(u)) {
      append_utf8(out, kReplacement);
    } else if (u >= kEscapeBase + 0x80 && u <= kEscapeBase + 0xFF) {
      out.push_back(static_cast<char>(u - kEscapeBase));
    } else {
      append_utf8(out, u);
    }
  }
  return out;
}

}  // namespace vaultix
