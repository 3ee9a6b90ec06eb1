#include "toolkit/sections.h"

#include <gtest/gtest.h>
#include <omp.h>
#include <opencv2/core.hpp>

#include <stdexcept>
#include <string>

namespace {

// Runs the two sections, the first throwing when throwFirst, the second when throwSecond, and
// returns what the caller caught ("" when nothing was thrown).
std::string caughtByCaller(bool throwFirst, bool throwSecond, bool& firstRan, bool& secondRan) {
    firstRan = secondRan = false;
    try {
        SectionTools::runTwoSections(
            [&] {
                firstRan = true;
                if (throwFirst) CV_Error(cv::Error::StsBadArg, "first section");
            },
            [&] {
                secondRan = true;
                if (throwSecond) throw std::runtime_error("second section");
            });
    } catch (const cv::Exception& e) {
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

}  // namespace
