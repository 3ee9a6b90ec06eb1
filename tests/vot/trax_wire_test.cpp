/*
 * Pins down the text layer of the TraX protocol and the line reader that feeds it, without
 * starting a tracker. Tables of lines, regions and paths go through the parsers, and formatted
 * output is compared byte for byte and, for one hard message, parsed back. The reader tests put
 * raw bytes into one end of a socket pair and take lines or messages from the other, so a cut-off
 * line, a closed peer or an over-long line can be staged step by step. Parsing works on a line
 * without its newline, which is how the reader hands it over.
 */
#include "trax/trax_line_reader.h"
#include "trax/trax_wire.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <string>
#include <thread>
#include <vector>

namespace {

using trax_wire::Message;
using trax_wire::MessageKind;
using trax_wire::Properties;
using trax_wire::RegionKind;

// One row of the table below. The properties are a list of pairs rather than a map because their
// order is part of what is checked.
struct ParseCase {
    std::string name;  // of the test case: stable and readable
    std::string line;
    MessageKind kind;
    std::vector<std::string> arguments;
    std::vector<std::pair<std::string, std::string>> properties;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ParseCase. Without it a failure would print the struct as raw bytes.
void PrintTo(const ParseCase& c, std::ostream* out) {
    *out << c.line;
}

class ParseMessageTest : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseMessageTest, ReadsNameArgumentsAndProperties) {
    const ParseCase& c = GetParam();
    const std::optional<Message> message = trax_wire::parseMessage(c.line);
    // Must be an assertion that stops the test, since the next lines dereference the optional.
    ASSERT_TRUE(message) << c.line;
    EXPECT_EQ(message->kind, c.kind);
    EXPECT_EQ(message->arguments, c.arguments);
    EXPECT_EQ(message->properties.entries(), c.properties);
}

// The lambda at the end turns each row's name into the test's name. GoogleTest needs those to be
// unique and made of letters, digits or underscores, so a new row must not reuse a name or put
// spaces in it.
INSTANTIATE_TEST_SUITE_P(
    Lines, ParseMessageTest,
    testing::Values(
        // The reference hello, byte for byte.
        ParseCase{"ReferenceHello", R"(@@TRAX:hello "trax.image=path;" "trax.region=rectangle;" "trax.version=2" "vot=cpp" "trax.channels=color;" )",
                  MessageKind::Hello,
                  {},
                  {{"trax.image", "path;"}, {"trax.region", "rectangle;"}, {"trax.version", "2"}, {"vot", "cpp"},
                   {"trax.channels", "color;"}}},
        ParseCase{"ReferenceInitialize", R"(@@TRAX:initialize "file:///abs/path/00000001.jpg" "10.0000,12.0000,16.0000,12.0000" )",
                  MessageKind::Initialize,
                  {"file:///abs/path/00000001.jpg", "10.0000,12.0000,16.0000,12.0000"},
                  {}},
        // Bare tokens, no trailing space, names in any case, status for state.
        ParseCase{"BareTokensNameInCapitals", "@@TRAX:FRAME file:///a.png", MessageKind::Frame, {"file:///a.png"}, {}},
        ParseCase{"StatusIsState", "@@TRAX:Status 1,2,3,4 confidence=0.5", MessageKind::State, {"1,2,3,4"}, {{"confidence", "0.5"}}},
        ParseCase{"QuitWithoutTrailingSpace", "@@TRAX:quit", MessageKind::Quit, {}, {}},
        ParseCase{"QuitWithReason", R"(@@TRAX:quit "trax.reason=" )", MessageKind::Quit, {}, {{"trax.reason", ""}}},
        // Escapes; spaces, quotes, backslashes and newlines inside a quoted token.
        ParseCase{"EscapesInQuotedToken", R"(@@TRAX:frame "file:///my dir/a \"b\" c\\d\ne.png" )", MessageKind::Frame,
                  {"file:///my dir/a \"b\" c\\d\ne.png"}, {}},
        ParseCase{"EscapesInBareToken", R"(@@TRAX:frame a\ b\q)", MessageKind::Frame, {"a bq"}, {}},
        // The key decides: text before the first '=' must be a valid key, else positional.
        ParseCase{"PathWithEqualsStaysPositional", R"(@@TRAX:frame "file:///a=b.png" "k=v=w" )", MessageKind::Frame, {"file:///a=b.png"},
                  {{"k", "v=w"}}},
        ParseCase{"InvalidKeysArePositional", R"(@@TRAX:frame "=x" "a-b=1" )", MessageKind::Frame, {"=x", "a-b=1"}, {}},
        ParseCase{"KeysUpTo64Characters", "@@TRAX:frame x " + std::string(64, 'k') + "=1 " + std::string(65, 'k') + "=2", MessageKind::Frame,
                  {"x", std::string(65, 'k') + "=2"}, {{std::string(64, 'k'), "1"}}},
        // A later duplicate wins, the order of first appearance stays.
        ParseCase{"LaterDuplicateWins", R"(@@TRAX:state "1,2,3,4" "a=1" "b=2" "a=3" )", MessageKind::State, {"1,2,3,4"},
                  {{"a", "3"}, {"b", "2"}}},
        // Several spaces between tokens, empty quoted token.
        ParseCase{"ExtraSpacesAndEmptyToken", R"(@@TRAX:frame   ""   )", MessageKind::Frame, {""}, {}}),
    [](const testing::TestParamInfo<ParseCase>& info) { return info.param.name; });

// Each of these must yield no message at all rather than a partly filled one. Lines come without
// their newline, so a carriage return is ordinary content here, and after a closing quote it
// spoils the line.
TEST(ParseMessage, LinesThatAreNoMessageAreRejected) {
    const std::vector<std::string> lines = {
        "",
        "Peak Value(t0) = 0.812000",
        " @@TRAX:quit ",                             // not at column 0
        "debug @@TRAX:frame \"a.png\" ",            // text before the prefix loses the message
        "@@trax:quit ",                              // the prefix itself is exact
        "@@TRAX:hullo ",                             // unknown name
        "@@TRAX:framex \"a.png\" ",                  // the name ends only at a space
        "@@TRAX:frame \"a.png\"\r",                  // \r after a closing quote
        "@@TRAX:frame \"a.png\"x ",                  // anything after a closing quote
        "@@TRAX:frame \"a.png ",                     // quote left open
        "@@TRAX:frame a.png\\",                      // lone backslash at the end
    };
    for (const std::string& line : lines) EXPECT_FALSE(trax_wire::parseMessage(line)) << line;
}

// Each part is followed by one space, the name included, which is why a bare quit is "@@TRAX:quit
// " and then the newline. A property is quoted as a whole, key and value inside one pair of
// quotes.
TEST(FormatMessage, WritesTheReferenceLayoutAndReadsBackUnchanged) {
    Message quit;
    quit.kind = MessageKind::Quit;
    EXPECT_EQ(trax_wire::formatMessage(quit), "@@TRAX:quit \n");

    Message state;
    state.kind = MessageKind::State;
    state.arguments = {"12.0000,13.0000,16.0000,12.0000"};
    state.properties.set("confidence", "0.750000");
    EXPECT_EQ(trax_wire::formatMessage(state),
              "@@TRAX:state \"12.0000,13.0000,16.0000,12.0000\" \"confidence=0.750000\" \n");

    Message frame;
    frame.kind = MessageKind::Frame;
    // The first argument holds an '=' but must come back positional: the text before it contains
    // slashes, spaces and quotes and so is no valid key. The empty second argument must survive as
    // an empty quoted token instead of vanishing.
    frame.arguments = {"file:///a b/\"q\"\\x\ny=z.png", ""};
    frame.properties.set("note", "multi\nline \"value\" with = and \\");
    const std::string line = trax_wire::formatMessage(frame);
    ASSERT_EQ(line.back(), '\n');
    // The first newline found has to be the last character, which proves there is exactly one. A
    // second one would make the reader cut the message in two.
    EXPECT_EQ(line.find('\n'), line.size() - 1) << "a newline inside a token must be escaped";

    // The final newline is cut off because the parser expects what readLine delivers, a line
    // without its end.
    const std::optional<Message> back = trax_wire::parseMessage(std::string_view(line).substr(0, line.size() - 1));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->kind, MessageKind::Frame);
    EXPECT_EQ(back->arguments, frame.arguments);
    EXPECT_EQ(back->properties.entries(), frame.properties.entries());
}

