#include <cstring>
#include <iostream>

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
        std::cout << "halvex " << HALVEX_VERSION << "\n";
        return 0;
    }
    std::cerr << "usage: halvex [--version]\n";
    return 2;
}
