#include "output/output_names.h"

namespace trev::output {

std::string standardErrorFileName(const std::string& file) {
    const std::size_t slash = file.find_last_of('/');
    const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
    std::size_t dot = file.find_last_of('.');
    // No extension when the last dot is in a folder's name or begins the name.
    if (dot == std::string::npos || dot <= base) dot = file.size();
    return file.substr(0, dot) + "-se" + file.substr(dot);
}

}  // namespace trev::output
