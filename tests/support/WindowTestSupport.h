#pragma once
// Helpers of the window tests.

#include <functional>

class QWidget;

namespace velmora::test {

// Calls `answer` with the next modal window as soon as it is open (its exec() runs), so that a
// test can look at it, type into it and close it. Gives up after `timeoutMs` without one.
void WhenModalOpens(std::function<void(QWidget*)> answer, int timeoutMs = 10000);

}  // namespace velmora::test
