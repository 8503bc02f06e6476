// Writing attributes as `set` does, for the commands that set some before their work.
#ifndef DETCTL_ATTRIBUTES_H
#define DETCTL_ATTRIBUTES_H

#include "output.h"
#include "session.h"

#include <string>
#include <vector>

namespace detctl {

// Each "NAME=VALUE" parsed and range-checked by its described type before the first is sent
// (a usage Exit otherwise), then written and read back: a line for people and an entry for
// scripts each. False when the detector refused one (noted on the error stream).
bool WriteAttributes(Session& session, const std::vector<std::string>& assignments,
                     std::vector<std::string>* lines, Json* list);

}  // namespace detctl

#endif