// A key is checked when it is set because the line alone cannot carry a bad one. An empty key
// would go out as "=x", which parses as an argument, and "a=b" with value "x" would go out as
// "a=b=x" and come back as key "a" with value "b=x".
TEST(Properties, RefusesKeysThatWouldReadBackAsPositional) {
    Properties properties;
    EXPECT_FALSE(properties.set("", "x"));
    EXPECT_FALSE(properties.set("a b", "x"));
    EXPECT_FALSE(properties.set("a=b", "x"));
    EXPECT_FALSE(properties.set(std::string(65, 'k'), "x"));
    EXPECT_TRUE(properties.set("trax.x_1", "y"));
    // A refused key must leave no entry behind, so only the last call counts.
    EXPECT_EQ(properties.entries().size(), 1u);
}

struct RegionCase {
    const char* text;
    std::optional<RegionKind> kind;  // empty: not a region
    std::vector<float> values;
};

// The count of numbers picks the kind: one is special, four a rectangle, six or eight a polygon,
// while two, three, five and seven are refused. Blanks, a leading plus and exponents are accepted,
// so "3e1" reads as 30, but hexadecimal is not.
TEST(ParseRegion, ClassifiesByCountAndContent) {
    const std::vector<RegionCase> cases = {
        {"10.7,20.2,50.9,40.5", RegionKind::Rectangle, {10.7f, 20.2f, 50.9f, 40.5f}},
        {" 1 , +2,3e1,-4 ", RegionKind::Rectangle, {1, 2, 30, -4}},
        {"1,2,3,4,5,6", RegionKind::Polygon, {1, 2, 3, 4, 5, 6}},
        {"1,2,3,4,5,6,7,8", RegionKind::Polygon, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"0", RegionKind::Special, {0}},
        {"mask:12,3,0,1", RegionKind::Mask, {}},
        {"", std::nullopt, {}},
        {"1,2", std::nullopt, {}},
        {"1,2,3", std::nullopt, {}},
        {"1,2,3,4,5", std::nullopt, {}},
        {"1,2,3,4,5,6,7", std::nullopt, {}},
        {"1,2,,4", std::nullopt, {}},
        {"1,2,3,4,", std::nullopt, {}},
        {"1;2;3;4", std::nullopt, {}},
        {"1,2,3,4x", std::nullopt, {}},
        {"1,2,3,1e99", std::nullopt, {}},  // beyond float
        {"0x10,2,3,4", std::nullopt, {}},
    };
    for (const RegionCase& c : cases) {
        const std::optional<trax_wire::Region> region = trax_wire::parseRegion(c.text);
        ASSERT_EQ(region.has_value(), c.kind.has_value()) << c.text;
        // The assertion above made both optionals agree, so an empty region means c.kind is empty
        // too and must not be dereferenced below.
        if (!region) continue;
        EXPECT_EQ(region->kind, *c.kind) << c.text;
        EXPECT_EQ(region->values, c.values) << c.text;
    }
}

