/*
 * Turns the bytes of a descriptor into lines and the lines into protocol messages. readMessage
 * calls readLine until a line parses, and readLine searches its buffer first, going to
 * waitReadable and read only when no full line is there. The buffer, the search position and the
 * dropping state outlive a call, so a timeout in mid-line loses nothing and the next call carries
 * on from there. writeAll is the sending side and keeps no state.
 */
#include "trax/trax_line_reader.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <new>

namespace trax_wire {

bool LineReader::waitReadable(std::optional<Clock::time_point> deadline, Status& status) {
    while (true) {
        int timeoutMs = -1;
        if (deadline) {
            // The time left is worked out anew on each turn, so an interrupted poll does not
            // lengthen the wait. A deadline already past gives 0, which still finds input that is
            // waiting.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
            timeoutMs = left.count() > 0 ? static_cast<int>(left.count()) : 0;
        }
        pollfd entry{m_fd, POLLIN, 0};
        const int ready = ::poll(&entry, 1, timeoutMs);
        // poll also returns above zero for a hang-up or an error; the read that follows tells
        // which.
        if (ready > 0) return true;
        if (ready == 0) {
            status = Status::Timeout;
            return false;
        }
        if (errno != EINTR) {
            status = Status::Failed;
            return false;
        }
    }
}

namespace {

// Enough of a dropped line to tell in a diagnostic what it was.
constexpr size_t kShownBytes = 80;

}  // namespace

LineReader::Status LineReader::readLine(std::string& line, std::optional<Clock::time_point> deadline) {
    std::array<char, 4096> chunk;
    while (true) {
        const size_t newline = m_buffer.find('\n', m_scanned);
        if (newline != std::string::npos) {
            // A line of exactly m_maxLineBytes is still accepted. The second test catches a longer
            // line whose end arrived before dropping began.
            const bool tooLong = m_dropping || newline > m_maxLineBytes;
            if (!tooLong) line.assign(m_buffer, 0, newline);
            else if (m_dropping) line = m_droppedStart;
            else line.assign(m_buffer, 0, std::min(newline, kShownBytes));
            // What follows the newline stays for the next call and has not been searched yet, so
            // the search position goes back to 0.
            m_buffer.erase(0, newline + 1);
            m_scanned = 0;
            m_dropping = false;
            return tooLong ? Status::TooLong : Status::Line;
        }
        // No newline is in the buffer here. Starting to drop once the bound is passed keeps the
        // buffer to at most the bound plus one 4096-byte chunk.
        if (!m_dropping && m_buffer.size() > m_maxLineBytes) {
            m_dropping = true;
            m_droppedStart.assign(m_buffer, 0, kShownBytes);
        }
        if (m_dropping) m_buffer.clear();
        m_scanned = m_buffer.size();

        Status status = Status::Failed;
        if (!waitReadable(deadline, status)) return status;
        const ssize_t count = ::read(m_fd, chunk.data(), chunk.size());
        if (count == 0) return Status::EndOfInput;
        if (count < 0) {
            // Both cases go back through waitReadable, so the deadline still holds.
            if (errno == EINTR || errno == EAGAIN) continue;
            // A peer that closed a socket with data unread shows as a reset: the end all the same.
            return errno == ECONNRESET ? Status::EndOfInput : Status::Failed;
        }
        m_buffer.append(chunk.data(), static_cast<size_t>(count));
    }
}

// Each readLine gets the same fixed deadline, so skipped lines do not restart the wait.
LineReader::Status LineReader::readMessage(Message& message, std::optional<Clock::time_point> deadline,
                                           std::vector<std::string>* skipped) {
    // Running out of memory on a line is the end of the session, not of the process.
    try {
        std::string line;
        while (true) {
            const Status status = readLine(line, deadline);
            if (status == Status::Line) {
                if (std::optional<Message> parsed = parseMessage(line)) {
                    message = std::move(*parsed);
                    return Status::Line;
                }
            } else if (status != Status::TooLong) {
                return status;
            }
            // Reached by lines that do not parse and by too long ones, of which only the first
            // kShownBytes are collected.
            if (skipped) skipped->push_back(line);
        }
    } catch (const std::bad_alloc&) {
        return Status::Failed;
    }
}

// A write may take only part: 6 of 10 bytes leaves the last 4 for the next turn. A vanished peer
// gives false only if SIGPIPE is ignored, blocked or handled, as by default that signal ends the
// process.
bool writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t count = ::write(fd, data.data(), data.size());
        if (count < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return false;
        }
        data.remove_prefix(static_cast<size_t>(count));
    }
    return true;
}

}  // namespace trax_wire
