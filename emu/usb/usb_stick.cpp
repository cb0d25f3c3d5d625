/*
 * Runs a virtual drive as a USB device over a usbredir connection, in a single thread. Serve loops
 * over ServeOnce, which runs the timers, answers waiting bulk-in requests, polls the socket and
 * lets the parser call back into the On... methods. Bulk data goes through bot_, which calls
 * Execute for each SCSI command; Execute runs it on the drive and sets readyAt_, the time before
 * which Pump answers no bulk-in request. Execute also arms the flags and times from which Pump and
 * Timers later take the device off the bus and bring it back.
 */
#include "emu/usb/usb_stick.h"

#include <poll.h>
#include <unistd.h>
#include <usbredirparser.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "emu/command_kind.h"
#include "emu/usb/usb_descriptors.h"

namespace llf::emu::usb {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr Sense kSenseLunNotSupported{kSenseIllegalRequest, 0x25, 0x00};
constexpr milliseconds kRestartDelay{50};  // from the restart's status to the drop-out

// Standard and class requests the stick answers itself.
constexpr uint8_t kGetStatus = 0x00;
constexpr uint8_t kClearFeature = 0x01;
constexpr uint8_t kSetFeature = 0x03;
constexpr uint8_t kGetDescriptor = 0x06;
constexpr uint8_t kMassStorageReset = 0xFF;
constexpr uint8_t kGetMaxLun = 0xFE;

// `priv` is the pointer Serve stores in the parser, so it must be set before a callback can run.
UsbStick& Self(void* priv) { return *static_cast<UsbStick*>(priv); }

// The C side of the parser: each callback hands over to the stick.
void LogCb(void*, int level, const char* msg) {
  // In usbredir a higher level means less urgent: errors and warnings pass, info and debug
  // messages are dropped.
  if (level <= usbredirparser_warning) std::fprintf(stderr, "llformat-stick: usbredir: %s\n", msg);
}
int ReadCb(void* p, uint8_t* data, int count) { return Self(p).Read(data, count); }
int WriteCb(void* p, uint8_t* data, int count) { return Self(p).Write(data, count); }
void HelloCb(void* p, usb_redir_hello_header*) { Self(p).OnHello(); }
void ResetCb(void* p) { Self(p).OnReset(); }
void SetConfigCb(void* p, uint64_t id, usb_redir_set_configuration_header* h) {
  Self(p).OnSetConfiguration(id, h->configuration);
}
void GetConfigCb(void* p, uint64_t id) { Self(p).OnGetConfiguration(id); }
void SetAltCb(void* p, uint64_t id, usb_redir_set_alt_setting_header* h) {
  Self(p).OnSetAltSetting(id, h->interface, h->alt);
}
void GetAltCb(void* p, uint64_t id, usb_redir_get_alt_setting_header* h) {
  Self(p).OnGetAltSetting(id, h->interface);
}
void CancelCb(void* p, uint64_t id) { Self(p).OnCancel(id); }
void ControlCb(void* p, uint64_t id, usb_redir_control_packet_header* h, uint8_t* data, int len) {
  Self(p).OnControl(id, h->requesttype, h->request, h->value, h->index, h->length);
  // Nothing the stick answers carries data out; any that came is dropped.
  (void)len;
  // The callback owns the packet's data and has to free it, whether or not it was used.
  std::free(data);
}
void BulkCb(void* p, uint64_t id, usb_redir_bulk_packet_header* h, uint8_t* data, int len) {
  // Bulk lengths come in two 16-bit halves: a high half of 1 and a low half of 0 make 65536. The
  // high half counts because Serve announces the 32-bit bulk length capability.
  const uint32_t length = (uint32_t{h->length_high} << 16) | h->length;
  Self(p).OnBulk(id, h->endpoint, length, data, len);
  // OnBulk must be done with the bytes when it returns, as they are gone after this.
  std::free(data);
}
// Packets a guest may send that a mass-storage device has no use for.
void Ignore(void*, uint64_t, void*) {}
template <typename H>
void IgnoreHeader(void*, uint64_t, H*) {}
template <typename H>
void IgnoreData(void*, uint64_t, H*, uint8_t* data, int) {
  // Even an ignored packet hands over its data, which would leak without this.
  std::free(data);
}
void IgnoreFilter(void*, usbredirfilter_rule* rules, int) { std::free(rules); }
void IgnorePlain(void*) {}

// The stick answers the host's control and bulk packets; the rest of the protocol it takes
// and drops.
void SetCallbacks(usbredirparser& p) {
  p.log_func = LogCb;
  p.read_func = ReadCb;
  p.write_func = WriteCb;
  p.hello_func = HelloCb;
  p.reset_func = ResetCb;
  p.set_configuration_func = SetConfigCb;
  p.get_configuration_func = GetConfigCb;
  p.set_alt_setting_func = SetAltCb;
  p.get_alt_setting_func = GetAltCb;
  p.cancel_data_packet_func = CancelCb;
  p.control_packet_func = ControlCb;
  p.bulk_packet_func = BulkCb;
  p.start_iso_stream_func = IgnoreHeader<usb_redir_start_iso_stream_header>;
  p.stop_iso_stream_func = IgnoreHeader<usb_redir_stop_iso_stream_header>;
  p.start_interrupt_receiving_func = IgnoreHeader<usb_redir_start_interrupt_receiving_header>;
  p.stop_interrupt_receiving_func = IgnoreHeader<usb_redir_stop_interrupt_receiving_header>;
  p.alloc_bulk_streams_func = IgnoreHeader<usb_redir_alloc_bulk_streams_header>;
  p.free_bulk_streams_func = IgnoreHeader<usb_redir_free_bulk_streams_header>;
  p.start_bulk_receiving_func = IgnoreHeader<usb_redir_start_bulk_receiving_header>;
  p.stop_bulk_receiving_func = IgnoreHeader<usb_redir_stop_bulk_receiving_header>;
  p.iso_packet_func = IgnoreData<usb_redir_iso_packet_header>;
  p.interrupt_packet_func = IgnoreData<usb_redir_interrupt_packet_header>;
  p.filter_reject_func = IgnorePlain;
  p.filter_filter_func = IgnoreFilter;
  p.device_disconnect_ack_func = IgnorePlain;
  (void)Ignore;
}

}  // namespace

