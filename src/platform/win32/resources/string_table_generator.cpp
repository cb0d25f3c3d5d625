// Writes the message catalogue as resource string tables, one per language, so the Windows
// program carries the very texts the catalogue source holds. Also writes the version numbers
// of the version resource from the release text. Host tool, run at build time:
//   string_table_generator OUT.rc
// Texts are written as UTF-16 escapes, so the resource compiler needs no code page.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "app/message_catalogue.h"
#include "app/version_stamp.h"

namespace {

constexpr int kFirstId = 1;
constexpr int kLastId = 64;

// UTF-8 to UTF-16 code units; false on a malformed sequence.
bool ToUtf16(const std::string& in, std::vector<uint16_t>& out) {
  for (size_t i = 0; i < in.size();) {
    const auto c = static_cast<unsigned char>(in[i]);
    uint32_t cp = 0;
    size_t n = 0;
    if (c < 0x80) {
      cp = c;
      n = 1;
    } else if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F;
      n = 2;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F;
      n = 3;
    } else if ((c & 0xF8) == 0xF0) {
      cp = c & 0x07;
      n = 4;
    } else {
      return false;
    }
    if (i + n > in.size()) return false;
    for (size_t k = 1; k < n; ++k) {
      const auto t = static_cast<unsigned char>(in[i + k]);
      if ((t & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (t & 0x3F);
    }
    i += n;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<uint16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<uint16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<uint16_t>(cp));
    }
  }
  return true;
}

// A wide string literal of the resource compiler: printable ASCII as it is, everything else
// as a four-digit hex escape.
bool Literal(const std::string& text, std::string& out) {
  std::vector<uint16_t> units;
  if (!ToUtf16(text, units)) return false;
  out = "L\"";
  for (uint16_t u : units) {
    if (u == '"') {
      out += "\"\"";
    } else if (u == '\\') {
      out += "\\\\";
    } else if (u >= 0x20 && u < 0x7F) {
      out += static_cast<char>(u);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%04x", u);
      out += buf;
    }
  }
  out += "\"";
  return true;
}

struct Version {
  llf::Language language;
  const char* name;
  int primary;
  int sub;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: string_table_generator OUT.rc\n";
    return 2;
  }
  // The English texts are filed under Chinese (Taiwan), 1028.
  const Version versions[] = {{llf::Language::English, "English", 0x04, 0x01},
                              {llf::Language::Japanese, "Japanese", 0x11, 0x01},
                              {llf::Language::SimplifiedChinese, "Simplified Chinese", 0x04, 0x02}};
  std::string rc = "// Generated from the message catalogue; do not edit.\n";
  // "2.09.00.01\n" -> 2,9,0,1 and "2.09.00.01"
  std::string release(llf::kReleaseText);
  while (!release.empty() && release.back() == '\n') release.pop_back();
  unsigned parts[4] = {0, 0, 0, 0};
  if (std::sscanf(release.c_str(), "%u.%u.%u.%u", &parts[0], &parts[1], &parts[2], &parts[3]) !=
      4) {
    std::cerr << "string_table_generator: release text '" << release << "' is not a.b.c.d\n";
    return 1;
  }
  rc += "#define LLF_FILEVERSION " + std::to_string(parts[0]) + "," + std::to_string(parts[1]) +
        "," + std::to_string(parts[2]) + "," + std::to_string(parts[3]) + "\n";
  rc += "#define LLF_VERSION_TEXT \"" + release + "\"\n\n";
  for (const Version& v : versions) {
    rc += "// " + std::string(v.name) + "\n";
    rc += "LANGUAGE " + std::to_string(v.primary) + ", " + std::to_string(v.sub) + "\n";
    rc += "STRINGTABLE\nBEGIN\n";
    for (int id = kFirstId; id <= kLastId; ++id) {
      const std::string text = llf::LoadFrameworkText(v.language, id);
      if (text.empty()) continue;  // a message this version lacks loads as an empty text
      std::string literal;
      if (!Literal(text, literal)) {
        std::cerr << "string_table_generator: message " << id << " is not UTF-8\n";
        return 1;
      }
      rc += "  " + std::to_string(id) + ", " + literal + "\n";
    }
    rc += "END\n\n";
  }
  std::ofstream out(argv[1], std::ios::binary);
  out << rc;
  out.close();
  if (!out) {
    std::cerr << "string_table_generator: cannot write " << argv[1] << "\n";
    return 1;
  }
  return 0;
}
