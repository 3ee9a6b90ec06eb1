#include "sections.h"

#include <exception>

namespace {

void runKeeping(const std::function<void()>& work, std::exception_ptr& caught) {
    try {
        work();
    } catch (...) {
        caught = std::current_exception();
    }
}

}  // namespace

void SectionTools::runTwoSections(const std::function<void()>& first, const std::function<void()>& second) {
    std::exception_ptr firstCaught;
    std::exception_ptr secondCaught;
#pragma omp parallel sections
    {
#pragma omp section
        runKeeping(first, firstCaught);
#pragma omp section
        runKeeping(second, secondCaught);
    }
    if (firstCaught) std::rethrow_exception(firstCaught);
    if (secondCaught) std::rethrow_exception(secondCaught);
}
