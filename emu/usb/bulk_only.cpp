#include "emu/usb/bulk_only.h"

#include <algorithm>

namespace llf::emu::usb {
namespace {

uint32_t Le32(std::span<const uint8_t> b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t{b[at + 3]} << 24);
}

void PutLe32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (size_t i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

bool BulkOnlyTarget::FromHost(std::span<const uint8_t> bytes) {
  if (outHalted_ || state_ == State::NeedsReset) return false;
  if (state_ == State::DataOut) {
    const uint32_t room = expected_ - received_;
    if (bytes.size() > room) {
      // More data than the CBW announced: the host and the device disagree on the phase.
      state_ = State::Status;
      status_ = kCswPhaseError;
      residue_ = expected_;
      outHalted_ = true;
      return false;
    }
    std::copy(bytes.begin(), bytes.end(), data_.begin() + received_);
    received_ += static_cast<uint32_t>(bytes.size());
    if (received_ == expected_) Execute();
    return true;
  }
  if (state_ != State::Cbw) {
    // A CBW before the last CSW was read, or data nobody asked for.
    state_ = State::NeedsReset;
    inHalted_ = outHalted_ = true;
    return false;
  }
  // A CBW that is not valid and meaningful: stall both pipes until reset recovery.
  const uint8_t cbLength = bytes.size() == kCbwLength ? (bytes[14] & 0x1F) : 0;
  if (bytes.size() != kCbwLength || Le32(bytes, 0) != kCbwSignature ||
      (bytes[13] & 0x0F) > maxLun_ || cbLength < 1 || cbLength > 16) {
    state_ = State::NeedsReset;
    inHalted_ = outHalted_ = true;
    return false;
  }
  tag_ = Le32(bytes, 4);
  expected_ = Le32(bytes, 8);
  lun_ = bytes[13] & 0x0F;
  cdb_.assign(bytes.begin() + 15, bytes.begin() + 15 + cbLength);
  direction_ = expected_ == 0       ? Direction::None
               : (bytes[12] & 0x80) ? Direction::In
                                    : Direction::Out;
  data_.assign(expected_, 0);
  received_ = sent_ = available_ = 0;
  if (direction_ == Direction::Out) {
    state_ = State::DataOut;
  } else {
    Execute();
  }
  return true;
}

void BulkOnlyTarget::Execute() {
  ScsiRequest request;
  request.cdb = cdb_;
  request.direction = direction_;
  request.data = data_;
  request.path = "usb";
  request.timed = false;
  const ScsiResult result = executor_(lun_, request);
  switch (result.outcome) {
    case Outcome::Done:
      Finish(result,
             direction_ == Direction::Out ? received_ : std::min(result.transferred, expected_));
      break;
    case Outcome::NoAnswer:
    case Outcome::Unplugged:
      // The drive never reaches its status phase: the host waits until it gives up and
      // resets (or finds the device gone).
      state_ = State::Silent;
      break;
    case Outcome::NotCarried:
      status_ = kCswPhaseError;
      residue_ = expected_;
      available_ = 0;
      state_ = direction_ == Direction::In ? State::DataIn : State::Status;
      break;
  }
}

void BulkOnlyTarget::Finish(const ScsiResult& result, uint32_t moved) {
  // The transport has passed and failed only; the host asks REQUEST SENSE for the rest.
  status_ = result.status == kStatusGood ? kCswPassed : kCswFailed;
  residue_ = expected_ - moved;
  available_ = direction_ == Direction::In ? moved : 0;
  state_ = direction_ == Direction::In ? State::DataIn : State::Status;
}

InAnswer BulkOnlyTarget::ToHost(uint32_t length) {
  InAnswer a;
  if (inHalted_ || state_ == State::NeedsReset) {
    a.kind = InAnswer::Kind::Stall;
    return a;
  }
  if (state_ == State::DataIn) {
    if (available_ == 0) {
      // Nothing to send where the host expects data: stall, the host clears the halt and
      // reads the CSW.
      state_ = State::Status;
      inHalted_ = true;
      a.kind = InAnswer::Kind::Stall;
      return a;
    }
    const uint32_t n = std::min(length, available_ - sent_);
    a.kind = InAnswer::Kind::Data;
    a.data.assign(data_.begin() + sent_, data_.begin() + sent_ + n);
    sent_ += n;
    // A short transfer ends the data phase; so does the last byte the host asked for.
    if (sent_ == available_ || n < length) state_ = State::Status;
    return a;
  }
  if (state_ == State::Status) {
    a.kind = InAnswer::Kind::Data;
    a.data = Csw();
    if (a.data.size() > length) a.data.resize(length);
    state_ = State::Cbw;
    return a;
  }
  return a;  // Cbw, DataOut, Silent: nothing for the host yet
}

std::vector<uint8_t> BulkOnlyTarget::Csw() const {
  std::vector<uint8_t> c(kCswLength, 0);
  PutLe32(c, 0, kCswSignature);
  PutLe32(c, 4, tag_);
  PutLe32(c, 8, residue_);
  c[12] = status_;
  return c;
}

void BulkOnlyTarget::Reset() { state_ = State::Cbw; }

void BulkOnlyTarget::ClearHalt(uint8_t endpoint) {
  if (state_ == State::NeedsReset) return;
  ((endpoint & 0x80) ? inHalted_ : outHalted_) = false;
}

void BulkOnlyTarget::PortReset() {
  state_ = State::Cbw;
  inHalted_ = outHalted_ = false;
}

}  // namespace llf::emu::usb
