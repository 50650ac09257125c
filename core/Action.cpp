/*
 * Runs each step behind one catch, so that a step's exception is reported first and then ends the
 * action.
 */
#include "core/Action.h"

#include <exception>

namespace velmora {

Action::Action(std::function<void(const std::string&)> failed, std::function<void()> ended)
    : failed_(std::move(failed)), ended_(std::move(ended)) {}

void Action::Begin(const std::function<void()>& first) {
    running_ = true;
    // Cleared before `first` runs, or an earlier Stop would stop this action too.
    stop_ = false;
    Step(first);
}

void Action::Step(const std::function<void()>& step) {
    try {
        step();
    } catch (const std::exception& e) {
        failed_(e.what());
        End();
    }
}

void Action::End() {
    running_ = false;
    ended_();
}

}  // namespace velmora
