/*
 * Runs the TraX server's C interface against a client played by the test itself, over real sockets
 * and pipes. Both ends share one thread, so a request is written before trax_server_wait is called
 * and a reply is read after it was sent, with the kernel's buffers holding the bytes in between.
 * The fixture opens a session and takes its hello before each test body; the tests at the end
 * check how the server shares a channel with ordinary output and how it picks its channel from the
 * environment.
 */
#include "trax/trax_line_reader.h"
#include "trax/trax_server.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <optional>

namespace {

using trax_wire::LineReader;
using trax_wire::Message;
using trax_wire::MessageKind;

// A fixed point in time, so it has to be asked for anew before each read. A message that fails to
// come then fails the test instead of hanging it.
auto soon() {
    return LineReader::Clock::now() + std::chrono::milliseconds(200);
}

// The metadata the evaluation program announces.
trax_metadata* evaluationMetadata() {
    trax_metadata* metadata = trax_metadata_create(TRAX_REGION_RECTANGLE, TRAX_IMAGE_PATH, TRAX_CHANNEL_COLOR,
                                                   nullptr, nullptr, nullptr);
    // A custom property, which shows up in the hello as "vot=cpp".
    trax_properties_set(metadata->custom, "vot", "cpp");
    return metadata;
}

// The hello the reference server writes for the same metadata, byte for byte.
const std::string kEvaluationHello =
    R"(@@TRAX:hello "trax.image=path;" "trax.region=rectangle;" "trax.version=2" "vot=cpp" "trax.channels=color;" )";

// Goes by the given length and does not count on a terminating zero. The data pointer is the
// string that was handed over in trax_logging.
void collectLog(const char* text, int length, void* data) {
    static_cast<std::string*>(data)->append(text, static_cast<size_t>(length));
}

// A server on one end of a socket pair, the test playing the client on the other.
class TraxServerTest : public testing::Test {
protected:
    // Also called by hand in the middle of a test to open a fresh session, so it has to set up
    // everything a session uses.
    void SetUp() override {
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, m_fds), 0);
        // Builds a new reader, so bytes buffered from an earlier session cannot leak into this
        // one.
        m_client.emplace(m_fds[1]);
        trax_metadata* metadata = evaluationMetadata();
        // A socket carries both directions, so one descriptor serves as input and output.
        m_server = trax_server_setup_file(metadata, m_fds[0], m_fds[0], trax_logging{collectLog, &m_log});
        trax_metadata_release(&metadata);
        ASSERT_NE(m_server, nullptr);
        // Takes the hello off the stream, so the first line a test reads is the answer to its own
        // request.
        EXPECT_EQ(nextLine(), kEvaluationHello);
    }
    // A test may already have cleaned up its server, in which case m_server is null here. The
    // server goes first, while both descriptors are still open for its farewell.
    void TearDown() override {
        trax_cleanup(&m_server);
        trax_image_list_release(&m_images);
        trax_region_release(&m_region);
        closeClient();
        ::close(m_fds[0]);
    }

    // Sends the bytes as they are. The newline that ends a message is up to the caller, which lets
    // a test split one over two calls.
    void send(std::string_view bytes) { ASSERT_TRUE(trax_wire::writeAll(m_fds[1], bytes)); }
    void closeClient() {
        if (m_fds[1] >= 0) ::close(m_fds[1]);
        // Marks the end as closed, so TearDown does not close a number that may by then belong to
        // another descriptor.
        m_fds[1] = -1;
    }
    // Drops the results of the previous call first, so a null m_images or m_region afterwards
    // means that this call delivered none.
    int wait(trax_properties* properties = nullptr) {
        trax_image_list_release(&m_images);
        trax_region_release(&m_region);
        return trax_server_wait(m_server, &m_images, &m_region, properties);
    }
    // Do not keep the pointer over the next wait(), which releases m_images.
    const char* colourPath() const { return trax_image_get_path(trax_image_list_get(m_images, TRAX_CHANNEL_COLOR)); }
    // A failed read is reported but does not stop the test; the caller's comparison then fails as
    // well.
    std::string nextLine() {
        std::string line;
        EXPECT_EQ(m_client->readLine(line, soon()), LineReader::Status::Line);
        return line;
    }
    // Nothing more arrives (the server's end stays open, so silence shows as a timeout).
    void expectSilence() {
        // A passing check uses up its whole wait, hence a shorter one than in soon().
        std::string line;
        EXPECT_EQ(m_client->readLine(line, LineReader::Clock::now() + std::chrono::milliseconds(50)),
                  LineReader::Status::Timeout)
            << "unexpected: " << line;
    }
    // Without a confidence the properties stay null, and the state line then carries the box
    // alone. Region and properties are released here whether or not the reply succeeds.
    int replyWith(float x, float y, float w, float h, std::optional<float> confidence) {
        trax_region* region = trax_region_create_rectangle(x, y, w, h);
        trax_properties* properties = confidence ? trax_properties_create() : nullptr;
        if (confidence) trax_properties_set_float(properties, "confidence", *confidence);
        const int result = trax_server_reply(m_server, region, properties);
        trax_properties_release(&properties);
        trax_region_release(&region);
        return result;
    }

    int m_fds[2] = {-1, -1};
    std::optional<LineReader> m_client;
    trax_handle* m_server = nullptr;
    trax_image_list* m_images = nullptr;
    trax_region* m_region = nullptr;
    // The server holds this string's address, so it must outlive the server; TearDown ends the
    // server before the members are destroyed.
    std::string m_log;
};