// The transport is told the highest unit number, not the number of units: 1 with a secondary
// volume, 0 without. The executor captures `this`, so the stick must stay at one address for as
// long as bot_ lives.
UsbStick::UsbStick(VirtualDrive& drive, CommandLog& log, const StickOptions& options)
    : drive_(drive),
      log_(log),
      options_(options),
      bot_(drive.HasVolume(VolumeId::Secondary) ? 1 : 0,
           [this](uint8_t lun, const ScsiRequest& r) { return Execute(lun, r); }) {}

UsbStick::~UsbStick() {
  // Null when Serve was never called or could not create the parser. The socket is left alone; it
  // belongs to the caller of Serve.
  if (parser_ != nullptr) usbredirparser_destroy(parser_);
}

int UsbStick::Read(uint8_t* data, int count) {
  const ssize_t n = ::read(fd_, data, static_cast<size_t>(count));
  if (n > 0) return static_cast<int>(n);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return 0;
  // Reached both at end of stream (n is 0) and on a real error. The flag makes ServeOnce take the
  // parser's failure as the normal end of the session, so Serve returns true.
  peerClosed_ = true;
  return -1;
}

int UsbStick::Write(uint8_t* data, int count) {
  const ssize_t n = ::write(fd_, data, static_cast<size_t>(count));
  // A short count is fine: the parser keeps the rest, and ServeOnce polls for POLLOUT until it is
  // gone.
  if (n >= 0) return static_cast<int>(n);
  if (errno == EAGAIN || errno == EINTR) return 0;
  peerClosed_ = true;
  return -1;
}

