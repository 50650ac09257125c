#pragma once
// An action of a window's logic (a conversion, a clip's load or export): it begins, its steps run
// one after another from the event loop, and it ends in one place. A step that throws ends the
// action with the error's text.

#include <atomic>
#include <functional>
#include <string>
#include <utility>

namespace velmora {

class Action {
public:
    // `failed` shows an unexpected error's text (status line and box) before the action ends;
    // `ended` puts the window back once it has ended, Running() already false.
    Action(std::function<void(const std::string&)> failed, std::function<void()> ended);

    bool Running() const { return running_; }
    // Turned true by Stop (or by the owner's end); read by the steps and the threads they start.
    std::atomic<bool>& StopFlag() { return stop_; }
    bool Stopping() const { return stop_; }
    void Stop() { stop_ = true; }

    // Begins the action with its stop flag cleared and runs `first` as its first step.
    void Begin(const std::function<void()>& first);
    // Runs a step; an error it throws ends the action.
    void Step(const std::function<void()>& step);
    // `then` as a step: for the end of a run that the event loop hands back.
    template <typename... Args>
    std::function<void(Args...)> Guard(std::function<void(Args...)> then) {
        return [this, then = std::move(then)](Args... args) { Step([&] { then(args...); }); };
    }
    // The one end of the action.
    void End();

private:
    std::function<void(const std::string&)> failed_;
    std::function<void()> ended_;
    bool running_ = false;
    std::atomic<bool> stop_{false};
};

}  // namespace velmora