TEST_F(TraxServerTest, ServesInitialisationFramesAndQuit) {
    send("@@TRAX:initialize \"file:///data/seq/00000001.png\" \"10.0000,12.0000,16.0000,12.0000\" \n");
    ASSERT_EQ(wait(), TRAX_INITIALIZE);
    EXPECT_STREQ(colourPath(), "/data/seq/00000001.png");
    EXPECT_EQ(trax_image_list_get(m_images, TRAX_CHANNEL_DEPTH), nullptr);
    ASSERT_EQ(trax_region_get_type(m_region), TRAX_REGION_RECTANGLE);
    float x, y, w, h;
    trax_region_get_rectangle(m_region, &x, &y, &w, &h);
    EXPECT_EQ(std::vector<float>({x, y, w, h}), std::vector<float>({10, 12, 16, 12}));
    // Sends back the very region that was received, so the reply repeats the client's numbers.
    ASSERT_EQ(trax_server_reply(m_server, m_region, nullptr), TRAX_OK);
    EXPECT_EQ(nextLine(), "@@TRAX:state \"10.0000,12.0000,16.0000,12.0000\" ");

    send("@@TRAX:frame \"file:///data/seq/00000002.png\" \n");
    ASSERT_EQ(wait(), TRAX_FRAME);
    EXPECT_STREQ(colourPath(), "/data/seq/00000002.png");
    EXPECT_EQ(m_region, nullptr) << "a frame carries no region";
    ASSERT_EQ(replyWith(12, 13, 16, 12, 0.75f), TRAX_OK);
    EXPECT_EQ(nextLine(), "@@TRAX:state \"12.0000,13.0000,16.0000,12.0000\" \"confidence=0.750000\" ");

    send("@@TRAX:quit \"trax.reason=\" \n");
    EXPECT_EQ(wait(), TRAX_QUIT);
    EXPECT_EQ(replyWith(1, 2, 3, 4, std::nullopt), TRAX_ERROR) << "after the client's quit the server is silent";
    // The client said quit first, so the cleanup sends none of its own, as the silence below
    // confirms.
    EXPECT_EQ(trax_cleanup(&m_server), TRAX_OK);
    EXPECT_EQ(m_server, nullptr);
    expectSilence();

    EXPECT_EQ(m_log.find('\r'), std::string::npos);
    // The log holds both directions: it opens with the hello the server sent and also contains the
    // frame it received.
    EXPECT_EQ(m_log.rfind("@@TRAX:hello ", 0), 0u) << m_log;
    EXPECT_NE(m_log.find("@@TRAX:frame \"file:///data/seq/00000002.png\" \n"), std::string::npos) << m_log;
}

