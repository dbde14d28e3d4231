// Compiled with only the installed public headers on the include path: each
// header stands on its own, and the record layout is fixed at compile time.
#include "vx_diva/telephonic/engine_info.h"
#include "vx_diva/telephonic/call_report.h"
#include "vx_diva/telephonic/call_observer.h"
#include "vx_diva/telephonic/channel_listener.h"
#include "vx_diva/telephonic/channel.h"
#include "vx_diva/telephonic/engine.h"
#include "vx_diva/exports/vx_telephonic.h"

#include <type_traits>

namespace {
using namespace virelo::telephonic;
static_assert(sizeof(engine_info) == 76, "engine_info is 76 bytes");
static_assert(std::is_standard_layout<engine_info>::value, "plain record");
static_assert(std::is_abstract<engine>::value && std::is_abstract<channel>::value,
              "interfaces only");
static_assert(std::is_polymorphic<channel_listener>::value, "listener has a virtual table");
// Ten plain slots and no virtual destructor: the table is exactly ten entries.
struct ten_slots {
  virtual void s0() {}
  virtual void s1() {}
  virtual void s2() {}
  virtual void s3() {}
  virtual void s4() {}
  virtual void s5() {}
  virtual void s6() {}
  virtual void s7() {}
  virtual void s8() {}
  virtual void s9() {}
};
static_assert(!std::has_virtual_destructor<channel_listener>::value, "no destructor slot");
static_assert(sizeof(channel_listener) == sizeof(ten_slots), "one table pointer");
static_assert(!std::has_virtual_destructor<call_observer>::value, "no destructor slot");
static_assert(std::is_standard_layout<call_report>::value, "plain record");
}  // namespace
