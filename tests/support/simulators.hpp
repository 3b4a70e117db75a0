#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace halvex::test {

// Folder of the built executables (HALVEX_BIN_DIR, set for every registered test).
std::filesystem::path bin_dir();

// The server simulator, driven through its standard input; ended on destruction.
class ServerSim {
public:
    explicit ServerSim(const std::vector<std::string>& extra_arguments = {});
    ~ServerSim();
    ServerSim(const ServerSim&) = delete;
    ServerSim& operator=(const ServerSim&) = delete;

    int port() const { return port_; }
    // Sends one command and returns its one-line answer (empty when the server is gone).
    std::string command(const std::string& line);

private:
    std::optional<std::string> read_line(double timeout_s);

    int pid_ = -1;
    int to_server_ = -1;
    int from_server_ = -1;
    std::string buffer_;
    int port_ = 0;
};

} // namespace halvex::test