TEST_F(TraxServerTest, SkipsLinesThatAreNoMessageAndReadsSplitMessages) {
    // A plain line, an empty one and an unknown message come first, and none of them may end the
    // wait. The initialize line is complete only with the newline of the second send.
    send("diagnostic\n\n@@TRAX:unknown \"x\" \n@@TRAX:initialize \"file:///a b/\\\"c\\\".png\" ");
    send("\"1,2,3,4\" \"extra=yes\" \n");
    trax_properties* properties = trax_properties_create();
    ASSERT_EQ(wait(properties), TRAX_INITIALIZE);
    // The escaped quotes arrive as plain ones, and the blank stays in the path.
    EXPECT_STREQ(colourPath(), "/a b/\"c\".png");
    EXPECT_STREQ(trax_properties_get(properties, "extra"), "yes");
    trax_properties_release(&properties);
}

TEST_F(TraxServerTest, FirstMessageQuitEndsTheSessionWithoutAReply) {
    send("@@TRAX:quit \n");
    EXPECT_EQ(wait(), TRAX_QUIT);
    EXPECT_EQ(wait(), TRAX_ERROR);
    trax_cleanup(&m_server);
    expectSilence();
}

TEST_F(TraxServerTest, EndOfInputIsAnErrorAndCleanupStillSaysQuit) {
    ::shutdown(m_fds[1], SHUT_WR);
    // Only the direction to the server was shut down. It sees the end of its input, while the test
    // can still read the quit below.
    EXPECT_EQ(wait(), TRAX_ERROR);
    trax_cleanup(&m_server);
    EXPECT_EQ(nextLine(), "@@TRAX:quit ");
}

TEST_F(TraxServerTest, MessagesAServerCannotTakeAreErrorsThatEndTheSession) {
    // First messages that only a server sends, then a wrong number of images, images that are not
    // file paths, and regions that are not four finite numbers.
    const std::vector<std::string> lines = {
        "@@TRAX:hello \"trax.version=2\" ",
        "@@TRAX:state \"1,2,3,4\" ",
        "@@TRAX:initialize \"1,2,3,4\" ",                              // no image
        "@@TRAX:initialize \"file:///a.png\" \"file:///b.png\" \"1,2,3,4\" ",
        "@@TRAX:frame ",
        "@@TRAX:frame \"file:///a.png\" \"file:///b.png\" ",
        "@@TRAX:frame \"data:image/png;base64,AAAA\" ",
        "@@TRAX:initialize \"http://host.invalid/a.png\" \"1,2,3,4\" ",
        "@@TRAX:initialize \"file:///a.png\" \"1,2,3,4,5,6\" ",          // polygon
        "@@TRAX:initialize \"file:///a.png\" \"0\" ",                    // special
        "@@TRAX:initialize \"file:///a.png\" \"mask:1,2\" ",
        "@@TRAX:initialize \"file:///a.png\" \"nan,2,3,4\" ",
        "@@TRAX:initialize \"file:///a.png\" \"1,2,inf,4\" ",
        "@@TRAX:initialize \"file:///a.png\" \"1,2,3\" ",
        "@@TRAX:initialize \"file:///a.png\" \"one,two,three,four\" ",
    };
    for (const std::string& line : lines) {
        SCOPED_TRACE(line);
        // Each row needs its own session, since an error ends the one it happens in. The first
        // round throws away the session that was set up for the test.
        TearDown();
        SetUp();
        send(line + "\n");
        EXPECT_EQ(wait(), TRAX_ERROR);
        EXPECT_EQ(m_images, nullptr);
        EXPECT_EQ(m_region, nullptr);
        // A well-formed frame must not bring the session back to life.
        send("@@TRAX:frame \"file:///later.png\" \n");
        EXPECT_EQ(wait(), TRAX_ERROR) << "the session is over after an error";
        EXPECT_EQ(replyWith(1, 2, 3, 4, std::nullopt), TRAX_ERROR);
        trax_cleanup(&m_server);
        // Unlike after a client's quit, the server still says goodbye here. As this is the next
        // line on the stream, the refused reply wrote nothing.
        EXPECT_EQ(nextLine(), "@@TRAX:quit ");
    }
}

