/*
 * Turns protocol lines into messages and back, and decodes the regions and image paths carried in
 * them. Parsing checks the prefix and name, then reads one token at a time, unescapes it and files
 * it as a property or a positional argument; formatting quotes and escapes the same parts in
 * reverse. Malformed input gives an empty optional, not a partial result. Number conversion uses
 * from_chars and to_chars, which ignore the process locale.
 */
#include "trax/trax_wire.h"

#include <array>
#include <cctype>
#include <charconv>
#include <cmath>

namespace trax_wire {

namespace {

constexpr std::string_view kPrefix = "@@TRAX:";
constexpr size_t kMaxKeyLength = 64;

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        // tolower is undefined for negative values other than EOF, which a plain char above 127
        // could be, hence the casts.
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

std::optional<MessageKind> kindFromName(std::string_view name) {
    // Two names map to the state kind: "status" is understood on input, but output uses "state".
    static constexpr std::pair<std::string_view, MessageKind> kNames[] = {
        {"hello", MessageKind::Hello}, {"initialize", MessageKind::Initialize},
        {"frame", MessageKind::Frame}, {"state", MessageKind::State},
        {"status", MessageKind::State}, {"quit", MessageKind::Quit},
    };
    for (const auto& [text, kind] : kNames) {
        if (equalsIgnoringCase(name, text)) return kind;
    }
    return std::nullopt;
}

// Reads the token that starts at pos (not a space) and moves pos past it. False when the
// line is malformed: a quote left open, a closing quote followed by anything but a space,
// or a lone backslash at the end.
bool readToken(std::string_view line, size_t& pos, std::string& token) {
    token.clear();
    const bool quoted = line[pos] == '"';
    if (quoted) ++pos;
    while (pos < line.size()) {
        const char c = line[pos];
        if (quoted && c == '"') {
            ++pos;
            // The position is left on the space, or at the end of the line, where the caller's
            // loop picks up; text such as "a"b is refused.
            return pos == line.size() || line[pos] == ' ';
        }
        if (!quoted && c == ' ') return true;
        if (c == '\\') {
            if (pos + 1 == line.size()) return false;
            const char escaped = line[pos + 1];
            // Only n has a special meaning after a backslash; any other character stands for
            // itself, which covers quotes and backslashes.
            token += escaped == 'n' ? '\n' : escaped;
            pos += 2;
            continue;
        }
        token += c;
        ++pos;
    }
    // The end of the line finishes a bare token but leaves a quoted one unclosed.
    return !quoted;
}

void addToken(Message& message, std::string token) {
    const size_t eq = token.find('=');
    // Only the first '=' splits, so a=b=c gives key a and value b=c. In /data/x=1.jpg the text
    // before it contains slashes, which no key may, so the whole token stays positional.
    if (eq != std::string::npos && Properties::isValidKey(std::string_view(token).substr(0, eq))) {
        message.properties.set(std::string_view(token).substr(0, eq), std::string_view(token).substr(eq + 1));
    } else {
        message.arguments.push_back(std::move(token));
    }
}

void appendQuoted(std::string& out, std::string_view text) {
    out += '"';
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            // A raw newline would end the message early, since each message is one line.
            out += "\\n";
        } else {
            out += c;
        }
    }
    out += "\" ";
}

std::string_view trimSpaces(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return text;
}

std::optional<float> parseNumber(std::string_view text) {
    text = trimSpaces(text);
    // from_chars does not accept a leading plus sign.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    float value = 0.0f;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be consumed, so "12px" is refused instead of being read as 12.
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The scheme of a URI, or empty when the token is a bare path. One letter before ':' is
// taken for a drive letter rather than a scheme.
std::string_view uriScheme(std::string_view token) {
    const size_t colon = token.find(':');
    // In "C:/a.jpg" the colon is at index 1, so the token is a bare path.
    if (colon == std::string_view::npos || colon < 2) return {};
    if (!std::isalpha(static_cast<unsigned char>(token[0]))) return {};
    for (size_t i = 1; i < colon; ++i) {
        const unsigned char c = static_cast<unsigned char>(token[i]);
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return {};
    }
    return token.substr(0, colon);
}

}  // namespace

std::string_view messageName(MessageKind kind) {
    switch (kind) {
        case MessageKind::Hello: return "hello";
        case MessageKind::Initialize: return "initialize";
        case MessageKind::Frame: return "frame";
        case MessageKind::State: return "state";
        case MessageKind::Quit: return "quit";
    }
    return "quit";
}

