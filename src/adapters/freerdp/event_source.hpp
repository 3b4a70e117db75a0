#pragma once

#include "adapters/freerdp/client_processes.hpp"
#include "adapters/freerdp/log_reader.hpp"
#include "core/engine.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace halvex::freerdp {

// What the launcher writes as the first line of each client's log, before FreeRDP appends its
// own lines: "# halvex target=host:port".
inline constexpr std::string_view LOG_HEADER = "# halvex target=";
// The watcher's record of a client's end, beside its log: "<pid> exit <code>" or
// "<pid> signal <number>".
inline constexpr std::string_view EXIT_SUFFIX = ".exit";

// The client events of the FreeRDP clients: read from the log file of each client the launcher
// started (in `log_folder`) and from the record of its end, and, for a client started by
// someone else, a connecting event naming the target of its command line. Events read now are
// stamped on arrival (FreeRDP's own stamps run late by up to a second); those of read_all with
// the time their file was last written, so that a process that took over an old id is not
// given them. Not safe for concurrent use.
class FreeRdpEventSource final : public EventSource {
public:
    using Clock = std::function<double()>;
    using ClientLister = std::function<std::vector<ClientProcess>()>;

    explicit FreeRdpEventSource(std::filesystem::path log_folder, Clock wall = {},
                                double logon_limit_s = LogReader::DEFAULT_LOGON_LIMIT_S,
                                ClientLister clients = {});

    std::vector<RdpEvent> read_all() override;
    std::vector<RdpEvent> read_new() override;

    const std::filesystem::path& log_folder() const { return folder_; }

private:
    struct Client {
        std::uintmax_t offset = 0;
        std::string partial; // a line not finished yet
        std::optional<std::int64_t> pid;
        std::string target;
        LogReader reader;
        bool ended = false;
        std::vector<ClientEvent> waiting; // read before the pid was known
    };

    std::vector<RdpEvent> _read(bool replay);
    void _read_file(const std::filesystem::path& path, Client& client, double stamp,
                    std::vector<RdpEvent>& out);
    void _emit(const Client& client, const ClientEvent& event, double stamp,
               std::vector<RdpEvent>& out);

    std::filesystem::path folder_;
    Clock wall_;
    double logon_limit_s_;
    ClientLister clients_;
    std::map<std::string, Client> files_; // by file name
    std::set<std::int64_t> announced_;    // clients of others, by id
    std::int64_t record_ = 0;
};

} // namespace halvex::freerdp
