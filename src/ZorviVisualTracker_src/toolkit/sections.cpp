#include "sections.h"

#include <omp.h>

#include <algorithm>
#include <exception>
#include <vector>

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
    // Two sections keep two threads busy; a larger team only waits at the join, and on a
    // loaded machine its idle threads cost the sections their cores.
    const int threads = std::min(2, omp_get_max_threads());
#pragma omp parallel sections num_threads(threads)
    {
#pragma omp section
        runKeeping(first, firstCaught);
#pragma omp section
        runKeeping(second, secondCaught);
    }
    if (firstCaught) std::rethrow_exception(firstCaught);
    if (secondCaught) std::rethrow_exception(secondCaught);
}

void SectionTools::runSideBySide(int count, const std::function<void(int)>& work) {
    if (count <= 0) return;
    std::vector<std::exception_ptr> caught(static_cast<size_t>(count));
    const int threads = std::max(1, std::min(count, omp_get_max_threads()));
#pragma omp parallel for num_threads(threads) schedule(static, 1)
    for (int i = 0; i < count; ++i) runKeeping([&] { work(i); }, caught[static_cast<size_t>(i)]);
    for (const std::exception_ptr& e : caught) {
        if (e) std::rethrow_exception(e);
    }
}
