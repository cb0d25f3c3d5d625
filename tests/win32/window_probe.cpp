// Test helper run under Wine beside the program: reports the top-level windows of the
// desktop with their titles, places and controls, so the GUI tests can assert what a person
// would see and find where to click. Output is UTF-8, one tab-separated line per window or
// control:
//   window  <title>  <left> <top> <right> <bottom>
//   control <id>  <class>  <text>  <left> <top> <right> <bottom>   (screen coordinates)
// Usage:
//   window_probe list                    every visible top-level window
//   window_probe wait TITLE [MS]         waits for a window titled TITLE and reports it
//   window_probe gone TITLE [MS]         waits until no window is titled TITLE
// Exit status 0, or 1 when the wait ran out.
#include <windows.h>
#include <fcntl.h>
#include <shellapi.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string Narrow(const std::wstring& w) {
  if (w.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                    nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr,
                      nullptr);
  return out;
}

std::wstring Text(HWND w) {
  wchar_t buf[2048] = {};
  GetWindowTextW(w, buf, 2048);
  return buf;
}

// Line ends inside a text are shown as \n, so every item stays on one line.
std::string OneLine(const std::wstring& w) {
  std::string s = Narrow(w), out;
  for (char c : s) {
    if (c == '\n') {
      out += "\\n";
    } else if (c != '\r') {
      out += c;
    }
  }
  return out;
}

std::string Rect(HWND w) {
  RECT r{};
  GetWindowRect(w, &r);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%ld %ld %ld %ld", r.left, r.top, r.right, r.bottom);
  return buf;
}

BOOL CALLBACK PrintControl(HWND child, LPARAM) {
  if (!IsWindowVisible(child)) return TRUE;
  wchar_t cls[64] = {};
  GetClassNameW(child, cls, 64);
  std::printf("control\t%d\t%s\t%s\t%s\n", GetDlgCtrlID(child), Narrow(cls).c_str(),
              OneLine(Text(child)).c_str(), Rect(child).c_str());
  return TRUE;
}

void Print(HWND w) {
  std::printf("window\t%s\t%s\n", OneLine(Text(w)).c_str(), Rect(w).c_str());
  EnumChildWindows(w, PrintControl, 0);
}

struct Search {
  std::wstring title;
  std::vector<HWND> found;
};

BOOL CALLBACK Collect(HWND w, LPARAM p) {
  auto* s = reinterpret_cast<Search*>(p);
  if (!IsWindowVisible(w)) return TRUE;
  if (s->title.empty() || Text(w) == s->title) s->found.push_back(w);
  return TRUE;
}

std::vector<HWND> Find(const std::wstring& title) {
  Search s{title, {}};
  EnumWindows(Collect, reinterpret_cast<LPARAM>(&s));
  return s.found;
}

}  // namespace

int main() {
  _setmode(_fileno(stdout), _O_BINARY);  // plain line feeds for the scripts
  // The arguments as the system has them: titles in any language, whatever the code page.
  int argc = 0;
  wchar_t** argw = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::vector<std::string> argv;
  for (int i = 0; i < argc; ++i) argv.push_back(Narrow(argw[i]));
  if (argc < 2) {
    std::fprintf(stderr, "usage: window_probe list | wait TITLE [MS] | gone TITLE [MS]\n");
    return 2;
  }
  const std::string command = argv[1];
  if (command == "list") {
    for (HWND w : Find(L"")) Print(w);
    return 0;
  }
  if ((command != "wait" && command != "gone") || argc < 3) {
    std::fprintf(stderr, "window_probe: unknown command\n");
    return 2;
  }
  const std::wstring title = argw[2];
  const DWORD limit =
      argc > 3 ? static_cast<DWORD>(std::strtoul(argv[3].c_str(), nullptr, 10)) : 20000;
  const DWORD start = GetTickCount();
  for (;;) {
    const std::vector<HWND> found = Find(title);
    if (command == "wait" && !found.empty()) {
      // A window just created may still be filling in its controls.
      Sleep(150);
      Print(found.front());
      return 0;
    }
    if (command == "gone" && found.empty()) return 0;
    if (GetTickCount() - start > limit) return 1;
    Sleep(50);
  }
}
