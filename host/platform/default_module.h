// Where filterhost finds the ripple module when no --module is given: beside the executable
// in the build tree, or in the module folder of the install tree.

#ifndef RIPPLE_HOST_DEFAULT_MODULE_H
#define RIPPLE_HOST_DEFAULT_MODULE_H

#include <string>

#include "picture/expected.h"

namespace filterhost {

// The module file's name, such as ripple.so or ripple.dll.
std::string DefaultModuleName();

// The path of the first default module that exists. The failure names the places looked in.
Expected<std::string> FindDefaultModule();

}  // namespace filterhost

#endif  // RIPPLE_HOST_DEFAULT_MODULE_H
