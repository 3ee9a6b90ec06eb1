/*
 * Exercises the client end of the TraX protocol at three levels. TraxClient talks to small shell
 * scripts that play the tracker, the sequence loader and the overlap measure work on files written
 * to a scratch folder, and finally the whole client program runs as a child process over both.
 * Failures are recognised by a part of their message, so those texts are as much under test as the
 * exit codes.
 */
#include "client/sequence_list.h"
#include "client/trax_client.h"
#include "vot/vot_test_helpers.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using trax_client::Box;
using trax_client::ProtocolError;
using trax_client::TraxClient;
using vot_test::ScratchFolder;

// The blank after the last quote belongs to the line. The text holds no single quote, which
// matters because shellTracker puts it between single quotes in a shell command.
const std::string kHello =
    R"(@@TRAX:hello "trax.image=path;" "trax.region=rectangle;" "trax.version=2" "vot=cpp" "trax.channels=color;" )";

// A stand-in tracker in the shell: the hello, then for every line the given reply; it
// ends on quit or end of input. Diagnostics go to standard error, which the client merges.
std::vector<std::string> shellTracker(const std::string& hello, const std::string& reply) {
    return {"sh", "-c",
            "printf '%s\\n' '" + hello + "'; echo 'a diagnostic' >&2; "
            "while IFS= read -r line; do case \"$line\" in '@@TRAX:quit'*) exit 0;; esac; " + reply + "; done"};
}

// The answer is the same for every request, so the tests know each tracked box in advance.
const std::string kGoodReply = R"(printf '%s\n' '@@TRAX:state "1.5,2,3,4" "confidence=0.750000" ')";

// Long enough for a loaded machine to start a shell and let it print; a wait that is meant
// to time out gets a tracker that never answers instead.
constexpr std::chrono::seconds kGenerous(60);
const std::string kNeverAnswers = "cat >/dev/null";  // ends when the client closes its input

TEST(TraxClient, DrivesATrackerThroughInitialisationFramesAndQuit) {
    TraxClient client(shellTracker(kHello, kGoodReply), kGenerous);
    EXPECT_EQ(*client.hello().find("vot"), "cpp");
    // The tracker never looks at the request. The x of 1.5 below can only come from its reply, as
    // the box sent here has x = 1.
    const trax_client::TrackerState first = client.initialize("/data/a b.png", Box{1, 2, 3, 4});
    EXPECT_FLOAT_EQ(first.box.x, 1.5f);
    ASSERT_TRUE(first.confidence);
    EXPECT_FLOAT_EQ(*first.confidence, 0.75f);
    client.frame("/data/c.png");
    // The script leaves its loop with "exit 0" on the quit line, hence a normal exit with code 0
    // and no kill.
    const trax_client::ExitStatus exit = client.quit(kGenerous);
    EXPECT_TRUE(exit.exited);
    EXPECT_EQ(exit.code, 0);
    EXPECT_FALSE(client.process().killed());
    // Only the line the script sent to standard error counts as a diagnostic; the hello and the
    // states must not turn up here.
    EXPECT_EQ(client.process().diagnostics(), std::vector<std::string>{"a diagnostic"});
}

