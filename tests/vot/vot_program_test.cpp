// ZorviVisualTrackerVOTTest driven over pipes, as the VOT toolkit drives it.

#include "client/trax_client.h"
#include "support/real_sequences.h"
#include "support/sequence_generator.h"
#include "vot/vot_test_helpers.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <fstream>

namespace {

using trax_client::Box;
using trax_client::TrackerState;
using trax_client::TraxClient;
using trax_wire::LineReader;
using trax_wire::Message;
using trax_wire::MessageKind;
using vot_test::ScratchFolder;

constexpr std::chrono::seconds kReplyTimeout(60);  // the tracker is slow under the sanitizers
// Mean overlap of the tracked boxes with the truth, a little below what the tracker reaches.
constexpr double kGeneratedOverlapBound = 0.8;  // measured 0.90
constexpr double kCrossingOverlapBound = 0.65;  // measured 0.74

Box boxOf(const cv::Rect2f& r) {
    return Box{r.x, r.y, r.width, r.height};
}

// As a vector the four numbers can be compared and printed in one assertion. The comparison is
// exact, so values sent over the wire must read back as the same floats.
std::vector<float> valuesOf(const Box& b) {
    return {b.x, b.y, b.width, b.height};
}

// A short generated sequence on disk, shared by the tests of this file.
class VotProgramTest : public testing::Test {
protected:
    // Runs once before the first test of the suite. It lays out the folder the way the client
    // program reads it: numbered images in seq/img and one truth line "x,y,width,height" per frame
    // in seq/groundtruth.txt.
    static void SetUpTestSuite() {
        s_folder = new ScratchFolder;
        zorvi_test::SequenceSpec spec;
        spec.frameSize = cv::Size(240, 180);
        spec.frameCount = 30;
        spec.path = zorvi_test::translationPath(spec.frameSize, spec.frameCount, cv::Size2f(36, 44));
        s_sequence = new zorvi_test::GeneratedSequence(zorvi_test::generateSequence(spec));
        std::filesystem::create_directories(s_folder->path() / "seq/img");
        std::ofstream truth(s_folder->file("seq/groundtruth.txt"));
        // Files count from 1 while the index counts from 0, so frame 0 is 0001.png. The name
        // pattern must stay the same as in framePath().
        for (size_t i = 0; i < s_sequence->frames.size(); ++i) {
            char name[64];
            std::snprintf(name, sizeof name, "seq/img/%04zu.png", i + 1);
            ASSERT_TRUE(cv::imwrite(s_folder->file(name), s_sequence->frames[i]));
            const cv::Rect2f& t = s_sequence->truth[i];
            truth << t.x << "," << t.y << "," << t.width << "," << t.height << "\n";
        }
        // A file that exists but does not decode, as opposed to missing.png, which no test may
        // create.
        s_folder->write("not-an-image.png", "this is text\n");
    }
    static void TearDownTestSuite() {
        delete s_sequence;
        delete s_folder;
    }

    static std::string framePath(size_t i) {
        char name[64];
        std::snprintf(name, sizeof name, "seq/img/%04zu.png", i + 1);
        return s_folder->file(name);
    }
    static Box truth(size_t i) { return boxOf(s_sequence->truth[i]); }
    // Starts a new process on each call, so no tracker state passes from one test or loop round to
    // the next.
    static std::unique_ptr<TraxClient> startProgram() {
        return std::make_unique<TraxClient>(std::vector<std::string>{ZORVI_VOT_PROGRAM}, kReplyTimeout);
    }
    // Raw protocol bytes, for what the client class would not send.
    static void sendRaw(TraxClient& client, const std::string& line) {
        ASSERT_TRUE(client.process().sendRaw(line + "\n"));
    }
    // Builds a line with the real formatter, then drops its newline, because sendRaw() adds one.
    // Keeping both would send an extra empty line.
    static std::string lineOf(MessageKind kind, std::vector<std::string> arguments) {
        Message message;
        message.kind = kind;
        message.arguments = std::move(arguments);
        std::string line = trax_wire::formatMessage(message);
        line.pop_back();
        return line;
    }
    static std::string initializeLine(const std::string& path, const std::string& region) {
        return lineOf(MessageKind::Initialize, {trax_wire::encodeImagePath(path), region});
    }
    // An empty path stays an empty token instead of being encoded, so the line carries "" as its
    // argument.
    static std::string frameLine(const std::string& path) {
        return lineOf(MessageKind::Frame, {path.empty() ? path : trax_wire::encodeImagePath(path)});
    }

