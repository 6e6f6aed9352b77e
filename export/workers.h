// Work of the exporters spread over the machine's cores, within the memory
// it has. The plug-in starts no threads; only the exporters, which run after
// the import, do.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

namespace kavri_export {

// The bytes the process may still take: the least of the memory the system
// has available, what is left of the process's address-space limit and, on
// Linux, what is left of its control group's memory limit. SIZE_MAX where
// none of them is known.
size_t AvailableMemory();

// Runs task(0) to task(bytes.size() − 1), each until it succeeds once, on up
// to `workers` threads, the calling one among them. Tasks start in order; a
// task whose bytes (its working set) do not fit within `budget` beside those
// running waits until it does, or until it can run alone. A task that fails
// while another runs, and every task not started after that, is run again
// alone on the calling thread once the others are done; the first failure of
// a task that ran alone is thrown, after the tasks before it have run: the
// outcome of running them one by one in order. Threads that cannot be
// started leave the work to those that could.
void RunWithinMemory(const std::vector<size_t>& bytes, size_t workers, size_t budget,
                     const std::function<void(size_t)>& task);

}  // namespace kavri_export