// NaN outranks the count: four values with one NaN are special, not a rectangle. Infinity is kept
// as a value, so a caller that needs finite numbers has to check for them itself.
TEST(ParseRegion, AnyNaNMakesASpecialRegionAndInfinityStaysANumber) {
    const std::optional<trax_wire::Region> nan = trax_wire::parseRegion("1,nan,3,4");
    ASSERT_TRUE(nan);
    EXPECT_EQ(nan->kind, RegionKind::Special);

    const std::optional<trax_wire::Region> inf = trax_wire::parseRegion("1,2,inf,4");
    ASSERT_TRUE(inf);
    EXPECT_EQ(inf->kind, RegionKind::Rectangle);
    EXPECT_TRUE(std::isinf(inf->values[2]));
}

TEST(FormatNumbers, FixedDecimalsAsPrintfInTheCLocale) {
    EXPECT_EQ(trax_wire::formatRectangle(10.7f, 20.2f, 50.9f, 40.5f), "10.7000,20.2000,50.9000,40.5000");
    EXPECT_EQ(trax_wire::formatFixed(0.9999f, 6), "0.999900");
    // The values aim at signs and rounding: -0.00004 with four decimals must give "-0.0000",
    // keeping its sign as printf does. The largest, 3.4e38, has 39 digits before the point, so
    // with "%f" it takes 46 characters and fits the buffer of 64.
    for (const float v : {0.0f, -0.0f, -0.00004f, 0.00006f, 0.62f, 1.0f / 3.0f, 123456.789f, -2.5e-7f, 1e7f, 3.4e38f}) {
        char expected[64];
        std::snprintf(expected, sizeof expected, "%.4f", v);
        EXPECT_EQ(trax_wire::formatFixed(v, 4), expected) << v;
        std::snprintf(expected, sizeof expected, "%f", v);
        EXPECT_EQ(trax_wire::formatFixed(v, 6), expected) << v;
    }
}

