#pragma once
// The instruction sets of the processor the program runs on, beyond the
// baseline its build assumes.

namespace quorvel::platform {

// Whether this processor runs AVX2 code, and the system saves the wide
// registers for it. Asks the processor itself (cpuid, xgetbv), so it is safe
// at any time, before main too; always false where the build has no x86-64
// forms.
bool processor_has_avx2() noexcept;

}  // namespace quorvel::platform
