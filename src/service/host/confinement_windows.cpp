// Confinement on Windows: the process mitigation policies.

#include <windows.h>

#include <mutex>

#include "service/host/host.hpp"

namespace service::host {

namespace {

// Each policy is switched on where this Windows knows it; one it refuses (an older release,
// or a host that implements none of them) leaves the others in force.
template <class Policy>
void apply_mitigation(PROCESS_MITIGATION_POLICY kind, Policy policy) {
  (void)::SetProcessMitigationPolicy(kind, &policy, sizeof policy);
}

void apply_mitigations() {
  PROCESS_MITIGATION_CHILD_PROCESS_POLICY child_processes{};
  child_processes.NoChildProcessCreation = 1;
  apply_mitigation(ProcessChildProcessPolicy, child_processes);

  PROCESS_MITIGATION_DYNAMIC_CODE_POLICY dynamic_code{};
  dynamic_code.ProhibitDynamicCode = 1;
  apply_mitigation(ProcessDynamicCodePolicy, dynamic_code);

  PROCESS_MITIGATION_IMAGE_LOAD_POLICY image_load{};
  image_load.NoRemoteImages = 1;
  image_load.NoLowMandatoryLabelImages = 1;
  apply_mitigation(ProcessImageLoadPolicy, image_load);

  PROCESS_MITIGATION_EXTENSION_POINT_DISABLE_POLICY extension_points{};
  extension_points.DisableExtensionPoints = 1;
  apply_mitigation(ProcessExtensionPointDisablePolicy, extension_points);
}

}  // namespace

// Windows has no per-thread confinement: the mitigations hold for the whole process, and are
// applied by the first serving thread that asks.
void confine_this_thread() {
  if (!kConfinementBuilt) {
    return;
  }
  static std::once_flag applied;
  std::call_once(applied, apply_mitigations);
}

void confine_this_thread_without_sealed_open() { confine_this_thread(); }

// Windows offers no way for a process to give up its write access to files by itself.
bool restrict_file_system_to_reading() { return false; }

}  // namespace service::host
