/*
 * Supplies the memory fill and copy the compiler may call, string helpers, a bounded text builder
 * and console output. The builder's string operator, number and hex all write through the
 * single-character operator, the one place that checks the buffer's end. Its methods return the
 * object, so pieces chain.
 */
#include "runtime.h"

extern "C" void* memset(void* target, int value, size_t size) {
  // Volatile keeps the compiler from turning this loop into a call to memset, which would recurse
  // without end.
  volatile uint8_t* p = static_cast<uint8_t*>(target);
  for (size_t i = 0; i < size; ++i) p[i] = static_cast<uint8_t>(value);
  return target;
}

extern "C" void* memcpy(void* target, const void* source, size_t size) {
  volatile uint8_t* p = static_cast<uint8_t*>(target);
  const uint8_t* q = static_cast<const uint8_t*>(source);
  for (size_t i = 0; i < size; ++i) p[i] = q[i];
  return target;
}

namespace rt {

size_t length(const char* text) {
  size_t n = 0;
  while (text[n] != '\0') ++n;
  return n;
}

bool equal(const char* a, const char* b) {
  for (;; ++a, ++b) {
    if (*a != *b) return false;
    if (*a == '\0') return true;
  }
}

bool starts_with(const char* text, const char* prefix) {
  for (; *prefix != '\0'; ++text, ++prefix) {
    if (*text != *prefix) return false;
  }
  return true;
}

bool same(const void* a, const void* b, size_t size) {
  const uint8_t* p = static_cast<const uint8_t*>(a);
  const uint8_t* q = static_cast<const uint8_t*>(b);
  for (size_t i = 0; i < size; ++i) {
    if (p[i] != q[i]) return false;
  }
  return true;
}

text& text::operator<<(const char* piece) {
  for (; *piece != '\0'; ++piece) *this << *piece;
  return *this;
}

text& text::operator<<(char c) {
  // Keeps room for the terminator: 511 characters fit, and further ones are silently dropped.
  if (size_ + 1 < sizeof data_) {
    data_[size_++] = c;
    data_[size_] = '\0';
  }
  return *this;
}

text& text::number(uint64_t value) {
  char digits[24];
  int n = 0;
  // Runs at least once, so 0 gives one digit; 507 is stored as 7, 0, 5 and then written backwards.
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n > 0) *this << digits[--n];
  return *this;
}

text& text::hex(uint64_t value) {
  *this << "0x";
  bool leading = true;
  for (int shift = 60; shift >= 0; shift -= 4) {
    const unsigned d = static_cast<unsigned>(value >> shift) & 0xFu;
    // Skips leading zeros but never the last digit, so 0 gives 0x0.
    if (d == 0 && leading && shift != 0) continue;
    leading = false;
    *this << "0123456789abcdef"[d];
  }
  return *this;
}

void print(const char* line) {
  void* const out = GetStdHandle(static_cast<uint32_t>(-11));  // STD_OUTPUT_HANDLE
  uint32_t written = 0;
  WriteFile(out, line, static_cast<uint32_t>(length(line)), &written, nullptr);
  WriteFile(out, "\r\n", 2, &written, nullptr);
}

}  // namespace rt
