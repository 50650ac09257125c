#pragma once
// Shared libraries loaded at run time, and their entry points.

#include <memory>
#include <string>

namespace velmora::platform {

// One reference to a loaded library; the library is released when the last reference goes.
class Library {
public:
    Library() = default;

    // Loads the library at `path`, binding every symbol at once and keeping them to itself.
    // Empty when it cannot be loaded.
    static Library Load(const std::string& path);
    // A further reference to the library at `path` when the process has it loaded already;
    // empty otherwise. Never loads anything.
    static Library IfLoaded(const std::string& path);

    explicit operator bool() const { return handle_ != nullptr; }

    // The address of the entry point `name`; null when the library has none.
    void* Symbol(const char* name) const;
    // The entry point `name` as a function pointer of type Fn; null when the library has none.
    template <typename Fn>
    Fn Function(const char* name) const {
        return reinterpret_cast<Fn>(Symbol(name));
    }

private:
    struct Release {
        void operator()(void* handle) const;
    };
    explicit Library(void* handle) : handle_(handle) {}

    std::unique_ptr<void, Release> handle_;
};

}  // namespace velmora::platform
