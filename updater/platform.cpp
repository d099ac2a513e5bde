/*
 * Fills in the OS, architecture and executable suffix of the build target from compiler-predefined
 * macros; only Windows gets a suffix.
 */
#include "updater/platform.hpp"

namespace vantrel::updater {

Platform Platform::host() {
  Platform p;
#if defined(_WIN32)
  p.os = "windows";
  p.exeSuffix = ".exe";
#elif defined(__APPLE__)
  p.os = "darwin";
#elif defined(__FreeBSD__)
  p.os = "freebsd";
#else
  // Any OS not matched above reports "linux".
  p.os = "linux";
#endif
#if defined(__x86_64__) || defined(_M_X64)
  p.arch = "amd64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  p.arch = "arm64";
#elif defined(__i386__) || defined(_M_IX86)
  p.arch = "386";
#elif defined(__arm__)
  p.arch = "arm";
#elif defined(__riscv) && __riscv_xlen == 64
  p.arch = "riscv64";
#else
  // An unlisted architecture gives "unknown", so key() yields "<os>-unknown".
  p.arch = "unknown";
#endif
  return p;
}

} // namespace vantrel::updater