TEST(TraxClient, ReportsWhatBrokeTheProtocol) {
    struct Case {
        std::vector<std::string> command;
        std::string expected;  // part of the message
        // The default lets a row leave the timeout out; only the rows that wait for silence set
        // their own.
        std::chrono::milliseconds timeout = kGenerous;
    };
    // The rows follow the conversation: a command that cannot start, trackers that end or stay
    // silent before the hello, hellos the client cannot accept, then bad or absent answers to the
    // initialisation. In the "kill" row $$ is the shell's own process id, so the tracker dies by
    // signal 11 (SIGSEGV) instead of exiting.
    const std::vector<Case> cases = {
        {{"/nonexistent/tracker"}, "cannot start '/nonexistent/tracker'"},
        {{"sh", "-c", "echo starting; exit 3"}, "closed its output while the client waited for its hello (exit status 3)"},
        {{"sh", "-c", "kill -SEGV $$"}, "killed by signal 11"},
        {{"sh", "-c", kNeverAnswers}, "sent nothing within 300 ms while the client waited for its hello",
         std::chrono::milliseconds(300)},
        {shellTracker("@@TRAX:state \"1,2,3,4\" ", kGoodReply), "sent 'state' where its hello was due"},
        {shellTracker(R"(@@TRAX:hello "trax.version=4" "trax.region=rectangle;" "trax.image=path;" )", kGoodReply),
         "protocol version '4'"},
        {shellTracker(R"(@@TRAX:hello "trax.version=2" "trax.region=polygon;" "trax.image=path;" )", kGoodReply),
         "does not take rectangle regions"},
        {shellTracker(R"(@@TRAX:hello "trax.version=2" "trax.region=rectangle;" "trax.image=memory;" )", kGoodReply),
         "does not take image paths"},
        {shellTracker(kHello, "printf '@@TRAX:quit \\n'"), "quit where the client waited for the state after the initialisation"},
        {shellTracker(kHello, "exit 0"), "closed its output while the client waited for the state after the initialisation"},
        {shellTracker(kHello, "printf '@@TRAX:state \"1,2,3,4,5,6\" \\n'"), "'1,2,3,4,5,6', which is not a rectangle"},
        {shellTracker(kHello, "printf '@@TRAX:state \\n'"), "a state with 0 regions"},
        {shellTracker(kHello, "printf '@@TRAX:state \"1,2,3,4\" \"confidence=high\" \\n'"), "not a number: 'high'"},
        // The hello comes at once; the timeout only has to outlast the shell's start.
        {shellTracker(kHello, kNeverAnswers),
         "sent nothing within 5000 ms while the client waited for the state after the initialisation",
         std::chrono::seconds(5)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        try {
            // Depending on the row, the error may come from the constructor or from initialize, so
            // both stand inside the try.
            TraxClient client(c.command, c.timeout);
            client.initialize("/data/a.png", Box{1, 2, 3, 4});
            // ADD_FAILURE does not return, so the remaining rows are still tried.
            ADD_FAILURE() << "no protocol error";
        } catch (const ProtocolError& error) {
            EXPECT_NE(std::string(error.what()).find(c.expected), std::string::npos) << error.what();
        }
    }
}

TEST(SequenceList, ReadsImageListsFoldersAndRegionFiles) {
    ScratchFolder folder;
    // The list keeps its own order (2 before 1). Empty lines, blanks around a name and a carriage
    // return are dropped, and only relative names are joined to the folder.
    folder.write("listed/images.txt", "00000002.jpg\n\n  00000001.jpg  \r\n/abs/x.png\n");
    // One line for each accepted way of writing a box: commas, tabs with a carriage return,
    // blanks, commas with blanks, a polygon of four corners, and NaN for a frame without a box.
    folder.write("listed/groundtruth.txt", "1,2,3,4\n10\t20\t30\t40\r\n5 6 7 8\n1, 2, 3, 4\n1,1,5,2,4,7,0,3\nnan,nan,nan,nan\n");
    // The files are empty, so the loader has to choose images by name alone.
    for (const char* name : {"b.png", "a.JPG", "c.bmp", "notes.txt"}) folder.write(std::string("folder/img/") + name, "");
    folder.write("folder/groundtruth.txt", "1,2,3,4\n");

    std::string error;
    const auto listed = trax_client::loadSequence(folder.file("listed"), error);
    ASSERT_TRUE(listed) << error;
    EXPECT_EQ(listed->imagePaths, (std::vector<std::string>{folder.file("listed/00000002.jpg"),
                                                              folder.file("listed/00000001.jpg"), "/abs/x.png"}));
    // Six truth lines stand against three images: the loader keeps them all and does not cut the
    // truth to the number of frames.
    ASSERT_EQ(listed->truth.size(), 6u);
    // The polygon has the corners (1,1), (5,2), (4,7) and (0,3). Its x runs from 0 to 5 and its y
    // from 1 to 7, which gives the enclosing box {0, 1, 5, 6}.
    const std::vector<std::vector<float>> boxes = {{1, 2, 3, 4}, {10, 20, 30, 40}, {5, 6, 7, 8}, {1, 2, 3, 4}, {0, 1, 5, 6}};
    for (size_t i = 0; i < boxes.size(); ++i) {
        // Stops the test before an absent box is dereferenced.
        ASSERT_TRUE(listed->truth[i]) << i;
        const Box& b = *listed->truth[i];
        EXPECT_EQ(std::vector<float>({b.x, b.y, b.width, b.height}), boxes[i]) << i;
    }
    EXPECT_FALSE(listed->truth[5]) << "a NaN line gives no box";

    const auto fromFolder = trax_client::loadSequence(folder.file("folder"), error);
    ASSERT_TRUE(fromFolder) << error;
    // Sorted by name, not in the order of writing; the upper-case extension counts as an image and
    // notes.txt is left out.
    EXPECT_EQ(fromFolder->imagePaths, (std::vector<std::string>{folder.file("folder/img/a.JPG"),
                                                                  folder.file("folder/img/b.png"),
                                                                  folder.file("folder/img/c.bmp")}));
}

TEST(SequenceList, RefusesFoldersWithoutImagesOrAFirstBox) {
    ScratchFolder folder;
    folder.write("nothing/readme", "");
    folder.write("empty/images.txt", "\n");
    folder.write("nobox/images.txt", "a.png\n");
    // The first line is a lone 0, which is no box. The good box on the second line does not make
    // up for it, because tracking has to start from the first frame.
    folder.write("nobox/groundtruth.txt", "0\n1,2,3,4\n");
    // The folder "missing" is never created and gives the same message as one that holds neither
    // source of images.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"nothing", "neither images.txt nor an img/ folder"},
        {"empty", "lists no images"},
        {"nobox", "gives no box for the first frame"},
        {"missing", "neither images.txt nor an img/ folder"}};
    for (const auto& [name, expected] : cases) {
        std::string error;
        EXPECT_FALSE(trax_client::loadSequence(folder.file(name), error));
        EXPECT_NE(error.find(expected), std::string::npos) << name << ": " << error;
    }
}

