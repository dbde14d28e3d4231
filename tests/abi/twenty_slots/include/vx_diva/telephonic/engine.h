/// \file
/// The engine interface: the one engine of the process, its binary interface
/// rules and what exceptions mean on Windows.
#ifndef VX_DIVA_TELEPHONIC_ENGINE_H
#define VX_DIVA_TELEPHONIC_ENGINE_H

#include <cstdint>

#include "channel.h"
#include "engine_info.h"

/// The vx_diva module's namespaces.
namespace virelo {
/// The interfaces an application uses: engine, channel, channel_listener and
/// the engine_info record.
namespace telephonic {

/// The one engine of the process: starts the board, owns the channel table and
/// shuts everything down again. Obtained with vx_telephonic_engine_create.
///
/// \headerfile engine.h "vx_diva/telephonic/engine.h"
///
/// \par Call order
/// initialize, then get_info, get_channel and the channels'
/// operations; optionally terminate (initialize may start it again); finally
/// vx_telephonic_engine_erase. initialize and terminate are called by one
/// thread at a time; terminate may also be called from inside a listener
/// notification.
///
/// \par Binary interface
/// Applications are compiled separately against these
/// declarations, so the slot order of engine and channel (five and twenty
/// slots) and of channel_listener (ten) is fixed, in the table layout of the
/// platform's C++ ABI:
/// - Linux, and every other Itanium C++ ABI platform: slot 0 is the virtual
///   destructor, two table entries there (complete and deleting).
/// - Windows: MSVC's layout, in which slot 0, the virtual destructor, is one
///   entry. An MSVC-built application declares slot 0 as the virtual
///   destructor. The module itself is built with mingw-w64, whose Itanium
///   layout would give a virtual destructor two entries and move every later
///   slot down by one; so for a compiler of that kind on Windows these headers
///   declare slot 0 as one plain virtual function in the same place
///   (msvc_destructor, which takes and returns what MSVC's destructor entry
///   does) and give the interface a protected, non-virtual destructor.
///   Applications built with mingw-w64 use the same declarations and see the
///   same table.
///
/// \par Rules that keep the two layouts equal, for every interface here
/// - never overload a virtual function: MSVC puts the overloads of one name
///   next to each other (in reverse order), not in declaration order;
/// - never return a struct or class by value from a virtual function: MSVC
///   returns it through a hidden pointer after `this`, mingw-w64 in registers;
/// - no virtual destructor in channel_listener, single inheritance only, and
///   new slots only at the end.
///
/// \par Exceptions on Windows
/// The module (mingw-w64) and an MSVC-built
/// application have different C++ run-times, and their exceptions do not
/// cross: to an MSVC caller, a C++ exception leaving the module is an
/// unknown Windows structured exception that no catch of its catches
/// (catch (...) included, unless built with /EHa). Entry points and
/// operations throw only when resources run out, above all std::bad_alloc when
/// memory does (vx_telephonic_engine_create, initialize, dial, write_audio):
/// in an MSVC-built application that ends the process as an unhandled
/// exception (code 0x20474343) unless the application handles structured
/// exceptions itself (__try/__except). See channel_listener for exceptions
/// going the other way.
class engine {
#if defined(_WIN32) && !defined(_MSC_VER)
  // An Itanium C++ ABI compiler on Windows (mingw-w64): slot 0 in MSVC's
  // layout, one entry (see above).
 private:
  /// [0] Where MSVC's destructor entry is (called with the object and a flags
  /// word, 1 meaning "and free it"). Does nothing and returns the object: an
  /// application never destroys the engine, and a delete of it from an
  /// MSVC-built application leaves it alone, still the module's and usable;
  /// vx_telephonic_engine_erase destroys it.
  virtual void* msvc_destructor(unsigned int flags) {
    (void)flags;
    return this;
  }

 protected:
  /// Not virtual here: slot 0 is msvc_destructor.
  ~engine() {}

 public:
#else
 protected:
  /// [0] The application never destroys the engine: vx_telephonic_engine_erase
  /// does. The destructor is protected, so a delete through this interface
  /// does not compile. In vx_diva.dll this entry does nothing, so a
  /// delete from an MSVC-built application leaves the engine alone.
  virtual ~engine() {}

 public:
#endif
  /// [1] Starts the board and builds the channel table.
  /// \return 0 success (also when already running), 1 failure (the engine is
  ///         then stopped).
  virtual int32_t initialize() = 0;
  /// [2] Hangs every channel up, releases the channels and stops the board.
  virtual void terminate() = 0;
  /// [3] The information record while the engine is registered with the
  /// board.
  /// \return The record, or null while the engine is not registered. The
  ///         pointer stays valid for the engine's lifetime.
  virtual const engine_info* get_info() = 0;
  /// [4] The channel at a zero-based index.
  /// \param index From 0 to the channel count (engine_info::channel_count)
  ///        less one.
  /// \return The channel, or null when index is not below the channel count.
  ///         Valid until terminate.
  virtual channel* get_channel(uint32_t index) = 0;
};

}  // namespace telephonic
}  // namespace virelo

#endif
