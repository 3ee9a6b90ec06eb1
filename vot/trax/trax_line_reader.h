#pragma once
// Reads '\n'-ended lines from a file descriptor, keeping whatever a read brought beyond the
// current line for the next call, so a message split across reads (or several messages in
// one read) comes out whole.

#include "trax/trax_wire.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace trax_wire {

class LineReader {
public:
    using Clock = std::chrono::steady_clock;
    enum class Status { Line, EndOfInput, Timeout, Failed };

    explicit LineReader(int fd) : m_fd(fd) {}

    // The next line without its '\n'. Waits until the deadline, or for ever without one. A
    // last line that the peer never ended counts as end of input.
    Status readLine(std::string& line, std::optional<Clock::time_point> deadline = std::nullopt);

    // The next protocol message; lines that are no message are skipped (and collected in
    // skipped when given).
    Status readMessage(Message& message, std::optional<Clock::time_point> deadline = std::nullopt,
                       std::vector<std::string>* skipped = nullptr);

private:
    bool waitReadable(std::optional<Clock::time_point> deadline, Status& status);

    int m_fd;
    std::string m_buffer;
    size_t m_scanned = 0;  // bytes of m_buffer already known to hold no '\n'
};

// Writes all of data, retrying short writes; false once the peer has gone (EPIPE) or on any
// other write error.
bool writeAll(int fd, std::string_view data);

}  // namespace trax_wire
