// The little run-time of a freestanding MSVC-ABI program: no C library and
// no Windows SDK, only the KERNEL32 functions declared here, a text buffer
// and console output.
#ifndef VX_DIVA_TESTS_ABI_MSVC_RUNTIME_H
#define VX_DIVA_TESTS_ABI_MSVC_RUNTIME_H

typedef unsigned char uint8_t;
typedef unsigned short uint16_t;
typedef int int32_t;
typedef unsigned int uint32_t;
typedef unsigned long long uint64_t;
typedef unsigned long long size_t;
static_assert(sizeof(uint16_t) == 2 && sizeof(uint32_t) == 4 && sizeof(uint64_t) == 8 &&
                  sizeof(void*) == 8,
              "x86-64 Windows");

extern "C" {
__declspec(dllimport) void* __stdcall GetStdHandle(uint32_t which);
__declspec(dllimport) int __stdcall WriteFile(void* file, const void* data, uint32_t size,
                                              uint32_t* written, void* overlapped);
__declspec(dllimport) __declspec(noreturn) void __stdcall ExitProcess(uint32_t code);
__declspec(dllimport) void __stdcall Sleep(uint32_t milliseconds);
__declspec(dllimport) const char* __stdcall GetCommandLineA(void);
// The compiler may call these for copies and zeroing.
void* memset(void* target, int value, size_t size);
void* memcpy(void* target, const void* source, size_t size);
}

namespace rt {

size_t length(const char* text);
bool equal(const char* a, const char* b);
bool starts_with(const char* text, const char* prefix);
bool same(const void* a, const void* b, size_t size);

// Text of bounded length, built piece by piece.
class text {
 public:
  text() { data_[0] = '\0'; }
  text& operator<<(const char* piece);
  text& operator<<(char c);
  text& number(uint64_t value);
  text& hex(uint64_t value);
  const char* c_str() const { return data_; }
  void clear() {
    size_ = 0;
    data_[0] = '\0';
  }

 private:
  char data_[512];
  size_t size_ = 0;
};

void print(const char* line);  // to standard output, with a new line

}  // namespace rt

#endif
