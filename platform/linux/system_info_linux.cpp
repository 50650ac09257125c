/*
 * Builds a one-line description of the running Linux kernel from uname, and reads the machine's id
 * from the first file that supplies one.
 */
#include <sys/utsname.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <vector>

#include "platform/system_info.h"

namespace velmora::platform {

// Takes the first three runs of digits, whatever separates them: "6.8.0-45-generic" with "x86_64"
// gives "Linux 6.8 build 0 x64".
std::string FormatOsVersion(const std::string& release, const std::string& machine) {
    std::vector<long> numbers;
    for (size_t i = 0; i < release.size() && numbers.size() < 3;) {
        if (!std::isdigit(static_cast<unsigned char>(release[i]))) {
            ++i;
            continue;
        }
        size_t end = i;
        while (end < release.size() && std::isdigit(static_cast<unsigned char>(release[end])))
            ++end;
        // Nine digits at most always fit a long, so stol cannot throw; the rest of a longer run is
        // skipped.
        numbers.push_back(std::stol(release.substr(i, std::min<size_t>(end - i, 9))));
        i = end;
    }
    numbers.resize(3, 0);
    std::string text = "Linux " + std::to_string(numbers[0]) + "." + std::to_string(numbers[1]) +
                       " build " + std::to_string(numbers[2]);
    if (machine == "x86_64") return text + " x64";
    if (machine == "aarch64") return text + " arm64";
    return text;
}

std::string OsVersionText() {
    utsname name{};
    // The text is then "Linux 0.0 build 0".
    if (uname(&name) != 0) return FormatOsVersion("", "");
    return FormatOsVersion(name.release, name.machine);
}

std::string MachineId() {
    for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        std::ifstream file(path);
        std::string id;
        // A missing file or an empty first line falls through to the next path.
        if (std::getline(file, id) && !id.empty()) return id;
    }
    return {};
}

}  // namespace velmora::platform
