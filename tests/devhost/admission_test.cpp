// The real orvane-devhost program against other local processes and pages:
// the token is never handed out as a cookie (cookies are shared by every port
// of 127.0.0.1), every request is judged from its head before a byte of its
// body, a flood of connections that never showed the token cannot keep the
// player's page out, and what the host holds for bodies is bounded in total.
#include <gtest/gtest.h>

#include <atomic>

#include "devhost/wire.h"

namespace orvane {
namespace {

using namespace wire;

std::string request(const std::string& method, const std::string& target, const Headers& headers,
                    const std::string& body = "") {
    std::string r = method + " " + target + " HTTP/1.1\r\n";
    for (const auto& [k, v] : headers) r += k + ": " + v + "\r\n";
    return r + "\r\n" + body;
}

bool has_header(const Answer& a, std::string name) {
    std::string head = a.head;
    for (auto& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return head.find("\r\n" + name + ":") != std::string::npos;
}

class DevHostAdmission : public DevHostProgram {
protected:
    std::string own_host() const { return "127.0.0.1:" + std::to_string(port()); }
    std::string own_origin() const { return "http://" + own_host(); }
    std::string token() const { return host->token(); }
};

// The interface's files carry no secret and are served to anyone on the
// machine who names this host; the token goes only in a header (commands) or
// the event stream's address, never in a cookie, and a cookie never admits.
TEST_F(DevHostAdmission, TheTokenTravelsOnlyInAHeaderOrTheStreamAddress) {
    start();
    struct Case {
        const char* name;
        std::string method, target;
        Headers headers;
        std::string body;
        int status;
    };
    const std::string cookie = "orvane_token=" + token();
    const std::string call = invoke_text("app_info");
    const Case cases[] = {
        {"the page with its token", "GET", "/?token=" + token(), {{"Host", own_host()}}, "", 200},
        {"the page without a token", "GET", "/", {{"Host", own_host()}}, "", 200},
        {"a file of the page", "GET", "/index.html", {{"Host", own_host()}, {"Origin", own_origin()}}, "", 200},
        {"a file for a foreign Host", "GET", "/index.html", {{"Host", "evil.example:" + std::to_string(port())}}, "", 403},
        {"a file for a foreign Origin", "GET", "/", {{"Host", own_host()}, {"Origin", "http://127.0.0.1:1"}}, "", 403},
        {"a file that is not there", "GET", "/no-such-file.js", {{"Host", own_host()}}, "", 404},
        {"events by cookie alone", "GET", "/events", {{"Host", own_host()}, {"Cookie", cookie}}, "", 401},
        {"a command by cookie alone", "POST", "/invoke",
         {{"Host", own_host()}, {"Cookie", cookie}, {"Content-Length", std::to_string(call.size())}}, call, 401},
        {"a command with the header", "POST", "/invoke",
         {{"Host", own_host()}, {"X-Orvane-Token", token()}, {"Content-Length", std::to_string(call.size())}}, call,
         200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Conn conn(port());
        conn.send(request(c.method, c.target, c.headers, c.body));
        auto a = conn.answer();
        ASSERT_TRUE(a) << "no answer";
        EXPECT_EQ(a->status, c.status) << a->head << a->body;
        EXPECT_FALSE(has_header(*a, "Set-Cookie")) << a->head;
        if (c.status == 200 && c.method == "GET") {
            EXPECT_TRUE(has_header(*a, "Content-Security-Policy")) << a->head;
            // The page's address never goes out as a referrer, not even its origin.
            EXPECT_NE(a->head.find("\r\nReferrer-Policy: no-referrer\r\n"), std::string::npos) << a->head;
        }
    }
    // The stream's address carries the token; the stream itself sets nothing.
    Conn stream(port());
    stream.send(get(port(), "/events?token=" + token()));
    auto a = stream.answer();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status, 200);
    EXPECT_FALSE(has_header(*a, "Set-Cookie"));
}

// Whatever the path, a request is answered from its head alone: a body
// announced by a stranger is never waited for, and a head that names its
// host, origin or length twice is refused whichever copy would pass.
TEST_F(DevHostAdmission, EveryPathIsJudgedFromTheHeadAlone) {
    start();
    struct Case {
        const char* name;
        std::string method, target;
        Headers headers;
        int status;
    };
    // 100 bytes announced, none sent: only an answer from the head comes back in time.
    const Headers stranger = {{"Host", own_host()}, {"Content-Length", "100"}};
    Headers own = stranger;
    own.emplace_back("X-Orvane-Token", token());
    auto plus = [](Headers h, std::string k, std::string v) {
        h.emplace_back(std::move(k), std::move(v));
        return h;
    };
    const Case cases[] = {
        {"a command without the token", "POST", "/invoke", stranger, 401},
        {"the event stream without the token", "POST", "/events", stranger, 401},
        {"the page with a body", "POST", "/", stranger, 401},
        {"a file with a body", "PUT", "/index.html", stranger, 401},
        {"an unknown path with a body", "POST", "/no-such-path", stranger, 401},
        {"a body with a wrong token", "POST", "/invoke", plus(stranger, "X-Orvane-Token", std::string(64, 'a')), 401},
        {"two Origins, the first our own", "POST", "/invoke",
         plus(plus(own, "Origin", own_origin()), "Origin", "http://evil.example"), 400},
        {"two Origins, the second our own", "POST", "/invoke",
         plus(plus(own, "Origin", "http://evil.example"), "Origin", own_origin()), 400},
        {"two Hosts", "POST", "/invoke", plus(own, "Host", "evil.example"), 400},
        {"two Content-Lengths", "POST", "/invoke", plus(own, "Content-Length", "100"), 400},
        {"two Origins on a file", "GET", "/index.html",
         {{"Host", own_host()}, {"Origin", own_origin()}, {"Origin", "http://evil.example"}}, 400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Conn conn(port());
        conn.send(request(c.method, c.target, c.headers));
        auto a = conn.answer(3s);
        ASSERT_TRUE(a) << "no answer from the head within 3 s";
        EXPECT_EQ(a->status, c.status) << a->head << a->body;
        EXPECT_TRUE(conn.closed_within(5s)) << "the refused connection stays open";
    }
}

// Connections that never showed the token hold a small share of the host:
// hundreds that announce a body and send nothing, and hundreds that send
// nothing at all, leave the player's page answered on every call.
TEST_F(DevHostAdmission, AFloodWithoutTheTokenLocksNobodyOut) {
    start();
    const std::string announce = request("POST", "/no-such-path",
                                         {{"Host", "127.0.0.1:" + std::to_string(port())}, {"Content-Length", "1000000"}});
    std::vector<Conn> flood;
    for (int i = 0; i < 300; ++i) {
        flood.emplace_back(port());
        flood.back().send(announce);
    }
    for (int i = 0; i < 300; ++i) flood.emplace_back(port());
    // The player's page calls, each on a connection of its own, while the flood stays.
    int answered = 0;
    for (int i = 0; i < 30; ++i) answered += answers_app_info(3s) ? 1 : 0;
    EXPECT_EQ(answered, 30);
    // An event stream opens too.
    Conn stream(port());
    stream.send(get(port(), "/events?token=" + token()));
    auto a = stream.answer(3s);
    ASSERT_TRUE(a) << "the event stream did not open";
    EXPECT_EQ(a->status, 200);
}

// A connection that showed the token keeps its place: newcomers that have
// not shown it give way first, however many arrive after it.
TEST_F(DevHostAdmission, AKeptConnectionOfThePageOutlastsAFlood) {
    start();
    Conn page(port());
    page.send(post_invoke(port(), with_token(), invoke_text("app_info")));
    auto first = page.answer(5s);
    ASSERT_TRUE(first);
    ASSERT_EQ(first->status, 200);
    std::vector<Conn> flood;
    for (int i = 0; i < 600; ++i) flood.emplace_back(port());
    // Give the host the time to take them all in.
    ASSERT_TRUE(answers_app_info(5s));
    page.send(post_invoke(port(), with_token(), invoke_text("app_info")));
    auto again = page.answer(5s);
    ASSERT_TRUE(again) << "the page's kept connection was dropped for the flood";
    EXPECT_EQ(again->status, 200);
}

// Bodies just under the largest taken, on many connections at once: what the
// host holds for them stays small in total, whether they carry the token or not.
TEST_F(DevHostAdmission, MemoryForBodiesIsBoundedInTotal) {
    start();
    const std::size_t length = 1024 * 1024 - 1;
    const std::string almost(length - 1, 'x');
    struct Case {
        const char* name;
        bool token;
        const char* target;
    };
    for (const Case c : {Case{"without the token", false, "/no-such-path"}, Case{"with the token", true, "/invoke"}}) {
        SCOPED_TRACE(c.name);
        const long before = peak_kib(host->pid());
        std::vector<Conn> senders;
        for (int i = 0; i < 160; ++i) {
            senders.emplace_back(port());
            Headers h = {{"Host", "127.0.0.1:" + std::to_string(port())}, {"Content-Length", std::to_string(length)}};
            if (c.token) h.emplace_back("X-Orvane-Token", token());
            senders.back().send(request("POST", c.target, h));
            senders.back().send_nowait(almost);
        }
        // Whatever was taken in has been taken in by the time a call is answered.
        EXPECT_TRUE(answers_app_info(10s));
        std::this_thread::sleep_for(500ms);
        EXPECT_TRUE(answers_app_info(10s));
        EXPECT_LT(peak_kib(host->pid()) - before, 32 * 1024) << "peak resident memory grew by more than 32 MiB";
    }
}

// A body that does not fit in what is left of the budget waits unread, its
// client told nothing; once another body lets go of its room, it is taken,
// and a client that asked for it hears "100 Continue" then. The host takes
// 4 MiB of bodies at once and keeps 1 MiB of that for small ones, so three
// bodies of almost 1 MiB fill the part that large bodies may use.
TEST_F(DevHostAdmission, ABodyWaitsForRoomAndIsTakenWhenThereIsSome) {
    start();
    const std::string length = std::to_string(1024 * 1024 - 1);
    const Headers large = {{"Host", own_host()}, {"X-Orvane-Token", token()}, {"Content-Length", length}};
    std::vector<Conn> holders;
    for (int i = 0; i < 3; ++i) {
        holders.emplace_back(port());
        holders.back().send(request("POST", "/invoke", large) + "{");  // a byte, then nothing
    }
    ASSERT_TRUE(answers_app_info(5s));  // small calls still pass
    Headers asking = large;
    asking.emplace_back("Expect", "100-continue");
    Conn waiting(port());
    waiting.send(request("POST", "/invoke", asking));
    EXPECT_FALSE(waiting.answer(1s)) << "told to go on while the budget is full";
    holders.pop_back();  // one of them gives up and its room is free
    auto go_on = waiting.answer(5s);
    ASSERT_TRUE(go_on) << "never taken";
    EXPECT_EQ(go_on->status, 100);
}

}  // namespace
}  // namespace orvane
