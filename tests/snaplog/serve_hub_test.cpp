// The live pages' queues: capped clients, the status first for a new one,
// events in order, a client that would pass its bound dropped (others not),
// and closing ends every stream.
#include "serve/serve_hub.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace snaplog::cli {
namespace {

using namespace std::chrono_literals;

TEST(ServeHub, ClientsAreCappedAndGetTheStatusFirst) {
    ServeHub hub(2, 1024);
    hub.set_status("{\"records\":1}");
    auto a = hub.join();
    auto b = hub.join();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(hub.join(), nullptr);
    EXPECT_EQ(hub.wait(*a, 0ms), sse_message("status", "{\"records\":1}"));
    hub.leave(b);
    EXPECT_EQ(hub.clients(), 1u);
    EXPECT_NE(hub.join(), nullptr);
    EXPECT_EQ(hub.status(), "{\"records\":1}");
}

TEST(ServeHub, EventsArriveInOrderAndASlowClientIsDroppedAlone) {
    ServeHub hub(4, 200);
    auto slow = hub.join();
    auto quick = hub.join();
    const std::string event(60, 'x');
    for (int i = 0; i < 3; ++i) {
        hub.broadcast("records", event + std::to_string(i));
        EXPECT_EQ(hub.wait(*quick, 0ms), sse_message("records", event + std::to_string(i)));
    }
    // Three events of ~80 bytes pass the slow client's 200: it is dropped.
    EXPECT_EQ(hub.wait(*slow, 0ms), std::nullopt);
    hub.broadcast("records", "after");
    EXPECT_EQ(hub.wait(*quick, 0ms), sse_message("records", "after"));
}

TEST(ServeHub, AWaitEndsWithAnEventOrTheTimeoutOrTheClose) {
    ServeHub hub(4, 1024);
    auto c = hub.join();
    EXPECT_EQ(hub.wait(*c, 10ms), std::string()); // nothing came
    std::thread sender([&] {
        std::this_thread::sleep_for(20ms);
        hub.broadcast("reset", "{}");
    });
    EXPECT_EQ(hub.wait(*c, 5s), sse_message("reset", "{}"));
    sender.join();
    std::thread closer([&] {
        std::this_thread::sleep_for(20ms);
        hub.close();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(hub.wait(*c, 5s), std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
    closer.join();
    EXPECT_EQ(hub.join(), nullptr);
}

} // namespace
} // namespace snaplog::cli
