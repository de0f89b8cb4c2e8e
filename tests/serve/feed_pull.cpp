// A small collector for the tests: pulls a log's records through serve's
// record feed, as `collect` does, and prints them one a line
// ("N,W0,W1,..."), or prints a log file's records the same way.
//
//   feed_pull HOST PORT TOKEN_FILE RECORDS SECONDS [SHA256:...]
//       records 0 to RECORDS-1 of the served log (over HTTPS, trusting
//       the certificate of that fingerprint, when given); on a cut feed or a
//       refused connection it asks again from the next record, waiting
//       100 ms at first and twice as long each time (1 s at most); the log
//       must stay the same one (its header and first record). Exit 0 when
//       all came within SECONDS, 1 when not, 2 for another log or a feed
//       that the parser refuses.
//   feed_pull --file LOG
#include "net/client_connection.h"
#include "net/feed_parser.h"
#include "shared/log_identity.h"
#include "snaplog/reader.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

namespace {

using namespace snaplog;
using Clock = std::chrono::steady_clock;

void print(std::uint64_t n, const std::vector<std::uint32_t>& words) {
    std::string line = std::to_string(n);
    for (const std::uint32_t w : words) {
        line += "," + std::to_string(w);
    }
    std::puts(line.c_str());
}

int print_file(const char* path) {
    const Log log = Log::open(path);
    RecordCursor cursor = log.records(0, log.record_count());
    while (const auto r = cursor.next()) {
        std::vector<std::uint32_t> words;
        for (std::size_t i = 0; i < r->bytes().size() / 4; ++i) {
            words.push_back(cli::record_word(r->bytes(), i));
        }
        print(r->index(), words);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--file") {
        return print_file(argv[2]);
    }
    if (argc != 6 && argc != 7) {
        std::fprintf(stderr, "usage: feed_pull HOST PORT TOKEN_FILE RECORDS SECONDS [SHA256:...] | --file LOG\n");
        return 2;
    }
    cli::TlsTrust trust;
    if (argc == 7) {
        trust.fingerprint = argv[6];
    }
    std::string token;
    std::getline(std::ifstream(argv[3]) >> std::ws, token);
    const std::uint64_t wanted = std::stoull(argv[4]);
    const auto until = Clock::now() + std::chrono::seconds(std::stoi(argv[5]));
    std::uint64_t next = 0;
    std::optional<cli::FeedLog> known;
    auto backoff = std::chrono::milliseconds(100);
    int pulls = 0;
    while (next < wanted && Clock::now() < until) {
        cli::ClientConnection c;
        try {
            c = cli::ClientConnection::open(argv[1], std::atoi(argv[2]), argc == 7, trust,
                                            std::chrono::seconds(5));
        } catch (const std::exception& e) {
            std::fprintf(stderr, "feed_pull: %s\n", e.what());
        }
        if (c.is_open()) {
            ++pulls;
            const std::string request = "GET /api/feed?from=" + std::to_string(next) +
                                        " HTTP/1.1\r\nHost: " + argv[1] +
                                        "\r\nAuthorization: Bearer " + token + "\r\n\r\n";
            c.send_all(request, std::chrono::seconds(5));
            cli::FeedParser parser(next);
            std::string head;
            bool in_body = false;
            try {
                while (next < wanted && Clock::now() < until && !parser.ended()) {
                    pollfd p{static_cast<int>(c.fd()), POLLIN, 0};
                    if (!c.pending() && ::poll(&p, 1, 200) <= 0) {
                        continue;
                    }
                    char buffer[65536];
                    const auto n = c.receive_some(buffer, sizeof buffer);
                    if (n == cli::io_would_block) {
                        continue;
                    }
                    if (n <= 0) {
                        break; // cut off: ask again from the next record
                    }
                    std::string bytes(buffer, static_cast<std::size_t>(n));
                    if (!in_body) {
                        head += bytes;
                        const std::size_t end = head.find("\r\n\r\n");
                        if (end == std::string::npos) {
                            continue;
                        }
                        if (head.compare(0, 12, "HTTP/1.1 200") != 0) {
                            std::fprintf(stderr, "feed_pull: %s\n", head.substr(0, head.find('\r')).c_str());
                            break;
                        }
                        bytes = head.substr(end + 4);
                        in_body = true;
                    }
                    for (const cli::FeedEvent& e : parser.take(bytes)) {
                        if (e.kind == cli::FeedEvent::Kind::start && known &&
                            (e.log.identity.header != known->identity.header ||
                             e.log.identity.address_block != known->identity.address_block ||
                             (known->has_first() && e.log.has_first() &&
                              known->identity.first_record != e.log.identity.first_record))) {
                            std::fprintf(stderr, "feed_pull: another log\n");
                            return 2;
                        }
                        if (e.kind == cli::FeedEvent::Kind::start && (!known || !known->has_first())) {
                            known = e.log;
                        }
                        if (e.kind == cli::FeedEvent::Kind::record) {
                            print(e.number, e.words);
                            next = e.number + 1;
                            backoff = std::chrono::milliseconds(100);
                        }
                        if (e.kind == cli::FeedEvent::Kind::end && e.reason == "replaced") {
                            std::fprintf(stderr, "feed_pull: the log was replaced\n");
                            return 2;
                        }
                    }
                }
            } catch (const cli::FeedError& e) {
                std::fprintf(stderr, "feed_pull: %s\n", e.what());
                return 2;
            }
        }
        if (next < wanted) {
            std::this_thread::sleep_for(backoff);
            backoff = std::min(backoff * 2, std::chrono::milliseconds(1000));
        }
    }
    std::fprintf(stderr, "feed_pull: %llu records in %d pulls\n",
                 static_cast<unsigned long long>(next), pulls);
    return next >= wanted ? 0 : 1;
}
