#pragma once
// The TraX wire format: one message per line, parsed and written the same way on both sides
// of a connection. Pure functions over strings, so the parser can be fuzzed on its own.
//
// A line is "@@TRAX:<name>" followed by space-separated tokens, each quoted ("...") or bare;
// \" \\ and \n are the escapes. A token whose text before its first '=' is a valid key is a
// named property, every other token is positional. Numbers are always read and written in
// the C locale's format, whatever locale the process has set.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace trax_wire {

// Message kinds; the values are the result codes of trax_server_wait.
enum class MessageKind { Hello = 1, Initialize = 2, Frame = 3, Quit = 4, State = 5 };

// Named properties in insertion order; setting a key again replaces its value in place.
class Properties {
public:
    // Letters, digits, '.' and '_', one to 64 characters.
    static bool isValidKey(std::string_view key);

    // Keys that are not valid are refused (false): written out they would read back as a
    // positional argument and change the message.
    bool set(std::string_view key, std::string_view value);
    const std::string* find(std::string_view key) const;
    const std::vector<std::pair<std::string, std::string>>& entries() const { return m_entries; }

private:
    std::vector<std::pair<std::string, std::string>> m_entries;
};

// "hello", "initialize", "frame", "state" or "quit".
std::string_view messageName(MessageKind kind);

struct Message {
    MessageKind kind = MessageKind::Quit;
    std::vector<std::string> arguments;  // positional, unescaped
    Properties properties;
};

// Parses one line without its '\n'. Empty when the line is no protocol message: no prefix at
// column 0, an unknown name, a quote left open or followed by anything but a space.
std::optional<Message> parseMessage(std::string_view line);

// The line the reference writer produces: every token quoted, one space before the '\n'.
std::string formatMessage(const Message& message);

enum class RegionKind { Special = 1, Rectangle = 2, Polygon = 4, Mask = 8 };

struct Region {
    RegionKind kind = RegionKind::Special;
    std::vector<float> values;  // x, y, width, height of a rectangle; x1, y1, x2, y2... of a polygon
};

// Comma-separated numbers: 4 make a rectangle, an even count from 6 a polygon, 1 (or any NaN)
// a special region; "mask:..." is a mask, whose contents are not decoded. Empty when the
// text is none of these.
std::optional<Region> parseRegion(std::string_view text);

// "x,y,width,height" with four decimals; the caller makes sure the numbers are finite.
std::string formatRectangle(float x, float y, float width, float height);

// A fixed-point number with the given decimals, C locale ('.' as decimal point).
std::string formatFixed(double value, int decimals);

// The file path named by an image token: "file://" or "file:" is stripped, a token without
// a URI scheme is a bare path. Empty for any other scheme (data:, http:...), which a
// path-only server cannot read.
std::optional<std::string> decodeImagePath(std::string_view token);

// How a client names a local file in a message.
std::string encodeImagePath(std::string_view absolutePath);

}  // namespace trax_wire
