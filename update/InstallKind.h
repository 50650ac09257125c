#pragma once
// The kind of install the program runs from, which decides whether it keeps itself current.

#include <string>

namespace velmora {

// The file that only the Debian package puts into the program folder.
inline constexpr char kPackageMarker[] = "package-managed";

enum class InstallKind {
    // A program folder the user may write, without the package's marker: a per-user install or
    // a build folder. The program brings itself and its components up to date.
    Own,
    // The Debian package (marked, so that even root, who could write the folder, leaves dpkg's
    // files alone), or any program folder the user cannot write. The package manager keeps the
    // program current and its dependencies provide ffmpeg and libVLC: no release is offered that
    // could not be applied, and no component is fetched.
    Managed,
};

// The kind of the install whose program folder is `exeDir`.
InstallKind KindOfInstall(const std::string& exeDir);

}  // namespace velmora
