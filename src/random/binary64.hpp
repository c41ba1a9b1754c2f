#pragma once
// The sampler's results are defined as IEEE-754 binary64 arithmetic, each
// operation rounded to double on its own. A target that evaluates doubles in
// a wider format (the x87 unit keeps 80-bit intermediates) rounds twice and
// gives other points; forbidding contraction does not prevent that, so such a
// build is refused here. Every file that computes with doubles includes this
// header, through engine/geometry.hpp or random/uniform.hpp.

#include <cfloat>
#include <limits>

#if !defined(FLT_EVAL_METHOD) || FLT_EVAL_METHOD != 0
#error "quorvel_sampling needs double arithmetic evaluated in double precision (FLT_EVAL_METHOD == 0); this target evaluates it in a wider format (an x87 build?). Build for SSE2 floating point (-mfpmath=sse) or a 64-bit target."
#endif

static_assert(std::numeric_limits<double>::is_iec559, "the sampler is defined on IEEE-754 binary64");
