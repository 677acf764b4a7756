#pragma once

#include <filesystem>
#include <string>

namespace platform {

// A shared library loaded with dlopen (RTLD_NOW | RTLD_LOCAL): every symbol is resolved at
// load time and none leaks into the global namespace of the process. The handle is owned:
// the destructor (or close()) unloads the library. Move-only.
class DynamicLibrary {
public:
    DynamicLibrary() = default; // holds no library
    // Loads the file. A name without "/" is searched by the dynamic linker's rules; pass a
    // full path to load one particular file. Check isLoaded() and errorText() afterwards.
    explicit DynamicLibrary(const std::filesystem::path& file);
    ~DynamicLibrary();
    DynamicLibrary(DynamicLibrary&& other) noexcept;
    DynamicLibrary& operator=(DynamicLibrary&& other) noexcept;
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;

    bool isLoaded() const { return handle_ != nullptr; }

    // The address of an exported symbol, or nullptr (errorText() then says why).
    void* symbol(const char* name);

    // An exported function as a typed pointer, e.g. function<const char* (*)()>("KV_Provider").
    template <typename FunctionPointer>
    FunctionPointer function(const char* name) {
        // POSIX guarantees that a data pointer from dlsym converts to a function pointer.
        return reinterpret_cast<FunctionPointer>(symbol(name));
    }

    // Unloads the library now; harmless when none is loaded.
    void close();

    // dlerror's text for the last failed load or lookup on this object; empty when none failed.
    const std::string& errorText() const { return error_; }

private:
    void* handle_ = nullptr;
    std::string error_;
};

} // namespace platform
