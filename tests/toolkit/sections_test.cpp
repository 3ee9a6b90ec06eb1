/*
 * Checks that work split into OpenMP pieces behaves the same with one thread and with several: the
 * pieces run even when others throw, and one error, chosen by position and not by time, comes out
 * of the call on the calling thread. The pieces leave their traces in variables captured by
 * reference, which the tests read only after the call has returned.
 */
#include "toolkit/sections.h"

#include <gtest/gtest.h>
#include <omp.h>
#include <opencv2/core.hpp>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Runs the two sections, the first throwing when throwFirst, the second when throwSecond, and
// returns what the caller caught ("" when nothing was thrown).
std::string caughtByCaller(bool throwFirst, bool throwSecond, bool& firstRan, bool& secondRan) {
    firstRan = secondRan = false;
    try {
        SectionTools::runTwoSections(
            [&] {
                // Set before the throw, so the flag shows that the section ran even when it fails.
                firstRan = true;
                if (throwFirst) CV_Error(cv::Error::StsBadArg, "first section");
            },
            [&] {
                secondRan = true;
                if (throwSecond) throw std::runtime_error("second section");
            });
    } catch (const cv::Exception& e) {
        // cv::Exception derives from std::exception, so its handler has to stand first. The err
        // field holds the bare message, without the source position that what() adds.
        return "cv: " + e.err;
    } catch (const std::exception& e) {
        return std::string("std: ") + e.what();
    }
    return "";
}

TEST(SectionTools, ExceptionsOfEitherSectionReachTheCallerAfterBothRan) {
    struct Case {
        bool throwFirst, throwSecond;
        const char* caught;
    };
    const Case cases[] = {
        {false, false, ""},
        {true, false, "cv: first section"},
        {false, true, "std: second section"},
        {true, true, "cv: first section"},  // the first section's error wins
    };
    for (int threads : {1, 2}) {
        omp_set_num_threads(threads);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << threads << " threads, throws " << c.throwFirst << c.throwSecond);
            bool firstRan = false, secondRan = false;
            EXPECT_EQ(caughtByCaller(c.throwFirst, c.throwSecond, firstRan, secondRan), c.caught);
            EXPECT_TRUE(firstRan);
            EXPECT_TRUE(secondRan);
        }
    }
}

TEST(SectionTools, SideBySidePiecesRunOnceEachAndTheFirstErrorInOrderReachesTheCaller) {
    for (int threads : {1, 3}) {
        omp_set_num_threads(threads);
        SCOPED_TRACE(testing::Message() << threads << " threads");
        // Each piece touches only its own element, so the counts need no lock.
        std::vector<int> runs(5, 0);
        SectionTools::runSideBySide(5, [&](int i) { ++runs[static_cast<size_t>(i)]; });
        EXPECT_EQ(runs, std::vector<int>(5, 1));

        std::fill(runs.begin(), runs.end(), 0);
        std::string caught;
        try {
            SectionTools::runSideBySide(5, [&](int i) {
                ++runs[static_cast<size_t>(i)];
                // Pieces 2, 3 and 4 all throw. With three threads piece 4 may fail first in time,
                // yet the lowest index has to win.
                if (i >= 2) throw std::runtime_error("piece " + std::to_string(i));
            });
        } catch (const std::exception& e) {
            caught = e.what();
        }
        EXPECT_EQ(caught, "piece 2");
        EXPECT_EQ(runs, std::vector<int>(5, 1));
    }
    // With a count of zero the body must not be called at all.
    SectionTools::runSideBySide(0, [](int) { FAIL() << "no piece to run"; });
}

}  // namespace
