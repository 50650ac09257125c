/*
 * Sorts an install by probing its folder: a marker file settles it at once, otherwise writability
 * does.
 */
#include "update/InstallKind.h"

#include "core/Text.h"
#include "platform/files.h"

namespace velmora {

InstallKind KindOfInstall(const std::string& exeDir) {
    if (platform::IsRegularFile(JoinPath(exeDir, kPackageMarker)) ||
        !platform::IsWritableDir(exeDir))
        return InstallKind::Managed;
    return InstallKind::Own;
}

}  // namespace velmora