// Takes a non-blocking socket and returns true once the peer has closed it, false with `error` set
// when the parser, poll or the channel fails.
bool UsbStick::Serve(int fd, std::string& error) {
  fd_ = fd;
  parser_ = usbredirparser_create();
  if (parser_ == nullptr) {
    error = "cannot create the usbredir parser";
    return false;
  }
  // The stick and its callbacks are in place before the parser is initialised, so that whatever it
  // calls finds them.
  parser_->priv = this;
  SetCallbacks(*parser_);

  uint32_t caps[USB_REDIR_CAPS_SIZE] = {};
  usbredirparser_caps_set_cap(caps, usb_redir_cap_connect_device_version);
  usbredirparser_caps_set_cap(caps, usb_redir_cap_ep_info_max_packet_size);
  usbredirparser_caps_set_cap(caps, usb_redir_cap_64bits_ids);
  usbredirparser_caps_set_cap(caps, usb_redir_cap_32bits_bulk_length);
  // The usb_host flag makes this the end that holds the device; QEMU is the end that uses it.
  usbredirparser_init(parser_, "llformat-stick", caps, USB_REDIR_CAPS_SIZE,
                      usbredirparser_fl_usb_host);
  lastTraffic_ = Clock::now();

  while (!peerClosed_) {
    if (!ServeOnce(error)) return false;
  }
  return true;
}

bool UsbStick::ServeOnce(std::string& error) {
  const TimePoint now = Clock::now();
  // Timers and Pump come before poll because both can queue packets, and the POLLOUT choice below
  // has to see those.
  Timers(now);
  Pump();
  pollfd pfd{fd_, POLLIN, 0};
  // Asked for only with output waiting: a socket is nearly always writable, so poll would
  // otherwise return at once each time.
  if (usbredirparser_has_data_to_write(parser_)) pfd.events |= POLLOUT;
  const int r = ::poll(&pfd, 1, TimeoutMs(Clock::now()));
  // An interrupted poll is no error; the pass goes on, and revents is not looked at since r is
  // negative.
  if (r < 0 && errno != EINTR) {
    error = std::string("poll: ") + std::strerror(errno);
    return false;
  }
  // A hang-up or error also leads to a read, because it is Read that notices the closed peer.
  if (r > 0 && (pfd.revents & (POLLIN | POLLHUP | POLLERR))) {
    if (usbredirparser_do_read(parser_) == usbredirparser_read_io_error && !peerClosed_) {
      error = "read error on the usbredir channel";
      return false;
    }
  }
  // Sends the replies the read has just produced without waiting for another pass.
  if (usbredirparser_has_data_to_write(parser_)) usbredirparser_do_write(parser_);
  return true;
}

int UsbStick::TimeoutMs(TimePoint now) const {
  TimePoint next = now + milliseconds(1000);
  // readyAt_ matters only while a bulk-in request waits for it; without one there is nothing to
  // wake up for.
  if (!pendingIn_.empty() && readyAt_ > now) next = std::min(next, readyAt_);
  if (disconnectAt_) next = std::min(next, *disconnectAt_);
  if (connectAt_) next = std::min(next, *connectAt_);
  if (replugArmed_) next = std::min(next, lastTraffic_ + options_.replugIdle);
  const auto ms = std::chrono::duration_cast<milliseconds>(next - now).count();
  // duration_cast cuts fractions, so 2.4 ms becomes 2 and the added 1 makes it 3: poll wakes after
  // the deadline, not just before it. A deadline 5 ms past gives -4, clamped to 0, as a negative
  // timeout would make poll wait without end.
  return static_cast<int>(std::clamp<int64_t>(ms + 1, 0, 1000));
}

void UsbStick::Timers(TimePoint now) {
  // The idle re-plug waits for the end of a running command as well as for the quiet time. With
  // the default of 1000 ms and the last traffic at 5000 ms, the device leaves at 6000 ms at the
  // earliest.
  if (plug_ == Plug::Connected && replugArmed_ && !bot_.CommandInProgress() &&
      now >= lastTraffic_ + options_.replugIdle) {
    // The program is waiting for the user: the drive comes out and goes in again.
    replugArmed_ = false;
    // Marks this absence as a re-plug; the other path below, for a restart or an unplugged drive,
    // leaves the flag alone, so the drive sees no Replug there.
    replugOnConnect_ = true;
    Disconnect();
    connectAt_ = now + options_.replugAway;
  }
  if (disconnectAt_ && now >= *disconnectAt_) {
    disconnectAt_.reset();
    Disconnect();
    // Set for an unplugged drive too, but then Connect returns without doing anything.
    connectAt_ = now + options_.replugAway;
  }
  if (connectAt_ && now >= *connectAt_) {
    connectAt_.reset();
    // The drive is told before Connect, so that the new connection already presents its state
    // after the re-plug.
    if (replugOnConnect_) drive_.Replug();
    replugOnConnect_ = false;
    Connect();
  }
}

