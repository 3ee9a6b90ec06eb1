#pragma once
// Two pieces of work run side by side in one OpenMP region of two sections.
//
// An exception that leaves an OpenMP section ends the process, and OpenCV reports its errors
// by throwing. Each section therefore keeps what it catches, and the first exception (the
// first section's before the second's) is thrown again on the caller's thread once both have
// finished. With a single OpenMP thread the sections run one after the other.

#include <functional>

namespace SectionTools {

void runTwoSections(const std::function<void()>& first, const std::function<void()>& second);

}  // namespace SectionTools
