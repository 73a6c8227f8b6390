#include "base/util/cpu.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include <cstring>

namespace qbase {

CPU::CPU() { Initialize(); }

void CPU::Initialize() {
#if defined(__x86_64__) || defined(__i386__)
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(0, &eax, &ebx, &ecx, &edx)) return;
  const unsigned highest_leaf = eax;
  if (highest_leaf == 0) return;

  // The vendor string is EBX, EDX, ECX in that order.
  char vendor[13];
  std::memcpy(vendor, &ebx, 4);
  std::memcpy(vendor + 4, &edx, 4);
  std::memcpy(vendor + 8, &ecx, 4);
  vendor[12] = '\0';

  __cpuid(1, eax, ebx, ecx, edx);
  stepping_ = eax & 0xf;
  model_ = ((eax >> 4) & 0xf) + ((eax >> 12) & 0xf0);
  family_ = (eax >> 8) & 0xf;
  type_ = (eax >> 12) & 0x3;
  ext_model_ = (eax >> 16) & 0xf;
  ext_family_ = (eax >> 20) & 0xff;
  has_mmx_ = (edx & (1u << 23)) != 0;
  has_sse_ = (edx & (1u << 25)) != 0;
  has_sse2_ = (edx & (1u << 26)) != 0;
  has_sse3_ = (ecx & (1u << 0)) != 0;
  has_ssse3_ = (ecx & (1u << 9)) != 0;
  has_sse41_ = (ecx & (1u << 19)) != 0;
  has_sse42_ = (ecx & (1u << 20)) != 0;
  cpu_vendor_ = vendor;
#endif
}

}  // namespace qbase
