#include "platform/processor_features.hpp"

#if QUORVEL_X86_64
#if defined(_MSC_VER) && !defined(__clang__)
#include <intrin.h>
#else
#include <cpuid.h>
#endif
#endif

#include <cstdint>

namespace quorvel::platform {

#if QUORVEL_X86_64
namespace {

// Read from the processor itself, not from a compiler runtime's table: some
// runtimes (static musl builds among them) never fill theirs.
struct CpuidRegisters {
    std::uint32_t eax, ebx, ecx, edx;
};

#if defined(_MSC_VER) && !defined(__clang__)
CpuidRegisters cpuid(std::uint32_t leaf, std::uint32_t subleaf) noexcept {
    int regs[4];
    __cpuidex(regs, static_cast<int>(leaf), static_cast<int>(subleaf));
    return {static_cast<std::uint32_t>(regs[0]), static_cast<std::uint32_t>(regs[1]),
            static_cast<std::uint32_t>(regs[2]), static_cast<std::uint32_t>(regs[3])};
}
std::uint64_t saved_state_mask() noexcept { return _xgetbv(0); }
#else
CpuidRegisters cpuid(std::uint32_t leaf, std::uint32_t subleaf) noexcept {
    CpuidRegisters regs{};
    __cpuid_count(leaf, subleaf, regs.eax, regs.ebx, regs.ecx, regs.edx);
    return regs;
}
// xgetbv by its encoding's name, which needs no target attribute.
std::uint64_t saved_state_mask() noexcept {
    std::uint32_t low = 0;
    std::uint32_t high = 0;
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return (std::uint64_t{high} << 32) | low;
}
#endif

constexpr std::uint32_t kOsxsave = 1u << 27;     // leaf 1, ecx: the system uses xsave, xgetbv works
constexpr std::uint32_t kAvx = 1u << 28;         // leaf 1, ecx
constexpr std::uint32_t kAvx2 = 1u << 5;         // leaf 7, ebx
constexpr std::uint64_t kSseAndAvxState = 0x6;   // XCR0: the system saves xmm and the upper ymm halves

}  // namespace

bool processor_has_avx2() noexcept {
    if (cpuid(0, 0).eax < 7) return false;
    const CpuidRegisters features = cpuid(1, 0);
    if ((features.ecx & (kOsxsave | kAvx)) != (kOsxsave | kAvx)) return false;
    if ((saved_state_mask() & kSseAndAvxState) != kSseAndAvxState) return false;
    return (cpuid(7, 0).ebx & kAvx2) != 0;
}

#else

// Builds for other processors have no forms beyond the portable ones.
bool processor_has_avx2() noexcept { return false; }

#endif

}  // namespace quorvel::platform