void UsbStick::Event(std::string_view name) {
  log_.Append(FormatEventLine(drive_.clock().NowMs(), drive_.index(), name));
}

void UsbStick::OnHello() {
  helloSeen_ = true;
  // With a reconnect already scheduled, the timer makes the connection; connecting here would cut
  // the absence short.
  if (plug_ == Plug::Disconnected && !connectAt_) Connect();
}

void UsbStick::Connect() {
  // Nothing about the device may go out before the peer's hello, and an unplugged drive never
  // comes back.
  if (!helloSeen_ || drive_.unplugged()) return;
  bot_.PortReset();
  usb_redir_interface_info_header interfaces{};
  interfaces.interface_count = 1;
  interfaces.interface[0] = 0;
  interfaces.interface_class[0] = kClassMassStorage;
  interfaces.interface_subclass[0] = kSubclassScsi;
  interfaces.interface_protocol[0] = kProtocolBulkOnly;
  // usbredir wants the interface and endpoint descriptions ahead of the connect packet, so the
  // order of the three sends matters.
  usbredirparser_send_interface_info(parser_, &interfaces);

  // Endpoint slots: OUT n at n, IN n at 16 + n; 255 marks an endpoint that is not there.
  usb_redir_ep_info_header eps{};
  std::fill(std::begin(eps.type), std::end(eps.type), uint8_t{usb_redir_type_invalid});
  eps.type[0] = eps.type[16] = usb_redir_type_control;
  eps.max_packet_size[0] = eps.max_packet_size[16] = kControlMaxPacket;
  // Endpoint 81 lands in slot 16 + 1 = 17 and endpoint 02 in slot 2.
  const int in = 16 + (kBulkInEndpoint & 0x0F);
  const int out = kBulkOutEndpoint & 0x0F;
  eps.type[in] = eps.type[out] = usb_redir_type_bulk;
  eps.max_packet_size[in] = eps.max_packet_size[out] = kBulkMaxPacket;
  usbredirparser_send_ep_info(parser_, &eps);

  const DeviceDescriptor d =
      DeviceDescriptorOf(drive_.state().info, drive_.config().controller, drive_.config().revision);
  usb_redir_device_connect_header c{};
  c.speed = usb_redir_speed_high;
  c.vendor_id = d.VendorId();
  c.product_id = d.ProductId();
  c.device_version_bcd = d.DeviceRelease();
  usbredirparser_send_device_connect(parser_, &c);
  plug_ = Plug::Connected;
  ++stats_.connects;
  // The idle time starts anew with the connection, so time spent away does not count towards
  // another re-plug.
  lastTraffic_ = Clock::now();
  Event("usb_connect");
}

void UsbStick::Disconnect() {
  // A second call does nothing, so each absence sends one packet and counts once.
  if (plug_ != Plug::Connected) return;
  usbredirparser_send_device_disconnect(parser_);
  // Whatever the host had asked for goes with the device.
  pendingIn_.clear();
  bot_.PortReset();
  // Gone is final: OnHello connects only from Disconnected.
  plug_ = drive_.unplugged() ? Plug::Gone : Plug::Disconnected;
  ++stats_.disconnects;
  Event("usb_disconnect");
}

void UsbStick::OnReset() {
  lastTraffic_ = Clock::now();
  bot_.PortReset();
  // The zero time point lies in the past, so the wait of an earlier command no longer holds back
  // bulk-in answers.
  readyAt_ = {};
}

