#pragma once
// Runs one case of this test program again in a child process, in a changed environment: for
// what may abort a process (Qt without a display, for one), so that a fault fails the test
// instead of killing the runner, and for what a process decides once, at its start.

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zorvi_test {

// A variable to set for the child, or to remove from its environment (no value).
using EnvironmentChange = std::pair<std::string, std::optional<std::string>>;

struct ChildRun {
    bool exited = false;  // on its own, with code; otherwise killed by signal
    int code = -1;
    int signal = 0;
    std::string output;  // standard output and error, merged

    // The child's case ran and passed.
    bool passed() const;
    // How the child ended, with its output, for a failure message.
    std::string describe() const;
};

// This program again with --gtest_filter=testName, the parent's environment with the changes
// applied; killed when it runs longer than the timeout.
ChildRun runThisProgram(const std::string& testName, const std::vector<EnvironmentChange>& changes,
                        std::chrono::seconds timeout = std::chrono::seconds(120));

}  // namespace zorvi_test
