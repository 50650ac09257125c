#pragma once
// Facts about the running system that the feedback post reports.

#include <string>

namespace velmora::platform {

// "Linux a.b build c" from the first three numbers of a kernel release such as "6.1.0-18-amd64",
// followed by " x64" on x86_64 and " arm64" on aarch64.
std::string FormatOsVersion(const std::string& release, const std::string& machine);

// FormatOsVersion of the running kernel (uname).
std::string OsVersionText();

// The machine id of systemd or D-Bus (/etc/machine-id, /var/lib/dbus/machine-id) without its
// line break; empty when neither can be read.
std::string MachineId();

}  // namespace velmora::platform