TEST(SequenceList, OverlapIsIntersectionOverUnion) {
    EXPECT_DOUBLE_EQ(trax_client::overlap(Box{0, 0, 10, 10}, Box{0, 0, 10, 10}), 1.0);
    // The shared strip is 5 wide and 10 high, so 50; the union is 100 + 100 - 50 = 150.
    EXPECT_DOUBLE_EQ(trax_client::overlap(Box{0, 0, 10, 10}, Box{5, 0, 10, 10}), 50.0 / 150.0);
    EXPECT_DOUBLE_EQ(trax_client::overlap(Box{0, 0, 10, 10}, Box{10, 0, 10, 10}), 0.0);
    // The union is 0 here, so a plain division would give NaN; the expected answer is 0.
    EXPECT_DOUBLE_EQ(trax_client::overlap(Box{0, 0, 0, 0}, Box{0, 0, 0, 0}), 0.0);
    // A box with a negative width overlaps nothing, even though its corner lies inside the other
    // box.
    EXPECT_DOUBLE_EQ(trax_client::overlap(Box{0, 0, 10, 10}, Box{2, 2, -5, 5}), 0.0);
}

class TraxClientProgram : public testing::Test {
protected:
    void SetUp() override {
        m_folder.write("seq/images.txt", "1.png\n2.png\n3.png\n");
        // The first two boxes equal the one in kGoodReply. The third ends at x = 1, left of the
        // tracked box that starts at 1.5, so its overlap is 0.
        m_folder.write("seq/groundtruth.txt", "1.5,2,3,4\n1.5,2,3,4\n0,0,1,1\n");
    }
    // The sequence folder travels as the last of the options. Everything after "--" is the
    // tracker's command, so its arguments are not taken for options of the client.
    std::vector<std::string> clientWith(const std::vector<std::string>& options, const std::vector<std::string>& tracker) {
        std::vector<std::string> command = {ZORVI_TRAX_CLIENT};
        command.insert(command.end(), options.begin(), options.end());
        command.push_back("--");
        command.insert(command.end(), tracker.begin(), tracker.end());
        return command;
    }
    ScratchFolder m_folder;
};

