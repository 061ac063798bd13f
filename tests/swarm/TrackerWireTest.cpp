#include "swarm/Sha1.h"
#include "swarm/TorrentTrackers.h"
#include "swarm/TrackerWire.h"

#include <gtest/gtest.h>
#include <string>

using namespace swarm;

namespace {

std::string u32(uint32_t v)
{
    return { char(v >> 24), char(v >> 16), char(v >> 8), char(v) };
}

std::string b(const std::string& text)
{
    return std::to_string(text.size()) + ":" + text;
}

std::string hex(const std::array<uint8_t, 20>& bytes)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (auto b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

} // namespace

TEST(TrackerWireTest, UdpRepliesAreTakenOnlyWhenTheyFitTheRequest)
{
    const uint32_t tid = 0xCAFEBABE;
    // A connect reply, whole; then one too short, of another transaction, another action.
    std::string connected = u32(udpConnect) + u32(tid) + u32(0x01020304) + u32(0x05060708);
    auto reply = parseUdpReply(connected, tid, udpConnect);
    ASSERT_EQ(reply.kind, UdpReply::Kind::Connected);
    EXPECT_EQ(reply.connection, 0x0102030405060708ULL);
    EXPECT_EQ(parseUdpReply(connected.substr(0, 15), tid, udpConnect).kind, UdpReply::Kind::Ignored);
    EXPECT_EQ(parseUdpReply(connected.substr(0, 7), tid, udpConnect).kind, UdpReply::Kind::Ignored);
    EXPECT_EQ(parseUdpReply(connected, tid + 1, udpConnect).kind, UdpReply::Kind::Ignored);
    EXPECT_EQ(parseUdpReply(connected, tid, udpAnnounce).kind, UdpReply::Kind::Ignored);

    // An announce reply: interval, leechers, seeders, then whole 6-byte peers only.
    std::string head = u32(udpAnnounce) + u32(tid) + u32(5) + u32(9) + u32(3);
    std::string twoPeers = std::string("\x7f\x00\x00\x02\x1a\xe1", 6) + std::string("\x0a\x00\x00\x01\x00\x50", 6);
    reply = parseUdpReply(head + twoPeers, tid, udpAnnounce);
    ASSERT_EQ(reply.kind, UdpReply::Kind::Announced);
    EXPECT_EQ(reply.answer.interval, shortestInterval) << "a tracker's 5 s interval is taken as the shortest we allow";
    EXPECT_EQ(reply.answer.leechers, 9u);
    EXPECT_EQ(reply.answer.seeders, 3u);
    EXPECT_EQ(reply.answer.peers, (std::vector<Peer> { { 0x7f000002, 6881 }, { 0x0a000001, 80 } }));
    EXPECT_EQ(parseUdpReply(head + twoPeers + "x", tid, udpAnnounce).kind, UdpReply::Kind::Bad);
    EXPECT_EQ(parseUdpReply(head.substr(0, 19), tid, udpAnnounce).kind, UdpReply::Kind::Ignored);
    EXPECT_EQ(parseUdpReply(head + twoPeers, tid ^ 1, udpAnnounce).kind, UdpReply::Kind::Ignored);
    // A flood of peers is cut to the bound; a zero address or port is dropped.
    std::string many;
    for (int i = 0; i < 2000; ++i)
        many += u32(0x0a000000 + i + 1) + std::string("\x1a\xe1", 2);
    reply = parseUdpReply(head + std::string(6, '\0') + many, tid, udpAnnounce);
    ASSERT_EQ(reply.kind, UdpReply::Kind::Announced);
    EXPECT_EQ(reply.answer.peers.size(), maxPeersPerAnswer);
    EXPECT_EQ(reply.answer.peers.front(), (Peer { 0x0a000001, 6881 }));

    // An error answers either request; its text is cleaned and bounded.
    reply = parseUdpReply(u32(udpError) + u32(tid) + "bad\x1b[31m key\n\x01" + std::string(1000, 'x'), tid, udpAnnounce);
    ASSERT_EQ(reply.kind, UdpReply::Kind::Error);
    EXPECT_EQ(reply.message.substr(0, 14), "bad [31m key x");
    EXPECT_EQ(reply.message.size(), maxReasonLength);
    EXPECT_EQ(parseUdpReply(u32(udpError) + u32(tid), tid, udpConnect).message, "The tracker refused");

    // Requests: 16 bytes to connect; 98 to announce, then the path and query in chunks of 255.
    EXPECT_EQ(udpConnectRequest(7), std::string("\x00\x00\x04\x17\x27\x10\x19\x80", 8) + u32(udpConnect) + u32(7));
    AnnounceParams params;
    params.port = 6881;
    params.event = Event::Started;
    EXPECT_EQ(udpAnnounceRequest(1, 2, params, "/announce").size(), 98u);
    std::string path = "/announce?passkey=" + std::string(600, 'k');
    std::string request = udpAnnounceRequest(1, 2, params, path);
    ASSERT_EQ(request.size(), 98u + path.size() + 3 * 2);
    EXPECT_EQ(request.substr(80, 4), u32(2)) << "event started";
    EXPECT_EQ(request.substr(96, 2), "\x1a\xe1");
    EXPECT_EQ(request.substr(98, 2), "\x02\xff");
    EXPECT_EQ(request.substr(100, 255), path.substr(0, 255));
    EXPECT_EQ(request.substr(98 + 2 * 257, 2), std::string("\x02") + char(path.size() - 510));
}

TEST(TrackerWireTest, HttpAnswersAreReadStrictlyAndWithinBounds)
{
    auto answer = parseHttpAnswer("d8:completei4e10:incompletei-2e8:intervali900e12:min intervali99999e"
                                  "5:peers12:" + u32(0x7f000002) + "\x1a\xe1" + u32(0x0a000001) + std::string("\x00\x50", 2)
        + "6:peers618:" + std::string(18, 'x') + "e");
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->failed);
    EXPECT_EQ(answer->interval, 900u);
    EXPECT_EQ(answer->minInterval, 900u) << "a min interval past the interval is the interval";
    EXPECT_EQ(answer->seeders, 4u);
    EXPECT_EQ(answer->leechers, 0u);
    EXPECT_EQ(answer->peers.size(), 2u);

