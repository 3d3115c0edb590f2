// What the bridge reads and writes as text: the commands' JSON (untrusted),
// event bodies with every byte kept, spool entries, the command line.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "bridge/event.h"
#include "bridge/json_in.h"
#include "bridge/json_out.h"
#include "bridge/options.h"
#include "bridge/run_marker.h"

namespace qbridge {
namespace {

TEST(Json, EveryByteOfATextComesBackAndEveryPrefixOfADocumentIsRefused) {
    std::string bytes;
    for (int b = 1; b < 256; ++b) bytes += static_cast<char>(b);
    const std::string doc = JsonWriter().beginObject().text("t", bytes).number("n", -7).endObject().take();
    for (const char c : doc) EXPECT_TRUE(c >= 0x20 && c < 0x7F) << "not plain ASCII";
    std::string error;
    const auto v = parseJson(doc, error);
    ASSERT_TRUE(v) << error;
    EXPECT_EQ(v->find("t")->text, bytes);
    EXPECT_EQ(v->find("n")->integer, -7);
    for (size_t n = 0; n < doc.size(); ++n) EXPECT_FALSE(parseJson(doc.substr(0, n), error)) << n;
}

TEST(Json, WhatAnyoneMaySendIsReadOrRefusedWithAReason) {
    std::string error;
    const std::string deep = std::string(kDeepest + 2, '[') + std::string(kDeepest + 2, ']');
    EXPECT_FALSE(parseJson(deep, error));
    EXPECT_NE(error.find("nested too deep"), std::string::npos);
    EXPECT_FALSE(parseJson(std::string(1000000, '['), error));  // never the stack's depth
    for (const char *bad : {"{\"a\":1}x", "{\"a\" 1}", "\"\\x\"", "\"\\u12\"", "01x", "-", "1.", "1e", "tru",
                            "{\"a\":\"\n\"}", "\"\\ud83d\\u0041\""})
        EXPECT_FALSE(parseJson(bad, error)) << bad;
    const auto big =
        parseJson("[99999999999999999999, 9223372036854775807, -9223372036854775808, 1.5]", error);
    ASSERT_TRUE(big) << error;
    EXPECT_FALSE(big->items[0].whole);
    EXPECT_EQ(big->items[1].integer, INT64_MAX);
    EXPECT_EQ(big->items[2].integer, INT64_MIN);
    EXPECT_FALSE(big->items[3].whole);
    EXPECT_EQ(parseJson("\"\\u00e9\\ud83d\\ude00\"", error)->text, "\xe9\xf0\x9f\x98\x80");
}

TEST(EventTest, AnEntryOfTheSpoolGivesTheEventBackAndAnyCutOneIsRefused) {
    EventMaker maker("hq", 1715941800123456);
    maker.make("x", "1", "y", "{}");
    const Event e = maker.make("station", "17", "snapshot", "{\"call_state\":6}");
    EXPECT_EQ(e.seq, 2u);
    EXPECT_EQ(e.routingKey, "hq.station.17.snapshot");
    EXPECT_EQ(e.type, "quentara.station.snapshot");
    EXPECT_EQ(e.messageId, "hq.1715941800123456.2");
    std::string error;
    const auto body = parseJson(e.body, error);
    ASSERT_TRUE(body) << error;
    EXPECT_EQ(body->find("epoch")->integer, 1715941800123456);
    EXPECT_EQ(body->find("data")->find("call_state")->integer, 6);
    EXPECT_EQ(body->find("time")->text.size(), 27u);
    const std::string entry = encodeEvent(e);
    Event back;
    ASSERT_TRUE(decodeEvent(entry, back));
    EXPECT_EQ(encodeEvent(back), entry);
    for (size_t n = 0; n < entry.size(); ++n) EXPECT_FALSE(decodeEvent(entry.substr(0, n), back)) << n;
}

TEST(OptionsTest, ThePasswordIsNeverRepeatedAndCanBeHidden) {
    try {
        parseOptions({"--site", "hq", "--amqp", "http://user:s3cret@host/"});
        FAIL();
    } catch (const std::invalid_argument &e) {
        EXPECT_EQ(std::string(e.what()).find("s3cret"), std::string::npos);
    }
    const Options o = parseOptions({"--site", "hq", "--amqp=amqps://bridge:s3cret@mq.example:5671/site"});
    EXPECT_TRUE(o.broker.tls);
    EXPECT_EQ(o.broker.password, "s3cret");
    EXPECT_EQ(o.broker.shown(), "amqps://bridge@mq.example:5671/site");
    char argument[] = "amqp://bridge:s3cret@mq.example/";
    hidePassword(argument);
    EXPECT_STREQ(argument, "amqp://bridge:******@mq.example/");

    const std::string path = ::testing::TempDir() + "qapi-bridge-credentials";
    std::ofstream(path) << "bridge\nan:other s3cret\n";
    const Options f =
        parseOptions({"--site", "hq", "--amqp", "amqp://guest:guest@localhost/", "--amqp-credentials", path});
    EXPECT_EQ(f.broker.user, "bridge");
    EXPECT_EQ(f.broker.password, "an:other s3cret");
    std::remove(path.c_str());
}

TEST(OptionsTest, ListsSitesAndBoundsAreChecked) {
    EXPECT_EQ(parseNumberList("--watch", "200-202,250", 0, 1000, 512),
              (std::vector<int32_t>{200, 201, 202, 250}));
    EXPECT_THROW(parseNumberList("--watch", "1-600", 0, 1000, 512), std::invalid_argument);
    EXPECT_THROW(parseNumberList("--watch", "5-3", 0, 1000, 512), std::invalid_argument);
    EXPECT_THROW(parseOptions({"--site", "h.q"}),
                 std::invalid_argument);  // a dot would split the routing key
    EXPECT_THROW(parseOptions({"--site", "hq", "--watch", "201"}), std::invalid_argument);
    EXPECT_THROW(parseOptions({"--site", "hq", "--route-deadline-ms", "6000"}), std::invalid_argument);
    EXPECT_EQ(parseOptions({"--site", "hq"}).spool, "qapi-bridge-hq.spool");
}

TEST(RunMarkerTest, TheNextRunReadsWhatTheLastOneMarked) {
    const std::string path = ::testing::TempDir() + "qapi-bridge-marker";
    std::remove(path.c_str());
    {
        RunMarker first(path);
        EXPECT_FALSE(first.previous());
        first.mark({42, 10, 7});
    }
    RunMarker second(path);
    ASSERT_TRUE(second.previous());
    EXPECT_EQ(second.previous()->epoch, 42);
    EXPECT_EQ(second.previous()->lastSeq, 10u);
    EXPECT_EQ(second.previous()->safeSeq, 7u);
    std::remove(path.c_str());
}

}  // namespace
}  // namespace qbridge