TEST_F(TraxServerTest, RepliesCarryNoNaNOrInfinity) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // A frame is accepted as the very first message; the server does not insist on an initialize
    // before it.
    send("@@TRAX:frame \"file:///a.png\" \n");
    ASSERT_EQ(wait(), TRAX_FRAME);

    // A confidence that is not finite is sent as 0, because the box is still of use. One wait is
    // followed by three replies here, and all are accepted.
    for (const float confidence : {nan, inf, -inf}) {
        ASSERT_EQ(replyWith(1, 2, 3, 4, confidence), TRAX_OK);
        EXPECT_EQ(nextLine(), "@@TRAX:state \"1.0000,2.0000,3.0000,4.0000\" \"confidence=0.000000\" ");
    }
    // A box that is not finite is refused as a whole; the first and the last coordinate stand for
    // the rest.
    for (const float bad : {nan, inf, -inf}) {
        EXPECT_EQ(replyWith(bad, 2, 3, 4, 0.5f), TRAX_ERROR);
        EXPECT_EQ(replyWith(1, 2, 3, bad, 0.5f), TRAX_ERROR);
    }
    EXPECT_EQ(trax_server_reply(m_server, nullptr, nullptr), TRAX_ERROR);
    // A refused reply must not leave even part of a line behind.
    expectSilence();
}

TEST_F(TraxServerTest, AClientThatWentAwayIsAFailedReplyNotASignal) {
    closeClient();
    // Without SIGPIPE ignored, this write would end the test program.
    EXPECT_EQ(replyWith(1, 2, 3, 4, 0.5f), TRAX_ERROR);
    // The farewell can no longer be delivered, yet the cleanup still counts as done.
    EXPECT_EQ(trax_cleanup(&m_server), TRAX_OK);
}

// Diagnostics printed through stdio or std::cout go out before the next message, whole.
TEST(TraxServerOutput, FlushesTheProgramsOwnOutputBeforeEachMessage) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    // Empties the buffers before stdout is redirected, or text of the test program printed earlier
    // would end up in the socket.
    std::fflush(stdout);
    std::cout.flush();
    const int savedStdout = ::dup(STDOUT_FILENO);
    ::dup2(fds[0], STDOUT_FILENO);

    trax_metadata* metadata = evaluationMetadata();
    // The server writes to the same descriptor as printf and std::cout, so the two kinds of output
    // have to be kept in order.
    trax_handle* server = trax_server_setup_file(metadata, fds[0], STDOUT_FILENO, trax_no_log);
    trax_metadata_release(&metadata);
    std::printf("Peak Value(t0) = %f\n", 0.5);
    std::cout << "Debug: detector failed  " << std::endl;
    // Nothing flushes after this line, so stdio may still hold it when the reply is made; the
    // server's own flush has to put it before the state message.
    std::printf("Debug: **************** \n");
    trax_region* region = trax_region_create_rectangle(1, 2, 3, 4);
    const int replied = trax_server_reply(server, region, nullptr);
    trax_region_release(&region);
    trax_cleanup(&server);

    // Done while descriptor 1 is still the socket, so no leftover text goes to the real output.
    std::fflush(stdout);
    ::dup2(savedStdout, STDOUT_FILENO);
    ::close(savedStdout);
    ::close(fds[0]);

    // Checked only now that stdout is restored: a failing ASSERT returns at once, and its report
    // would have gone into the socket.
    ASSERT_EQ(replied, TRAX_OK);
    // Both descriptors of the server's end are closed by now, so the loop meets the end of input
    // after the last line.
    LineReader reader(fds[1]);
    std::vector<std::string> lines;
    std::string line;
    while (reader.readLine(line, soon()) == LineReader::Status::Line) lines.push_back(line);
    ::close(fds[1]);
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], kEvaluationHello);
    EXPECT_EQ(lines[1], "Peak Value(t0) = 0.500000");
    EXPECT_EQ(lines[2], "Debug: detector failed  ");
    EXPECT_EQ(lines[3], "Debug: **************** ");
    EXPECT_EQ(lines[4], "@@TRAX:state \"1.0000,2.0000,3.0000,4.0000\" ");
    EXPECT_EQ(lines[5], "@@TRAX:quit ");
}

