/*
 * Compiles glob patterns with "*", "?", sets, braces and backslash escapes, and matches whole
 * names against them. Compile decodes the pattern to code points, parses them into a tree of items
 * and turns the tree into a graph of nodes; it then picks a plain byte comparison for simple
 * shapes, or records the literal ends of the others. Match uses the byte comparison where there is
 * one and otherwise walks the graph with all live nodes at once, so it never backtracks. Matching
 * leaves the compiled nodes unchanged; its scratch space belongs to the thread.
 */
#include "proxy/glob.h"

#include <algorithm>
#include <string>

namespace velnord::proxy {

namespace {

// Code points; an invalid byte of a name becomes a value outside Unicode so that only "*", "?"
// and negated sets can match it.
constexpr char32_t kInvalidBase = 0x110000;

// Decodes one UTF-8 sequence at `i`; nothing on invalid input.
std::optional<char32_t> decodeOne(std::string_view s, std::size_t& i)
{
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    std::size_t len = 0;
    char32_t cp = 0;
    if ((b0 & 0xE0) == 0xC0) {
        len = 2;
        cp = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3;
        cp = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4;
        cp = b0 & 0x07;
    } else {
        return std::nullopt;
    }
    if (i + len > s.size()) return std::nullopt;
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return std::nullopt;
        cp = (cp << 6) | (b & 0x3F);
    }
    // Smallest value allowed for each sequence length, indexed by length, so that a character has
    // one spelling: C0 80 decodes to 0, below 0x80, and is refused. Surrogates and values above
    // 0x10FFFF are refused too.
    static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    // The index moves only on success; decodeName relies on this to find the bad byte still at
    // `i`.
    i += len;
    return cp;
}

std::string encode(const std::u32string& text)
{
    std::string out;
    for (const char32_t c : text) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

// One invalid byte rejects the whole pattern, unlike decodeName, which has to accept whatever
// bytes a name holds.
std::optional<std::u32string> decodePattern(std::string_view s)
{
    std::u32string out;
    for (std::size_t i = 0; i < s.size();) {
        const auto cp = decodeOne(s, i);
        if (!cp) return std::nullopt;
        out.push_back(*cp);
    }
    return out;
}

std::u32string decodeName(std::string_view s)
{
    std::u32string out;
    for (std::size_t i = 0; i < s.size();) {
        if (const auto cp = decodeOne(s, i)) {
            out.push_back(*cp);
        } else {
            // Byte FF becomes 0x1100FF. Pattern characters end at 0x10FFFF, so no literal or range
            // can equal it. One byte is consumed, and decoding resumes at the next.
            out.push_back(kInvalidBase + static_cast<unsigned char>(s[i]));
            ++i;
        }
    }
    return out;
}

// Pattern syntax tree.
struct Item {
    // The kind tells which fields count: `ch` for Char, `negate` and `ranges` (both ends included)
    // for Set, `alternatives` for Alt. One is "?" and Any is "*".
    enum class Kind : std::uint8_t { Char, One, Set, Any, Alt };
    Kind kind = Kind::Char;
    char32_t ch = 0;
    bool negate = false;
    std::vector<std::pair<char32_t, char32_t>> ranges;
    std::vector<std::vector<Item>> alternatives;
};

// Recursive descent over the code points: m_pos is the next unread one and is shared by all
// methods. Any failure ends the whole parse with an empty result, so m_pos need not be restored.
class Parser {
public:
    explicit Parser(std::u32string text) : m_s(std::move(text)) {}

    std::optional<std::vector<Item>> ParseAll()
    {
        auto seq = sequence(0);
        if (!seq || m_pos != m_s.size()) return std::nullopt;
        return seq;
    }

private:
    // Items up to the end, or inside braces (depth > 0) up to an unescaped "," or "}".
    std::optional<std::vector<Item>> sequence(int depth)
    {
        std::vector<Item> items;
        while (m_pos < m_s.size()) {
            const char32_t c = m_s[m_pos];
            // The delimiter is left unread for alternatives(), which must see whether it was ","
            // or "}". At depth 0 both are ordinary characters.
            if (depth > 0 && (c == U',' || c == U'}')) break;
            ++m_pos;
            Item item;
            switch (c) {
            case U'*':
                if (!items.empty() && items.back().kind == Item::Kind::Any) continue;  // "**" is "*"
                item.kind = Item::Kind::Any;
                break;
            case U'?': item.kind = Item::Kind::One; break;
            case U'[':
                if (!set(item)) return std::nullopt;
                break;
            case U'{':
                if (!alternatives(item, depth + 1)) return std::nullopt;
                break;
            case U'\\':
                // The escaped character is consumed here, so an escaped "," or "}" never reaches
                // the delimiter test above. A backslash at the very end rejects the pattern.
                if (m_pos == m_s.size()) return std::nullopt;
                item.ch = m_s[m_pos++];
                break;
            default: item.ch = c; break;
            }
            items.push_back(std::move(item));
        }
        return items;
    }

    // Called with "[" already read; reads through the closing "]". An unclosed set, a descending
    // range such as "[z-a]" and the empty "[]" or "[!]" are rejected. A literal "]" has to be
    // escaped, even in first place.
    bool set(Item& item)
    {
        item.kind = Item::Kind::Set;
        if (m_pos < m_s.size() && m_s[m_pos] == U'!') {
            item.negate = true;
            ++m_pos;
        }
        for (;;) {
            if (m_pos == m_s.size()) return false;
            if (m_s[m_pos] == U']') {
                ++m_pos;
                return !item.ranges.empty();
            }
            const auto lo = setChar();
            if (!lo) return false;
            char32_t hi = *lo;
            // "a-z" is a range; a hyphen first or right before "]" is itself.
            if (m_pos + 1 < m_s.size() && m_s[m_pos] == U'-' && m_s[m_pos + 1] != U']') {
                ++m_pos;
                const auto h = setChar();
                if (!h || *h < *lo) return false;
                hi = *h;
            }
            item.ranges.emplace_back(*lo, hi);
        }
    }

    std::optional<char32_t> setChar()
    {
        if (m_pos == m_s.size()) return std::nullopt;
        if (m_s[m_pos] == U'\\') {
            if (++m_pos == m_s.size()) return std::nullopt;
        }
        return m_s[m_pos++];
    }

    bool alternatives(Item& item, int depth)
    {
        item.kind = Item::Kind::Alt;
        for (;;) {
            auto seq = sequence(depth);
            if (!seq || m_pos == m_s.size()) return false;  // unclosed "{"
            item.alternatives.push_back(std::move(*seq));
            // Consumes the delimiter that sequence() stopped at; after a "," the loop reads the
            // next alternative.
            if (m_s[m_pos++] == U'}') return true;
        }
    }

    std::u32string m_s;
    std::size_t m_pos = 0;
};

// Builds the NFA of `items` in front of the node `next`; returns the first node.
int build(std::vector<Glob::Node>& nodes, const std::vector<Item>& items, int next)
{
    // Runs back to front because each node needs the index of its successor. For "a*" with Match
    // at 0, "*" becomes node 1 leading to 0, and "a" becomes node 2 leading to 1, so 2 is the
    // start.
    for (auto it = items.rbegin(); it != items.rend(); ++it) {
        Glob::Node node;
        node.out = next;
        switch (it->kind) {
        case Item::Kind::Char:
            node.kind = Glob::Node::Kind::Char;
            node.ch = it->ch;
            break;
        case Item::Kind::One: node.kind = Glob::Node::Kind::One; break;
        case Item::Kind::Set:
            node.kind = Glob::Node::Kind::Set;
            node.negate = it->negate;
            node.ranges = it->ranges;
            break;
        case Item::Kind::Any: node.kind = Glob::Node::Kind::Any; break;
        case Item::Kind::Alt:
            node.kind = Glob::Node::Kind::Split;
            node.out = -1;
            // Every alternative continues at the same `next`; an empty one returns `next` itself.
            // The recursion appends to `nodes` and may reallocate it, which is why `node` is a
            // local pushed only afterwards.
            for (const auto& alt : it->alternatives) node.outs.push_back(build(nodes, alt, next));
            break;
        }
        nodes.push_back(std::move(node));
        next = static_cast<int>(nodes.size() - 1);
    }
    return next;
}

// Tells whether the node accepts this one character. Any, Split and Match fall to false;
// matchGeneral handles Any before asking, and Split never enters a live set.
bool consumes(const Glob::Node& node, char32_t c)
{
    switch (node.kind) {
    case Glob::Node::Kind::Char: return node.ch == c;
    case Glob::Node::Kind::One: return true;
    case Glob::Node::Kind::Set: {
        bool in = false;
        for (const auto& [lo, hi] : node.ranges) in = in || (c >= lo && c <= hi);
        return in != node.negate;
    }
    default: return false;
    }
}

}  // namespace

std::optional<Glob> Glob::Compile(std::string_view pattern)
{
    auto text = decodePattern(pattern);
    if (!text) return std::nullopt;
    auto items = Parser(std::move(*text)).ParseAll();
    if (!items) return std::nullopt;
    auto nodes = std::make_shared<std::vector<Node>>();
    nodes->push_back(Node{});  // node 0: Match
    Glob glob;
    glob.m_start = build(*nodes, *items, 0);
    glob.m_nodes = std::move(nodes);

    // Literal characters only, with at most one "*" at either end: compare bytes. A literal
    // starts and ends on whole UTF-8 sequences, so a byte comparison agrees with the code points.
    const auto isChar = [](const Item& i) { return i.kind == Item::Kind::Char; };
    // A lone "*" counts as first but not last, giving Suffix with an empty literal, which every
    // name ends with. "*.example.com" becomes Suffix ".example.com": it accepts "a.b.example.com"
    // but not "example.com". "*a*" has a star at both ends and takes the general road.
    const bool anyFirst = !items->empty() && items->front().kind == Item::Kind::Any;
    const bool anyLast = items->size() > 1 && items->back().kind == Item::Kind::Any;
    const auto first = items->begin() + (anyFirst ? 1 : 0);
    const auto last = items->end() - (anyLast ? 1 : 0);
    if (!(anyFirst && anyLast) && first <= last && std::all_of(first, last, isChar)) {
        std::u32string literal;
        for (auto it = first; it != last; ++it) literal.push_back(it->ch);
        glob.m_literal = encode(literal);
        glob.m_shape = anyFirst ? Shape::Suffix : anyLast ? Shape::Prefix : Shape::Exact;
    } else {
        // Most names fail on the literal ends of a pattern; checking them first is cheap.
        std::u32string head, tail;
        auto it = items->begin();
        for (; it != items->end() && isChar(*it); ++it) head.push_back(it->ch);
        // Stops at `it`, so no item is counted in both head and tail.
        for (auto back = items->end(); back != it && isChar(*(back - 1)); --back) tail.insert(tail.begin(), (back - 1)->ch);
        glob.m_head = encode(head);
        glob.m_tail = encode(tail);
    }
    return glob;
}

bool Glob::Match(std::string_view name) const
{
    switch (m_shape) {
    case Shape::Exact: return name == m_literal;
    case Shape::Suffix: return name.ends_with(m_literal);
    case Shape::Prefix: return name.starts_with(m_literal);
    case Shape::General: break;
    }
    return matchGeneral(name);
}

bool Glob::matchGeneral(std::string_view name) const
{
    // The length test keeps head and tail from sharing bytes: for "ab?ba" the name "aba" starts
    // with "ab" and ends with "ba", yet 3 is less than 4. Passing here is necessary, not
    // sufficient; the walk below decides.
    if (name.size() < m_head.size() + m_tail.size() || !name.starts_with(m_head) || !name.ends_with(m_tail))
        return false;
    const auto& nodes = *m_nodes;
    const auto text = decodeName(name);
    // Thompson simulation: the set of live nodes after each character. The scratch space is
    // reused across calls on the same thread.
    thread_local std::vector<int> current, next, stack;
    // seen[n] holds the generation in which node n was last added, so a new set needs no clearing.
    // The counter runs on across calls and patterns on the thread; restarting it would let old
    // stamps pass for current ones.
    thread_local std::vector<std::size_t> seen;
    thread_local std::size_t generation = 0;
    current.clear();
    if (seen.size() < nodes.size()) seen.resize(nodes.size(), 0);
    // Adds `start` and whatever is reachable from it without reading a character. Split nodes are
    // replaced by their branches, and the stamp keeps a node reached by two routes from entering
    // twice.
    const auto addClosure = [&](std::vector<int>& set, int start) {
        stack.assign(1, start);
        while (!stack.empty()) {
            const int n = stack.back();
            stack.pop_back();
            if (seen[n] == generation) continue;
            seen[n] = generation;
            const auto& node = nodes[n];
            if (node.kind == Node::Kind::Split) {
                for (const int o : node.outs) stack.push_back(o);
                continue;
            }
            set.push_back(n);
            if (node.kind == Node::Kind::Any) stack.push_back(node.out);  // "*" may match nothing
        }
    };
    // Advanced before first use, so the 0 in fresh `seen` slots never equals the current
    // generation.
    ++generation;
    addClosure(current, m_start);
    for (const char32_t c : text) {
        ++generation;
        next.clear();
        for (const int n : current) {
            const auto& node = nodes[n];
            // "*" takes the character by staying live, and its closure brings its successor back
            // in. For "*a*" on "ba", "b" leaves the first star and "a" live; then "a" also brings
            // in the second star and Match, so the name is accepted.
            if (node.kind == Node::Kind::Any) addClosure(next, n);
            else if (consumes(node, c)) addClosure(next, node.out);
        }
        current.swap(next);
        if (current.empty()) return false;
    }
    // Match counts only after the last character. Reached earlier it consumes nothing and drops
    // out at the next step, which is what makes the pattern cover the whole name.
    for (const int n : current)
        if (nodes[n].kind == Node::Kind::Match) return true;
    return false;
}

}  // namespace velnord::proxy
