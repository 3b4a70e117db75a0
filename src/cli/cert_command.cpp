#include "cli/cert_command.hpp"

#include "adapters/rdp_certificate.hpp"
#include "adapters/visible_text.hpp"
#include "config.hpp"

#include <exception>

namespace halvex::cli {
namespace {

void print(CliContext& ctx, const std::string& label, const std::string& value) {
    ctx.out << label << value << '\n' << std::flush;
}

} // namespace

int run_cert(const CertOptions& options, CliContext& ctx) {
    namespace rc = rdp_certificate;
    try {
        ConnectionProfile profile = AppConfig::load().profile;
        if (!options.host.empty()) {
            profile.host = options.host;
        }
        if (options.port != 0) {
            profile.port = options.port;
        }
        profile.validate();

        const auto cert = rc::fetch_certificate(profile.host, profile.port);
        const std::string key = rc::registry_host(profile.host, profile.port);
        if (options.change == CertChange::TRUST) {
            rc::trust(key, cert);
        } else if (options.change == CertChange::UNTRUST) {
            rc::untrust(key);
        }
        // The names are the server's own bytes: a line break or terminal escape in them must
        // not rewrite what is printed.
        print(ctx, "subject     : ", visible_text(cert.subject));
        print(ctx, "issuer      : ", visible_text(cert.issuer));
        print(ctx, "expires     : ", cert.not_after);
        print(ctx, "sha256      : ", cert.sha256);
        // What --trust writes as "CertHash", and what the client compares.
        print(ctx, "thumbprint  : ", cert.sha1);
        print(ctx, "trust       : ", std::string(rc::to_text(rc::trust_state(key, cert))));
        return 0;
    } catch (const std::exception& error) {
        ctx.err << error.what() << std::endl;
        return 1;
    }
}

} // namespace halvex::cli
