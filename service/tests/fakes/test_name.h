#pragma once
// Names of parameterised test cases.

#include <cctype>
#include <string>

namespace velnord::testing {

// `text` as a GoogleTest case name: every character but letters and digits becomes '_'.
inline std::string TestName(std::string text)
{
    for (auto& ch : text)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return text;
}

} // namespace velnord::testing
