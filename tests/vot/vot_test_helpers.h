#pragma once
// Helpers of the tests of the evaluation programs: scratch folders and runs of a program
// whose output is collected line by line.

#include "client/sequence_list.h"
#include "client/tracker_process.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace vot_test {

// A fresh folder under the temporary directory, removed with the object.
class ScratchFolder {
public:
    ScratchFolder() {
        static int counter = 0;
        m_path = std::filesystem::temp_directory_path() /
                 ("zorvi_vot_test_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
        std::filesystem::remove_all(m_path);
        std::filesystem::create_directories(m_path);
    }
    ~ScratchFolder() {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    std::string file(const std::string& name) const { return (m_path / name).string(); }
    void write(const std::string& name, const std::string& text) const {
        std::filesystem::create_directories((m_path / name).parent_path());
        std::ofstream(m_path / name) << text;
    }

private:
    std::filesystem::path m_path;
};

struct ProgramRun {
    trax_client::ExitStatus status;
    std::vector<std::string> lines;  // standard output and error, merged

    std::string text() const {
        std::string all;
        for (const std::string& line : lines) all += line + "\n";
        return all;
    }
};

// Runs a program to its end (killing it after the timeout) and collects what it printed.
inline ProgramRun runProgram(const std::vector<std::string>& command,
                             std::chrono::milliseconds timeout = std::chrono::seconds(300)) {
    std::string error;
    auto process = trax_client::TrackerProcess::start(command, {}, error);
    EXPECT_TRUE(process) << error;
    if (!process) return {};
    process->closeInput();
    std::vector<trax_wire::Message> messages;
    process->drain(messages, timeout);
    ProgramRun run;
    run.status = process->finish(std::chrono::milliseconds(500));
    run.lines = process->diagnostics();
    for (const trax_wire::Message& message : messages) run.lines.push_back(trax_wire::formatMessage(message));
    return run;
}

}  // namespace vot_test
