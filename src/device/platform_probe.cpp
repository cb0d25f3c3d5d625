/*
 * Maps the system family and version to a transport mode. Only the ASPI case does more than
 * compare numbers: it loads the module, checks for both entry points and remembers them per probe
 * form, so a later probe of the same form returns at once.
 */
#include "device/platform_probe.h"

namespace llf {
namespace {

int ProbeAspi(Context& ctx, ProbeForm form) {
  Context::AspiEntries& entries = ctx.aspi[static_cast<size_t>(form)];
  const bool startup = form == ProbeForm::Startup;
  if (entries.supportInfo && entries.sendCommand) return kModeAspi;
  const ModuleHandle module = ctx.platform.LoadModule("WNASPI32");
  if (module == 0) return startup ? kModeUnsupported : kModeAspiNotLoaded;
  entries.supportInfo = ctx.platform.HasExport(module, "GetASPI32SupportInfo");
  entries.sendCommand = ctx.platform.HasExport(module, "SendASPI32Command");
  if (entries.supportInfo && entries.sendCommand) {
    // ScanAspiTargets takes its module from ctx.aspi[1], the device-probe entry, so only that form
    // stores the handle.
    if (!startup) entries.module = module;
    return kModeAspi;
  }
  ctx.platform.FreeModule(module);
  return startup ? kModeUnsupported : kModeAspiNoEntry;
}

}  // namespace

int ProbePlatform(Context& ctx, ProbeForm form) {
  // A system that offers only the pass-through transport needs no version rule.
  if (ctx.platform.Family() != SystemFamily::Windows) return kModePassThrough;

  const uint32_t version = ctx.platform.VersionWord();
  const uint32_t major = version & 0xFF;
  const uint32_t minor = (version >> 8) & 0xFF;
  // The word has the layout of GetVersion: major in the low byte, minor in the next, top bit set
  // on the Windows 9x line. 0x80000A04 is thus 4.10 and selects the driver, while 4.90 selects
  // ASPI.
  if ((version & 0x80000000u) != 0) {
    if (major != 4) return kModeUnsupported;
    if (minor == 0 || minor == 10) return kModeDriver;
    if (minor == 90) return ProbeAspi(ctx, form);
    return kModeUnsupported;
  }
  return (major == 5 || major == 6) ? kModePassThrough : kModeUnsupported;
}

}  // namespace llf
