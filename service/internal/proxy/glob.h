#pragma once
// Domain patterns of split-DNS rules: shell-like globs matched against a whole name, with no
// separator characters.
//
//   *        any run of characters, dots included, also an empty one
//   ?        exactly one character
//   [abc]    one character of the set; [a-z] a range; [!...] any character not in the set
//   {a,b}    any one of the comma-separated alternatives (each a pattern; may nest)
//   \c       the character c itself
//
// Outside braces "," and "}" are ordinary characters, and so is "]" outside a set. Matching is
// case-sensitive and by Unicode code point. Compile fails on an unclosed "[" or "{", an empty set,
// a reversed range, a trailing backslash or invalid UTF-8.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velnord::proxy {

class Glob {
public:
    static std::optional<Glob> Compile(std::string_view pattern);

    // True when the whole of `name` matches. Linear in the name length times the pattern size.
    bool Match(std::string_view name) const;

    struct Node;

private:
    // The common shapes are matched on the bytes directly: "literal", "*literal", "literal*".
    enum class Shape : std::uint8_t { General, Exact, Suffix, Prefix };

    Glob() = default;
    bool matchGeneral(std::string_view name) const;

    Shape m_shape = Shape::General;
    std::string m_literal;                             // Exact, Suffix, Prefix: UTF-8 text
    std::string m_head, m_tail;                        // General: literal text at both ends
    std::shared_ptr<const std::vector<Node>> m_nodes;  // shared: compiled patterns are immutable
    int m_start = 0;
};

struct Glob::Node {
    enum class Kind : std::uint8_t { Char, One, Set, Any, Split, Match };
    Kind kind = Kind::Match;
    char32_t ch = 0;
    bool negate = false;
    std::vector<std::pair<char32_t, char32_t>> ranges;  // Set: inclusive ranges
    int out = -1;                                       // next node (Char, One, Set, Any)
    std::vector<int> outs;                              // Split: the alternatives' first nodes
};

}  // namespace velnord::proxy