// Sets environment variables for one test and puts back what was there.
class ScopedEnvironment {
public:
    ~ScopedEnvironment() {
        for (const auto& [name, value] : m_saved) {
            if (value) ::setenv(name.c_str(), value->c_str(), 1);
            else ::unsetenv(name.c_str());
        }
    }
    void set(const std::string& name, const std::optional<std::string>& value) {
        // Read and copied before the change below, as setenv and unsetenv may invalidate the
        // pointer. A variable that was not set is kept as nullopt, which differs from an empty
        // one.
        const char* old = std::getenv(name.c_str());
        m_saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        if (value) ::setenv(name.c_str(), value->c_str(), 1);
        else ::unsetenv(name.c_str());
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

// Runs a short session over whatever channel the environment chose, the client on the
// given descriptors.
void expectSessionOver(trax_handle* server, int clientIn, int clientOut) {
    ASSERT_NE(server, nullptr);
    LineReader reader(clientIn);
    std::string hello;
    ASSERT_EQ(reader.readLine(hello, soon()), LineReader::Status::Line);
    EXPECT_EQ(hello, kEvaluationHello);
    ASSERT_TRUE(trax_wire::writeAll(clientOut, "@@TRAX:quit \n"));
    // The request is already waiting in the channel, so this call does not block. A quit brings no
    // image or region, so there is nothing to collect.
    EXPECT_EQ(trax_server_wait(server, nullptr, nullptr, nullptr), TRAX_QUIT);
    EXPECT_EQ(trax_cleanup(&server), TRAX_OK);
}

TEST(TraxServerChannel, UsesTheDescriptorsNamedInTraxInAndTraxOut) {
    // Element 0 of a pipe is its reading end and element 1 its writing end, so the server gets
    // toServer[0] and fromServer[1].
    int toServer[2], fromServer[2];
    ASSERT_EQ(::pipe(toServer), 0);
    ASSERT_EQ(::pipe(fromServer), 0);
    ScopedEnvironment environment;
    // TRAX_SOCKET takes precedence, so a value from the surroundings would hide the two
    // descriptors.
    environment.set("TRAX_SOCKET", std::nullopt);
    environment.set("TRAX_IN", std::to_string(toServer[0]));
    environment.set("TRAX_OUT", std::to_string(fromServer[1]));
    trax_metadata* metadata = evaluationMetadata();
    expectSessionOver(trax_server_setup(metadata, trax_no_log), fromServer[0], toServer[1]);
    trax_metadata_release(&metadata);
    for (const int fd : {toServer[0], toServer[1], fromServer[0], fromServer[1]}) ::close(fd);
}

TEST(TraxServerChannel, ConnectsToTheLocalPortInTraxSocketFirst) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The zeroed address leaves the port at 0, which makes the system pick a free one; getsockname
    // fetches the number below.
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);

    ScopedEnvironment environment;
    // The port is stored in network byte order and has to be turned round before it is written as
    // text.
    environment.set("TRAX_SOCKET", std::to_string(ntohs(address.sin_port)));
    environment.set("TRAX_IN", "not a descriptor");  // ignored when TRAX_SOCKET is set
    trax_metadata* metadata = evaluationMetadata();
    trax_handle* server = trax_server_setup(metadata, trax_no_log);  // the backlog takes the connection
    trax_metadata_release(&metadata);
    const int connection = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(connection, 0);
    expectSessionOver(server, connection, connection);
    ::close(connection);
    ::close(listener);
}

TEST(TraxServerChannel, AnUnusableChannelGivesNoServer) {
    // The values fail in different ways: no number at all, a port of 0, one above 65535, a
    // negative descriptor, and digits followed by letters, which must not pass as 12.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"TRAX_SOCKET", "not-a-port"}, {"TRAX_SOCKET", "0"}, {"TRAX_SOCKET", "70000"},
        {"TRAX_IN", "x"}, {"TRAX_OUT", "-1"}, {"TRAX_OUT", "12abc"}};
    trax_metadata* metadata = evaluationMetadata();
    for (const auto& [name, value] : cases) {
        ScopedEnvironment environment;
        // Without this, a TRAX_SOCKET from the surroundings would decide the rows that are about
        // TRAX_IN and TRAX_OUT.
        environment.set("TRAX_SOCKET", std::nullopt);
        environment.set(name, value);
        EXPECT_EQ(trax_server_setup(metadata, trax_no_log), nullptr) << name << "=" << value;
    }
    trax_metadata_release(&metadata);
    EXPECT_EQ(trax_server_setup(nullptr, trax_no_log), nullptr);
}

}  // namespace
