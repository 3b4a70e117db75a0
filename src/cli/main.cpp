// halvex: the headless command line.
#include "cli/app.hpp"

#include <QCoreApplication>
#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    // Qt Network's name resolution and sockets expect an application object.
    QCoreApplication application(argc, argv);
    halvex::cli::CliContext ctx{std::cout, std::cerr, nullptr};
    return halvex::cli::run_cli(std::vector<std::string>(argv + 1, argv + argc), ctx);
}
