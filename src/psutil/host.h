// What the host itself reports about its processors.
#pragma once

#include <string>

#include "errors/errors.h"

namespace orva::psutil::host {

// Cumulative processor time of all processors together, in seconds.
struct Times {
  double user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0,
         softirq = 0, steal = 0, guest = 0, guest_nice = 0;
};

// Logical processors online.
errors::Result<int> LogicalCount();
// Physical cores listed in a /proc/cpuinfo style file.
errors::Result<int> PhysicalCount(const std::string& cpuinfo_path);
// The aggregate "cpu" line of a /proc/stat style file.
errors::Result<Times> CPUTimes(const std::string& stat_path);

}  // namespace orva::psutil::host
