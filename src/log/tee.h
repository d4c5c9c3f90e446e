// An output that hands every entry to several writers: the console line
// and, beside it, a writer that keeps the entries for a report.
#pragma once

#include <memory>
#include <vector>

#include "log/logger.h"

namespace orva::log {

// A writer that writes each entry to every one of `writers` in order, all
// of them even when one fails, and returns the first failure.
std::shared_ptr<Writer> NewTeeWriter(std::vector<std::shared_ptr<Writer>> writers);

}  // namespace orva::log