TEST(DecodeImagePath, StripsTheFileSchemeAndRefusesOthers) {
    // An empty optional means the token is refused, whereas an empty string is an accepted path of
    // length zero. A colon alone does not make a scheme: it may follow a slash or a single drive
    // letter.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"file:///data/seq/00000001.jpg", "/data/seq/00000001.jpg"},
        {"file:/data/a.png", "/data/a.png"},
        {"file:relative.png", "relative.png"},
        {"FILE:///x.png", "/x.png"},
        {"/bare/path with space/a=b.png", "/bare/path with space/a=b.png"},
        {"images/a:b.png", "images/a:b.png"},
        {"c:/frames/1.png", "c:/frames/1.png"},  // a drive letter, not a scheme
        {"", ""},
        {"data:image/png;base64,AAAA", std::nullopt},
        {"http://example.invalid/a.png", std::nullopt},
    };
    for (const auto& [token, path] : cases) EXPECT_EQ(trax_wire::decodeImagePath(token), path) << token;
    EXPECT_EQ(trax_wire::decodeImagePath(trax_wire::encodeImagePath("/a/b c.png")), "/a/b c.png");
}

// Gives each test a connected pair of stream sockets: m_fds[0] is the reader's end, m_fds[1] the
// peer's. A stream keeps no boundaries between writes, so how bytes group into lines is up to the
// reader alone.
class LineReaderTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, m_fds), 0); }
    void TearDown() override {
        closePeer();
        ::close(m_fds[0]);
    }
    // Writes before anyone reads, so the bytes must fit into the socket's buffer. Larger amounts
    // need a thread of their own, as in the last test.
    void write(std::string_view bytes) { ASSERT_TRUE(trax_wire::writeAll(m_fds[1], bytes)); }
    // May be called twice, by a test and again by TearDown. The -1 keeps the second call from
    // closing a descriptor number that has since been given to something else.
    void closePeer() {
        if (m_fds[1] >= 0) ::close(m_fds[1]);
        m_fds[1] = -1;
    }
    // The reader takes a point in time, not a duration, so this has to be called afresh for each
    // read.
    static auto soon() { return trax_wire::LineReader::Clock::now() + std::chrono::milliseconds(20); }

    int m_fds[2] = {-1, -1};
};

TEST_F(LineReaderTest, KeepsAPartialLineUntilItsEndArrives) {
    trax_wire::LineReader reader(m_fds[0]);
    std::string line;
    write("@@TRAX:frame \"file:///a");
    EXPECT_EQ(reader.readLine(line, soon()), trax_wire::LineReader::Status::Timeout);
    // This write ends the first line, carries a whole second one and starts a third. The fragment
    // read before the timeout must be joined to it, and "next" must never come out, since no
    // newline follows.
    write(".png\" \n@@TRAX:quit \nnext");
    ASSERT_EQ(reader.readLine(line, soon()), trax_wire::LineReader::Status::Line);
    EXPECT_EQ(line, "@@TRAX:frame \"file:///a.png\" ");
    ASSERT_EQ(reader.readLine(line, soon()), trax_wire::LineReader::Status::Line);
    EXPECT_EQ(line, "@@TRAX:quit ");
    closePeer();
    EXPECT_EQ(reader.readLine(line, soon()), trax_wire::LineReader::Status::EndOfInput)
        << "a line the peer never ended is no message";
}

