#pragma once
// Runs a test once for every form of a family (the refill, the block scan)
// that a build for this architecture must contain, with that form in use
// for the length of the test. A form missing from the build fails the test;
// a form the processor cannot run skips it, saying so.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dispatch/forms.hpp"
#include "test_access.hpp"

namespace quorvel::test {

// In order of preference, as every family must list them.
#if QUORVEL_X86_64
inline const std::vector<std::string_view> kExpectedForms = {"avx2", "sse2", "portable"};
#else
inline const std::vector<std::string_view> kExpectedForms = {"portable"};
#endif

template <class Form>
const Form* find_form(const dispatch::Forms<Form>& family, std::string_view name) {
    for (const Form& form : family.all()) {
        if (form.name == name) return &form;
    }
    return nullptr;
}

template <class Form>
std::vector<std::string_view> form_names(const dispatch::Forms<Form>& family) {
    std::vector<std::string_view> names;
    for (const Form& form : family.all()) names.push_back(form.name);
    return names;
}

template <class Form, dispatch::Forms<Form>& Family>
class EveryFormTest : public testing::TestWithParam<std::string_view> {
protected:
    void SetUp() override {
        form_ = find_form(Family, GetParam());
        ASSERT_NE(form_, nullptr) << "the build lacks the " << GetParam() << " form";
        if (!form_->supported) GTEST_SKIP() << "this processor cannot run the " << GetParam() << " form";
        forced_.emplace(Family, *form_);
    }
    void TearDown() override { forced_.reset(); }

    const Form& form() const { return *form_; }

private:
    const Form* form_ = nullptr;
    std::optional<TestAccess::ScopedForm<Form>> forced_;
};

inline std::string form_test_name(const testing::TestParamInfo<std::string_view>& info) {
    return std::string(info.param);
}

}  // namespace quorvel::test
