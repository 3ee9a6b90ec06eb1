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

// Far above any message of the formats served here (image paths, rectangles, a few
// properties), and small enough that a peer sending endless bytes cannot exhaust memory.
constexpr size_t kMaxLineBytes = size_t(1) << 20;

class LineReader {
public:
    using Clock = std::chrono::steady_clock;
    // TooLong: a line longer than the reader's bound, dropped up to and including its '\n'.
    enum class Status { Line, TooLong, EndOfInput, Timeout, Failed };

    explicit LineReader(int fd, size_t maxLineBytes = kMaxLineBytes) : m_fd(fd), m_maxLineBytes(maxLineBytes) {}

    // The next line without its '\n'. Waits until the deadline, or for ever without one. A
    // last line that the peer never ended counts as end of input. A line longer than the
    // bound is never held whole: it gives TooLong with its first bytes in line.
    Status readLine(std::string& line, std::optional<Clock::time_point> deadline = std::nullopt);

    // The next protocol message; lines that are no message, too long ones included, are
    // skipped (and collected in skipped when given). Failed when memory runs out.
    Status readMessage(Message& message, std::optional<Clock::time_point> deadline = std::nullopt,
                       std::vector<std::string>* skipped = nullptr);

private:
    bool waitReadable(std::optional<Clock::time_point> deadline, Status& status);

    int m_fd;
    size_t m_maxLineBytes;
    std::string m_buffer;
    size_t m_scanned = 0;       // bytes of m_buffer already known to hold no '\n'
    bool m_dropping = false;    // inside a too long line, whose bytes are thrown away
    std::string m_droppedStart;  // the first bytes of that line
};

// Writes all of data, retrying short writes; false once the peer has gone (EPIPE) or on any
// other write error.
bool writeAll(int fd, std::string_view data);

}  // namespace trax_wire
