/**
 * \file
 * The three C entry points of the vx_diva module, exported by name.
 *
 * An application either links the module's import library and calls them
 * directly, or loads the module by name (dlopen / LoadLibrary) and looks
 * them up; the *_fn types below are for the latter (module_loader.h does it).
 */
#ifndef VX_DIVA_EXPORTS_VX_TELEPHONIC_H
#define VX_DIVA_EXPORTS_VX_TELEPHONIC_H

#include "../telephonic/engine.h"

/**
 * \def VX_DIVA_API
 * How the entry points are declared: on Windows __declspec(dllimport) in an
 * application and __declspec(dllexport) in the module (which defines
 * VX_DIVA_BUILDING); elsewhere default visibility.
 */
#if defined(_WIN32)
#  if defined(VX_DIVA_BUILDING)
#    define VX_DIVA_API __declspec(dllexport)
#  else
#    define VX_DIVA_API __declspec(dllimport)
#  endif
#else
#  define VX_DIVA_API __attribute__((visibility("default")))
#endif

extern "C" {

/** The process's one engine, made on the first call; later calls return the
 * same object until it is erased. Throws std::bad_alloc when it cannot be
 * allocated. Any thread: a call while an erase runs on another thread waits
 * for it and then makes a new engine. From inside a listener notification it
 * never waits for an erase: while one is under way it returns the engine
 * being erased (still whole until the notification returns), or null once
 * that engine is gone.
 * \return The engine; null only from inside a listener notification, as
 *         said above. */
VX_DIVA_API virelo::telephonic::engine* vx_telephonic_engine_create(void);

/** Destroys the engine (running terminate first); anything that is not the
 * current engine, null included, is ignored. Any thread; from inside a
 * listener notification while another thread's erase is under way it
 * returns at once and leaves the work to that erase.
 * \param engine What vx_telephonic_engine_create returned. */
VX_DIVA_API void vx_telephonic_engine_erase(virelo::telephonic::engine* engine);

/** Always the empty string: the module records no error text.
 * \return An empty string, never null. */
VX_DIVA_API const char* vx_telephonic_get_error_string(void);

/** The type of vx_telephonic_engine_create, for a look-up by name. */
typedef virelo::telephonic::engine* (*vx_telephonic_engine_create_fn)(void);
/** The type of vx_telephonic_engine_erase, for a look-up by name. */
typedef void (*vx_telephonic_engine_erase_fn)(virelo::telephonic::engine*);
/** The type of vx_telephonic_get_error_string, for a look-up by name. */
typedef const char* (*vx_telephonic_get_error_string_fn)(void);

}

#endif
