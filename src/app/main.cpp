// Halvex: the desktop application.
#include "app/desktop_app.hpp"

#include <string>
#include <vector>

// With argc 3 the vector holds argv[1] and argv[2]; argv[0] travels separately.
int main(int argc, char** argv) {
    return halvex::app::run_desktop(argv[0], std::vector<std::string>(argv + 1, argv + argc));
}
