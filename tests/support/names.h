// Names for GoogleTest's parameterised cases, made from a case's description.
#pragma once

#include <string>
#include <string_view>

namespace testsupport {

// The letters and digits of Description, in order (GoogleTest takes nothing else in a
// parameter's name): "drop 5% of replies" -> "drop5ofreplies".
std::string TestName(std::string_view Description);

// The name generator for INSTANTIATE_TEST_SUITE_P, for parameters with a field Name.
struct NameOfParam {
    template <class Info> std::string operator()(const Info &I) const {
        return TestName(I.param.Name);
    }
};

} // namespace testsupport
