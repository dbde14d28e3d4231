// An application linked against the installed module (vx_diva::vx_diva, or
// pkg-config's vx_diva), calling the entry points directly.
#include "application.h"

int main() {
  return run_application("linked", vx_telephonic_engine_create, vx_telephonic_engine_erase);
}