    // Peers as dictionaries: IPv4 only, ports in range.
    answer = parseHttpAnswer("d8:intervali60e5:peersld2:ip8:10.0.0.74:porti51413eed2:ip11:example.org4:porti1ee"
                             "d2:ip3:::14:porti1eed2:ip7:1.2.3.44:porti0eed2:ip9:1.2.3.2564:porti5eeee");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->peers, (std::vector<Peer> { { 0x0a000007, 51413 } }));

    // A refusal, with what it says cleaned and bounded.
    answer = parseHttpAnswer("d14:failure reason" + std::to_string(17 + 500) + ":passkey\r\nrevoked " + std::string(500, 'y') + "e");
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->failed);
    EXPECT_EQ(answer->failure.substr(0, 17), "passkey revoked y");
    EXPECT_EQ(answer->failure.size(), maxReasonLength);

    // What is no answer at all.
    for (std::string body : std::vector<std::string> { "", "<html>502 Bad Gateway</html>", "le", "d8:intervali60e", "d8:intervali60e5:peers5:abcdee",
             "d8:interval3:abc5:peers0:e", "d5:peersi3ee", "d3:fooi1ee", "d8:intervali60e5:peers6:abc" })
        EXPECT_FALSE(parseHttpAnswer(body)) << body;
    // A huge interval is taken within our bounds.
    EXPECT_EQ(parseHttpAnswer("d8:intervali99999999999e5:peers0:e")->interval, longestInterval);
}

