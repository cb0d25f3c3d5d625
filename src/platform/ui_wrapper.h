#pragma once
// A user interface that hands every call to another one. Derive from it to change a few calls
// of an interface and keep the rest as they are: the emulated machine's re-plug interface, a
// test that records the messages of a real terminal.
//
// Requires: the target is not null and outlives the wrapper.
// Guarantees: each member, including ShowPhase (which Ui gives a do-nothing default), calls the
// target's same member with the same arguments and returns its result as it is. The wrapper
// keeps no state and takes no lock, so it is as thread-safe as its target. Calls the target
// makes to itself stay in the target: the wrapper's overrides do not see them.
#include <chrono>
#include <optional>
#include <string>

#include "platform/platform.h"

namespace llf {

class UiWrapper : public Ui {
 public:
  // A pointer, not a reference, so that a wrapper can be assigned and copied like its fields.
  explicit UiWrapper(Ui* target) : target_(target) {}

  Ui* target() const { return target_; }

  void ShowMessage(const MessageBoxRequest& request) override { target_->ShowMessage(request); }
  int RunModal(const DialogTemplate& dialog, DialogHandler& handler) override {
    return target_->RunModal(dialog, handler);
  }
  void PumpMessages() override { target_->PumpMessages(); }
  bool AllocConsole() override { return target_->AllocConsole(); }
  void ConsoleWrite(const std::string& text) override { target_->ConsoleWrite(text); }
  void ConsoleWaitKey() override { target_->ConsoleWaitKey(); }
  void ShowPhase(const std::string& text, std::optional<std::chrono::milliseconds> left) override {
    target_->ShowPhase(text, left);
  }

 private:
  Ui* target_;
};

}  // namespace llf
