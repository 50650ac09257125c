#pragma once

namespace velmora {

// Sets a flag for the lifetime of an action, whichever way the action ends; the action's owner
// refuses a second one while the flag is set.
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
