#pragma once

#include "cli/context.hpp"

#include <string>

namespace halvex::cli {

enum class CertChange { NONE, TRUST, UNTRUST };

struct CertOptions {
    std::string host; // empty: the configured host
    int port = 0;     // 0: the configured port
    CertChange change = CertChange::NONE;
};

// `halvex cert`: fetches the certificate the server presents now, optionally pins or unpins it,
// and prints its names, expiry, SHA-256 fingerprint, SHA-1 thumbprint and trust state.
int run_cert(const CertOptions& options, CliContext& ctx);

} // namespace halvex::cli
