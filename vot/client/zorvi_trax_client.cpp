// zorvi_trax_client: drives a TraX tracker through a sequence and reports how it did.
//
//   zorvi_trax_client [--output FILE] [--frames N] [--timeout SECONDS] [--quiet]
//                     SEQUENCE -- TRACKER [ARGUMENTS...]
//
// Starts TRACKER with pipes, initialises it on the first frame's true box and sends every
// later frame, printing one line per frame and a summary (mean overlap with the truth,
// frames per second). --output writes one line per frame, "x,y,width,height" and the
// confidence when the reply carries one. --timeout bounds every wait for the tracker: for its
// hello, for each reply, and for its exit after the quit. Exit status 0 when the whole
// session kept to the protocol and the tracker exited by itself with 0, 1 on a protocol
// error, 2 on a usage error.

#include "client/sequence_list.h"
#include "client/trax_client.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

using namespace trax_client;

namespace {

struct Options {
    std::string sequence;
    std::vector<std::string> command;
    std::string output;
    long frames = -1;  // all
    // In seconds, fractions allowed; run turns it into milliseconds.
    double timeoutSeconds = 30.0;
    bool quiet = false;
};

// Returns the usage exit status, so that main can print the problem and return in one statement.
int usage(const char* problem) {
    std::fprintf(stderr,
                 "zorvi_trax_client: %s\n"
                 "usage: zorvi_trax_client [--output FILE] [--frames N] [--timeout SECONDS] [--quiet]\n"
                 "                         SEQUENCE -- TRACKER [ARGUMENTS...]\n",
                 problem);
    return 2;
}

// Reads the client's own options up to "--" and takes everything after it unchanged as the
// tracker's command. For example, "--frames 10 seq -- tracker --quiet" sets frames to 10 and the
// sequence to seq, and --quiet goes to the tracker. On false, problem says why; it must be empty
// on entry, since the result is judged by it.
bool parseOptions(int argc, char** argv, Options& options, std::string& problem) {
    int i = 1;
    for (; i < argc; ++i) {
        const std::string argument = argv[i];
        // An option given last has no value, so it matches none of the value branches and ends in
        // the "missing value" message instead of reading past the arguments.
        const bool hasValue = i + 1 < argc;
        if (argument == "--") break;
        if (argument == "--quiet") {
            options.quiet = true;
        } else if (argument == "--output" && hasValue) {
            options.output = argv[++i];
        } else if (argument == "--frames" && hasValue) {
            // Text that is no number gives 0, which run treats like a negative value: all frames.
            options.frames = std::strtol(argv[++i], nullptr, 10);
        } else if (argument == "--timeout" && hasValue) {
            options.timeoutSeconds = std::strtod(argv[++i], nullptr);
        } else if (argument.rfind("--", 0) == 0) {
            problem = "unknown option or missing value: " + argument;
            return false;
        } else if (options.sequence.empty()) {
            options.sequence = argument;
        } else {
            problem = "more than one sequence given (put the tracker command after --)";
            return false;
        }
    }
    // Steps over the "--" itself. Without one, i is already argc, the loop does nothing and the
    // empty command is reported below.
    for (++i; i < argc; ++i) options.command.push_back(argv[i]);
    if (options.sequence.empty()) problem = "no sequence given";
    else if (options.command.empty()) problem = "no tracker command given after --";
    else if (options.timeoutSeconds <= 0) problem = "the timeout must be positive";
    return problem.empty();
}

// The confidence is a fifth field, left out altogether when the reply had none, so lines may have
// four or five fields.
std::string resultLine(const TrackerState& state) {
    std::string line = trax_wire::formatRectangle(state.box.x, state.box.y, state.box.width, state.box.height);
    if (state.confidence) line += "," + trax_wire::formatFixed(*state.confidence, 6);
    return line;
}

void printFrame(size_t index, size_t count, const TrackerState& state, const std::optional<Box>& truth) {
    std::printf("frame %4zu/%zu  box %7.1f %7.1f %6.1f %6.1f", index + 1, count, state.box.x, state.box.y,
                state.box.width, state.box.height);
    if (state.confidence) std::printf("  confidence %.4f", *state.confidence);
    else std::printf("  (initialisation)");
    if (truth) std::printf("  overlap %.3f", overlap(state.box, *truth));
    std::printf("\n");
}

// Runs the whole session and returns the exit status. A ProtocolError passes through to main, and
// since the results are written only after the quit, such a session leaves no new results file.
int run(const Options& options) {
    std::string error;
    const std::optional<SequenceList> sequence = loadSequence(options.sequence, error);
    if (!sequence) {
        std::fprintf(stderr, "zorvi_trax_client: %s\n", error.c_str());
        return 2;
    }
    size_t count = sequence->imagePaths.size();
    // The sign is tested before the cast, as a negative number would become a huge unsigned one. A
    // limit above the sequence's length changes nothing.
    if (options.frames > 0 && static_cast<size_t>(options.frames) < count) count = static_cast<size_t>(options.frames);
    const auto truthOf = [&](size_t i) { return i < sequence->truth.size() ? sequence->truth[i] : std::nullopt; };

    const auto timeout = std::chrono::milliseconds(static_cast<long>(options.timeoutSeconds * 1000.0));
    TraxClient client(options.command, timeout);
    // The constructor waits for the hello, so the tracker is ready when this sends the first
    // frame. It relies on the loaded sequence having a first image and a true box for it. The
    // reply becomes states[0], which keeps states in step with the frame numbers.
    std::vector<TrackerState> states{client.initialize(sequence->imagePaths[0], *sequence->truth[0])};
    if (!options.quiet) printFrame(0, count, states[0], truthOf(0));

    double overlapSum = 0.0;
    size_t overlapCount = 0;
    std::chrono::duration<double> trackingTime(0);
    // Starts at 1 because the initialisation used up frame 0; its time and its overlap are
    // therefore in neither figure of the summary.
    for (size_t i = 1; i < count; ++i) {
        const auto start = std::chrono::steady_clock::now();
        states.push_back(client.frame(sequence->imagePaths[i]));
        // The clock is read right around the round trip, so computing overlaps and printing do not
        // count as tracking time.
        trackingTime += std::chrono::steady_clock::now() - start;
        // A frame without a true box adds to neither the sum nor the count, so it does not pull
        // the mean down.
        if (const std::optional<Box> truth = truthOf(i)) {
            overlapSum += overlap(states.back().box, *truth);
            ++overlapCount;
        }
        if (!options.quiet) printFrame(i, count, states.back(), truthOf(i));
    }
    // The exit status is only kept here and judged at the end, so a tracker that exits badly after
    // answering every frame still gets its results written and its summary printed.
    const ExitStatus exit = client.quit(timeout);

    if (!options.output.empty()) {
        std::ofstream results(options.output);
        for (const TrackerState& state : states) results << resultLine(state) << '\n';
        if (!results) {
            std::fprintf(stderr, "zorvi_trax_client: cannot write %s\n", options.output.c_str());
            return 1;
        }
    }

    // Normalising first turns "data/./car" into the name "car". A path ending in a slash has an
    // empty file name, and the summary then shows the path as given.
    const std::string name = std::filesystem::path(options.sequence).lexically_normal().filename().string();
    // Both quotients are guarded against a zero divisor, as when only one frame is used. The rate
    // counts the frames after the first: 101 frames with 4 s of tracking give 100 / 4 = 25 fps.
    std::printf("%s: %zu frames; mean overlap %.3f over the %zu tracked frames with a true box; "
                "%zu frames tracked in %.3f s = %.1f fps (round trips, image reading included)\n",
                name.empty() ? options.sequence.c_str() : name.c_str(), count,
                overlapCount ? overlapSum / overlapCount : 0.0, overlapCount, count - 1, trackingTime.count(),
                trackingTime.count() > 0 ? (count - 1) / trackingTime.count() : 0.0);
    if (!options.output.empty()) std::printf("results: %s\n", options.output.c_str());

    // killed() is tested besides the status, because a tracker may catch a signal and still exit
    // with 0, which is not an exit by itself.
    if (client.process().killed() || !exit.exited || exit.code != 0) {
        std::fprintf(stderr, "zorvi_trax_client: the tracker did not exit cleanly after quit (%s%s)\n",
                     exit.describe().c_str(), client.process().killed() ? ", after a signal" : "");
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    std::string problem;
    if (!parseOptions(argc, argv, options, problem)) return usage(problem.c_str());
    try {
        return run(options);
    } catch (const ProtocolError& error) {
        // Flushes the frame lines first, so that they come before the error message when both
        // streams go to the same place.
        std::fflush(stdout);
        std::fprintf(stderr, "zorvi_trax_client: %s\n", error.what());
        return 1;
    }
}
