#include "process/process.h"

namespace orva::process {

// Anchor the interfaces' vtables in this library.
Process::~Process() = default;
Parser::~Parser() = default;

}  // namespace orva::process
