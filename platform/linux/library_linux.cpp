/*
 * Wraps dlopen handles, each successful open being paired with one dlclose through the unique_ptr.
 */
#include <dlfcn.h>

#include "platform/library.h"

namespace velmora::platform {

Library Library::Load(const std::string& path) {
    return Library(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL));
}

// RTLD_NOLOAD still adds a reference, so this handle needs its dlclose too.
Library Library::IfLoaded(const std::string& path) {
    return Library(dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD));
}

void* Library::Symbol(const char* name) const {
    return handle_ ? dlsym(handle_.get(), name) : nullptr;
}

void Library::Release::operator()(void* handle) const { dlclose(handle); }

}  // namespace velmora::platform
