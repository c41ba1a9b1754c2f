#pragma once
// Giving memory that the allocator holds free back to the system.

namespace quorvel::platform {

// Returns to the system the free memory that the C library's allocator keeps
// for later allocations, where it can (glibc); elsewhere it changes nothing.
// Freed arrays that were not mapped on their own stay resident in the
// allocator's heap until then, and count against the process as much as
// arrays in use. Never fails.
void return_free_memory() noexcept;

}  // namespace quorvel::platform
