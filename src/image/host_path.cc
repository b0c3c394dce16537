#include "image/host_path.h"

namespace vaultix {

#ifdef _WIN32
bool is_path_separator(char c) { return c == '/' || c == '\\'; }

size_t last_component_start(const std::string& path) {
  size_t cut = path.find_last_of("/\\");
  if (cut != std::string::npos) return cut + 1;
  bool drive = path.size() >= 2 && path[1] == ':' &&
               ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
  return drive ? 2 : 0;
}
#else
bool is_path_separator(char c) { return c == '/'; }

size_t last_component_start(const std::string& path) {
  size_t cut = path.rfind('/');
  return cut == std::string::npos ? 0 : cut + 1;
}
#endif

}  // namespace vaultix
