// Loads the vx_diva module by name and looks up its three entry points, the
// way an application that does not link the module's import library does.
#ifndef VX_DIVA_EXAMPLES_MODULE_LOADER_H
#define VX_DIVA_EXAMPLES_MODULE_LOADER_H

#include <stdexcept>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "vx_diva/exports/vx_telephonic.h"

class vx_diva_module {
 public:
#if defined(_WIN32)
  static constexpr const char* file_name = "vx_diva.dll";
#else
  static constexpr const char* file_name = "libvx_diva.so";
#endif

  vx_diva_module() {
#if defined(_WIN32)
    handle_ = LoadLibraryA(file_name);
#else
    // The module keeps its buffer pools until the process ends (buffers may
    // outlive every engine), so it stays mapped after dlclose.
    handle_ = dlopen(file_name, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
#endif
    if (handle_ == nullptr) throw std::runtime_error(std::string("cannot load ") + file_name);
    create = lookup<vx_telephonic_engine_create_fn>("vx_telephonic_engine_create");
    erase = lookup<vx_telephonic_engine_erase_fn>("vx_telephonic_engine_erase");
    error_string = lookup<vx_telephonic_get_error_string_fn>("vx_telephonic_get_error_string");
  }

  ~vx_diva_module() {
#if defined(_WIN32)
    FreeLibrary(static_cast<HMODULE>(handle_));
#else
    dlclose(handle_);
#endif
  }

  vx_diva_module(const vx_diva_module&) = delete;
  vx_diva_module& operator=(const vx_diva_module&) = delete;

  vx_telephonic_engine_create_fn create = nullptr;
  vx_telephonic_engine_erase_fn erase = nullptr;
  vx_telephonic_get_error_string_fn error_string = nullptr;

 private:
  template <typename F>
  F lookup(const char* name) {
#if defined(_WIN32)
    void* symbol = reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
#else
    void* symbol = dlsym(handle_, name);
#endif
    if (symbol == nullptr) throw std::runtime_error(std::string("no entry point ") + name);
    return reinterpret_cast<F>(symbol);
  }

  void* handle_ = nullptr;
};

#endif