TEST(TrackerWireTest, ClientQueriesAndTrackerAddressesAreRead)
{
    // As the transfer client sends it.
    std::string hash = "%124Vx%9A%BC%DE%F0%12%34%56%78%9A%BC%DE%F0%124Vx";
    auto result = parseClientAnnounce("/Tok3n/announce?info_hash=" + hash + "&peer_id=-CD0303-%F8%A0abcdefghij&port=6881"
                                      "&key=ab12cd34&event=started&uploaded=0&downloaded=5&left=1000&compact=1&numwant=100");
    ASSERT_TRUE(result.announce) << result.problem;
    EXPECT_EQ(result.announce->token, "Tok3n");
    EXPECT_EQ(result.announce->infoHash[0], 0x12);
    EXPECT_EQ(result.announce->infoHash[19], 'x');
    EXPECT_EQ(result.announce->peerId[9], 0xA0);
    EXPECT_EQ(result.announce->port, 6881);
    EXPECT_EQ(result.announce->left, 1000u);
    EXPECT_EQ(result.announce->downloaded, 5u);
    EXPECT_EQ(result.announce->event, Event::Started);
    EXPECT_EQ(result.announce->numwant, 100u);

    for (std::string path : std::vector<std::string> { "/", "/announce", "/Tok3n/scrape?info_hash=x", "/Tok%33n/announce", "//announce", "/a/b/announce",
             "/" + std::string(65, 'a') + "/announce" })
        EXPECT_TRUE(parseClientAnnounce(path).notFound) << path;
    const std::string good = "/t/announce?info_hash=" + hash + "&peer_id=" + hash + "&port=1";
    EXPECT_TRUE(parseClientAnnounce(good).announce);
    EXPECT_EQ(parseClientAnnounce(good + "&numwant=99999").announce->numwant, maxNumwant);
    for (std::string query : std::vector<std::string> { "&port=0", "&port=65536", "&port=-1", "&left=x", "&left=99999999999999999999", "&event=finished",
             "&info_hash=%12", "&info_hash=%1", "&peer_id=%zz" + hash.substr(3) }) {
        auto refused = parseClientAnnounce(good + query);
        EXPECT_FALSE(refused.announce) << query;
        EXPECT_FALSE(refused.notFound) << query;
        EXPECT_EQ(refused.token, "t");
        EXPECT_FALSE(refused.problem.empty());
    }
    EXPECT_EQ(parseClientAnnounce("/t/announce?port=1&peer_id=" + hash).problem, "missing info_hash");

    auto url = parseTrackerUrl("udp://tracker.example.org:1337/announce?passkey=s3cret");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->display, "tracker.example.org:1337");
    EXPECT_EQ(url->pathAndQuery, "/announce?passkey=s3cret");
    EXPECT_EQ(parseTrackerUrl("HTTPS://t.example.org/a/s3cret/announce")->port, 443);
    EXPECT_EQ(parseTrackerUrl("http://[2001:db8::1]:8080/announce")->host, "2001:db8::1");
    for (std::string bad : std::vector<std::string> { "udp://t.example.org/announce", "http://user:s3cret@t.example.org/", "wss://t.example.org/",
             "http://t.example.org:0/", "http://t.example.org:99999/", "http:// t/", "http:///announce", "dht://x" })
        EXPECT_FALSE(parseTrackerUrl(bad)) << bad;

    // As the client prints its trackers: keys and logins never reach the screen.
    EXPECT_EQ(hideAddressPaths("Announce: http://user:pw@t.example.org:80/s3cret/announce\n 1. udp://u.example.org:6969/announce?passkey=s3cret\n"),
        "Announce: http://t.example.org:80/\u2026\n 1. udp://u.example.org:6969/\u2026\n");
    EXPECT_EQ(hideAddressPaths("no address, 50% done :// x"), "no address, 50% done :// x");
}

TEST(TrackerWireTest, TorrentsGiveTheirHashTiersAndKind)
{
    EXPECT_EQ(hex(sha1("abc")), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(hex(sha1("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")), "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
    EXPECT_EQ(hex(sha1("")), "da39a3ee5e6b4b0d3255bfef95601890afd80709");

    const std::string info = "d6:lengthi5e4:name1:a12:piece lengthi16384e6:pieces20:01234567890123456789"
                             "7:privatei1ee";
    const std::string a = "http://a.example/annc", udp = "udp://b.example:1/annc";
    const std::string torrentBytes = "d" + b("announce") + b(a) + b("announce-list") + "l" + "l" + b(a) + b(udp) + "e"
        + "l" + b(a) + b("ftp://x/a") + "e" + "le" + "e" + b("info") + info + "e";
    auto trackers = readTrackers(torrentBytes);
    ASSERT_TRUE(trackers);
    auto hash = sha1(info);
    EXPECT_EQ(trackers->infoHash, std::string(hash.begin(), hash.end()));
    EXPECT_TRUE(trackers->isPrivate);
    EXPECT_FALSE(trackers->v2Only);
    // Each tracker once, only those we can speak to, no empty tier.
    EXPECT_EQ(trackers->tiers, (std::vector<std::vector<std::string>> { { a, udp } }));

    auto v2 = readTrackers("d" + b("announce") + b("http://a.example/a") + b("info") + "d" + b("meta version") + "i2e" + b("name") + b("a") + "ee");
    ASSERT_TRUE(v2);
    EXPECT_TRUE(v2->v2Only);
    EXPECT_EQ(v2->tiers, (std::vector<std::vector<std::string>> { { "http://a.example/a" } }));
    EXPECT_FALSE(readTrackers("d" + b("announce") + b("http://a.example/a") + "e"));
    EXPECT_FALSE(readTrackers("d4:infod"));
}
