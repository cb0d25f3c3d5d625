// Host helper of the Windows tests: how far the text read back from a picture (OCR) is from
// the text the window holds. Prints "<distance> <length>": the fewest single-character edits
// that turn the expected text into some stretch of the text read (the picture also holds a
// caption and buttons), and the expected text's length, both in characters. Blanks and line
// breaks do not count, letters are compared without case and full-width forms as their ASCII
// ones, since OCR places and shapes those freely.
// Usage: text_distance EXPECTED_FILE READ_FILE   (both UTF-8)
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::u32string Decode(const std::string& s) {
  std::u32string out;
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    const int n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + static_cast<size_t>(n) > s.size()) {  // not UTF-8: one unknown character
      out += U'\uFFFD';
      ++i;
      continue;
    }
    char32_t c = n == 1 ? b : b & (0xFF >> (n + 1));
    for (int k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out += c;
    i += static_cast<size_t>(n);
  }
  return out;
}

std::u32string Normalised(const std::string& text) {
  std::u32string out;
  // A literal "\n" (as the window probe reports a line break) is a break too.
  std::string plain;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
      plain += ' ';
      ++i;
    } else {
      plain += text[i];
    }
  }
  for (char32_t c : Decode(plain)) {
    if (c >= 0xFF01 && c <= 0xFF5E) c -= 0xFEE0;  // full-width ASCII
    if (c == 0x3000 || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') continue;
    if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
    out += c;
  }
  return out;
}

bool Read(const char* path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string expectedText, readText;
  if (argc != 3 || !Read(argv[1], expectedText) || !Read(argv[2], readText)) {
    std::fprintf(stderr, "usage: text_distance EXPECTED_FILE READ_FILE\n");
    return 2;
  }
  const std::u32string want = Normalised(expectedText);
  const std::u32string got = Normalised(readText);
  // Edit distance of want against the best stretch of got: a free start and a free end.
  std::vector<size_t> row(got.size() + 1, 0), next(got.size() + 1);
  for (size_t i = 1; i <= want.size(); ++i) {
    next[0] = i;
    for (size_t j = 1; j <= got.size(); ++j) {
      const size_t change = row[j - 1] + (want[i - 1] == got[j - 1] ? 0 : 1);
      next[j] = std::min({change, row[j] + 1, next[j - 1] + 1});
    }
    std::swap(row, next);
  }
  std::printf("%zu %zu\n", *std::min_element(row.begin(), row.end()), want.size());
  return 0;
}
