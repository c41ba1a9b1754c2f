#pragma once
// Runs a test once for every refill form that a build for this architecture
// must contain. A form missing from the build fails the test; a form the
// processor cannot run skips it, saying so.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "random/chacha.hpp"

namespace quorvel::chacha {

// In order of preference, as refill_forms() must list them.
#if defined(__x86_64__)
inline const std::vector<std::string_view> kExpectedForms = {"avx2", "sse2", "scalar"};
#else
inline const std::vector<std::string_view> kExpectedForms = {"scalar"};
#endif

inline const RefillForm* find_form(std::string_view name) {
    for (const RefillForm& form : refill_forms()) {
        if (form.name == name) return &form;
    }
    return nullptr;
}

class RefillFormTest : public testing::TestWithParam<std::string_view> {
protected:
    void SetUp() override {
        form_ = find_form(GetParam());
        ASSERT_NE(form_, nullptr) << "the build lacks the " << GetParam() << " refill form";
        if (!form_->supported) GTEST_SKIP() << "this processor cannot run the " << GetParam() << " refill form";
    }
    const RefillForm& form() const { return *form_; }

private:
    const RefillForm* form_ = nullptr;
};

inline std::string form_test_name(const testing::TestParamInfo<std::string_view>& info) {
    return std::string(info.param);
}

}  // namespace quorvel::chacha
