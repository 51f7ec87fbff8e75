// The "--name value" and "--name=value" forms that the programs' command
// lines share.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tarnwick {

// "--name" of "--name" or "--name=value".
std::string LongOptionName(const std::string& arg);

// The value of the long option args[*i]: what follows its '=', else the next
// argument, which *i then moves onto. False with "Missing value for --name"
// in `error` when there is none.
bool LongOptionValue(const std::vector<std::string>& args, std::size_t* i, std::string* value,
                     std::string* error);

}  // namespace tarnwick
