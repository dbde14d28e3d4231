// Looking up and reading the simulated board's report.
#include "board_report.h"

#include <string>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace demo {

board_report::board_report() {
#if defined(_WIN32)
  HMODULE board = GetModuleHandleA("dssdk.dll");
  if (board != nullptr) {
    query_ = reinterpret_cast<query_fn>(reinterpret_cast<void*>(GetProcAddress(board, "dssdk_live_report")));
    status_ = reinterpret_cast<dssdk_live_read_status_fn>(
        reinterpret_cast<void*>(GetProcAddress(board, "dssdk_live_read_status")));
  }
#else
  // RTLD_NOLOAD: only the library the module already brought in.
  void* board = dlopen("libdssdk.so", RTLD_NOW | RTLD_NOLOAD);
  if (board != nullptr) {
    query_ = reinterpret_cast<query_fn>(dlsym(board, "dssdk_live_report"));
    status_ = reinterpret_cast<dssdk_live_read_status_fn>(dlsym(board, "dssdk_live_read_status"));
    dlclose(board);  // drops only the reference taken here
  }
#endif
}

nlohmann::json board_report::read() const {
  if (query_ == nullptr) return nlohmann::json::object();
  // The report may grow between two reads: read until it fits.
  std::string text(4096, '\0');
  for (;;) {
    const size_t length = query_(&text[0], text.size());
    if (length < text.size()) {
      text.resize(length);
      break;
    }
    text.assign(length + 4096, '\0');
  }
  return nlohmann::json::parse(text, nullptr, false);
}

bool board_report::status(dssdk_live_status& out) const {
  if (status_ == nullptr) return false;
  out.size = sizeof out;
  return status_(&out) == 0;
}

}  // namespace demo
