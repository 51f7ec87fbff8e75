#include "runcore/long_options.h"

namespace tarnwick {

std::string LongOptionName(const std::string& arg) { return arg.substr(0, arg.find('=')); }

bool LongOptionValue(const std::vector<std::string>& args, std::size_t* i, std::string* value,
                     std::string* error) {
  const std::string& arg = args[*i];
  const std::size_t equals = arg.find('=');
  if (equals != std::string::npos) {
    *value = arg.substr(equals + 1);
    return true;
  }
  if (*i + 1 < args.size()) {
    *value = args[++*i];
    return true;
  }
  *error = "Missing value for " + arg;
  return false;
}

}  // namespace tarnwick
