// The Windows entry point: the command line in UTF-16, as Windows holds it, so that file names
// outside the ANSI code page reach the program; the program body gets it as UTF-8.

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/native_path.h"

int Utf8Main(int argc, char** argv);

namespace {

// The console shows what the program prints, which is UTF-8, as UTF-8; the console's own code
// page comes back when the program ends, since the console outlives it.
class Utf8Console {
  public:
    Utf8Console() : saved_(GetConsoleOutputCP()) {
        if (saved_ != 0) {
            SetConsoleOutputCP(CP_UTF8);
        }
    }
    ~Utf8Console() {
        if (saved_ != 0) {
            std::fflush(stdout);
            std::fflush(stderr);
            SetConsoleOutputCP(saved_);
        }
    }
    Utf8Console(const Utf8Console&) = delete;
    Utf8Console& operator=(const Utf8Console&) = delete;

  private:
    UINT saved_;  // 0 without a console
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> arguments;
    arguments.reserve(static_cast<std::size_t>(argc));
    for (int i = 0; i < argc; ++i) {
        arguments.push_back(filterhost::Utf8FromWide(argv[i]));
    }
    std::vector<char*> pointers;
    for (std::string& argument : arguments) {
        pointers.push_back(argument.data());
    }
    pointers.push_back(nullptr);
    const Utf8Console console;
    return Utf8Main(argc, pointers.data());
}