void UsbStick::OnSetConfiguration(uint64_t id, uint8_t configuration) {
  lastTraffic_ = Clock::now();
  usb_redir_configuration_status_header h{};
  // 0, the unconfigured state, and 1, the only configuration described, are accepted; 2 and up
  // stall.
  h.status = configuration <= 1 ? usb_redir_success : usb_redir_stall;
  h.configuration = configuration;
  usbredirparser_send_configuration_status(parser_, id, &h);
}

void UsbStick::OnGetConfiguration(uint64_t id) {
  usb_redir_configuration_status_header h{};
  h.status = usb_redir_success;
  h.configuration = 1;
  usbredirparser_send_configuration_status(parser_, id, &h);
}

void UsbStick::OnSetAltSetting(uint64_t id, uint8_t interface, uint8_t alt) {
  usb_redir_alt_setting_status_header h{};
  // The device has a single interface with a single setting, both numbered 0.
  h.status = interface == 0 && alt == 0 ? usb_redir_success : usb_redir_stall;
  h.interface = interface;
  h.alt = alt;
  usbredirparser_send_alt_setting_status(parser_, id, &h);
}

void UsbStick::OnGetAltSetting(uint64_t id, uint8_t interface) {
  usb_redir_alt_setting_status_header h{};
  h.status = interface == 0 ? usb_redir_success : usb_redir_stall;
  h.interface = interface;
  h.alt = 0;
  usbredirparser_send_alt_setting_status(parser_, id, &h);
}

void UsbStick::OnCancel(uint64_t id) {
  const auto it = std::find_if(pendingIn_.begin(), pendingIn_.end(),
                               [id](const PendingIn& p) { return p.id == id; });
  // An unknown id has usually been answered already. Only bulk-in requests wait in the queue,
  // since control and bulk-out packets are answered at once, so the reply below can name the
  // bulk-in endpoint.
  if (it == pendingIn_.end()) return;
  pendingIn_.erase(it);
  ReplyBulk(id, kBulkInEndpoint, usb_redir_cancelled, {}, 0);
}

void UsbStick::ReplyControl(uint64_t id, uint8_t requestType, uint8_t request, uint16_t value,
                            uint16_t index, uint8_t status, const std::vector<uint8_t>& data) {
  usb_redir_control_packet_header h{};
  // Only the direction bit is kept: 80 for control in, 00 for control out, both on endpoint 0.
  h.endpoint = requestType & 0x80;
  h.request = request;
  h.requesttype = requestType;
  h.status = status;
  h.value = value;
  h.index = index;
  h.length = static_cast<uint16_t>(data.size());
  // The library takes a non-const pointer, hence the cast.
  usbredirparser_send_control_packet(parser_, id, &h, const_cast<uint8_t*>(data.data()),
                                     static_cast<int>(data.size()));
}

void UsbStick::OnControl(uint64_t id, uint8_t requestType, uint8_t request, uint16_t value,
                         uint16_t index, uint16_t length) {
  lastTraffic_ = Clock::now();
  // No value means stall, while an empty vector means success without data. Cases that refuse a
  // request just leave this unset.
  std::optional<std::vector<uint8_t>> answer;
  // Request type and request form one key: type 80 with request 06 is 0x8006.
  switch ((requestType << 8) | request) {
    case (0x80 << 8) | kGetDescriptor: {
      // The high byte of `value` is the descriptor type and the low byte its index: 0x0302 asks
      // for string 2, the product name.
      const auto type = static_cast<uint8_t>(value >> 8);
      if (type == 1) {
        answer = DeviceDescriptorOf(drive_.state().info, drive_.config().controller,
                                    drive_.config().revision)
                     .bytes;
      } else if (type == 2) {
        answer = ConfigurationDescriptor();
      } else if (type == 3) {
        answer = StringDescriptor(static_cast<uint8_t>(value & 0xFF), drive_.config().serial);
      }
      break;
    }
    case (0x80 << 8) | kGetStatus:
    case (0x81 << 8) | kGetStatus:
      // Both bits of the device status are 0: bus powered, as the configuration descriptor says,
      // and no remote wakeup.
      answer = std::vector<uint8_t>{0, 0};
      break;
    case (0x82 << 8) | kGetStatus:
      answer = std::vector<uint8_t>{static_cast<uint8_t>(
                                        bot_.IsHalted(static_cast<uint8_t>(index & 0xFF)) ? 1 : 0),
                                    0};
      break;
    case (0x02 << 8) | kClearFeature:
      // Only feature 0 touches the transport; other selectors for an endpoint are accepted without
      // effect.
      if (value == 0) bot_.ClearHalt(static_cast<uint8_t>(index & 0xFF));  // ENDPOINT_HALT
      answer = std::vector<uint8_t>{};
      break;
    case (0x00 << 8) | kClearFeature:
    case (0x00 << 8) | kSetFeature:
      answer = std::vector<uint8_t>{};
      break;
    case (0x21 << 8) | kMassStorageReset:
      // A reset with any field other than zero stalls and leaves the current command as it is.
      if (index == 0 && value == 0 && length == 0) {
        bot_.Reset();
        readyAt_ = {};
        answer = std::vector<uint8_t>{};
      }
      break;
    case (0xA1 << 8) | kGetMaxLun:
      if (index == 0 && value == 0 && length >= 1) answer = std::vector<uint8_t>{bot_.maxLun()};
      break;
    default:
      break;
  }
  if (!answer) {
    ReplyControl(id, requestType, request, value, index, usb_redir_stall, {});
    return;
  }
  // A host often asks for less than there is, such as the first 9 of the 32 configuration bytes to
  // learn the total length, and gets just those.
  if (answer->size() > length) answer->resize(length);
  ReplyControl(id, requestType, request, value, index, usb_redir_success, *answer);
}