TEST_F(TraxClientProgram, PrintsEveryFrameAndASummaryAndWritesTheResults) {
    const auto run = vot_test::runProgram(
        clientWith({"--output", m_folder.file("results.txt"), m_folder.file("seq")}, shellTracker(kHello, kGoodReply)));
    EXPECT_TRUE(run.status.exited);
    EXPECT_EQ(run.status.code, 0) << run.text();
    const std::string text = run.text();
    EXPECT_NE(text.find("frame    1/3"), std::string::npos) << text;
    EXPECT_NE(text.find("frame    3/3"), std::string::npos) << text;
    // The zero overlap is that of the third frame.
    EXPECT_NE(text.find("confidence 0.7500  overlap 0.000"), std::string::npos) << text;
    // The first frame only initialises the tracker and is left out of the mean: (1 + 0) / 2 =
    // 0.500 over frames 2 and 3.
    EXPECT_NE(text.find("seq: 3 frames; mean overlap 0.500 over the 2 tracked frames with a true box; 2 frames tracked"),
              std::string::npos)
        << text;

    std::ifstream results(m_folder.file("results.txt"));
    std::string all((std::istreambuf_iterator<char>(results)), std::istreambuf_iterator<char>());
    // The initialisation frame has its line too. Boxes are written with four decimals and the
    // confidence with six.
    EXPECT_EQ(all,
                       "1.5000,2.0000,3.0000,4.0000,0.750000\n"
                       "1.5000,2.0000,3.0000,4.0000,0.750000\n"
                       "1.5000,2.0000,3.0000,4.0000,0.750000\n");
    // The lines carry a fifth value, the confidence, and readBoxes still has to find a box in
    // each.
    const auto boxes = trax_client::readBoxes(m_folder.file("results.txt"));
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_FLOAT_EQ(boxes[2]->x, 1.5f);
}

TEST_F(TraxClientProgram, FailsClearlyOnUsageAndProtocolErrors) {
    struct Case {
        std::vector<std::string> command;
        // 2 stands for a wrong call or an unusable sequence, 1 for a tracker that misbehaved.
        int code;
        std::string expected;
    };
    // In the last row "exec" makes sleep take over the shell's process, and an ignored signal
    // stays ignored across exec. SIGKILL (signal 9) therefore hits the very process whose status
    // the client reports.
    const std::vector<Case> cases = {
        {{ZORVI_TRAX_CLIENT, m_folder.file("seq")}, 2, "no tracker command given after --"},
        {clientWith({"--bogus", m_folder.file("seq")}, {"true"}), 2, "unknown option or missing value: --bogus"},
        {clientWith({m_folder.file("none")}, {"true"}), 2, "neither images.txt nor an img/ folder"},
        {clientWith({m_folder.file("seq")}, {"sh", "-c", "exit 0"}), 1,
         "zorvi_trax_client: protocol error: the tracker closed its output while the client waited for its hello"},
        // Keeps running after the quit, deaf to SIGTERM: the client needs SIGKILL to end it.
        // The timeout is the client's every wait (the hello, each reply, each step of the
        // exit), so it must outlast the shell's start on a loaded machine.
        {clientWith({"--timeout", "5", m_folder.file("seq")},
                    {"sh", "-c", "trap '' TERM; printf '%s\\n' '" + kHello +
                                     "'; while read -r l; do case \"$l\" in '@@TRAX:quit'*) "
                                     "exec sleep 600;; *) printf '@@TRAX:state \"1,2,3,4\" \\n';; esac; done"}),
         1, "did not exit cleanly after quit (killed by signal 9"},
    };
    for (const Case& c : cases) {
        const auto run = vot_test::runProgram(c.command);
        // The client itself has to end normally, even where it had to kill its tracker.
        EXPECT_TRUE(run.status.exited) << c.expected;
        EXPECT_EQ(run.status.code, c.code) << c.expected << "\n" << run.text();
        EXPECT_NE(run.text().find(c.expected), std::string::npos) << run.text();
    }
}

}  // namespace
