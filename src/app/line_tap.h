#pragma once
// A stream that passes everything on to another and hands each whole line to a listener as
// well: the platforms' diagnostic lines reach standard error as before, and the format's log.
#include <functional>
#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>

namespace llf {

class LineTapBuffer : public std::streambuf {
 public:
  LineTapBuffer(std::ostream& target, std::function<void(const std::string&)> listener)
      : target_(target), listener_(std::move(listener)) {}

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int sync() override;

 private:
  std::ostream& target_;
  std::function<void(const std::string&)> listener_;
  std::mutex mutex_;  // the worker and the window thread both write
  std::string line_;
};

class LineTapStream : public std::ostream {
 public:
  LineTapStream(std::ostream& target, std::function<void(const std::string&)> listener)
      : std::ostream(nullptr), buffer_(target, std::move(listener)) {
    rdbuf(&buffer_);
  }

 private:
  LineTapBuffer buffer_;
};

}  // namespace llf
