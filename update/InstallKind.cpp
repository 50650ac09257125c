#include "InstallKind.h"

#include "Text.h"
#include "files.h"

namespace velmora {

InstallKind KindOfInstall(const std::string& exeDir) {
    if (platform::IsRegularFile(JoinPath(exeDir, kPackageMarker)) ||
        !platform::IsWritableDir(exeDir))
        return InstallKind::Managed;
    return InstallKind::Own;
}

}  // namespace velmora