    // The program ends by itself with status 0, having sent quit (or nothing) after what
    // the test read so far, and nothing else.
    static void expectCleanEnd(TraxClient& client, bool quitExpected) {
        // Reading to the end of input comes before waiting for the exit. It collects all messages
        // the test has not yet read, so an unexpected state reply makes the count wrong.
        std::vector<Message> rest;
        EXPECT_EQ(client.process().drain(rest, kReplyTimeout), LineReader::Status::EndOfInput);
        ASSERT_EQ(rest.size(), quitExpected ? 1u : 0u);
        if (quitExpected) {
            EXPECT_EQ(rest[0].kind, MessageKind::Quit);
        }
        const trax_client::ExitStatus exit = client.process().finish(kReplyTimeout);
        EXPECT_TRUE(exit.exited) << exit.describe();
        EXPECT_EQ(exit.code, 0);
    }
    // After the client's quit: nothing more on the wire, and the program exits by itself
    // with status 0 (how soon depends on the machine's load, so the wait is generous).
    static void expectQuitHonoured(TraxClient& client) {
        // quit() gets a bounded wait, and killed() below tells an exit of the program's own from a
        // forced one.
        const trax_client::ExitStatus exit = client.quit(kReplyTimeout);
        EXPECT_TRUE(exit.exited) << exit.describe();
        EXPECT_EQ(exit.code, 0);
        EXPECT_FALSE(client.process().killed()) << "the program did not exit by itself after the quit";
        // Drained after the exit, which still works: what a process wrote into a pipe stays
        // readable after its end.
        std::vector<Message> rest;
        client.process().drain(rest, kReplyTimeout);
        EXPECT_TRUE(rest.empty()) << "the program wrote after the client's quit";
    }

