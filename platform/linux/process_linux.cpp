#include <signal.h>

#include "process.h"
#include "spawn_linux.h"

namespace velmora::platform {
namespace {

// Starts the child of a request; -1 when it could not be started.
pid_t Start(const ProcessRequest& request) {
    if (request.args.empty() || request.args[0].empty()) return -1;
    spawn::FileActions files;
    files.InputFromNull();
    files.OutputTo(request.outputFile, request.errorFile);
    files.CloseOthers();
    if (!request.workDir.empty()) files.ChangeDir(request.workDir);
    spawn::Attributes attr;
    attr.DefaultSignals();
    pid_t pid = 0;
    return spawn::Spawn(&pid, request.args, files, attr) == 0 ? pid : -1;
}

}  // namespace

int RunChild(const ProcessRequest& request) {
    pid_t pid = Start(request);
    if (pid < 0) return kStartFailed;
    int status = 0;
    if (spawn::WaitForExit(pid, request.timeoutMs, &status)) return spawn::ExitCodeOf(status);
    kill(pid, SIGKILL);
    spawn::WaitForExit(pid, 5000, &status);
    return kTimedOut;
}

int StartChild(const ProcessRequest& request) { return Start(request); }

bool StartDetached(const std::string& program) {
    spawn::FileActions files;
    files.InputFromNull();
    files.CloseOthers();
    spawn::Attributes attr;
    attr.NewSession();
    pid_t pid = 0;
    return spawn::Spawn(&pid, {program}, files, attr) == 0;
}

}  // namespace velmora::platform
