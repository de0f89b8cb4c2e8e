// The collector of another build meets the servers it must refuse and those
// it must take (tls_refusals.h), as the Linux test meets them; for the
// Windows build's test, which runs snaplog.exe collect under Wine:
//
//   tls_refusals DIR PROGRAM [ARGS...]
//
// runs `PROGRAM ARGS... collect ...` in DIR (made anew; the certificates
// and the collector's files are made there) once a server, prints each case
// that went otherwise, and exits 1 when there was one, else 0 (POSIX).
#include "tls_refusals.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: tls_refusals DIR PROGRAM [ARGS...]\n");
        return 2;
    }
    const std::filesystem::path dir = std::filesystem::absolute(argv[1]);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    // PROGRAM found on PATH, as a shell finds it.
    std::string program = argv[2];
    if (program.find('/') == std::string::npos) {
        const char* path = std::getenv("PATH");
        std::string dirs = path ? path : "/usr/bin:/bin";
        for (std::size_t at = 0; at <= dirs.size();) {
            const std::size_t end = std::min(dirs.find(':', at), dirs.size());
            const std::filesystem::path candidate = std::filesystem::path(dirs.substr(at, end - at)) / argv[2];
            if (::access(candidate.c_str(), X_OK) == 0) {
                program = candidate.string();
                break;
            }
            at = end + 1;
        }
    }
    const std::vector<std::string> before(argv + 3, argv + argc);
    int cases = 0;
    const auto failed = snaplog::test::check_refusals(dir, [&](const std::vector<std::string>& args) {
        ++cases;
        std::vector<std::string> all = before;
        all.insert(all.end(), args.begin(), args.end());
        support::RunOptions options;
        options.dir = dir;
        return support::run_program(program, all, options);
    });
    for (const std::string& f : failed) {
        std::printf("tls_refusals: %s\n", f.c_str());
    }
    std::printf("tls_refusals: %d of %d cases as they should be\n", cases - static_cast<int>(failed.size()),
                cases);
    return failed.empty() ? 0 : 1;
}