    // Shared by the suite's tests and deleted after the last one. The sequence is only read, and
    // the folder gains results.txt from one test, so tests do not depend on their order.
    static ScratchFolder* s_folder;
    static zorvi_test::GeneratedSequence* s_sequence;
};

ScratchFolder* VotProgramTest::s_folder = nullptr;
zorvi_test::GeneratedSequence* VotProgramTest::s_sequence = nullptr;

TEST_F(VotProgramTest, AnnouncesRectanglesPathsAndColourAndEchoesTheInitialRegion) {
    auto client = startProgram();
    // In the reference server's order.
    const std::vector<std::pair<std::string, std::string>> hello = {
        {"trax.image", "path;"}, {"trax.region", "rectangle;"}, {"trax.version", "2"}, {"vot", "cpp"},
        {"trax.channels", "color;"}};
    EXPECT_EQ(client->hello().entries(), hello);

    // The echo must return the fractions as they were sent, although the replies to later frames
    // are whole pixels.
    const TrackerState echo = client->initialize(framePath(0), Box{10.7f, 20.2f, 50.9f, 40.5f});
    EXPECT_EQ(valuesOf(echo.box), std::vector<float>({10.7f, 20.2f, 50.9f, 40.5f}));
    EXPECT_FALSE(echo.confidence) << "the reply to the initialisation has no properties";
    expectQuitHonoured(*client);
}

// What the tracker receives cannot be seen from outside, so two runs are compared: one starts from
// a box with fractions, the other from the same box without them. Equal replies show that the
// fractions were dropped.
TEST_F(VotProgramTest, TheTrackerGetsTheInitialRegionTruncatedToWholePixels) {
    const Box t = truth(0);
    const Box whole{std::floor(t.x), std::floor(t.y), std::floor(t.width), std::floor(t.height)};
    // The fractions are chosen to tell truncation from rounding: rounding would raise x by one for
    // 0.7 and the width by one for 0.9, and the runs would start from different boxes.
    const Box fractional{whole.x + 0.7f, whole.y + 0.2f, whole.width + 0.9f, whole.height + 0.5f};

    std::vector<std::vector<float>> replies[2];
    for (int run = 0; run < 2; ++run) {
        auto client = startProgram();
        client->initialize(framePath(0), run == 0 ? fractional : whole);
        for (size_t i = 1; i < 6; ++i) {
            const TrackerState state = client->frame(framePath(i));
            for (const float v : valuesOf(state.box)) EXPECT_EQ(v, std::floor(v)) << "boxes go out as whole pixels";
            replies[run].push_back(valuesOf(state.box));
        }
        expectQuitHonoured(*client);
    }
    EXPECT_EQ(replies[0], replies[1]);
}

// The first frame tracked again peaks above 1 (the filter was trained on it): the reply
// carries the cap.
TEST_F(VotProgramTest, APeakAboveOneIsAnsweredWithTheCap) {
    auto client = startProgram();
    client->initialize(framePath(0), truth(0));
    // Tracked twice, so the cap must also hold once the tracker has already processed this frame
    // after its initialisation.
    for (int i = 0; i < 2; ++i) {
        const TrackerState state = client->frame(framePath(0));
        ASSERT_TRUE(state.confidence);
        // Exact equality works only while the decimals on the wire read back as the same float as
        // 0.9999f.
        EXPECT_EQ(*state.confidence, 0.9999f);
        EXPECT_GT(trax_client::overlap(state.box, truth(0)), 0.8);
    }
    expectQuitHonoured(*client);
}

TEST_F(VotProgramTest, QuitAfterAnyNumberOfFramesEndsCleanly) {
    // Zero frames means the quit follows directly on the initialisation. Frame 0 was used there,
    // so the loop starts at 1.
    for (const size_t frames : {0u, 1u, 3u}) {
        SCOPED_TRACE(frames);
        auto client = startProgram();
        client->initialize(framePath(0), truth(0));
        for (size_t i = 1; i <= frames; ++i) client->frame(framePath(i));
        expectQuitHonoured(*client);
    }
}

TEST_F(VotProgramTest, AFrameWithAnEmptyPathEndsTheLoopAndTheExitClosesTheConnection) {
    // Two spellings of the same thing: an empty token, and a file scheme with nothing behind it,
    // which decodes to an empty path.
    for (const std::string& line : {frameLine(""), std::string("@@TRAX:frame \"file://\" ")}) {
        auto client = startProgram();
        client->initialize(framePath(0), truth(0));
        client->frame(framePath(1));
        sendRaw(*client, line);
        // Demands exactly one more message, the quit. A state reply to the empty frame would fail
        // here.
        expectCleanEnd(*client, true);
    }
}

TEST_F(VotProgramTest, AnythingButAnInitialisationFirstEndsWithoutTracking) {
    // One possible opening of a session, and whether the program answers it with a quit of its
    // own.
    struct Case {
        std::string first;  // empty: end of input
        bool quitBack;      // the program closes with quit unless the client's quit ended it
    };
    const std::vector<Case> cases = {
        {"@@TRAX:quit ", false},
        {"@@TRAX:quit \"trax.reason=\" ", false},
        {frameLine(framePath(0)), true},
        {"@@TRAX:hello \"trax.version=2\" ", true},
        {"@@TRAX:state \"1,2,3,4\" ", true},
        {"@@TRAX:initialize \"file:///a.png\" ", true},  // no region
        {"", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first);
        auto client = startProgram();
        // Closing the input is not the same as sending an empty line, which would only be skipped
        // as a line that is no message.
        if (c.first.empty()) client->process().closeInput();
        else sendRaw(*client, c.first);
        expectCleanEnd(*client, c.quitBack);
    }
}

// Some of these regions are well formed for the parser, such as the polygon, and "10,20,inf,40"
// even parses as a rectangle. So the program itself has to insist on four finite numbers.
TEST_F(VotProgramTest, AnInitialRegionThatIsNotAFiniteRectangleIsRefused) {
    for (const std::string region : {"1,2,3,4,5,6", "0", "nan,20,30,40", "10,20,inf,40", "10,20,30", "mask:1,2"}) {
        SCOPED_TRACE(region);
        auto client = startProgram();
        sendRaw(*client, initializeLine(framePath(0), region));
        // The only message allowed is the quit, so the refusal must come before any echo of the
        // region.
        expectCleanEnd(*client, true);
    }
}

TEST_F(VotProgramTest, ImagePathsThatDoNotFitTheBufferAreAProtocolErrorWithoutOverflow) {
    // 2024 bytes hold a path of 2023 characters and its terminator.
    const auto pathOfLength = [](size_t length) {
        std::string path = "/nonexistent/";
        // The prefix counts towards the length: it has 13 characters, so 2023 is reached with 2010
        // letters. A length below 13 would wrap around in the unsigned subtraction.
        path += std::string(length - path.size(), 'p');
        return path;
    };

    auto fits = startProgram();
    // The echo arrives although the file does not exist, since the reply to an initialisation does
    // not depend on reading the image.
    const TrackerState echo = fits->initialize(pathOfLength(2023), truth(0));
    EXPECT_EQ(valuesOf(echo.box), valuesOf(truth(0)));
    expectCleanEnd(*fits, true);  // the image cannot be read: the session ends

    auto tooLong = startProgram();
    // Sent raw because initialize() waits for an echo, and none comes for a refused path.
    sendRaw(*tooLong, initializeLine(pathOfLength(2024), "1,2,3,4"));
    expectCleanEnd(*tooLong, true);  // no echo: the initialisation was refused

    auto frameTooLong = startProgram();
    frameTooLong->initialize(framePath(0), truth(0));
    // At the longest length that fits, the path is merely unreadable: the frame is answered with a
    // box of zeros and the session goes on. One character more ends it.
    const TrackerState unreadable = frameTooLong->frame(pathOfLength(2023));
    EXPECT_EQ(valuesOf(unreadable.box), std::vector<float>({0, 0, 0, 0}));
    sendRaw(*frameTooLong, frameLine(pathOfLength(2024)));
    expectCleanEnd(*frameTooLong, true);
}

// Lines beyond any real message are dropped unread, like other lines that are no message,
// rather than held and split into millions of tokens.
TEST_F(VotProgramTest, AnOverLongLineIsSkippedAndTheSessionGoesOn) {
    // The two lines are long in different ways: this one holds more than a million tiny tokens,
    // the frame below a single path of two mebibytes.
    std::string hugeInitialize = "@@TRAX:initialize ";
    while (hugeInitialize.size() < (size_t(3) << 20)) hugeInitialize += "a ";
    const std::string hugeFrame = frameLine("/" + std::string(size_t(2) << 20, 'p'));

    auto client = startProgram();
    sendRaw(*client, hugeInitialize);
    // Replies are matched to requests by their order alone. Had the dropped line been answered,
    // this call would pick up that answer instead of the echo of its own region.
    const TrackerState echo = client->initialize(framePath(0), truth(0));
    EXPECT_EQ(valuesOf(echo.box), valuesOf(truth(0)));
    sendRaw(*client, hugeFrame);
    const TrackerState state = client->frame(framePath(1));
    EXPECT_GT(trax_client::overlap(state.box, truth(1)), 0.5);
    expectQuitHonoured(*client);
}

TEST_F(VotProgramTest, AnUnreadableInitialisationImageEndsTheSessionCleanly) {
    for (const std::string& path : {s_folder->file("not-an-image.png"), s_folder->file("missing.png"), std::string()}) {
        SCOPED_TRACE(path);
        auto client = startProgram();
        // The empty path is written out by hand so that an empty token goes out, not an encoded
        // path.
        sendRaw(*client, path.empty() ? "@@TRAX:initialize \"\" \"10,20,30,40\" "
                                      : initializeLine(path, "10,20,30,40"));
        Message echo;
        // The echo is read here so that expectCleanEnd() finds only the quit. Unlike an unreadable
        // later frame, an unreadable first image ends the session.
        ASSERT_EQ(client->process().receive(echo, kReplyTimeout), LineReader::Status::Line);
        EXPECT_EQ(echo.kind, MessageKind::State);
        expectCleanEnd(*client, true);
    }
}

TEST_F(VotProgramTest, AnUnreadableFrameIsAnsweredAsLostAndTrackingGoesOn) {
    // OpenCV warns about the missing file on standard error, which the client merges into
    // the stream of messages.
    auto client = std::make_unique<TraxClient>(std::vector<std::string>{ZORVI_VOT_PROGRAM}, kReplyTimeout,
                                               std::vector<std::pair<std::string, std::string>>{
                                                   {"OPENCV_LOG_LEVEL", "WARNING"}});
    client->initialize(framePath(0), truth(0));
    client->frame(framePath(1));
    for (const std::string& bad : {s_folder->file("not-an-image.png"), s_folder->file("missing.png")}) {
        // A lost target is reported as four zeros with confidence 0, and no error reaches the
        // client.
        const TrackerState lost = client->frame(bad);
        EXPECT_EQ(valuesOf(lost.box), std::vector<float>({0, 0, 0, 0}));
        ASSERT_TRUE(lost.confidence);
        EXPECT_EQ(*lost.confidence, 0.0f);
    }
    // The stray diagnostic between the messages has not disturbed the session.
    EXPECT_FALSE(client->process().diagnostics().empty());
    // Frame 2 continues from frame 1, the last one that could be read. If the bad frames had
    // changed the tracker's model or position, the overlap would suffer.
    const TrackerState next = client->frame(framePath(2));
    EXPECT_GT(trax_client::overlap(next.box, truth(2)), 0.5) << "the tracker's model survived the unreadable frames";
    expectQuitHonoured(*client);
}

// The channel named in TRAX_IN and TRAX_OUT, and a client that goes away mid-session: it
// stops reading (so the next reply meets a closed pipe) and closes the connection. The
// program must neither die of SIGPIPE nor wait for more, and still exits with 0.
TEST_F(VotProgramTest, ServesOverTraxInAndTraxOutAndEndsCleanlyWhenTheClientGoesAway) {
    int toProgram[2];
    int fromProgram[2];
    // In each pipe, index 0 is the end to read and index 1 the end to write. The program therefore
    // gets toProgram[0] and fromProgram[1], and the test keeps the other two.
    ASSERT_EQ(::pipe2(toProgram, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(fromProgram, O_CLOEXEC), 0);
    // Only the program's ends pass to it: closing ours must be the end of the connection.
    ASSERT_EQ(::fcntl(toProgram[0], F_SETFD, 0), 0);
    ASSERT_EQ(::fcntl(fromProgram[1], F_SETFD, 0), 0);
    std::string error;
    // Our copies of the program's two ends are closed straight after the start, whether or not it
    // succeeded. From then on the program alone holds them, so its exit is seen here as end of
    // input.
    auto process = trax_client::TrackerProcess::start(
        {ZORVI_VOT_PROGRAM},
        {{"TRAX_IN", std::to_string(toProgram[0])}, {"TRAX_OUT", std::to_string(fromProgram[1])}}, error);
    ::close(toProgram[0]);
    ::close(fromProgram[1]);
    ASSERT_TRUE(process) << error;

    LineReader reader(fromProgram[0]);
    // The deadline is worked out inside the lambda, so each message gets the full timeout rather
    // than a share of one.
    const auto receive = [&reader](MessageKind expected) {
        Message message;
        ASSERT_EQ(reader.readMessage(message, LineReader::Clock::now() + kReplyTimeout), LineReader::Status::Line);
        EXPECT_EQ(message.kind, expected);
    };
    const auto send = [&toProgram](const std::string& line) {
        ASSERT_TRUE(trax_wire::writeAll(toProgram[1], line + "\n"));
    };
    receive(MessageKind::Hello);
    send(initializeLine(framePath(0), trax_wire::formatRectangle(truth(0).x, truth(0).y, truth(0).width, truth(0).height)));
    receive(MessageKind::State);
    send(frameLine(framePath(1)));
    receive(MessageKind::State);

    ::close(fromProgram[0]);
    // Must follow the closing of fromProgram[0]. With the read end still open, the reply would
    // just land in the pipe's buffer and the program would never meet the failed write.
    send(frameLine(framePath(2)));
    ::close(toProgram[1]);

    const trax_client::ExitStatus exit = process->finish(kReplyTimeout);
    EXPECT_TRUE(exit.exited) << exit.describe();
    EXPECT_EQ(exit.code, 0);
    EXPECT_FALSE(process->killed()) << "the program did not end by itself";
    // Reads the program's ordinary output, which is separate from the TRAX_OUT pipe, to check that
    // no message went there.
    std::vector<Message> onStandardOutput;
    process->drain(onStandardOutput, kReplyTimeout);
    EXPECT_TRUE(onStandardOutput.empty()) << "with TRAX_OUT set, standard output carries no message";
}

TEST_F(VotProgramTest, AnyFiniteInitialRegionIsServedWithoutACrash) {
    // The boxes cover values far beyond the range of an int, zero and negative sizes, one that
    // reaches past the right and lower edges (230 + 100 in a frame 240 wide) and one wholly
    // outside, ending at -30.
    for (const Box& box : {Box{1e30f, 1e30f, 50, 40}, Box{-1e30f, 10, 3e38f, 3e38f}, Box{10, 10, 0, 0},
                           Box{10, 10, -5, -5}, Box{230, 170, 100, 100}, Box{-50, -50, 20, 20}}) {
        SCOPED_TRACE(testing::PrintToString(valuesOf(box)));
        auto client = startProgram();
        client->initialize(framePath(0), box);
        for (size_t i = 1; i < 3; ++i) {
            // Only the confidence is checked: no sensible position can be expected from such
            // boxes, but each frame must still be answered in range.
            const TrackerState state = client->frame(framePath(i));
            ASSERT_TRUE(state.confidence);
            EXPECT_GE(*state.confidence, 0.0f);
            EXPECT_LE(*state.confidence, 0.9999f);
        }
        expectQuitHonoured(*client);
    }
}

// The whole road, through our client program: every reply is a box on the target.
TEST_F(VotProgramTest, TheClientTracksTheWholeSequenceThroughTheProgram) {
    const std::string results = s_folder->file("results.txt");
    const auto run = vot_test::runProgram(
        {ZORVI_TRAX_CLIENT, "--output", results, "--timeout", "60", s_folder->file("seq"), "--", ZORVI_VOT_PROGRAM});
    ASSERT_TRUE(run.status.exited);
    ASSERT_EQ(run.status.code, 0) << run.text();
    const std::vector<std::optional<Box>> boxes = trax_client::readBoxes(results);
    // One entry per frame, the echo of the initialisation included, so index i belongs to
    // truth(i).
    ASSERT_EQ(boxes.size(), s_sequence->frames.size());
    double sum = 0;
    // Entry 0 merely repeats the initial box and would flatter the mean, so the average runs over
    // the other 29 of the 30 frames.
    for (size_t i = 1; i < boxes.size(); ++i) {
        ASSERT_TRUE(boxes[i]);
        sum += trax_client::overlap(*boxes[i], truth(i));
    }
    const double mean = sum / static_cast<double>(boxes.size() - 1);
    // Puts the measured value into GoogleTest's report, so a slow decline is visible before the
    // bound is crossed.
    RecordProperty("mean_overlap", std::to_string(mean));
    EXPECT_GT(mean, kGeneratedOverlapBound) << run.text();

    // The file is read a second time as text because the boxes do not carry the confidence, which
    // stands after the last comma of a line.
    std::ifstream file(results);
    std::string line;
    std::getline(file, line);
    // Three commas mean four numbers and nothing after them. Later lines end in a fifth, so
    // "5,6,7,8,0.5" gives 0.5 below.
    EXPECT_EQ(std::count(line.begin(), line.end(), ','), 3) << "the initialisation reply has no confidence";
    while (std::getline(file, line)) {
        const float confidence = std::stof(line.substr(line.rfind(',') + 1));
        EXPECT_GE(confidence, 0.0f);
        EXPECT_LE(confidence, 0.9999f) << "confidences are capped below 1";
    }
}

TEST(VotProgramOnCrossing, TracksThePedestrian) {
    ZORVI_REQUIRE_SEQUENCE(crossing, "Crossing");
    ScratchFolder folder;
    const std::string results = folder.file("results.txt");
    // Goes up two levels from the first image: "Crossing/img/0001.jpg" gives "Crossing", the
    // folder the client program expects.
    const std::string sequenceFolder = std::filesystem::path(crossing.framePaths[0]).parent_path().parent_path();
    const auto run = vot_test::runProgram(
        {ZORVI_TRAX_CLIENT, "--output", results, "--timeout", "60", sequenceFolder, "--", ZORVI_VOT_PROGRAM});
    ASSERT_EQ(run.status.code, 0) << run.text();
    const std::vector<std::optional<Box>> boxes = trax_client::readBoxes(results);
    ASSERT_EQ(boxes.size(), crossing.size());
    // Filled in step, both from frame 1 on, so equal indices mean the same frame and the echo
    // stays out of the mean.
    std::vector<cv::Rect2f> tracked, truth;
    for (size_t i = 1; i < boxes.size(); ++i) {
        tracked.emplace_back(boxes[i]->x, boxes[i]->y, boxes[i]->width, boxes[i]->height);
        truth.push_back(crossing.truth[i]);
    }
    const double mean = zorvi_test::meanOverlap(tracked, truth);
    RecordProperty("mean_overlap", std::to_string(mean));
    EXPECT_GT(mean, kCrossingOverlapBound) << run.text();
}

}  // namespace
