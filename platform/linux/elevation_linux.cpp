/*
 * Checks that the folder is writable, then spawns the program in a session of its own and either
 * waits for its exit code or leaves it to be reaped later.
 */
#include <unistd.h>

#include <cerrno>

#include "platform/elevation.h"
#include "platform/linux/spawn_linux.h"

namespace velmora::platform {

ElevatedResult RunElevated(const ElevatedRequest& request) {
    if (request.args.empty()) return {ENOENT, 0};
    if (access(request.writableDir.c_str(), W_OK) != 0) return {errno, 0};

    spawn::FileActions files;
    files.InputFromNull();
    files.OutputTo({});
    files.CloseOthers();
    spawn::Attributes attr;
    attr.defaultSignals = true;
    attr.newSession = true;
    pid_t pid = 0;
    if (int error = spawn::Spawn(&pid, request.args, files, attr); error != 0) return {error, 0};

    int status = 0;
    if (request.waitMs >= 0 && spawn::WaitForExit(pid, request.waitMs, &status))
        return {0, spawn::ExitCodeOf(status)};
    // Reached without a wait or after one that ran out: a waitMs of -1 reports 0, a waitMs of 500
    // reports kStillActive.
    spawn::ReapLater(pid);
    return {0, request.waitMs < 0 ? 0 : kStillActive};
}

}  // namespace velmora::platform