// `length` is separate from `data` because a bulk-out reply reports how many bytes were taken but
// carries none back.
void UsbStick::ReplyBulk(uint64_t id, uint8_t endpoint, uint8_t status,
                         const std::vector<uint8_t>& data, uint32_t length) {
  usb_redir_bulk_packet_header h{};
  h.endpoint = endpoint;
  h.status = status;
  h.length = static_cast<uint16_t>(length & 0xFFFF);
  h.length_high = static_cast<uint16_t>(length >> 16);
  usbredirparser_send_bulk_packet(parser_, id, &h, const_cast<uint8_t*>(data.data()),
                                  static_cast<int>(data.size()));
}

void UsbStick::OnBulk(uint64_t id, uint8_t endpoint, uint32_t length, const uint8_t* data,
                      int dataLength) {
  lastTraffic_ = Clock::now();
  if (endpoint == kBulkOutEndpoint) {
    // Counts what arrived, stalled transfers included.
    stats_.bulkOutBytes += static_cast<uint64_t>(dataLength);
    const bool ok = bot_.FromHost({data, static_cast<size_t>(dataLength)});
    ReplyBulk(id, endpoint, ok ? usb_redir_success : usb_redir_stall, {},
              ok ? static_cast<uint32_t>(dataLength) : 0);
    return;
  }
  if (endpoint == kBulkInEndpoint) {
    pendingIn_.push_back({id, length});
    // Tried at once, so that an answer that is ready does not wait for the next pass of the loop.
    Pump();
    return;
  }
  ReplyBulk(id, endpoint, usb_redir_stall, {}, 0);
}

void UsbStick::Pump() {
  // Requests are answered in order of arrival, and the ones behind the first wait with it while
  // the drive is still busy.
  while (plug_ == Plug::Connected && !pendingIn_.empty() && Clock::now() >= readyAt_) {
    const PendingIn p = pendingIn_.front();
    const bool wasBusy = bot_.CommandInProgress();
    InAnswer a = bot_.ToHost(p.length);
    // The request stays at the head of the queue, and the loop has to end here, as asking again at
    // once would bring the same answer.
    if (a.kind == InAnswer::Kind::Pending) return;
    pendingIn_.pop_front();
    lastTraffic_ = Clock::now();
    if (a.kind == InAnswer::Kind::Stall) {
      ReplyBulk(p.id, kBulkInEndpoint, usb_redir_stall, {}, 0);
      continue;
    }
    ReplyBulk(p.id, kBulkInEndpoint, usb_redir_success, a.data,
              static_cast<uint32_t>(a.data.size()));
    // Busy before and idle after means this reply carried the command's status. Dropping off any
    // earlier would lose it, as Disconnect clears the queue.
    if (wasBusy && !bot_.CommandInProgress() && restartArmed_) {
      // The restart's status is on its way: the controller drops off the bus and returns.
      restartArmed_ = false;
      disconnectAt_ = Clock::now() + kRestartDelay;
    }
  }
}

