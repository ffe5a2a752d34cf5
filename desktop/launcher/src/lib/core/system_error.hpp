#pragma once

#include <string>
#include <system_error>

namespace ruvo {

// The operating system's own wording for an errno value ("No such file or directory"); the texts
// the launcher shows for failed system calls all come from here.
inline std::string system_error_text(int error_number) {
  return std::system_category().message(error_number);
}

}  // namespace ruvo
