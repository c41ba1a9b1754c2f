#include "platform/processor_features.hpp"

#if QUORVEL_X86_64 && defined(_MSC_VER) && !defined(__clang__)
#include <intrin.h>
#endif

namespace quorvel::platform {

#if QUORVEL_X86_64 && (defined(__GNUC__) || defined(__clang__))

// The compiler's runtime reads cpuid, and checks with xgetbv that the system
// saves the AVX state. Its own probe may not have run yet: start it here.
bool processor_has_avx2() noexcept {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}

#elif QUORVEL_X86_64 && defined(_MSC_VER)

bool processor_has_avx2() noexcept {
    constexpr int kOsxsaveBit = 27;  // leaf 1, ecx
    constexpr int kAvxBit = 28;      // leaf 1, ecx
    constexpr int kAvx2Bit = 5;      // leaf 7, ebx
    constexpr unsigned kSavedYmmState = 0x6;  // XCR0: the SSE and AVX registers
    int regs[4];
    __cpuid(regs, 0);
    if (regs[0] < 7) return false;
    __cpuid(regs, 1);
    if (!((regs[2] >> kOsxsaveBit) & 1) || !((regs[2] >> kAvxBit) & 1)) return false;
    if ((_xgetbv(0) & kSavedYmmState) != kSavedYmmState) return false;
    __cpuidex(regs, 7, 0);
    return ((regs[1] >> kAvx2Bit) & 1) != 0;
}

#else

bool processor_has_avx2() noexcept { return false; }

#endif

}  // namespace quorvel::platform