ScsiResult UsbStick::Execute(uint8_t lun, const ScsiRequest& request) {
  const VolumeId v = lun == 0 ? VolumeId::Primary : VolumeId::Secondary;
  ++stats_.commands;
  // An unplugged drive skips this check, so its commands still reach the drive itself.
  if (!drive_.unplugged() && !drive_.VolumeShown(v)) {
    // A volume the drive does not show (layouts 4 and 7 until the re-plug) is a logical unit
    // that is not there.
    ScsiResult r;
    // REQUEST SENSE (03) delivers the sense as data and does not fail, even for a missing unit;
    // other commands get a check condition with the same sense.
    if (!request.cdb.empty() && request.cdb[0] == 0x03 && request.direction == Direction::In) {
      const auto sense = FixedSense(kSenseLunNotSupported);
      // The host's buffer may be shorter than the sense data, which is then cut.
      const size_t n = std::min(request.data.size(), sense.size());
      std::copy_n(sense.begin(), n, request.data.begin());
      r.transferred = static_cast<uint32_t>(n);
    } else {
      r.status = kStatusCheckCondition;
      r.sense = kSenseLunNotSupported;
    }
    return r;
  }
  const auto realBefore = Clock::now();
  const uint64_t before = drive_.clock().NowMs();
  const ScsiResult result = drive_.Execute(v, request);
  const auto real = std::chrono::duration_cast<milliseconds>(Clock::now() - realBefore).count();
  const uint64_t spent = drive_.clock().NowMs() - before;
  // What the drive's clock moved beyond the real time the call took is its own work.
  const uint64_t driveMs = spent > static_cast<uint64_t>(real) ? spent - real : 0;
  if (driveMs > 0) {
    // 500 ms at a scale of 10 become a wait of 50 ms; the division drops fractions, so 9 ms become
    // none. The maximum keeps a scale of 0 from dividing by zero.
    const uint64_t wait = driveMs / std::max<uint32_t>(options_.timeScale, 1);
    stats_.driveWaitMs += driveMs;
    stats_.scaledWaitMs += wait;
    // The result is known already; only the bulk-in answers are held back until this time, which
    // is how the host sees a slow drive.
    readyAt_ = Clock::now() + milliseconds(wait);
  }
  const DecodedCommand kind = DecodeCommand(request.cdb);
  if (result.outcome == Outcome::Done && result.status == kStatusGood) {
    if (kind.kind == CommandKind::WRITE_SECTORS && request.cdb.size() >= 9) {
      stats_.sectorWriteBytes += request.data.size();
      const auto& c = request.cdb;
      // Block address and count are stored high byte first: bytes 2-5 of 00 00 08 00 give 2048,
      // bytes 7-8 of 00 08 give 8.
      stats_.writes.push_back(
          {lun, static_cast<uint32_t>((c[2] << 24) | (c[3] << 16) | (c[4] << 8) | c[5]),
           static_cast<uint16_t>((c[7] << 8) | c[8])});
    }
    // START STOP UNIT with Start and LoEj: the unit restarts.
    if (kind.kind == CommandKind::START_STOP_UNIT && request.cdb.size() > 4 &&
        (request.cdb[4] & 0x03) == 0x03) {
      // Only armed here, because the status has still to reach the host; Pump starts the countdown
      // once it has been sent.
      restartArmed_ = true;
    }
  }
  // Each further command arms it again while the re-plug is pending, so a command that comes in
  // before the drive has been quiet long enough just delays it.
  if (drive_.state().replugPending) replugArmed_ = true;
  // Due at once, but carried out by Timers on the next pass, because this call is still inside the
  // transport that Disconnect would reset.
  if (drive_.unplugged()) disconnectAt_ = Clock::now();
  return result;
}

}  // namespace llf::emu::usb
