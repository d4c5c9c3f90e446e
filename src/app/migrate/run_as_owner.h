// A run started as root works as the user who owns the server's files.
//
// Whoever controls that user controls the configuration, its .env and the
// database directory; as root, those files could make the tool write,
// read or run anything. As their owner, the run can do no more than that
// user could anyway, and the files it creates are that user's.
#pragma once

#include <string>
#include <string_view>

#include "log/logger.h"

namespace orva::app::migrate {

// The directory whose owner the run works as: that of the configuration
// file `config_path`, or the working directory when it is empty. A
// directory that does not exist yet is stood in for by its nearest
// existing ancestor, which is where it would be made and whose owner
// decides who may make it.
std::string TreeDirectory(std::string_view config_path);

// When the process runs as root and TreeDirectory(config_path) belongs to
// another user, becomes that user, with the directory's group as its only
// group, for the rest of the process (os/user SwitchTo). Root's own tree
// leaves the process as it is. Returns false when the switch failed (or
// the directory could not be examined), after one ERROR line naming the
// user and why; the caller must then stop without doing anything else.
bool BecomeTreeOwner(const log::LoggerPtr& logger, std::string_view config_path);

}  // namespace orva::app::migrate
