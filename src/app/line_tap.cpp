/*
 * Copies output to a target stream and collects the same characters into lines for a listener.
 * Both write paths end in xsputn, and a line without its newline waits in line_ for a later write.
 */
#include "app/line_tap.h"

namespace llf {

LineTapBuffer::int_type LineTapBuffer::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  const char ch = traits_type::to_char_type(c);
  return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
}

std::streamsize LineTapBuffer::xsputn(const char* s, std::streamsize n) {
  std::string whole;
  {
    std::lock_guard lock(mutex_);
    target_.write(s, n);
    for (std::streamsize i = 0; i < n; ++i) {
      if (s[i] != '\n') {
        line_ += s[i];
        continue;
      }
      // With "x" already waiting, writing "ab\ncd" completes "xab" and leaves "cd" in line_.
      whole += line_ + '\n';
      line_.clear();
    }
  }
  // Outside the lock: the listener may write a line of its own through this stream.
  size_t start = 0;
  for (size_t end = whole.find('\n'); end != std::string::npos; end = whole.find('\n', start)) {
    listener_(whole.substr(start, end - start));
    start = end + 1;
  }
  return n;
}

int LineTapBuffer::sync() {
  std::lock_guard lock(mutex_);
  target_.flush();
  return 0;
}

}  // namespace llf
