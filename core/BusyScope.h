#pragma once

namespace velmora {

// Sets a flag for the lifetime of a scope, whichever way the scope ends: an action's busy flag,
// which refuses a second action while the first runs, or a guard against re-entry.
class BusyScope {
public:
    explicit BusyScope(bool& flag) : flag_(flag) { flag_ = true; }
    ~BusyScope() { flag_ = false; }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

private:
    bool& flag_;
};

}  // namespace velmora
