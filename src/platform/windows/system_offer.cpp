// What a Windows machine offers the core, by its version word: the private driver on
// Windows 95 and 98, the ASPI layer on ME (when its module loads with both entry points),
// pass-through from Windows 2000 on.
#include <cstdint>
#include <string>

#include "common/text_format.h"
#include "platform/windows/windows_platform.h"

namespace llf {
namespace {

constexpr uint32_t kWindows9xFamily = 0x80000000u;

}  // namespace

TransportOffer WindowsPlatform::OfferedTransport(ProbeForm form) {
  const uint32_t version = VersionWord();
  const uint32_t major = version & 0xFF;
  const uint32_t minor = (version >> 8) & 0xFF;
  if ((version & kWindows9xFamily) != 0) {
    if (major != 4) return TransportOffer::kNone;
    if (minor == 0 || minor == 10) return TransportOffer::kDriverUnits;
    if (minor == 90) return ProbeAspiLayer(form);
    return TransportOffer::kNone;
  }
  return (major == 5 || major == 6) ? TransportOffer::kPassThrough : TransportOffer::kNone;
}

std::string WindowsPlatform::SystemDescription() const {
  return Format("Windows, version word 0x%08X", VersionWord());
}

}  // namespace llf