TEST_F(LineReaderTest, SkipsDiagnosticsBetweenMessages) {
    trax_wire::LineReader reader(m_fds[0]);
    // Four lines are skipped before the good one: the diagnostic, the empty line, the state that
    // is indented by two spaces, and the unknown name.
    write("Peak Value(t0) = 0.5\n\n  @@TRAX:state \"1,2,3,4\" \n@@TRAX:nonsense \n@@TRAX:state \"5,6,7,8\" \n");
    closePeer();
    trax_wire::Message message;
    std::vector<std::string> skipped;
    ASSERT_EQ(reader.readMessage(message, soon(), &skipped), trax_wire::LineReader::Status::Line);
    EXPECT_EQ(message.arguments, std::vector<std::string>{"5,6,7,8"});
    EXPECT_EQ(skipped.size(), 4u);
    EXPECT_EQ(reader.readMessage(message, soon()), trax_wire::LineReader::Status::EndOfInput);
}

// The bound counts the line without its newline: 64 characters pass and 65 do not. One reader
// serves all cases, so anything left over from a dropped line would show up in the next one.
TEST_F(LineReaderTest, ALineLongerThanTheBoundIsDroppedAndTheNextComesWhole) {
    const size_t bound = 64;
    const struct {
        size_t length;
        trax_wire::LineReader::Status status;
    } cases[] = {
        {bound, trax_wire::LineReader::Status::Line},
        {bound + 1, trax_wire::LineReader::Status::TooLong},
        {5000, trax_wire::LineReader::Status::TooLong},  // spans reads
        {0, trax_wire::LineReader::Status::Line},
        {20000, trax_wire::LineReader::Status::TooLong},
    };
    trax_wire::LineReader reader(m_fds[0], bound);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        std::string text;
        // Letters that run from a to z and repeat make a line delivered from the wrong offset
        // visible, which a single repeated letter would not.
        for (size_t i = 0; i < c.length; ++i) text += static_cast<char>('a' + i % 26);
        write(text + "\n@@TRAX:quit \n");
        std::string line;
        ASSERT_EQ(reader.readLine(line, soon()), c.status);
        // A dropped line still leaves its first 80 characters for diagnostics. The one of 65
        // characters therefore appears whole, the one of 5000 cut.
        EXPECT_EQ(line, c.status == trax_wire::LineReader::Status::Line ? text : text.substr(0, 80));
        ASSERT_EQ(reader.readLine(line, soon()), trax_wire::LineReader::Status::Line);
        EXPECT_EQ(line, "@@TRAX:quit ");
    }
}

TEST_F(LineReaderTest, AMessageBeyondAMebibyteIsSkippedLikeAnyMalformedLine) {
    // Grows two characters at a time and stops one or two bytes past the default bound.
    std::string huge = "@@TRAX:initialize ";
    while (huge.size() <= trax_wire::kMaxLineBytes) huge += "a ";
    // More than a socket holds: the peer writes while the reader reads.
    std::thread peer([&] {
        write(huge + "\n@@TRAX:state \"5,6,7,8\" \n");
        closePeer();
    });
    trax_wire::LineReader reader(m_fds[0]);
    trax_wire::Message message;
    std::vector<std::string> skipped;
    const auto status = reader.readMessage(message, trax_wire::LineReader::Clock::now() + std::chrono::seconds(10),
                                           &skipped);
    // Joined before the first assertion, because a failing one returns from the test and
    // destroying a thread that is still joinable ends the whole process.
    peer.join();
    ASSERT_EQ(status, trax_wire::LineReader::Status::Line);
    EXPECT_EQ(message.kind, trax_wire::MessageKind::State);
    EXPECT_EQ(message.arguments, std::vector<std::string>{"5,6,7,8"});
    ASSERT_EQ(skipped.size(), 1u);
    // The caller gets only the start of the over-long line, so its list of skipped lines stays
    // small.
    EXPECT_EQ(skipped[0], huge.substr(0, 80));
}

}  // namespace
