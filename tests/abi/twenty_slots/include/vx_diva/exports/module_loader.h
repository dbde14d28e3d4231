/// \file
/// vx_diva_module: loads the vx_diva module by name and looks up its three
/// entry points.
#ifndef VX_DIVA_EXPORTS_MODULE_LOADER_H
#define VX_DIVA_EXPORTS_MODULE_LOADER_H

#include <stdexcept>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "vx_telephonic.h"

/// Loads the vx_diva module by name and looks up its three entry points: for
/// applications that do not link the module's import library. Installed as
/// vx_diva/exports/module_loader.h; it needs only the standard library and the
/// system's loader (dlopen on Linux, link with -ldl before glibc 2.34;
/// LoadLibrary on Windows).
///
/// \headerfile module_loader.h "vx_diva/exports/module_loader.h"
///
/// \code
///   vx_diva_module module;                          // throws if it cannot load
///   virelo::telephonic::engine* engine = module.create();
///   ...
///   module.erase(engine);
/// \endcode
///
/// Which file it opens: on Linux the module's SONAME, libvx_diva.so.0, found
/// on the dynamic linker's search path (LD_LIBRARY_PATH, the program's RPATH,
/// the ld.so cache). That is the name a runtime installation provides; the
/// unversioned libvx_diva.so exists only where the development files are
/// installed, for the link editor. The 0 is the binary interface's version: a
/// module whose interface slots changed would carry another number and not be
/// loaded by mistake. On Windows it opens vx_diva.dll, found on the DLL search
/// path (the program's folder first). A path given to the constructor is
/// opened instead, as given.
class vx_diva_module {
 public:
  /// The file opened by default: libvx_diva.so.0 on Linux, vx_diva.dll on
  /// Windows.
#if defined(_WIN32)
  static constexpr const char* file_name = "vx_diva.dll";
#else
  static constexpr const char* file_name = "libvx_diva.so.0";
#endif

  /// Loads `file` (the module's own name by default) and looks up the three
  /// entry points.
  /// \param file The module's file: a name looked for on the system's search
  ///        path, or a path.
  /// \throws std::runtime_error naming the file and the system's reason
  ///         (dlerror()'s text, or the Windows error code) when either fails.
  explicit vx_diva_module(const char* file = file_name) : file_(file) {
#if defined(_WIN32)
    handle_ = LoadLibraryA(file);
#else
    // The module keeps its buffer pools until the process ends (buffers may
    // outlive every engine), so it stays mapped after dlclose.
    handle_ = dlopen(file, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
#endif
    if (handle_ == nullptr) throw std::runtime_error("cannot load " + file_ + ": " + last_error());
    try {
      create = lookup<vx_telephonic_engine_create_fn>("vx_telephonic_engine_create");
      erase = lookup<vx_telephonic_engine_erase_fn>("vx_telephonic_engine_erase");
      error_string = lookup<vx_telephonic_get_error_string_fn>("vx_telephonic_get_error_string");
    } catch (...) {
      unload();
      throw;
    }
  }

  /// Unloads the module. Erase the engine first; on Linux the module stays
  /// mapped (RTLD_NODELETE), since its buffer pools last until the process
  /// ends.
  ~vx_diva_module() { unload(); }

  /// Not copyable: one object, one load.
  vx_diva_module(const vx_diva_module&) = delete;
  /// Not copyable: one object, one load.
  vx_diva_module& operator=(const vx_diva_module&) = delete;

  /// vx_telephonic_engine_create, as looked up in the module.
  vx_telephonic_engine_create_fn create = nullptr;
  /// vx_telephonic_engine_erase, as looked up in the module.
  vx_telephonic_engine_erase_fn erase = nullptr;
  /// vx_telephonic_get_error_string, as looked up in the module.
  vx_telephonic_get_error_string_fn error_string = nullptr;

 private:
  template <typename F>
  F lookup(const char* name) {
#if defined(_WIN32)
    void* symbol = reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
#else
    dlerror();  // clear an older message, so that the one below is this lookup's
    void* symbol = dlsym(handle_, name);
#endif
    if (symbol == nullptr) {
      throw std::runtime_error("no entry point " + std::string(name) + " in " + file_ + ": " +
                               last_error());
    }
    return reinterpret_cast<F>(symbol);
  }

  static std::string last_error() {
#if defined(_WIN32)
    return "Windows error " + std::to_string(GetLastError());
#else
    const char* text = dlerror();
    return text != nullptr ? text : "unknown reason";
#endif
  }

  void unload() {
#if defined(_WIN32)
    FreeLibrary(static_cast<HMODULE>(handle_));
#else
    dlclose(handle_);
#endif
  }

  std::string file_;
  void* handle_ = nullptr;
};

#endif