bool Properties::isValidKey(std::string_view key) {
    if (key.empty() || key.size() > kMaxKeyLength) return false;
    for (const char c : key) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_') return false;
    }
    return true;
}

bool Properties::set(std::string_view key, std::string_view value) {
    if (!isValidKey(key)) return false;
    for (auto& entry : m_entries) {
        if (entry.first == key) {
            entry.second = value;
            return true;
        }
    }
    m_entries.emplace_back(key, value);
    return true;
}

const std::string* Properties::find(std::string_view key) const {
    for (const auto& entry : m_entries) {
        // The returned pointer refers into the vector, so adding another key can invalidate it.
        if (entry.first == key) return &entry.second;
    }
    return nullptr;
}

std::optional<Message> parseMessage(std::string_view line) {
    if (line.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
    size_t pos = kPrefix.size();
    // Without a space, find returns npos and the minimum becomes the line's length, so a bare
    // "@@TRAX:quit" parses with no tokens.
    const size_t nameEnd = std::min(line.find(' ', pos), line.size());
    const std::optional<MessageKind> kind = kindFromName(line.substr(pos, nameEnd - pos));
    if (!kind) return std::nullopt;

    Message message;
    message.kind = *kind;
    pos = nameEnd;
    std::string token;
    while (true) {
        while (pos < line.size() && line[pos] == ' ') ++pos;
        if (pos == line.size()) return message;
        if (!readToken(line, pos, token)) return std::nullopt;
        // The moved-from string can be reused because readToken clears it first.
        addToken(message, std::move(token));
    }
}

std::string formatMessage(const Message& message) {
    std::string out(kPrefix);
    out += messageName(message.kind);
    out += ' ';
    for (const std::string& argument : message.arguments) appendQuoted(out, argument);
    // Key and value share one quoted token, so spaces in the value survive and parsing splits them
    // again at the first '='.
    for (const auto& [key, value] : message.properties.entries()) appendQuoted(out, key + "=" + value);
    out += '\n';
    return out;
}

std::optional<Region> parseRegion(std::string_view text) {
    if (text.substr(0, 5) == "mask:") return Region{RegionKind::Mask, {}};

    Region region;
    bool anyNaN = false;
    while (true) {
        const size_t comma = text.find(',');
        // With no comma left, the count is npos and the rest of the text is taken. A trailing
        // comma leaves an empty last piece, which is refused.
        const std::optional<float> value = parseNumber(text.substr(0, comma));
        if (!value) return std::nullopt;
        anyNaN = anyNaN || std::isnan(*value);
        region.values.push_back(*value);
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }

    const size_t count = region.values.size();
    // Checked before the other counts, so "nan,1,2,3" is special although it has four values.
    // Counts of 2, 3, 5 and odd counts above that match no branch.
    if (count == 1 || anyNaN) {
        region.kind = RegionKind::Special;
    } else if (count == 4) {
        region.kind = RegionKind::Rectangle;
    } else if (count >= 6 && count % 2 == 0) {
        region.kind = RegionKind::Polygon;
    } else {
        return std::nullopt;
    }
    return region;
}

std::string formatFixed(double value, int decimals) {
    // The largest double has 309 digits before the point; with a sign, the point and six decimals
    // that makes 317 characters.
    std::array<char, 400> buffer;  // room for any double in fixed notation
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                      std::chars_format::fixed, decimals);
    return std::string(buffer.data(), result.ptr);
}

std::string formatRectangle(float x, float y, float width, float height) {
    return formatFixed(x, 4) + "," + formatFixed(y, 4) + "," + formatFixed(width, 4) + "," + formatFixed(height, 4);
}

std::optional<std::string> decodeImagePath(std::string_view token) {
    const std::string_view scheme = uriScheme(token);
    if (scheme.empty()) return std::string(token);
    if (!equalsIgnoringCase(scheme, "file")) return std::nullopt;
    std::string_view path = token.substr(scheme.size() + 1);
    if (path.substr(0, 2) == "//") path.remove_prefix(2);
    return std::string(path);
}

std::string encodeImagePath(std::string_view absolutePath) {
    // An absolute path brings its own leading slash, so the result has three, and decodeImagePath
    // gives the same path back.
    return "file://" + std::string(absolutePath);
}

}  // namespace trax_wire
