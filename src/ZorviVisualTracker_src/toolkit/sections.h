#pragma once
// Independent pieces of work run side by side in one OpenMP region.
//
// An exception that leaves an OpenMP region ends the process, and OpenCV reports its errors
// by throwing. Each piece therefore keeps what it catches, and the first exception (in the
// order of the pieces) is thrown again on the caller's thread once all have finished. With a
// single OpenMP thread the pieces run one after the other.

#include <functional>

namespace SectionTools {

// Two OpenMP sections, on a team of at most two threads.
void runTwoSections(const std::function<void()>& first, const std::function<void()>& second);

// work(0) .. work(count - 1), on as many threads of the team as there are pieces.
void runSideBySide(int count, const std::function<void(int)>& work);

}  // namespace SectionTools
