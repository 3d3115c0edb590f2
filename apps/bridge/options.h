// qapi-bridge's command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "command_line/endpoint.h"

namespace qbridge {

using qtools::Endpoint;

// Where the broker is, and who the bridge is to it.
struct BrokerUrl {
    bool tls = false;
    std::string host = "localhost";
    uint32_t port = 5672;
    std::string vhost = "/";
    std::string user = "guest";
    std::string password = "guest";
    // "amqp://user@host:port/vhost": never the password.
    std::string shown() const;
};

struct Options {
    std::string site;
    BrokerUrl broker;
    std::optional<std::string> caCert;  // amqps: the certificate authorities to trust
    bool verifyPeer = true;             // amqps: check the broker's certificate and name
    std::vector<int32_t> stations;
    std::vector<int32_t> watch;  // extensions whose lamps are followed (through the first station)
    std::vector<Endpoint> feeds;
    std::optional<Endpoint> link;
    uint32_t stationPort = 5001;
    uint32_t routeDeadlineMs = 1000;
    std::optional<std::string> routeDefault;  // digits that answer a routing question no one answered
    int32_t routeDefaultValue = 0;
    std::string spool;  // default: qapi-bridge-<site>.spool in the working folder
    uint64_t spoolBytes = 1024ull * 1024 * 1024;
    uint32_t window = 1024;        // events published and not yet confirmed
    uint32_t memoryEvents = 8192;  // events held in memory before the spool takes the line
    uint32_t statusSeconds = 60;   // a bridge status event at least this often
    uint32_t commandBytes = 64 * 1024;
    bool help = false;
    bool version = false;
};

// "--name value" and "--name=value" alike.  Throws std::invalid_argument
// with a message naming the bad argument (never a password).
Options parseOptions(const std::vector<std::string> &args);
// "17,18,20-25": the numbers, in order, each from `least` to `most`, at most
// `count` of them; throws std::invalid_argument.
std::vector<int32_t> parseNumberList(const std::string &option, const std::string &text, int64_t least,
                                     int64_t most, size_t count);
// The user (first line) and password (second line) of a credentials file;
// throws std::invalid_argument.
void readCredentials(const std::string &path, BrokerUrl &broker);
// Overwrites the password of an "amqp://user:password@..." argument in place,
// so that process listings do not show it.
void hidePassword(char *argument);
extern const char *const kUsage;

}  // namespace qbridge
